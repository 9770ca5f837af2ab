// The write path at its awkward moments, reached deterministically through
// tests/end_to_end/write_fault.cpp: a stop signal right after a temporary
// is made, another run's clean-up while a temporary waits to be renamed,
// and a FIFO named as the output.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_support.h"
#include "write_file.h"

namespace {

namespace fs = std::filesystem;

const std::string kProgram = "kestrel_ordered_dither_1a";

std::vector<std::string> WithFault(const std::vector<std::string>& settings) {
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + WRITE_FAULT_PRELOAD};
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

void MakeInput(const std::string& path) {
    e2e::WriteTrueColourPng(path, 23, 17, [](int x, int y) { return static_cast<uint32_t>(x * 11 << 16 | y * 15 << 8 | 99); });
}

// A stop signal that arrives just after the temporary is made, before
// anything else happens, still removes it: the program ends by the signal
// and the folder holds what it held before, the old output included.
TEST(WritePath, StopSignalJustAfterTheTemporaryIsMadeLeavesNothing) {
    for (const char* signal : {"TERM", "INT", "HUP"}) {
        for (const bool old_output : {false, true}) {
            e2e::TempDir tmp;
            MakeInput(tmp.Path("in.png"));
            if (old_output) e2e::WriteFile(tmp.Path("out.png"), "the old output");
            const std::set<std::string> before = Names(tmp.dir);
            const auto run = e2e::RunProgram(e2e::ProgramPath(kProgram), {kProgram, tmp.Path("in.png"), tmp.Path("out.png")},
                                             WithFault({"WRITE_FAULT_SIGNAL_AT_LOCK=1", std::string("WRITE_FAULT_SIGNAL=") + signal}));
            EXPECT_EQ(run.status, -1) << signal << ": " << run.err;  // ended by the signal
            EXPECT_EQ(Names(tmp.dir), before) << signal << (old_output ? ", over an old output" : "");
            if (old_output) {
                EXPECT_EQ(e2e::ReadFile(tmp.Path("out.png")), "the old output") << signal;
            }
        }
    }
}

// Another run's clean-up that comes while a temporary waits to be renamed
// finds it locked by its living writer and leaves it; the write completes.
TEST(WritePath, TemporaryStaysLockedUntilItIsRenamed) {
    e2e::TempDir tmp;
    MakeInput(tmp.Path("in.png"));
    const std::string expected_path = tmp.Path("expected.png");
    ASSERT_EQ(e2e::RunProgram(e2e::ProgramPath(kProgram), {kProgram, tmp.Path("in.png"), expected_path}).status, 0);
    const std::string go = tmp.Path("go");
    e2e::RunResult run;
    std::thread writer([&] {
        run = e2e::RunProgram(e2e::ProgramPath(kProgram), {kProgram, tmp.Path("in.png"), tmp.Path("out.png")},
                              WithFault({"WRITE_FAULT_PAUSE_AT_RENAME=" + go}));
    });
    // The writer waits at the rename until told to go, however long this takes.
    while (!e2e::FileExists(go + ".at")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string temporary = e2e::ReadFile(go + ".at");
    EXPECT_TRUE(IsWriteTemporaryName(fs::path(temporary).filename().string())) << temporary;
    EXPECT_FALSE(RemoveAbandonedTemporary(temporary));
    EXPECT_TRUE(e2e::FileExists(temporary));
    e2e::WriteFile(go, "");
    writer.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(e2e::ReadFile(tmp.Path("out.png")), e2e::ReadFile(expected_path));
    EXPECT_FALSE(e2e::FileExists(temporary));
}

// A FIFO named as a program's output is a stream, as a pipe is: the image
// goes into it whole, for whoever reads it.
TEST(WritePath, ProgramWritesIntoAFifoAsAStream) {
    e2e::TempDir tmp;
    MakeInput(tmp.Path("in.png"));
    ASSERT_EQ(e2e::RunProgram(e2e::ProgramPath(kProgram), {kProgram, tmp.Path("in.png"), tmp.Path("expected.png")}).status, 0);
    const std::string fifo = tmp.Path("fifo.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading first, without waiting, so that the program's open
    // finds a reader; the image is far smaller than a pipe holds.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const auto run = e2e::RunProgram(e2e::ProgramPath(kProgram), {kProgram, tmp.Path("in.png"), fifo});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    close(reader);
    EXPECT_EQ(got, e2e::ReadFile(tmp.Path("expected.png")));
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Where a file must be a file, a stream is refused without being opened.
TEST(WritePath, FilesOnlyWritesRefuseStreamsUnopened) {
    e2e::TempDir tmp;
    const std::string fifo = tmp.Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo", tmp.Path("link").c_str()), 0);
    struct Case {
        std::string path;
        bool written;
    };
    const Case cases[] = {
        {fifo, false}, {tmp.Path("link"), false}, {"/dev/null", false}, {"-", false}, {"/dev/stdout", false},
        {"/dev/fd/1", false}, {tmp.Path("file"), true},
    };
    for (const Case& c : cases) {
        std::string reason;
        errno = 0;
        const bool written = WriteAll(c.path.c_str(), "bytes", 5, &reason, Streams::kRefused);
        EXPECT_EQ(written, c.written) << c.path;
        if (!c.written) {
            EXPECT_EQ(reason, "not a regular file") << c.path;
            EXPECT_EQ(errno, EINVAL) << c.path;
        }
    }
    EXPECT_EQ(e2e::ReadFile(tmp.Path("file")), "bytes");
}

}  // namespace
