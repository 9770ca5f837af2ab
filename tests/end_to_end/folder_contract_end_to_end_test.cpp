// The folder cases that dither_folder and the cluster command share, run
// against both: what is converted again, what is left alone, what a failure,
// a stop signal or a killed worker leaves, and the exit statuses.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::ReadFile;

const std::string kProgram = "kestrel_ordered_dither_1a";

struct Tool {
    std::string name;
    std::vector<std::string> command;  // before the tool's own arguments
    std::vector<std::string> env;
};

std::vector<Tool> Tools() {
    std::vector<Tool> tools = {{"dither_folder", {e2e::ProgramPath("dither_folder")}, {}}};
#ifdef CLUSTER_PYTHON
    // Two local workers: enough to run files side by side, light on a
    // machine that runs the rest of the suite too.
    tools.push_back({"cluster", {CLUSTER_PYTHON, "-m", "ordered_dither.cluster", "-j", "2"},
                     {"PYTHONPATH=" CLUSTER_PYTHONPATH, "PYTHONDONTWRITEBYTECODE=1"}});
#endif
    return tools;
}

struct ToolRun {
    int status;  // the exit status, or 128 + the signal that ended it
    std::string err;
};

pid_t Start(const Tool& tool, const std::vector<std::string>& args, const std::string& err_path) {
    std::vector<std::string> argv = tool.command;
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = e2e::EnvironmentWith(tool.env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args_c, env_c;
    for (auto& a : argv) args_c.push_back(&a[0]);
    args_c.push_back(nullptr);
    for (auto& e : env) env_c.push_back(&e[0]);
    env_c.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args_c.data(), env_c.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void MakePng(const fs::path& path, int seed, int side = 12) {
    fs::create_directories(path.parent_path());
    e2e::WriteTrueColourPng(path.string(), side + seed % 3, side - 3, [seed](int x, int y) {
        return static_cast<uint32_t>(((x * 23 + seed * 40) & 0xFF) << 16 | ((y * 31 + seed) & 0xFF) << 8 |
                                     ((x * y * 7 + seed * 13) & 0xFF));
    });
}

// Every file under root but the folder run's own two at its top.
std::set<std::string> Results(const fs::path& root) {
    std::set<std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
    files.erase(".dither_folder-manifest");
    files.erase(".dither_folder-lock");
    return files;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The processes whose parent is pid.
std::vector<pid_t> Children(pid_t pid) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadFile(entry.path() / "stat");
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        char state;
        int parent = 0;
        if (std::sscanf(stat.c_str() + paren + 1, " %c %d", &state, &parent) == 2 && parent == pid && state != 'Z')
            children.push_back(std::stoi(name));
    }
    return children;
}

class FolderContract : public testing::TestWithParam<Tool> {
  protected:
    void SetUp() override {
#ifdef CLUSTER_PYTHON
        if (GetParam().name == "cluster") {
            auto check = e2e::RunProgram(CLUSTER_PYTHON, {CLUSTER_PYTHON, "-c", "import distributed"});
            if (check.status != 0) {
                const char* ci = std::getenv("CI");
                if (ci && std::string(ci) == "true") FAIL() << "Dask is missing: " << check.err;
                GTEST_SKIP() << "python3-distributed is missing (scripts/test-deps.sh installs it)";
            }
        }
#endif
    }

    fs::path In() const { return fs::path(tmp.dir) / "in"; }
    fs::path Out() const { return fs::path(tmp.dir) / "out"; }

    ToolRun Folder(std::vector<std::string> args) {
        for (auto& a : args) {
            if (a.compare(0, 2, "IN") == 0) a = In().string() + a.substr(2);
            if (a.compare(0, 3, "OUT") == 0) a = Out().string() + a.substr(3);
        }
        const std::string err = tmp.Path("stderr");
        const int status = Wait(Start(GetParam(), args, err));
        return {status, ReadFile(err)};
    }

    // What the program writes for this input by hand, with these options.
    std::string ByHand(const fs::path& input, const std::vector<std::string>& options = {},
                       const std::string& program = kProgram) {
        const std::string out = tmp.Path("by-hand.png");
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(input.string());
        argv.push_back(out);
        auto run = e2e::RunProgram(e2e::ProgramPath(program), argv);
        EXPECT_EQ(run.status, 0) << run.err;
        std::string bytes = ReadFile(out);
        fs::remove(out);
        return bytes;
    }

    e2e::TempDir tmp;
};

struct Case {
    const char* what;
    std::function<void(const fs::path& in)> before;      // the input folder before the first run
    std::vector<std::string> first;                      // the first run's arguments ("" for none)
    std::function<void(const fs::path& in)> between;     // what changes before the second run
    std::vector<std::string> second;
    int status;                                          // the second run's
    const char* summary;                                 // in its summary line
    std::vector<std::string> converted;                  // results the second run must have made
    std::vector<std::string> program_options;            // and the program options that make them by hand
    std::string program;                                 // and the program
    std::set<std::string> results;                       // every result there is then
};

TEST_P(FolderContract, EverySharedCase) {
    const auto two = [](const fs::path& in) {
        MakePng(in / "a.png", 1);
        MakePng(in / "b.png", 2);
    };
    const Case cases[] = {
        {"a switch of program", two, {"1a", "IN", "OUT"}, nullptr, {"2b", "IN", "OUT"}, 0,
         "2 converted, 0 skipped (up to date), 0 failed", {"a.png", "b.png"}, {}, "kestrel_ordered_dither_2b",
         {"a.png", "b.png"}},
        {"the same program by its name", two, {"2b", "IN", "OUT"}, nullptr,
         {"kestrel_ordered_dither_2b", "IN", "OUT"}, 0, "0 converted, 2 skipped (up to date), 0 failed", {}, {}, "",
         {"a.png", "b.png"}},
        {"a switch of palette", two, {"1a", "IN", "OUT"}, nullptr, {"-p", "#000000,#ffffff", "1a", "IN", "OUT"}, 0,
         "2 converted, 0 skipped", {"a.png", "b.png"}, {"-p", "#000000,#ffffff"}, kProgram, {"a.png", "b.png"}},
        {"-p without #, as the programs take it", two, {"-p", "#000000,#FFFFFF", "1a", "IN", "OUT"}, nullptr,
         {"-p", "000000,ffffff", "1a", "IN", "OUT"}, 0, "0 converted, 2 skipped", {}, {}, "", {"a.png", "b.png"}},
        {"an input replaced by an older file", two, {"1a", "IN", "OUT"},
         [](const fs::path& in) {
             MakePng(in / "a.png", 7);
             const timespec old_time[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
             utimensat(AT_FDCWD, (in / "a.png").c_str(), old_time, 0);
         },
         {"1a", "IN", "OUT"}, 0, "1 converted, 1 skipped", {"a.png"}, {}, kProgram, {"a.png", "b.png"}},
        {".PNG in capitals", [](const fs::path& in) { MakePng(in / "UPPER.PNG", 3); }, {}, nullptr,
         {"1a", "IN", "OUT"}, 0, "1 converted, 0 skipped", {"UPPER.PNG"}, {}, kProgram, {"UPPER.PNG"}},
        {"broken files",
         [](const fs::path& in) {
             MakePng(in / "good.png", 4);
             std::ofstream(in / "broken.png") << "not an image";
             std::ofstream(in / "truncated.png") << std::string("\x89PNG\r\n\x1a\n", 8);
         },
         {}, nullptr, {"1a", "IN", "OUT"}, 1, "1 converted, 0 skipped (up to date), 2 failed", {"good.png"}, {},
         kProgram, {"good.png"}},
        {"a subfolder without -r",
         [](const fs::path& in) {
             MakePng(in / "top.png", 5);
             MakePng(in / "sub" / "inner.png", 6);
         },
         {}, nullptr, {"1a", "IN", "OUT"}, 0, "1 converted, 0 skipped", {"top.png"}, {}, kProgram, {"top.png"}},
        {"a subfolder with -r, after a run without",
         [](const fs::path& in) {
             MakePng(in / "top.png", 5);
             MakePng(in / "sub" / "inner.png", 6);
         },
         {"1a", "IN", "OUT"}, nullptr, {"-r", "1a", "IN", "OUT"}, 0, "1 converted, 1 skipped", {"sub/inner.png"}, {},
         kProgram, {"top.png", "sub/inner.png"}},
        {"-f converts what is up to date", two, {"1a", "IN", "OUT"}, nullptr, {"-f", "1a", "IN", "OUT"}, 0,
         "2 converted, 0 skipped", {"a.png", "b.png"}, {}, kProgram, {"a.png", "b.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(In());
        fs::remove_all(Out());
        fs::create_directories(In());
        c.before(In());
        if (!c.first.empty()) {
            auto first = Folder(c.first);
            ASSERT_EQ(first.status, 0) << first.err;
        }
        if (c.between) c.between(In());
        auto run = Folder(c.second);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(Contains(run.err, c.summary)) << run.err;
        for (const auto& name : c.converted) {
            EXPECT_TRUE(Contains(run.err, " converted " + name + "\n")) << name << "\n" << run.err;
            EXPECT_EQ(ReadFile(Out() / name), ByHand(In() / name, c.program_options, c.program)) << name;
        }
        EXPECT_EQ(Results(Out()), c.results);
        if (c.status == 1) {
            EXPECT_TRUE(Contains(run.err, "failed files:\n  broken.png: ")) << run.err;
        }
    }
}

TEST_P(FolderContract, RunsThatCannotStartExit2AndMakeNothing) {
    MakePng(In() / "a.png", 0);
    const std::vector<std::vector<std::string>> refusals = {
        {"4z", "IN", "OUT"}, {"1a", "IN/none", "OUT"}, {"1a", "IN", "IN/out"}, {"-p", "#000000", "1a", "IN", "OUT"},
        {"-j", "0", "1a", "IN", "OUT"}, {"1a", "IN"},
    };
    for (const auto& args : refusals) {
        auto run = Folder(args);
        EXPECT_EQ(run.status, 2) << args[0] << run.err;
        EXPECT_FALSE(fs::exists(Out())) << args[0];
        EXPECT_FALSE(fs::exists(In() / "out")) << args[0];
    }
}

// Stopped by a signal once the first file is done: the status says which,
// every result on disk is whole, none is left half made, and the next run
// converts what is left.
TEST_P(FolderContract, StopSignals) {
    for (int i = 0; i < 24; ++i) MakePng(In() / ("f" + std::to_string(i / 10) + std::to_string(i % 10) + ".png"), i, 96);
    for (const int sig : {SIGINT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig);
        fs::remove_all(Out());
        const std::string err_path = tmp.Path("stderr");
        const pid_t pid = Start(GetParam(), {"-j", "1", kProgram, In().string(), Out().string()}, err_path);
        bool started = false;
        for (int i = 0; i < 12000 && !(started = Contains(ReadFile(err_path), "1/24 converted")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(started) << ReadFile(err_path);
        kill(pid, sig);
        const int status = Wait(pid);
        const std::string err = ReadFile(err_path);
        EXPECT_EQ(status, 128 + sig) << err;
        const char* name = sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "SIGTERM";
        EXPECT_TRUE(Contains(err, std::string("interrupted by ") + name + ": ")) << err;
        EXPECT_TRUE(Contains(err, " not converted, ")) << err;
        const std::set<std::string> made = Results(Out());
        EXPECT_GT(made.size(), 0u);
        EXPECT_LT(made.size(), 24u);
        for (const auto& result : made) {
            EXPECT_NE(result[0], '.') << result;  // no temporary left
            EXPECT_EQ(ReadFile(Out() / result), ByHand(In() / result)) << result;
        }
        auto next = Folder({kProgram, "IN", "OUT"});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(Results(Out()).size(), 24u);
    }
}

// A worker killed outright mid-run: dither_folder counts its file as failed
// (its converter was the worker) and the next run makes it; the cluster runs
// the task again elsewhere and fails nothing.
TEST_P(FolderContract, KilledWorker) {
    for (int i = 0; i < 20; ++i) MakePng(In() / ("f" + std::to_string(i / 10) + std::to_string(i % 10) + ".png"), i, 96);
    const std::string err_path = tmp.Path("stderr");
    const pid_t pid = Start(GetParam(), {"-j", "2", kProgram, In().string(), Out().string()}, err_path);
    const bool cluster = GetParam().name == "cluster";
    bool killed = false;
    for (int i = 0; i < 12000 && !killed; ++i) {
        if (Contains(ReadFile(err_path), "1/20 converted")) {
            for (const pid_t child : Children(pid)) {
                const std::string cmdline = ReadFile("/proc/" + std::to_string(child) + "/cmdline");
                // The cluster's workers are its spawned processes, not its resource tracker.
                if (cluster ? Contains(cmdline, "spawn_main") && !Contains(cmdline, "resource_tracker")
                            : Contains(cmdline, kProgram)) {
                    killed = kill(child, SIGKILL) == 0;
                    break;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int status = Wait(pid);
    const std::string err = ReadFile(err_path);
    ASSERT_TRUE(killed) << err;
    if (cluster) {
        EXPECT_EQ(status, 0) << err;
        EXPECT_TRUE(Contains(err, "20 converted, 0 skipped (up to date), 0 failed")) << err;
    } else if (status != 0) {  // the converter may have ended between the look and the kill
        EXPECT_EQ(status, 1) << err;
        EXPECT_TRUE(Contains(err, "stopped by signal 9")) << err;
    }
    auto next = Folder({kProgram, "IN", "OUT"});
    EXPECT_EQ(next.status, 0) << next.err;
    const std::set<std::string> made = Results(Out());
    EXPECT_EQ(made.size(), 20u);
    for (const auto& result : made) EXPECT_EQ(ReadFile(Out() / result), ByHand(In() / result)) << result;
}

// A second run on the output folder of a live one stops at once.
TEST_P(FolderContract, OneRunAtATime) {
    for (int i = 0; i < 30; ++i) MakePng(In() / ("f" + std::to_string(i / 10) + std::to_string(i % 10) + ".png"), i, 96);
    const std::string err_path = tmp.Path("first-stderr");
    const Tool dither_folder = Tools()[0];
    const pid_t first = Start(dither_folder, {"-j", "1", kProgram, In().string(), Out().string()}, err_path);
    bool started = false;
    for (int i = 0; i < 12000 && !(started = Contains(ReadFile(err_path), "1/30 converted")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto second = Folder({"3a", "IN", "OUT"});
    kill(first, SIGTERM);
    Wait(first);
    ASSERT_TRUE(started);
    EXPECT_EQ(second.status, 2) << second.err;
    EXPECT_TRUE(Contains(second.err, "another run is converting into")) << second.err;
}

// A run whose output folder holds, or is held by, one a live run converts
// into stops as for the same folder; here the live run is this test,
// holding that folder's lock as a run does.
TEST_P(FolderContract, NestedOutputFoldersStopEachOther) {
    MakePng(In() / "a.png", 0);
    struct Case {
        const char* held;  // the live run's folder, under OUT's parent
        const char* output;
    };
    for (const Case& c : {Case{"out", "OUT/sub"}, Case{"out/sub", "OUT"}, Case{"out/sub/deeper", "OUT"}}) {
        const fs::path held = fs::path(tmp.dir) / c.held;
        fs::create_directories(held);
        const int lock = open((held / ".dither_folder-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        auto run = Folder({"1a", "IN", c.output});
        close(lock);
        EXPECT_EQ(run.status, 2) << c.held << ", " << c.output << ": " << run.err;
        EXPECT_TRUE(Contains(run.err, "another run is converting into " + fs::canonical(held).string()))
            << run.err;
        EXPECT_FALSE(fs::exists(Out() / "a.png"));
        EXPECT_FALSE(fs::exists(Out() / "sub" / "a.png"));
        fs::remove_all(Out());
    }
}

// A FIFO where a result would go is told as a failed file and never
// opened (the test holds a reader, so that a write would show, not hang).
TEST_P(FolderContract, FifoWhereAResultGoesIsLeftAlone) {
    MakePng(In() / "a.png", 0);
    MakePng(In() / "b.png", 1);
    fs::create_directories(Out());
    ASSERT_EQ(mkfifo((Out() / "a.png").c_str(), 0600), 0);
    const int reader = open((Out() / "a.png").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    auto run = Folder({"1a", "IN", "OUT"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "1 converted, 0 skipped (up to date), 1 failed")) << run.err;
    EXPECT_TRUE(Contains(run.err, "  a.png: " + (Out() / "a.png").string() +
                                      " is a FIFO, not a regular file; it is left alone\n"))
        << run.err;
    char byte;
    EXPECT_LE(read(reader, &byte, 1), 0) << "something was written into the FIFO";
    close(reader);
    EXPECT_TRUE(fs::is_fifo(Out() / "a.png"));
    EXPECT_EQ(ReadFile(Out() / "b.png"), ByHand(In() / "b.png"));
}

INSTANTIATE_TEST_SUITE_P(BothTools, FolderContract, testing::ValuesIn(Tools()),
                         [](const testing::TestParamInfo<Tool>& info) { return info.param.name; });

}  // namespace
