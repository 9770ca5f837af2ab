// dither_folder, run on folder trees made here, over the real
// kestrel_ordered_dither_1a and over stand-in scripts where a test needs a
// converter that fails, lingers or reports what it was given.
#include <gtest/gtest.h>

#include <gd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_support.h"
#include "palette.h"

namespace {

namespace fs = std::filesystem;
using e2e::ReadFile;

const std::string kProgram = "kestrel_ordered_dither_1a";

// A small image that differs with the seed, so that swapped outputs show.
void MakePng(const fs::path& path, int seed) {
    fs::create_directories(path.parent_path());
    e2e::WriteTrueColourPng(path.string(), 11 + seed % 3, 7, [seed](int x, int y) {
        return static_cast<uint32_t>(((x * 23 + seed * 40) & 0xFF) << 16 | ((y * 31 + seed) & 0xFF) << 8 |
                                     ((x * y * 7 + seed * 13) & 0xFF));
    });
}

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

const std::string kManifest = ".dither_folder-manifest";
const std::string kLock = ".dither_folder-lock";

// Every file under root (folders only through their files), relative.
std::set<std::string> FilesUnder(const fs::path& root) {
    std::set<std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
    return files;
}

// The files of an output folder but for the manifest and the lock at its top.
std::set<std::string> Results(const fs::path& root) {
    std::set<std::string> files = FilesUnder(root);
    files.erase(kManifest);
    files.erase(kLock);
    return files;
}

// Starts a program without a shell; its standard error goes to err_fd
// (standard output to /dev/null).
pid_t Start(const std::string& program, const std::vector<std::string>& argv,
            const std::vector<std::string>& env, int err_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int WaitStatus(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct FolderRun {
    int status;
    std::string err;
};

class FolderTest : public testing::Test {
  protected:
    fs::path Root() const { return tmp.dir; }
    fs::path In() const { return Root() / "in"; }
    fs::path Out() const { return Root() / "out"; }

    // dither_folder from the build tree (or another copy), arguments after its name.
    FolderRun Folder(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               const std::string& tool = e2e::ProgramPath("dither_folder")) {
        std::vector<std::string> argv = {"dither_folder"};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string err_path = (Root() / "folder-stderr").string();
        const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t pid = Start(tool, argv, e2e::EnvironmentWith(env), fd);
        close(fd);
        FolderRun run{WaitStatus(pid), ReadFile(err_path)};
        fs::remove(err_path);
        return run;
    }

    // What a converter writes for this input when run by hand.
    std::string ByHand(const fs::path& input, const std::string& program = kProgram) {
        const std::string out = (Root() / "by-hand.png").string();
        auto run = e2e::RunProgram(e2e::ProgramPath(program), {program, input.string(), out});
        EXPECT_EQ(run.status, 0) << run.err;
        std::string bytes = ReadFile(out);
        fs::remove(out);
        return bytes;
    }

    // A folder holding a copy of dither_folder and a stand-in converter
    // script under the real converter's name.
    std::string StandIn(const std::string& script) {
        const fs::path bin = Root() / "bin";
        fs::create_directories(bin);
        fs::copy_file(e2e::ProgramPath("dither_folder"), bin / "dither_folder");
        WriteText(bin / kProgram, "#!/bin/sh\n" + script);
        fs::permissions(bin / kProgram, fs::perms::owner_all);
        return (bin / "dither_folder").string();
    }

    e2e::TempDir tmp;
};

// A result's contents and modification time; a file written again gets the
// time of writing. (Not its inode number: a file system may hand a freed
// inode straight to the next file.)
struct Written {
    std::string bytes;
    timespec mtime;
    bool operator==(const Written& other) const {
        return bytes == other.bytes && mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec;
    }
};

Written WrittenAt(const fs::path& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return {ReadFile(path), st.st_mtim};
}

// Sets a file's modification time.
void Stamp(const fs::path& path, timespec when) {
    const timespec times[2] = {{0, UTIME_OMIT}, when};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Names a shell or an option parser could trip over, all passed as they are.
const char* const kAwkwardNames[] = {
    "plain.png", "with space.png", "-leading-dash.png", "quote's \"double\".png", "ünïcödé ñame.png",
};

TEST_F(FolderTest, ConvertsEveryTopLevelPngAsTheProgramDoesByHand) {
    int seed = 0;
    for (const char* name : kAwkwardNames) MakePng(In() / name, seed++);
    MakePng(In() / "sub" / "inner.png", seed++);
    MakePng(In() / ".hidden.png", seed++);
    WriteText(In() / "notes.txt", "not an image\n");
    MakePng(In() / "image.png.bak", seed++);

    auto run = Folder({kProgram, In().string(), Out().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::set<std::string> expected(std::begin(kAwkwardNames), std::end(kAwkwardNames));
    EXPECT_EQ(Results(Out()), expected);  // no subfolder, hidden file, other file or leftover
    EXPECT_FALSE(fs::exists(Out() / "sub"));
    for (const char* name : kAwkwardNames) {
        EXPECT_EQ(ReadFile(Out() / name), ByHand(In() / name)) << name;
        EXPECT_NE(run.err.find(std::string(" converted ") + name + "\n"), std::string::npos) << run.err;
    }
    EXPECT_NE(run.err.find("5 converted, 0 skipped (up to date), 0 failed"), std::string::npos) << run.err;
}

TEST_F(FolderTest, RecursiveRunMirrorsTheSubfolders) {
    const std::vector<std::string> names = {"top.png", "sub/a.png", "sub/-dash dir/b é.png",
                                            "sub/deeper/c.png"};
    for (size_t i = 0; i < names.size(); ++i) MakePng(In() / names[i], static_cast<int>(i));
    MakePng(In() / ".hidden-dir" / "d.png", 9);

    // A trailing slash on either folder changes nothing.
    auto run = Folder({"-r", kProgram, In().string() + "/", Out().string() + "/"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Results(Out()), std::set<std::string>(names.begin(), names.end()));
    for (const auto& name : names) EXPECT_EQ(ReadFile(Out() / name), ByHand(In() / name)) << name;
}

TEST_F(FolderTest, SecondRunSkipsUpToDateFilesAndForceRedoesThem) {
    const std::vector<std::string> names = {"a.png", "b c.png", "sub/d.png"};
    const time_t t = 1700000000;
    for (size_t i = 0; i < names.size(); ++i) {
        MakePng(In() / names[i], static_cast<int>(i));
        Stamp(In() / names[i], {t, 0});
    }
    ASSERT_EQ(Folder({"-r", kProgram, In().string(), Out().string()}).status, 0);
    std::vector<Written> first;
    for (const auto& name : names) {
        first.push_back(WrittenAt(Out() / name));
        EXPECT_EQ(first.back().bytes, ByHand(In() / name)) << name;
    }

    auto again = Folder({"-r", kProgram, In().string(), Out().string()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("0 converted, 3 skipped (up to date), 0 failed"), std::string::npos) << again.err;
    EXPECT_EQ(again.err.find(" converted a.png"), std::string::npos) << again.err;
    for (size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(WrittenAt(Out() / names[i]) == first[i]) << names[i];

    // Whatever the clocks say, a result is redone alone when its input is
    // stamped anew, even a nanosecond off, or it is no longer the file its
    // program left: touched, spoilt, or put back from elsewhere.
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const fs::path result = Out() / "b c.png";
    const Change changes[] = {
        {"input a nanosecond later", [&] { Stamp(In() / "b c.png", {t, 1}); }},
        {"input a second earlier", [&] { Stamp(In() / "b c.png", {t - 1, 0}); }},
        {"result touched", [&] { Stamp(result, {t + 100, 0}); }},
        {"result spoilt", [&] { WriteText(result, "spoilt"); }},
        {"result spoilt, then stamped as it was", [&] {
             const Written before = WrittenAt(result);
             WriteText(result, std::string(before.bytes.size(), 'x'));
             Stamp(result, before.mtime);
         }},
        {"result removed", [&] { fs::remove(result); }},
    };
    for (const auto& change : changes) {
        change.make();
        auto resumed = Folder({"-r", kProgram, In().string(), Out().string()});
        EXPECT_EQ(resumed.status, 0) << change.what << resumed.err;
        EXPECT_NE(resumed.err.find("1/1 converted b c.png\n"), std::string::npos) << change.what << resumed.err;
        EXPECT_NE(resumed.err.find("1 converted, 2 skipped"), std::string::npos) << change.what << resumed.err;
        EXPECT_EQ(ReadFile(result), first[1].bytes) << change.what;
        EXPECT_TRUE(WrittenAt(Out() / "a.png") == first[0]) << change.what;
        auto settled = Folder({"-r", kProgram, In().string(), Out().string()});
        EXPECT_NE(settled.err.find("0 converted, 3 skipped"), std::string::npos) << change.what << settled.err;
    }

    auto forced = Folder({"-r", "-f", kProgram, In().string(), Out().string()});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.err.find("3 converted, 0 skipped (up to date)"), std::string::npos) << forced.err;
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ReadFile(Out() / names[i]), ByHand(In() / names[i]));
    EXPECT_EQ(Results(Out()), std::set<std::string>(names.begin(), names.end()));
}

TEST_F(FolderTest, FailuresAreSummarisedAndTheOtherFilesStillConverted) {
    MakePng(In() / "good 1.png", 1);
    MakePng(In() / "good 2.png", 2);
    WriteText(In() / "broken.png", "this is not an image\n");
    MakePng(In() / "blocked.png", 3);
    fs::create_directories(Out() / "blocked.png");  // a folder where the result should go

    auto run = Folder({"-j", "2", kProgram, In().string(), Out().string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(Out() / "good 1.png"), ByHand(In() / "good 1.png"));
    EXPECT_EQ(ReadFile(Out() / "good 2.png"), ByHand(In() / "good 2.png"));
    EXPECT_EQ(Results(Out()), (std::set<std::string>{"good 1.png", "good 2.png"}));  // no temporary file left

    const std::string decode = kProgram + ": " + (In() / "broken.png").string() + ": not a PNG, JPEG, WebP, GIF, TIFF or BMP file";
    const std::string move = kProgram + ": " + (Out() / "blocked.png").string() + ": Is a directory";
    EXPECT_NE(run.err.find(" failed broken.png: " + decode + "\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("2 converted, 0 skipped (up to date), 2 failed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("failed files:\n  blocked.png: " + move + "\n  broken.png: " + decode + "\n"),
              std::string::npos)
        << run.err;

    // The failed files are tried again by the next run; the good ones are not.
    auto again = Folder({kProgram, In().string(), Out().string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("0 converted, 2 skipped (up to date), 2 failed"), std::string::npos) << again.err;
}

struct Refusal {
    const char* what;
    std::vector<std::string> args;  // "IN" and "ROOT" stand for the folders
    const char* message;
};

TEST_F(FolderTest, RefusesWhatCannotRunAndTouchesNothing) {
    MakePng(In() / "a.png", 0);
    MakePng(In() / "sub" / "b.png", 1);
    WriteText(Root() / "bad.gpl", "GIMP Palette\n0 0 0 black\n300 0 0 too red\n");
    const Refusal refusals[] = {
        {"unknown program", {"kestrel_ordered_dither_9z", "IN", "ROOT/out"}, "unknown program 'kestrel_ordered_dither_9z'"},
        {"program given as a path", {e2e::ProgramPath(kProgram), "IN", "ROOT/out"}, "unknown program"},
        {"same folder", {kProgram, "IN", "IN"}, "overlap"},
        {"same folder spelt otherwise", {kProgram, "IN", "ROOT/in/../in/."}, "overlap"},
        {"output inside input", {kProgram, "IN", "IN/sub/out"}, "overlap"},
        {"input inside output", {kProgram, "IN/sub", "IN"}, "overlap"},
        {"missing input", {kProgram, "ROOT/none", "ROOT/out"}, "No such file or directory"},
        {"input not a folder", {kProgram, "IN/a.png", "ROOT/out"}, "not a folder"},
        {"no jobs", {"-j", "0", kProgram, "IN", "ROOT/out"}, "-j wants a number"},
        {"jobs not a number", {"-j", "two", kProgram, "IN", "ROOT/out"}, "-j wants a number"},
        {"unknown option", {"-x", kProgram, "IN", "ROOT/out"}, "Usage: dither_folder"},
        {"unknown option after the operands", {kProgram, "IN", "ROOT/out", "-x"}, "unknown option '-x'"},
        {"unknown long option", {"--frobnicate=3", kProgram, "IN", "ROOT/out"}, "unknown option '--frobnicate'"},
        {"jobs without a value", {kProgram, "IN", "ROOT/out", "-j"}, "option '-j' needs a value"},
        {"palette without a value", {kProgram, "IN", "ROOT/out", "--palette"}, "option '--palette' needs a value"},
        {"missing folder", {kProgram, "IN"}, "Usage: dither_folder"},
        {"one operand too many", {kProgram, "IN", "ROOT/out", "ROOT/more"}, "not 4 operands"},
        {"label in capitals", {"2B", "IN", "ROOT/out"}, "unknown program '2B'"},
        // A bad palette would fail every file: refused before anything starts.
        {"palette of one colour", {"-p", "#000000", kProgram, "IN", "ROOT/out"}, "dither_folder: #000000: "},
        {"palette with a colour twice", {"-p", "#000000,#FFFFFF,#000000", kProgram, "IN", "ROOT/out"},
         "dither_folder: #000000,#FFFFFF,#000000: "},
        {"palette with a malformed colour", {"-p", "#00000G,#FFFFFF", kProgram, "IN", "ROOT/out"},
         "dither_folder: #00000G,#FFFFFF: "},
        {"empty palette", {kProgram, "IN", "ROOT/out", "-p", ""}, "dither_folder: "},
        {"missing palette file", {"-p", "ROOT/none.gpl", kProgram, "IN", "ROOT/out"}, "none.gpl"},
        {"palette file with a bad line", {"-p", "ROOT/bad.gpl", kProgram, "IN", "ROOT/out"}, "bad.gpl: line 3: "},
    };
    const auto before = FilesUnder(Root());
    for (const auto& refusal : refusals) {
        std::vector<std::string> args;
        for (std::string a : refusal.args) {
            if (a.compare(0, 2, "IN") == 0) a = In().string() + a.substr(2);
            if (a.compare(0, 4, "ROOT") == 0) a = Root().string() + a.substr(4);
            args.push_back(a);
        }
        auto run = Folder(args);
        EXPECT_EQ(run.status, 2) << refusal.what;
        EXPECT_NE(run.err.find(refusal.message), std::string::npos) << refusal.what << ": " << run.err;
        EXPECT_EQ(FilesUnder(Root()), before) << refusal.what;
        EXPECT_FALSE(fs::exists(Out())) << refusal.what;
        EXPECT_FALSE(fs::exists(In() / "sub" / "out")) << refusal.what;
    }

    auto unknown = Folder({"no_such_program", In().string(), Out().string()});
    for (const char* name : {"kestrel_ordered_dither_1a", "kestrel_ordered_dither_1ba", "kestrel_ordered_dither_1bb",
                             "kestrel_ordered_dither_1c", "kestrel_ordered_dither_1d", "kestrel_ordered_dither_2a",
                             "kestrel_ordered_dither_2b", "kestrel_ordered_dither_3a", "tessel_pattern_dither"})
        EXPECT_NE(unknown.err.find(std::string("  ") + name + "\n"), std::string::npos) << name;
}

// Folders named like options, given relative to the working folder after
// "--": the converter is handed "./-name" paths, as its message shows.
TEST_F(FolderTest, FoldersNamedLikeOptionsWork) {
    MakePng(Root() / "-in put" / "-x.png", 4);
    WriteText(Root() / "-in put" / "-bad.png", "");
    const std::string script = "cd \"$1\" && shift && exec \"$@\"";
    const std::string tool = e2e::ProgramPath("dither_folder");
    auto refused = e2e::RunProgram("/bin/sh", {"sh", "-c", script, "sh", Root().string(), tool, kProgram,
                                               "-in put", "-out put"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("unknown option '-i'"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(Root() / "-out put"));

    auto run = e2e::RunProgram("/bin/sh", {"sh", "-c", script, "sh", Root().string(), tool, "--", kProgram,
                                           "-in put", "-out put"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(Root() / "-out put" / "-x.png"), ByHand(Root() / "-in put" / "-x.png"));
    EXPECT_NE(run.err.find("-bad.png: " + kProgram + ": ./-in put/-bad.png: not a PNG, JPEG, WebP, GIF, TIFF or BMP file"),
              std::string::npos)
        << run.err;
}

TEST_F(FolderTest, ConverterIsFoundOnThePathWhenNotBesideTheTool) {
    MakePng(In() / "a.png", 5);
    const fs::path lonely = Root() / "lonely";
    fs::create_directories(lonely);
    fs::copy_file(e2e::ProgramPath("dither_folder"), lonely / "dither_folder");
    const std::string tool = (lonely / "dither_folder").string();

    auto missing = Folder({kProgram, In().string(), Out().string()}, {"PATH=" + lonely.string()}, tool);
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("neither next to dither_folder nor on the PATH"), std::string::npos) << missing.err;

    const std::string path = "PATH=" + lonely.string() + "::" + fs::path(e2e::ProgramPath(kProgram)).parent_path().string();
    auto found = Folder({kProgram, In().string(), Out().string()}, {path}, tool);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(ReadFile(Out() / "a.png"), ByHand(In() / "a.png"));
}

unsigned Cores() {
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    return CPU_COUNT(&set);
}

// The stand-in records what it was given and writes a marker as its output.
TEST_F(FolderTest, ConverterWritesTheResultItself) {
    const std::string log = (Root() / "log").string();
    const std::string tool = StandIn("echo \"$OMP_NUM_THREADS|$1|$2\" >> \"$LOG\"\nprintf 'result of %s' \"$1\" > \"$2\"\n");
    const std::vector<std::string> names = {"b.png", "sub/a.png"};
    for (const auto& name : names) MakePng(In() / name, 0);

    // Threads per converter: the cores shared among the converters running at once.
    for (const unsigned jobs : {1u, 1000u}) {
        fs::remove(log);
        auto run = Folder({"-f", "-r", "-j", std::to_string(jobs), kProgram, In().string(), Out().string()},
                          {"LOG=" + log}, tool);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Results(Out()), std::set<std::string>(names.begin(), names.end()));
        std::istringstream lines(ReadFile(log));
        std::set<std::string> seen;
        for (std::string line; std::getline(lines, line);) {
            const std::string threads = line.substr(0, line.find('|'));
            const fs::path input = line.substr(threads.size() + 1, line.rfind('|') - threads.size() - 1);
            const fs::path output = line.substr(line.rfind('|') + 1);
            const std::string name = fs::relative(input, In()).string();
            seen.insert(name);
            EXPECT_EQ(ReadFile(Out() / name), "result of " + input.string());
            EXPECT_EQ(threads, std::to_string(std::max(1u, Cores() / std::min(jobs, 2u)))) << jobs;
            EXPECT_EQ(output, Out() / name);
        }
        EXPECT_EQ(seen, std::set<std::string>(names.begin(), names.end()));
    }
}

// A converter that fails, with or without a word, leaves the result that
// was there as it was, and the manifest does not take the file for one.
TEST_F(FolderTest, ConverterFailingWithoutAWordIsTold) {
    MakePng(In() / "a.png", 0);
    const std::string tool = StandIn("kill -KILL $$\n");
    const std::string stand_in = (Root() / "bin" / kProgram).string();
    auto killed = Folder({kProgram, In().string(), Out().string()}, {}, tool);
    EXPECT_EQ(killed.status, 1);
    EXPECT_NE(killed.err.find("  a.png: stopped by signal 9"), std::string::npos) << killed.err;
    EXPECT_EQ(Results(Out()), std::set<std::string>{});

    WriteText(Out() / "a.png", "an earlier result");
    WriteText(stand_in, "#!/bin/sh\nexit 3\n");
    auto failed = Folder({kProgram, In().string(), Out().string()}, {}, tool);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("  a.png: exited with status 3\n"), std::string::npos) << failed.err;
    EXPECT_EQ(ReadFile(Out() / "a.png"), "an earlier result");
    EXPECT_EQ(ReadFile(Out() / kManifest).find("a.png"), std::string::npos);
}

// Waits for an event a stand-in reports; the limit only guards against a hang.
bool WaitForLines(const std::string& path, size_t lines) {
    for (int i = 0; i < 2000; ++i) {
        const std::string text = ReadFile(path);
        if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(FolderTest, StopSignalEndsTheConverters) {
    const std::string started = (Root() / "started").string();
    // Says it started, and lingers as the same process.
    const std::string tool = StandIn("echo $$ >> \"$STARTED\"\nexec sleep 60\n");
    for (int i = 0; i < 3; ++i) MakePng(In() / ("f" + std::to_string(i) + ".png"), i);

    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        fs::remove(started);
        const std::string err_path = (Root() / "err").string();
        const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t pid = Start(tool, {"dither_folder", "-j", "2", kProgram, In().string(), Out().string()},
                                e2e::EnvironmentWith({"STARTED=" + started}), fd);
        close(fd);
        ASSERT_TRUE(WaitForLines(started, 2));
        kill(pid, sig);
        EXPECT_EQ(WaitStatus(pid), 128 + sig);

        const std::string err = ReadFile(err_path);
        EXPECT_NE(err.find(std::string("interrupted by ") +
                               (sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "SIGTERM") +
                           ": 0 converted, 0 skipped (up to date), 0 failed, 3 not converted"),
                  std::string::npos)
            << err;
        EXPECT_EQ(Results(Out()), std::set<std::string>{});
        std::istringstream pids(ReadFile(started));
        for (pid_t child; pids >> child;) EXPECT_NE(kill(child, 0), 0) << "converter " << child << " still runs";
    }
}

// On a terminal the tool keeps one progress line, rewritten in place.
TEST_F(FolderTest, TerminalShowsOneProgressLine) {
    for (int i = 0; i < 3; ++i) MakePng(In() / ("f" + std::to_string(i) + ".png"), i);
    WriteText(In() / "broken.png", "x");
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    const pid_t pid = Start(e2e::ProgramPath("dither_folder"), {"dither_folder", kProgram, In().string(), Out().string()},
                            e2e::EnvironmentWith({}), slave);
    close(slave);
    std::string screen;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) screen.append(buffer, n);
    close(master);
    EXPECT_EQ(WaitStatus(pid), 1);

    EXPECT_NE(screen.find("\r["), std::string::npos) << screen;
    EXPECT_NE(screen.find("] 4/4 files, 1 failed, "), std::string::npos) << screen;
    EXPECT_EQ(screen.find(" converted f0.png"), std::string::npos) << screen;  // no line per file
    EXPECT_NE(screen.find("3 converted, 0 skipped (up to date), 1 failed"), std::string::npos) << screen;
    EXPECT_NE(screen.find("  broken.png: " + kProgram), std::string::npos) << screen;
    EXPECT_EQ(Results(Out()), (std::set<std::string>{"f0.png", "f1.png", "f2.png"}));
}

// The fixed 16 colours as a -p list, in lower case to show that a palette
// is known by its colours, not by how they were written.
std::string FixedColours() {
    std::string list;
    for (const uint32_t colour : DefaultPalette().colours) {
        char text[9];
        std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(colour));
        list += (list.empty() ? "" : ",") + std::string(text);
    }
    return list;
}

std::string ManifestText(const fs::path& out) { return ReadFile(out / kManifest); }

TEST_F(FolderTest, ResultsOfAnotherProgramAreMadeAgain) {
    const std::vector<std::string> names = {"a.png", "sub/b.png"};
    for (size_t i = 0; i < names.size(); ++i) MakePng(In() / names[i], static_cast<int>(i));
    const std::string other = "kestrel_ordered_dither_2b";

    struct Step {
        std::string program;  // as given: a name or a label
        std::string made_by;  // the converter whose output each result must be
        const char* summary;
    };
    const Step steps[] = {
        {kProgram, kProgram, "2 converted, 0 skipped (up to date)"},
        {other, other, "2 converted, 0 skipped (up to date)"},
        {"2b", other, "0 converted, 2 skipped (up to date)"},  // a label names the same program
        {"1a", kProgram, "2 converted, 0 skipped (up to date)"},
        {kProgram, kProgram, "0 converted, 2 skipped (up to date)"},
    };
    for (const auto& step : steps) {
        auto run = Folder({"-r", step.program, In().string(), Out().string()});
        EXPECT_EQ(run.status, 0) << step.program << run.err;
        EXPECT_NE(run.err.find(step.summary), std::string::npos) << step.program << ": " << run.err;
        for (const auto& name : names)
            EXPECT_EQ(ReadFile(Out() / name), ByHand(In() / name, step.made_by)) << step.program << " " << name;
        EXPECT_EQ(Results(Out()), std::set<std::string>(names.begin(), names.end()));
    }

    // The manifest is text that names what made each result.
    const std::string manifest = ManifestText(Out());
    EXPECT_EQ(manifest.compare(0, 25, "dither_folder manifest 3\n"), 0) << manifest;
    EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 3) << manifest;
    for (const auto& name : names) {
        const size_t line = manifest.rfind('\n', manifest.find("\t" + name + "\n"));
        EXPECT_EQ(manifest.compare(line, kProgram.size() + 3, "\n" + kProgram + "\t#"), 0) << name << manifest;
    }
    EXPECT_EQ(manifest.find(other), std::string::npos) << manifest;

    // An input replaced by another one with an older time (restored from a
    // backup, say) is not older than its result, but it is another input.
    MakePng(In() / "a.png", 7);
    const timespec old_time[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (In() / "a.png").c_str(), old_time, 0), 0);
    auto replaced = Folder({"-r", kProgram, In().string(), Out().string()});
    EXPECT_NE(replaced.err.find("1 converted, 1 skipped (up to date)"), std::string::npos) << replaced.err;
    EXPECT_EQ(ReadFile(Out() / "a.png"), ByHand(In() / "a.png"));
}

// A stand-in that logs its arguments shows what the program is given; it
// runs whatever the palette, so this holds before the programs take -p.
TEST_F(FolderTest, PaletteIsCheckedPassedOnAndPartOfWhatMadeAResult) {
    const std::string log = (Root() / "log").string();
    const std::string tool = StandIn("for a; do printf '[%s]' \"$a\" >> \"$LOG\"; done\necho >> \"$LOG\"\n"
                                     "eval \"out=\\${$#}\"\nprintf made > \"$out\"\n");
    MakePng(In() / "a.png", 0);
    const std::string in = In().string(), out = Out().string();

    struct Step {
        std::vector<std::string> palette;  // the -p option, if any
        const char* given;                 // what the program got before its two paths, "" for nothing
        bool converted;
    };
    const Step steps[] = {
        {{"-p", "#000000,#ffffff"}, "[-p][#000000,#FFFFFF]", true},
        {{"--palette=#000000,#FFFFFF"}, "", false},  // the same colours
        {{"-p", "#FFFFFF,#000000"}, "[-p][#FFFFFF,#000000]", true},  // the same colours in another order
        {{}, "", true},
        {{"-p", FixedColours()}, "", false},  // the fixed palette, given
        {{"-p", "#000000,#ffffff"}, "[-p][#000000,#FFFFFF]", true},
        {{"-p", "#000000"}, "", false},  // refused: nothing runs, nothing changes
    };
    for (const auto& step : steps) {
        fs::remove(log);
        std::vector<std::string> args = {kProgram, in, out};
        args.insert(args.end(), step.palette.begin(), step.palette.end());  // options after the operands
        auto run = Folder(args, {"LOG=" + log}, tool);
        const std::string what = step.palette.empty() ? "no palette" : step.palette.back();
        EXPECT_EQ(run.status, step.palette.size() == 2 && step.palette[1] == "#000000" ? 2 : 0) << what << run.err;
        const std::string logged = ReadFile(log);
        if (!step.converted) {
            EXPECT_EQ(logged, "") << what;
            continue;
        }
        const std::string paths = "[" + (In() / "a.png").string() + "][" + out + "/a.png]";
        EXPECT_EQ(logged.compare(0, std::strlen(step.given) + paths.size(), step.given + paths), 0)
            << what << ": " << logged;
    }
    EXPECT_EQ(ReadFile(Out() / "a.png"), "made");
}

// The programs' other options reach every program as given, are part of
// what made a result, and are checked before anything starts.
TEST_F(FolderTest, TransparencyIsPassedOnAndPartOfWhatMadeAResult) {
    const std::vector<std::string> names = {"a.png", "b.png"};
    fs::create_directories(In());
    for (size_t i = 0; i < names.size(); ++i)
        e2e::WriteTrueColourPng((In() / names[i]).string(), 9, 7, [i](int x, int y) {
            // Some pixels fully transparent, some half, the rest opaque.
            const uint32_t alpha = (x + y + i) % 3 == 0 ? 127u : (x * y) % 5 == 0 ? 63u : 0u;
            return alpha << 24 | (x * 28u) << 16 | (y * 36u) << 8 | 0x40u;
        });
    const std::string in = In().string(), out = Out().string();
    const auto with_t = [&](const fs::path& input) {
        const std::string made = (Root() / "by-hand.png").string();
        auto run = e2e::RunProgram(e2e::ProgramPath(kProgram), {kProgram, "-t", input.string(), made});
        EXPECT_EQ(run.status, 0) << run.err;
        std::string bytes = ReadFile(made);
        fs::remove(made);
        return bytes;
    };

    auto run = Folder({"-t", kProgram, in, out});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& name : names) EXPECT_EQ(ReadFile(Out() / name), with_t(In() / name)) << name;
    EXPECT_NE(ReadFile(Out() / kManifest).find("\t-t\t"), std::string::npos);
    EXPECT_NE(Folder({"--transparency", kProgram, in, out}).err.find("0 converted, 2 skipped"), std::string::npos);

    // Without -t the results are no longer what was asked for.
    run = Folder({kProgram, in, out});
    EXPECT_NE(run.err.find("2 converted, 0 skipped"), std::string::npos) << run.err;
    for (const auto& name : names) EXPECT_EQ(ReadFile(Out() / name), ByHand(In() / name)) << name;

    // No room for the transparent entry: refused before any program runs.
    std::string full;
    for (int i = 0; i < 256; ++i) {
        char colour[9];
        std::snprintf(colour, sizeof colour, "%s%06X", i ? "," : "", i * 0x10101);
        full += colour;
    }
    const std::string before = ReadFile(Out() / "a.png");
    run = Folder({"-t", "-p", full, "-f", kProgram, in, out});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("256"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(Out() / "a.png"), before);
}

// Through the real program: a palette file given by a path relative to the
// working folder reaches every program, and the fixed colours given as a
// file are the palette of a run without -p.
TEST_F(FolderTest, PaletteFileReachesTheProgram) {
    const std::vector<std::string> names = {"a.png", "sub/b.png"};
    for (size_t i = 0; i < names.size(); ++i) MakePng(In() / names[i], static_cast<int>(i));
    fs::create_directories(Root() / "palettes");
    e2e::WritePaletteFile((Root() / "palettes" / "fixed.hex").string(), DefaultPalette().colours,
                          e2e::PaletteFormat::kHex);
    const std::vector<uint32_t> inks = {0x101010, 0xE0E0D0, 0xC03020, 0x3050A0};
    const std::string gpl = e2e::WritePaletteFile((Root() / "palettes" / "inks.gpl").string(), inks,
                                                  e2e::PaletteFormat::kGimp);
    const std::string script = "cd \"$1\" && shift && exec \"$@\"";
    const auto in_root = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"sh", "-c", script, "sh", Root().string(), e2e::ProgramPath("dither_folder")};
        argv.insert(argv.end(), args.begin(), args.end());
        return e2e::RunProgram("/bin/sh", argv);
    };

    auto fixed = in_root({"-r", "-p", "palettes/fixed.hex", kProgram, "in", "out"});
    EXPECT_EQ(fixed.status, 0) << fixed.err;
    for (const auto& name : names) EXPECT_EQ(ReadFile(Out() / name), ByHand(In() / name)) << name;
    auto plain = Folder({"-r", kProgram, In().string(), Out().string()});
    EXPECT_NE(plain.err.find("0 converted, 2 skipped"), std::string::npos) << plain.err;

    auto own = in_root({"-r", kProgram, "in", "out", "--palette", "palettes/inks.gpl"});
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_NE(own.err.find("2 converted, 0 skipped"), std::string::npos) << own.err;
    for (const auto& name : names) {
        const std::string by_hand = (Root() / "by-hand.png").string();
        auto run = e2e::RunWithPalette(kProgram, gpl, (In() / name).string(), by_hand);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadFile(Out() / name), ReadFile(by_hand)) << name;
        EXPECT_EQ(e2e::ReadPng((Out() / name).string()).palette, inks) << name;
    }
    EXPECT_NE(ManifestText(Out()).find("\t#101010,#E0E0D0,#C03020,#3050A0\t"), std::string::npos)
        << ManifestText(Out());
    auto same = Folder({"-r", "-p", e2e::ColourList(inks), kProgram, In().string(), Out().string()});
    EXPECT_NE(same.err.find("0 converted, 2 skipped"), std::string::npos) << same.err;
}

TEST_F(FolderTest, DamagedOrForeignManifestIsNotTrusted) {
    const std::vector<std::string> names = {"a.png", "b\tc\\d\ne.png"};  // a tab, a backslash, a newline
    for (size_t i = 0; i < names.size(); ++i) MakePng(In() / names[i], static_cast<int>(i));
    ASSERT_EQ(Folder({kProgram, In().string(), Out().string()}).status, 0);
    const std::string good = ManifestText(Out());
    EXPECT_NE(good.find("\tb\\tc\\\\d\\ne.png\n"), std::string::npos) << good;
    auto again = Folder({kProgram, In().string(), Out().string()});
    ASSERT_NE(again.err.find("0 converted, 2 skipped"), std::string::npos) << again.err;

    struct Damage {
        const char* what;
        std::string text;
    };
    const Damage damages[] = {
        {"empty", ""},
        {"cut short", good.substr(0, good.size() - 1)},
        {"cut in a line", good.substr(0, good.size() - 9)},
        {"another version", "dither_folder manifest 2\n" + good.substr(good.find('\n') + 1)},
        {"a later version", "dither_folder manifest 4\n" + good.substr(good.find('\n') + 1)},
        {"someone else's file", "[Desktop Entry]\nIcon=a.png\n"},
        {"a line without its fields", good + "a.png\n"},
        {"a size that is not a number", good + "p\t#000000\tbig\t1.000000000\tx.png\n"},
        {"a time without nanoseconds", good + "p\t#000000\t1\t1\tx.png\n"},
        {"a bad escape", good + "p\t#000000\t1\t1.000000000\tx\\q.png\n"},
        {"a zero byte", good + "p\t#000000\t1\t1.000000000\tx" + '\0' + ".png\n"},
        {"a line of 100,000 bytes", good + std::string(100000, 'x') + "\n"},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
    };
    for (const auto& damage : damages) {
        WriteText(Out() / kManifest, damage.text);
        auto run = Folder({kProgram, In().string(), Out().string()});
        EXPECT_EQ(run.status, 0) << damage.what << run.err;
        EXPECT_NE(run.err.find(kManifest + ": "), std::string::npos) << damage.what << run.err;
        EXPECT_NE(run.err.find("not trusted"), std::string::npos) << damage.what << run.err;
        EXPECT_NE(run.err.find("2 converted, 0 skipped"), std::string::npos) << damage.what << run.err;
        for (const auto& name : names) EXPECT_EQ(ReadFile(Out() / name), ByHand(In() / name)) << damage.what;
        // Replaced by a sound one, and no temporary file of it left.
        EXPECT_EQ(ManifestText(Out()).substr(0, 25), good.substr(0, 25)) << damage.what;
        EXPECT_EQ(FilesUnder(Out()).size(), names.size() + 2) << damage.what;  // the manifest and the lock
        auto after = Folder({kProgram, In().string(), Out().string()});
        EXPECT_NE(after.err.find("0 converted, 2 skipped"), std::string::npos) << damage.what << after.err;
    }

    // A folder in its place cannot be replaced: the results are made and
    // kept, and the run says that the next one makes them again, and fails.
    fs::remove(Out() / kManifest);
    fs::create_directories(Out() / kManifest / "x");
    auto blocked = Folder({kProgram, In().string(), Out().string()});
    EXPECT_EQ(blocked.status, 1) << blocked.err;
    EXPECT_NE(blocked.err.find("2 converted"), std::string::npos) << blocked.err;
    EXPECT_NE(blocked.err.find("cannot write"), std::string::npos) << blocked.err;
    for (const auto& name : names) EXPECT_EQ(ReadFile(Out() / name), ByHand(In() / name));
}

TEST_F(FolderTest, FilesAndFoldersLeftAloneAreTold) {
    MakePng(In() / "IMG_0001.PNG", 1);
    MakePng(In() / "b.Png", 2);
    MakePng(In() / "c.png", 3);
    WriteText(In() / "IMG_0002.MOV", "film");
    WriteText(In() / "notes.txt", "notes");
    WriteText(In() / ".hidden.txt", "hidden, as a shell's * leaves it");
    MakePng(In() / "sub" / "d.png", 4);
    WriteText(In() / "sub" / "e.pdf", "pdf");
    fs::create_directories(In() / "sub2");
    const std::set<std::string> top = {"IMG_0001.PNG", "b.Png", "c.png"};

    auto run = Folder({kProgram, In().string(), Out().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Results(Out()), top);
    for (const auto& name : top) EXPECT_EQ(ReadFile(Out() / name), ByHand(In() / name)) << name;
    EXPECT_NE(run.err.find("3 converted, 0 skipped (up to date), 0 failed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\ndither_folder: 2 files skipped: not PNG, JPEG, WebP, GIF, TIFF or BMP (-v names them)\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\ndither_folder: 2 subfolders not entered: -r converts them too (-v names them)\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("notes.txt"), std::string::npos) << run.err;

    auto verbose = Folder({"-v", kProgram, In().string(), Out().string()});
    EXPECT_NE(verbose.err.find("0 converted, 3 skipped"), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("2 files skipped: not PNG, JPEG, WebP, GIF, TIFF or BMP\n  IMG_0002.MOV\n  notes.txt\n"), std::string::npos)
        << verbose.err;
    EXPECT_NE(verbose.err.find("2 subfolders not entered: -r converts them too\n  sub\n  sub2\n"), std::string::npos)
        << verbose.err;
    EXPECT_EQ(verbose.err.find("hidden"), std::string::npos) << verbose.err;

    auto recursive = Folder({"-r", "-v", kProgram, In().string(), Out().string()});
    EXPECT_NE(recursive.err.find("1 converted, 3 skipped"), std::string::npos) << recursive.err;
    EXPECT_NE(recursive.err.find("3 files skipped: not PNG, JPEG, WebP, GIF, TIFF or BMP\n  IMG_0002.MOV\n  notes.txt\n  sub/e.pdf\n"),
              std::string::npos)
        << recursive.err;
    EXPECT_EQ(recursive.err.find("not entered"), std::string::npos) << recursive.err;

    // A folder with nothing but other files still says so.
    fs::remove_all(In());
    WriteText(In() / "x.doc", "words");
    auto none = Folder({kProgram, In().string(), Out().string()});
    EXPECT_EQ(none.status, 0);
    EXPECT_NE(none.err.find("0 converted, 0 skipped (up to date), 0 failed"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("1 file skipped: not PNG, JPEG"), std::string::npos) << none.err;
}

// Other formats, named in any case, become NAME.png, each with the bytes
// its converter writes for it by hand; of two inputs that would make one
// output, the PNG keeps it. -p auto:N reaches every converter.
TEST_F(FolderTest, OtherFormatsBecomeNamePngAndClashesAreLeftAlone) {
    MakePng(In() / "a.png", 1);
    gdImagePtr scene = gdImageCreateTrueColor(13, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x) gdImageSetPixel(scene, x, y, gdTrueColor(x * 19, y * 27, (x * y * 5) & 0xFF));
    const struct {
        const char* name;
        void* (*encode)(gdImagePtr, int*);
    } inputs[] = {
        {"a.jpg", [](gdImagePtr im, int* n) { return gdImageJpegPtr(im, n, 90); }},  // a.png's output: left alone
        {"b.JPEG", [](gdImagePtr im, int* n) { return gdImageJpegPtr(im, n, 90); }},
        {"c.webp", [](gdImagePtr im, int* n) { return gdImageWebpPtrEx(im, n, gdWebpLossless); }},
        {"d.Gif", [](gdImagePtr im, int* n) { return gdImageGifPtr(im, n); }},
        {"e.TIFF", [](gdImagePtr im, int* n) { return gdImageTiffPtr(im, n); }},
        {"f.tif", [](gdImagePtr im, int* n) { return gdImageTiffPtr(im, n); }},
        {"g.bmp", [](gdImagePtr im, int* n) { return gdImageBmpPtr(im, n, 0); }},
    };
    for (const auto& input : inputs) {
        int size = 0;
        void* bytes = input.encode(scene, &size);
        ASSERT_NE(bytes, nullptr) << input.name;
        WriteText(In() / input.name, std::string(static_cast<const char*>(bytes), size));
        gdFree(bytes);
    }
    gdImageDestroy(scene);
    const std::set<std::string> made = {"a.png", "b.png", "c.png", "d.png", "e.png", "f.png", "g.png"};

    auto run = Folder({"-v", kProgram, In().string(), Out().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Results(Out()), made);
    EXPECT_NE(run.err.find("7 converted, 0 skipped (up to date), 0 failed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("1 image skipped: another input of the same name makes its NAME.png\n  a.jpg\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(Out() / "a.png"), ByHand(In() / "a.png"));
    for (const char* name : {"b.JPEG", "c.webp", "d.Gif", "e.TIFF", "f.tif", "g.bmp"})
        EXPECT_EQ(ReadFile(Out() / (fs::path(name).stem().string() + ".png")), ByHand(In() / name)) << name;

    // The converters choose their own palettes; the manifest tells the
    // request apart from the fixed palette, so everything is made again.
    auto automatic = Folder({"-p", "auto:8", kProgram, In().string(), Out().string()});
    EXPECT_EQ(automatic.status, 0) << automatic.err;
    EXPECT_NE(automatic.err.find("7 converted, 0 skipped"), std::string::npos) << automatic.err;
    for (const char* name : {"a.png", "b.JPEG", "g.bmp"}) {
        const std::string by_hand = (Root() / "by-hand.png").string();
        auto hand = e2e::RunProgram(e2e::ProgramPath(kProgram), {kProgram, "-p", "auto:8", (In() / name).string(), by_hand});
        ASSERT_EQ(hand.status, 0) << hand.err;
        EXPECT_EQ(ReadFile(Out() / (fs::path(name).stem().string() + ".png")), ReadFile(by_hand)) << name;
    }
    auto again = Folder({"-p", "auto:8", kProgram, In().string(), Out().string()});
    EXPECT_NE(again.err.find("0 converted, 7 skipped (up to date)"), std::string::npos) << again.err;
    auto bad = Folder({"-p", "auto:300", kProgram, In().string(), Out().string()});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("auto:300: an automatic palette has 2 to 256 colours"), std::string::npos) << bad.err;
}

pid_t EndedProcess() {
    const pid_t pid = Start("/bin/true", {"true"}, {}, 2);
    WaitStatus(pid);
    return pid;
}

TEST_F(FolderTest, TemporaryFilesOfEndedRunsAreRemoved) {
    MakePng(In() / "a.png", 0);
    MakePng(In() / "sub" / "b.png", 1);
    const std::string ended = std::to_string(EndedProcess());
    const std::string live = std::to_string(getpid());
    // The write path's temporaries whose writers ended, and in sub/ one more.
    std::vector<std::string> stale = {".ordered_dither.ab12cd34.tmp", ".ordered_dither.0000zzzz.tmp",
                                      ".ordered_dither.q1w2e3r4.tmp", ".ordered_dither.zzzzzzzz.tmp",
                                      "sub/.ordered_dither.ab12cd34.tmp"};
    // One whose writer (this test, holding its lock) lives, names of other
    // shapes, and a user's files that look like temporaries of some tool,
    // even named after a result and an ended process: never this tool's.
    std::vector<std::string> kept = {
        ".ordered_dither.livewrit.tmp", ".ordered_dither.AB12CD34.tmp", ".ordered_dither.ab12cd3.tmp",
        "ordered_dither.ab12cd34.tmp",  ".ordered_dither.ab12cd34.tmp.keep",
        ".holiday.png.99999.tmp",       ".a.png." + ended + ".tmp",  ".OTHER.PNG." + ended + ".tmp",
        kManifest + "." + ended + ".tmp", "sub/.b.png." + ended + ".tmp", ".a.png." + live + ".tmp",
        ".notes.txt." + ended + ".tmp", "other.png",
    };
    for (const auto& name : stale) WriteText(Out() / name, "part");
    for (const auto& name : kept) WriteText(Out() / name, "keep");
    const int held = open((Out() / ".ordered_dither.livewrit.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    fs::create_directories(Out() / (".c.png." + ended + ".tmp"));  // a folder is never removed

    // Without -r only the top folder's are looked at.
    auto top = Folder({"-v", kProgram, In().string(), Out().string()});
    EXPECT_EQ(top.status, 0) << top.err;
    EXPECT_NE(top.err.find("removed 4 temporary files of earlier runs that have ended\n"), std::string::npos) << top.err;
    EXPECT_NE(top.err.find("\n  " + (Out() / stale[0]).string() + "\n"), std::string::npos) << top.err;
    EXPECT_TRUE(fs::exists(Out() / stale[4]));
    auto recursive = Folder({"-r", kProgram, In().string(), Out().string()});
    EXPECT_NE(recursive.err.find("removed 1 temporary file of earlier runs that have ended (-v names them)\n"),
              std::string::npos)
        << recursive.err;

    std::set<std::string> expected = {"a.png", "sub/b.png"};
    expected.insert(kept.begin(), kept.end());
    EXPECT_EQ(Results(Out()), expected);
    EXPECT_TRUE(fs::is_directory(Out() / (".c.png." + ended + ".tmp")));
    auto again = Folder({"-r", kProgram, In().string(), Out().string()});
    EXPECT_EQ(again.err.find("removed"), std::string::npos) << again.err;
    close(held);
}

// Whether a process has ended: gone, or a zombie that nobody reaped yet.
bool Ended(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && stat.compare(paren, 4, ") Z ") == 0);
}

// A run killed outright takes its converters with it, so none writes into
// the folder after the next run has started.
TEST_F(FolderTest, KilledRunTakesItsConvertersWithIt) {
    const std::string started = (Root() / "started").string();
    const std::string tool = StandIn("echo $$ >> \"$STARTED\"\nexec sleep 60\n");
    for (int i = 0; i < 3; ++i) MakePng(In() / ("f" + std::to_string(i) + ".png"), i);
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = Start(tool, {"dither_folder", "-j", "2", kProgram, In().string(), Out().string()},
                            e2e::EnvironmentWith({"STARTED=" + started}), fd);
    close(fd);
    ASSERT_TRUE(WaitForLines(started, 2));
    kill(pid, SIGKILL);
    WaitStatus(pid);
    std::istringstream pids(ReadFile(started));
    for (pid_t child; pids >> child;) {
        bool ended = false;
        for (int i = 0; i < 500 && !(ended = Ended(child)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(ended) << "converter " << child << " outlived its run";
        if (!ended) kill(child, SIGKILL);
    }
}

// Converters killed mid-write leave their temporaries; the run removes them
// at its end, and reports the files as failed, not converted.
TEST_F(FolderTest, RunRemovesWhatKilledConvertersLeft) {
    for (int i = 0; i < 3; ++i) MakePng(In() / ("f" + std::to_string(i) + ".png"), i);
    auto run = Folder({"-j", "2", kProgram, In().string(), Out().string()},
                      {std::string("LD_PRELOAD=") + WRITE_FAULT_PRELOAD, "WRITE_FAULT_KILL_AFTER=100"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("0 converted, 0 skipped (up to date), 3 failed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("  f0.png: stopped by signal 9"), std::string::npos) << run.err;
    EXPECT_EQ(Results(Out()), std::set<std::string>{});

    auto next = Folder({kProgram, In().string(), Out().string()});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err.find("removed"), std::string::npos) << next.err;
    EXPECT_NE(next.err.find("3 converted, 0 skipped"), std::string::npos) << next.err;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "f" + std::to_string(i) + ".png";
        EXPECT_EQ(ReadFile(Out() / name), ByHand(In() / name)) << name;
    }
}

// Under nohup, or as a background job of a script, a signal ignored from
// the start stays ignored, by the tool and by the programs it starts.
TEST_F(FolderTest, HangupIgnoredFromTheStartStaysIgnored) {
    const std::string started = (Root() / "started").string(), go = (Root() / "go").string();
    const std::string tool = StandIn("echo $$ >> \"$STARTED\"\nwhile [ ! -e \"$GO\" ]; do sleep 0.02; done\n"
                                     "printf whole > \"$2\"\n");
    for (int i = 0; i < 2; ++i) MakePng(In() / ("f" + std::to_string(i) + ".png"), i);
    const std::string err_path = (Root() / "err").string();
    const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = Start("/bin/sh", {"sh", "-c", "trap '' HUP; exec \"$@\"", "sh", tool, "-j", "2", kProgram,
                                        In().string(), Out().string()},
                            e2e::EnvironmentWith({"STARTED=" + started, "GO=" + go}), fd);
    close(fd);
    ASSERT_TRUE(WaitForLines(started, 2));
    kill(pid, SIGHUP);
    std::istringstream pids(ReadFile(started));
    for (pid_t child; pids >> child;) kill(child, SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time enough to act on it, were it caught
    WriteText(go, "");
    EXPECT_EQ(WaitStatus(pid), 0) << ReadFile(err_path);
    EXPECT_EQ(Results(Out()), (std::set<std::string>{"f0.png", "f1.png"}));
}

TEST_F(FolderTest, HelpAndVersionGoToStandardOutput) {
    MakePng(In() / "a.png", 0);
    const std::string tool = e2e::ProgramPath("dither_folder");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"dither_folder", "--help"}, {"dither_folder", "-h"}, {"dither_folder", kProgram, In().string(), Out().string(), "--help"}}) {
        auto run = e2e::RunProgram(tool, args);
        EXPECT_EQ(run.status, 0) << args.back();
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.compare(0, 21, "Usage: dither_folder "), 0) << run.out;
        for (const char* part : {"--palette=PALETTE", "--jobs=JOBS", "--recursive", "--force", "--verbose", "--version",
                                 "  2b      kestrel_ordered_dither_2b\n", "  tessel  tessel_pattern_dither\n",
                                 ".dither_folder-manifest", "129 SIGHUP", "man dither_folder"})
            EXPECT_NE(run.out.find(part), std::string::npos) << part;
        EXPECT_FALSE(fs::exists(Out()));
    }
    auto version = e2e::RunProgram(tool, {"dither_folder", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out.compare(0, 31, "dither_folder (ordered_dither) "), 0) << version.out;
    EXPECT_TRUE(version.out.size() > 32 && version.out.back() == '\n' && std::isdigit(version.out[31])) << version.out;
}

TEST_F(FolderTest, EveryLabelNamesItsProgram) {
    MakePng(In() / "a.png", 0);
    const std::pair<const char*, const char*> labels[] = {
        {"1a", "kestrel_ordered_dither_1a"}, {"1ba", "kestrel_ordered_dither_1ba"}, {"1bb", "kestrel_ordered_dither_1bb"},
        {"1c", "kestrel_ordered_dither_1c"}, {"1d", "kestrel_ordered_dither_1d"},   {"2a", "kestrel_ordered_dither_2a"},
        {"2b", "kestrel_ordered_dither_2b"}, {"3a", "kestrel_ordered_dither_3a"},   {"tessel", "tessel_pattern_dither"},
    };
    std::set<std::string> outputs;
    for (const auto& label : labels) {
        const fs::path out = Root() / ("out-" + std::string(label.first));
        auto run = Folder({label.first, In().string(), out.string()});
        EXPECT_EQ(run.status, 0) << label.first << run.err;
        EXPECT_EQ(ReadFile(out / "a.png"), ByHand(In() / "a.png", label.second)) << label.first;
        EXPECT_NE(ManifestText(out).find("\n" + std::string(label.second) + "\t"), std::string::npos) << label.first;
        outputs.insert(ReadFile(out / "a.png"));
    }
    EXPECT_GT(outputs.size(), 4u);  // the fixture tells the programs apart
}

// Options may come before, between or after the operands, short or long.
TEST_F(FolderTest, OptionsMayFollowTheOperands) {
    MakePng(In() / "a.png", 0);
    MakePng(In() / "sub" / "b.png", 1);
    const std::string in = In().string();
    const std::vector<std::vector<std::string>> lines = {
        {"-r", "-j", "2", kProgram, in, "OUT"}, {kProgram, in, "OUT", "-r", "-j", "2"},
        {kProgram, "-rj2", in, "OUT"},         {"--recursive", kProgram, in, "--jobs=2", "OUT"},
        {kProgram, in, "OUT", "--jobs", "2", "--recursive"},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const fs::path out = Root() / ("out" + std::to_string(i));
        std::vector<std::string> args = lines[i];
        std::replace(args.begin(), args.end(), std::string("OUT"), out.string());
        auto run = Folder(args);
        EXPECT_EQ(run.status, 0) << i << run.err;
        EXPECT_EQ(Results(out), (std::set<std::string>{"a.png", "sub/b.png"})) << i;
        EXPECT_EQ(ReadFile(out / "sub" / "b.png"), ByHand(In() / "sub" / "b.png")) << i;
    }
}

// One run at a time converts into a folder: a second one says so and
// touches nothing, however the first is spelt or whatever it converts.
TEST_F(FolderTest, SecondRunOnTheSameOutputFolderStops) {
    const std::string started = (Root() / "started").string(), go = (Root() / "go").string();
    const std::string tool = StandIn("echo $$ >> \"$STARTED\"\nwhile [ ! -e \"$GO\" ]; do sleep 0.02; done\n"
                                     "printf whole > \"$2\"\n");
    MakePng(In() / "a.png", 0);
    MakePng(Root() / "other" / "b.png", 1);
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t first = Start(tool, {"dither_folder", kProgram, In().string(), Out().string()},
                              e2e::EnvironmentWith({"STARTED=" + started, "GO=" + go}), fd);
    close(fd);
    ASSERT_TRUE(WaitForLines(started, 1));
    for (const std::string& out : {Out().string(), Out().string() + "/", (Root() / "." / "out").string()}) {
        auto second = Folder({"-f", "3a", (Root() / "other").string(), out});
        EXPECT_EQ(second.status, 2) << out;
        EXPECT_NE(second.err.find("another run is converting into"), std::string::npos) << second.err;
        EXPECT_EQ(Results(Out()), std::set<std::string>{}) << out;
    }
    WriteText(go, "");
    EXPECT_EQ(WaitStatus(first), 0);
    EXPECT_EQ(Results(Out()), std::set<std::string>{"a.png"});
    auto after = Folder({"3a", (Root() / "other").string(), Out().string()});
    EXPECT_EQ(after.status, 0) << after.err;
}

// Runs into folders that hold one another stop each other as runs into the
// same folder do, whichever started first; runs side by side do not.
TEST_F(FolderTest, RunsIntoNestedOutputFoldersStopEachOther) {
    struct Case {
        const char* first;   // output folders, under the test's root
        const char* second;
        int status;          // the second run's
    };
    const Case cases[] = {
        {"out", "out/sub", 2},       {"out", "out/sub/deeper", 2}, {"out/sub", "out", 2},
        {"out/sub/deeper", "out", 2}, {"out/sub", "out/other", 0},  {"out/sub", "outside", 0},
    };
    const std::string started = (Root() / "started").string(), go = (Root() / "go").string();
    const std::string tool = StandIn("echo $$ >> \"$STARTED\"\nwhile [ ! -e \"$GO\" ]; do sleep 0.02; done\n"
                                     "printf whole > \"$2\"\n");
    MakePng(In() / "a.png", 0);
    MakePng(Root() / "other-in" / "b.png", 1);
    for (const Case& c : cases) {
        fs::remove_all(Out());
        fs::remove_all(Root() / "outside");
        fs::remove(started);
        fs::remove(go);
        const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t first = Start(tool, {"dither_folder", kProgram, In().string(), (Root() / c.first).string()},
                                  e2e::EnvironmentWith({"STARTED=" + started, "GO=" + go}), fd);
        close(fd);
        ASSERT_TRUE(WaitForLines(started, 1)) << c.first;
        auto second = Folder({"-r", "3a", (Root() / "other-in").string(), (Root() / c.second).string()});
        EXPECT_EQ(second.status, c.status) << c.first << " then " << c.second << ": " << second.err;
        if (c.status == 2) {
            const fs::path held = fs::canonical(Root() / c.first);
            EXPECT_EQ(second.err, "dither_folder: another run is converting into " + held.string() + " (it holds " +
                                      (held / kLock).string() + "); let it finish, or stop it, before starting this one\n")
                << c.first << " then " << c.second;
            EXPECT_FALSE(fs::exists(Root() / c.second / "b.png")) << c.second;
        } else {
            EXPECT_EQ(ReadFile(Root() / c.second / "b.png"), ByHand(Root() / "other-in" / "b.png", "kestrel_ordered_dither_3a"));
        }
        WriteText(go, "");
        EXPECT_EQ(WaitStatus(first), 0) << c.first;
        EXPECT_EQ(ReadFile(Root() / c.first / "a.png"), "whole") << c.first;
    }
}

// A FIFO, a socket or a device where a result would go is left alone,
// never opened, and told in one line; so is a FIFO where the manifest goes.
// The test holds a reader on each FIFO, so that a write into one would
// show instead of hanging.
TEST_F(FolderTest, StreamsWhereResultsGoAreRefusedUnopened) {
    for (const char* name : {"fifo.png", "linked.png", "null.png", "plain.png"}) MakePng(In() / name, 0);
    fs::create_directories(Out());
    ASSERT_EQ(mkfifo((Out() / "fifo.png").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((Out() / "elsewhere").c_str(), 0600), 0);
    fs::create_symlink("elsewhere", Out() / "linked.png");
    fs::create_symlink("/dev/null", Out() / "null.png");
    std::vector<int> readers;
    for (const char* fifo : {"fifo.png", "elsewhere"})
        readers.push_back(open((Out() / fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    auto run = Folder({kProgram, In().string(), Out().string()});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("1 converted, 0 skipped (up to date), 3 failed"), std::string::npos) << run.err;
    for (const auto& [name, kind] : std::vector<std::pair<std::string, std::string>>{
             {"fifo.png", "a FIFO"}, {"linked.png", "a FIFO"}, {"null.png", "a device"}})
        EXPECT_NE(run.err.find("\n  " + name + ": " + (Out() / name).string() + " is " + kind +
                               ", not a regular file; it is left alone\n"),
                  std::string::npos)
            << run.err;
    EXPECT_EQ(ReadFile(Out() / "plain.png"), ByHand(In() / "plain.png"));

    // The manifest's place taken by a FIFO: read as untrusted, not written.
    fs::remove(Out() / kManifest);
    ASSERT_EQ(mkfifo((Out() / kManifest).c_str(), 0600), 0);
    readers.push_back(open((Out() / kManifest).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    auto again = Folder({"-f", kProgram, In().string(), Out().string()});
    EXPECT_EQ(again.status, 1) << again.err;
    EXPECT_NE(again.err.find(": not a regular file, so it is not trusted"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("cannot write " + (Out() / kManifest).string() + ": not a regular file;"),
              std::string::npos)
        << again.err;
    for (const int reader : readers) {
        ASSERT_GE(reader, 0);
        char byte;
        EXPECT_LE(read(reader, &byte, 1), 0) << "something was written into a FIFO";
        close(reader);
    }
    for (const char* fifo : {"fifo.png", "elsewhere"}) EXPECT_TRUE(fs::is_fifo(Out() / fifo)) << fifo;
}

// Names up to the system's 255 bytes convert as any other, and the
// manifest knows them.
TEST_F(FolderTest, LongestNamesWork) {
    std::vector<std::string> names;
    for (const size_t length : {243, 250, 255}) names.push_back(std::string(length - 4, 'n') + ".png");
    names.push_back(std::string(125, 'x') + "\xC3\xA9" + std::string(124, 'y') + ".png");  // 255 bytes, UTF-8
    for (size_t i = 0; i < names.size(); ++i) MakePng(In() / names[i], static_cast<int>(i));
    auto run = Folder({kProgram, In().string(), Out().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Results(Out()), std::set<std::string>(names.begin(), names.end()));
    for (const auto& name : names) EXPECT_EQ(ReadFile(Out() / name), ByHand(In() / name)) << name.size();
    auto again = Folder({kProgram, In().string(), Out().string()});
    EXPECT_NE(again.err.find("0 converted, 4 skipped"), std::string::npos) << again.err;
}

// Short of descriptors, the tool runs fewer converters at once instead of
// failing files.
TEST_F(FolderTest, ShortOfDescriptorsRunsFewerAtOnce) {
    const std::string tool = StandIn("sleep 0.1\nprintf made > \"$2\"\n");
    for (int i = 0; i < 40; ++i) WriteText(In() / ("f" + std::to_string(i) + ".png"), "x");
    auto run = e2e::RunProgram("/bin/sh", {"sh", "-c", "ulimit -n 16; exec \"$@\"", "sh", tool, "-j", "40", kProgram,
                                           In().string(), Out().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("40 converted, 0 skipped (up to date), 0 failed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Too many open files: running "), std::string::npos) << run.err;
    EXPECT_EQ(Results(Out()).size(), 40u);
}

// A PNG header that promises a large image: the converters of files whose
// images would not fit in memory together run one after the other.
// 8192 x 8192 by the header alone, in every format read: 320 MiB and the
// tables. The JPEG's frame header comes after 100 KB of metadata and the
// TIFF's directory after 100 KB of data, as in files from cameras and
// libtiff.
std::vector<std::pair<std::string, std::string>> BigHeaders() {
    auto le16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
    auto le32 = [&](uint32_t v) { return le16(v) + le16(v >> 16); };
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x20\0\0\0\x20\0\x08\x02\0\0\0", 29);
    std::string app;  // two APP1 segments of 50 KB each
    for (int i = 0; i < 2; ++i) app += std::string("\xFF\xE1\xC3\x52", 4) + std::string(50000, 'x');
    const std::string jpeg = std::string("\xFF\xD8", 2) + app +
                             std::string("\xFF\xC0\0\x11\x08\x20\0\x20\0\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 19);
    const std::string gif = "GIF89a" + le16(8192) + le16(8192) + std::string("\0\0\0", 3);
    const std::string bmp = "BM" + le32(0) + le32(0) + le32(54) + le32(40) + le32(8192) + le32(8192) + le16(1) + le16(24);
    const std::string webp = "RIFF" + le32(30) + "WEBPVP8X" + le32(10) + le32(0) + le16(8191) + '\0' + le16(8191) + '\0';
    // A grey TIFF of one strip, its directory after the (short) strip.
    const uint32_t directory = 8 + 100000;
    const std::pair<uint16_t, uint32_t> tags[] = {{256, 8192}, {257, 8192}, {258, 8}, {259, 1},       {262, 1},
                                                  {273, 8},    {277, 1},    {278, 8192}, {279, 8192u * 8192}};
    std::string tiff = std::string("II*\0", 4) + le32(directory) + std::string(100000, '\0') + le16(9);
    for (const auto& [tag, value] : tags) tiff += le16(tag) + le16(4) + le32(1) + le32(value);
    tiff += le32(0);
    return {{"png", png}, {"jpg", jpeg}, {"gif", gif}, {"bmp", bmp}, {"webp", webp}, {"tif", tiff}};
}

TEST_F(FolderTest, ImagesThatWouldNotFitTogetherRunOneAfterTheOther) {
    const std::string log = (Root() / "log").string();
    // Each stand-in waits (ten seconds at most) until TOGETHER of them have
    // started, so that those the budget lets run together are seen to, on
    // however loaded a machine; alone, it lingers long enough that another
    // started beside it would show.
    const std::string tool = StandIn(
        "echo \"start $1\" >> \"$LOG\"\n"
        "n=0; while [ \"$(grep -c start \"$LOG\")\" -lt \"$TOGETHER\" ] && [ $n -lt 500 ]; do sleep 0.02; n=$((n+1)); done\n"
        "[ \"$TOGETHER\" -gt 1 ] || sleep 0.3\n"
        "echo \"end $1\" >> \"$LOG\"\nprintf made > \"$2\"\n");
    for (const auto& [extension, header] : BigHeaders()) {
        fs::remove_all(In());
        for (int i = 0; i < 3; ++i) WriteText(In() / ("big" + std::to_string(i) + "." + extension), header);
        const auto overlaps = [&](const std::string& memory, int together) {
            fs::remove(log);
            auto run = Folder({"-f", "-j", "3", "-m", memory, kProgram, In().string(), Out().string()},
                              {"LOG=" + log, "TOGETHER=" + std::to_string(together)}, tool);
            EXPECT_EQ(run.status, 0) << extension << ": " << run.err;
            std::istringstream lines(ReadFile(log));
            int running = 0, most = 0;
            for (std::string word, path; lines >> word >> path;)
                most = std::max(most, running += word == "start" ? 1 : -1);
            return most;
        };
        EXPECT_EQ(overlaps("500M", 1), 1) << extension;
        EXPECT_EQ(overlaps("2G", 3), 3) << extension;
    }
    auto refused = Folder({"-m", "lots", kProgram, In().string(), Out().string()});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("-m wants a number of bytes"), std::string::npos) << refused.err;
}

// Names reach the terminal escaped: a newline or an escape sequence in a
// file name cannot forge a line or drive the terminal.
TEST_F(FolderTest, NamesAreEscapedInWhatTheToolSays) {
    const std::string newline = "two\nlines.png", escape = "\x1b[31mred.png", c1 = "\xC2\x9B" "2Jclear.png",
                      raw = "\x9B" "2Jraw.png";
    for (const auto& name : {newline, escape, c1, raw}) WriteText(In() / name, "not an image");
    auto run = Folder({kProgram, In().string(), Out().string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\x9B'), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("two\nlines"), std::string::npos) << run.err;
    for (const char* shown : {" failed two\\nlines.png: ", " failed \\x1B[31mred.png: ", "  \\xC2\\x9B2Jclear.png: ",
                              "  \\x9B2Jraw.png: "})
        EXPECT_NE(run.err.find(shown), std::string::npos) << shown << "\n" << run.err;
}

// A link to a folder is neither entered nor taken for a file.
TEST_F(FolderTest, LinksToFoldersAreToldApart) {
    MakePng(In() / "a.png", 0);
    MakePng(Root() / "elsewhere" / "b.png", 1);
    fs::create_directory_symlink(Root() / "elsewhere", In() / "linked");
    fs::create_directory_symlink(In(), In() / "loop");
    for (const bool recursive : {false, true}) {
        std::vector<std::string> args = {"-v", kProgram, In().string(), Out().string()};
        if (recursive) args.insert(args.begin(), "-r");
        auto run = Folder(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("2 links to folders not followed\n  linked\n  loop\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("not PNG"), std::string::npos) << run.err;
        EXPECT_EQ(Results(Out()), std::set<std::string>{"a.png"});
    }
}

// A list of thousands of colours is named by its start, not echoed whole.
TEST_F(FolderTest, HugePaletteListIsNotEchoedWhole) {
    MakePng(In() / "a.png", 0);
    std::string list;
    for (int i = 0; i < 10000; ++i) {
        char colour[9];
        std::snprintf(colour, sizeof colour, "#%06X", i);
        list += (i ? "," : "") + std::string(colour);
    }
    auto run = Folder({"-p", list, kProgram, In().string(), Out().string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_LT(run.err.size(), 200u) << run.err.size();
    EXPECT_NE(run.err.find("dither_folder: #000000,#000001,"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("more than 256 colours"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Out()));
}

// A manifest that a file-size limit stops: the results are made all the
// same, the run says that it could not record them all and fails, and the
// next run does the same instead of dying. What the manifest does hold is
// whole and true.
TEST_F(FolderTest, ManifestPastAFileSizeLimitIsAFailureNotACrash) {
    for (int i = 0; i < 40; ++i) MakePng(In() / (std::string(60, 'm') + std::to_string(i) + ".png"), i);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // 8 blocks of 512 bytes: room for every image, not for the manifest.
        auto run = e2e::RunProgram("/bin/sh", {"sh", "-c", "ulimit -f 8; \"$@\" 2>&1; echo \"exit $?\"", "sh",
                                               e2e::ProgramPath("dither_folder"), "-f", kProgram, In().string(),
                                               Out().string()});
        EXPECT_NE(run.out.find("40 converted, 0 skipped (up to date), 0 failed"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("cannot write " + (Out() / kManifest).string() + ": File too large"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("exit 1\n"), std::string::npos) << run.out;
        EXPECT_EQ(Results(Out()).size(), 40u) << run.out;  // and no temporary left
    }
    auto unlimited = Folder({kProgram, In().string(), Out().string()});
    EXPECT_EQ(unlimited.status, 0) << unlimited.err;
    EXPECT_EQ(unlimited.err.find("not trusted"), std::string::npos) << unlimited.err;
    for (int i = 0; i < 40; ++i) {
        const std::string name = std::string(60, 'm') + std::to_string(i) + ".png";
        EXPECT_EQ(ReadFile(Out() / name), ByHand(In() / name)) << name;
    }
}

}  // namespace
