/*
 * Checks the Platform calls against the running system: folder names, file status, key polling,
 * resource limits, CPU and memory use, error text and the log hook. HOME, the current folder,
 * descriptor 0 and the stack limit belong to the whole process, so the tests that change them put
 * the old values back through guard objects or saved copies. Checks that end the process, or lower
 * a limit for good, run in a death test child. Several tests fill buffers and out parameters with
 * wrong values first, so that a call which writes nothing is noticed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "LogCapture.h"
#include "runtime/FaultGuard.h"
#include "runtime/Platform.h"
#include "runtime/ThreadContext.h"

namespace {

/// Sets or clears HOME for one test and puts the old value back.
class HomeSwitch {
public:
    HomeSwitch() {
        // The text is copied because a later setenv may invalidate the pointer getenv gave. had_
        // keeps an unset HOME apart from one set to the empty text.
        if (const char* home = std::getenv("HOME")) saved_ = home, had_ = true;
    }
    ~HomeSwitch() {
        if (had_) {
            setenv("HOME", saved_.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }
    // Null stands for "not set", which is a different state from the empty text.
    void set(const char* value) { value ? setenv("HOME", value, 1) : unsetenv("HOME"); }

private:
    std::string saved_;
    bool had_ = false;
};

/// A fresh folder under /tmp, removed with its content.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/vantrel_platform_XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(Folders, HomeAlwaysEndsInOneSlash) {
    HomeSwitch home;
    struct Case {
        const char* value;
        const char* expected;
    };
    // One slash is added when the value lacks it and none when it is there, so "/" stays "/".
    // Unset and empty both give the empty text, not a lone slash that would mean the root folder.
    const Case cases[] = {
        {nullptr, ""}, {"/home/someone", "/home/someone/"}, {"/home/x/", "/home/x/"}, {"/", "/"},
        {"", ""},
    };
    for (const Case& c : cases) {
        home.set(c.value);
        char buffer[64];
        EXPECT_STREQ(Platform::home_dir(buffer, sizeof buffer), c.expected);
        EXPECT_EQ(Platform::home_dir_length(buffer, sizeof buffer),
                  static_cast<int>(std::strlen(c.expected)));
    }
}

TEST(Folders, ATextThatDoesNotFitGivesTheEmptyText) {
    HomeSwitch home;
    home.set("/abcdef");  // 8 characters with the slash
    char buffer[9];
    // The exact fit: 8 characters and the terminator fill all 9 bytes.
    EXPECT_STREQ(Platform::home_dir(buffer, 9), "/abcdef/");
    // Filling with 'x' means that the empty text seen below must have been written by the failing
    // call and was not left from the call before.
    std::memset(buffer, 'x', sizeof buffer);
    // One byte short: 8 characters would fit, but not their terminator. The result is length 0 and
    // an empty text, never a shortened path.
    EXPECT_EQ(Platform::home_dir_length(buffer, 8), 0);
    EXPECT_STREQ(buffer, "");
}

TEST(Folders, UserDirIsMadeOnceUnderHome) {
    TempDir temp;
    HomeSwitch home;
    home.set(temp.path().c_str());
    char buffer[512];
    ASSERT_TRUE(Platform::make_user_dir(buffer, sizeof buffer, "Vantrel8user"));
    EXPECT_EQ(std::string(buffer), temp.path() + "/Vantrel8user/");
    struct stat status;
    ASSERT_EQ(::stat(buffer, &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // The write bits of group and others are masked out on both sides, so a folder made as 0775 or
    // as 0755 compares equal to 0755.
    EXPECT_EQ(status.st_mode & 0777 & ~0022u, 0755u & ~0022u);  // the umask may take more
    EXPECT_TRUE(Platform::make_user_dir(buffer, sizeof buffer, "Vantrel8user"));  // exists: fine
    EXPECT_FALSE(Platform::make_user_dir(buffer, 8, "Vantrel8user"));             // does not fit
}

TEST(Folders, CurrentFolderFollowsChangeDir) {
    TempDir temp;
    char saved[4096];
    // The starting folder is kept for the last line of the test, which goes back to it before
    // TempDir removes the folder the process is standing in.
    ASSERT_NE(Platform::cwd(saved, sizeof saved)[0], '\0');
    ASSERT_EQ(Platform::change_dir(temp.path().c_str()), 0);
    char buffer[4096];
    EXPECT_EQ(std::string(Platform::cwd(buffer, sizeof buffer)), temp.path() + "/");
    // The length counts the closing slash, hence the 1 added to the size of the path.
    EXPECT_EQ(Platform::cwd_length(buffer, sizeof buffer),
              static_cast<int>(temp.path().size()) + 1);
    EXPECT_NE(Platform::change_dir("/no/such/folder/here"), 0);
    ASSERT_EQ(Platform::change_dir(saved), 0);
}

TEST(Folders, ProgramFolderHoldsThisTest) {
    char buffer[255];
    ASSERT_TRUE(Platform::exe_dir(buffer, sizeof buffer));
    const std::string folder = buffer;
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    char self[4096];
    // readlink writes no terminator, so one byte is held back for the zero set at self[n].
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    // rfind with position 0 can match at the start alone, which makes it a prefix test. The next
    // check finds no further slash after the prefix: for "/a/b/prog" the answer "/a/b/" passes,
    // while "/a/" would fail on the slash after b.
    EXPECT_EQ(std::string(self).rfind(folder, 0), 0u);
    EXPECT_EQ(std::string(self).find('/', folder.size()), std::string::npos);
}

TEST(FoldersDeathTest, ProgramPathThatDoesNotFitEndsTheProcess) {
    // The threadsafe style starts the test binary anew for the child instead of going on from a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            char buffer[4];
            Platform::exe_dir(buffer, sizeof buffer);
        },
        testing::ExitedWithCode(1), "Path too long. Truncated.");
}

TEST(Files, StatReportsFoldersFilesAndMisses) {
    TempDir temp;
    const std::string file = temp.path() + "/data.bin";
    {
        FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("0123456789", f);
        std::fclose(f);
    }
    // Each out parameter starts at the opposite of what is expected, so the checks prove that the
    // call wrote it.
    bool writable = false, folder = true;
    int64_t size = -1;
    ASSERT_TRUE(Platform::stat(file.c_str(), writable, folder, size));
    EXPECT_TRUE(writable);
    EXPECT_FALSE(folder);
    EXPECT_EQ(size, 10);
    EXPECT_TRUE(Platform::is_file(file.c_str()));

    // writable is still true from the call above, so the false must come from the new mode.
    chmod(file.c_str(), 0444);
    ASSERT_TRUE(Platform::stat(file.c_str(), writable, folder, size));
    EXPECT_FALSE(writable);

    ASSERT_TRUE(Platform::stat(temp.path().c_str(), writable, folder, size));
    EXPECT_TRUE(folder);
    EXPECT_FALSE(Platform::is_file(temp.path().c_str()));

    // A miss must leave the caller's values alone, so they are set to marks that the checks after
    // the call look for.
    writable = true;
    folder = true;
    size = 77;
    const std::string missing = temp.path() + "/missing";
    EXPECT_FALSE(Platform::stat(missing.c_str(), writable, folder, size));
    EXPECT_TRUE(writable);  // untouched
    EXPECT_TRUE(folder);
    EXPECT_EQ(size, 77);
    EXPECT_FALSE(Platform::is_file(missing.c_str()));
}

/// Puts a pipe in place of standard input for one test.
class PipedStdin {
public:
    PipedStdin() {
        // The real input is kept under a second descriptor, since dup2 below closes descriptor 0
        // before reusing it.
        saved_ = dup(STDIN_FILENO);
        int fds[2];
        if (pipe(fds) == 0) {
            dup2(fds[0], STDIN_FILENO);
            close(fds[0]);
            // The write end stays open while the object lives: with no writer left, an empty pipe
            // would read as end of file and not as "nothing typed yet".
            write_end_ = fds[1];
        }
        // The stream's end-of-file and error marks outlive a change of descriptor, so they are
        // cleared here and again on the way back.
        std::clearerr(stdin);
    }
    ~PipedStdin() {
        close(write_end_);
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        std::clearerr(stdin);
    }
    void type(const char* text) { ASSERT_GT(write(write_end_, text, std::strlen(text)), 0); }

private:
    int saved_ = -1;
    int write_end_ = -1;
};

TEST(Keys, PendingCharacterIsSeenAndPushedBack) {
    PipedStdin input;
    EXPECT_FALSE(Platform::key_pressed());  // nothing typed: no wait, no key
    EXPECT_FALSE(Platform::key_pressed());
    input.type("k");
    EXPECT_TRUE(Platform::key_pressed());
    EXPECT_TRUE(Platform::key_pressed());  // still there
    // getchar goes through the stdio stream, so the character must still be readable there after
    // two polls. It takes the one character, and the next poll finds nothing.
    EXPECT_EQ(std::getchar(), 'k');
    EXPECT_FALSE(Platform::key_pressed());
    // The descriptor is blocking again afterwards.
    EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFL, 0) & O_NONBLOCK, 0);
}

TEST(Limits, StackLimitIsOnlyRaised) {
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &saved), 0);
    LogCapture log;
    const rlim_t mib = 1024 * 1024;
    struct Case {
        rlim_t before;
        rlim_t after;
    };
    // Limits at or above the 8 MiB asked for stay as they are, including an unlimited one; 4 MiB
    // is the one value that rises.
    const Case cases[] = {{16 * mib, 16 * mib},
                          {4 * mib, 8 * mib},
                          {8 * mib, 8 * mib},
                          {RLIM_INFINITY, RLIM_INFINITY}};
    for (const Case& c : cases) {
        // An unprivileged process cannot set a soft limit above the hard one, so cases beyond this
        // machine's hard limit are passed over.
        if (saved.rlim_max != RLIM_INFINITY &&
            (c.before > saved.rlim_max || c.after > saved.rlim_max))
            continue;
        // Starting from the saved pair keeps the hard limit as it was, which lets the last
        // setrlimit restore the soft one.
        rlimit limit = saved;
        limit.rlim_cur = c.before;
        ASSERT_EQ(setrlimit(RLIMIT_STACK, &limit), 0);
        Platform::raise_stack_limit(8 * mib);
        ASSERT_EQ(getrlimit(RLIMIT_STACK, &limit), 0);
        EXPECT_EQ(limit.rlim_cur, c.after) << c.before;
    }
    setrlimit(RLIMIT_STACK, &saved);
    // The log gives the limit before the change: 4 * 1024 * 1024 = 4194304 bytes.
    EXPECT_NE(log.text().find("Stack size was 4194304\n"), std::string::npos) << log.text();
}

// Failed expectations inside the child would not reach the parent, so the child folds its checks
// into its exit code: 0 when they all hold, 3 otherwise.
TEST(LimitsDeathTest, CpuLimitLowersBothLimits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The hard limit cannot be raised again, so this runs in a child.
    EXPECT_EXIT(
        {
            LogCapture log;
            const int result = Platform::set_cpu_limit(600);
            rlimit limit;
            getrlimit(RLIMIT_CPU, &limit);
            const bool logged = log.text().find("CPU limit was ") != std::string::npos;
            std::exit(result == 0 && limit.rlim_max == 600 && limit.rlim_cur == 600 && logged ? 0
                                                                                              : 3);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Usage, CpuTimeGrowsWithWork) {
    const int64_t start = Platform::cpu_ms();
    // The loop below has to burn processor time, as sleeping would not move this clock. The
    // volatile x keeps the compiler from dropping the work.
    volatile double x = 0;
    while (Platform::cpu_ms_since(start) < 30) {
        for (int i = 0; i < 100000; ++i) x = x + 1e-9 * i;
    }
    EXPECT_GE(Platform::cpu_ms() - start, 30);
}

TEST(Usage, PeakMemoryCountsTouchedPages) {
    const int before = Platform::peak_memory_mb();
    std::vector<char> block(96u << 20);
    // One write per 4096 bytes reaches each page of the 96 MiB block. The value is a peak, so it
    // may not fall below the earlier reading.
    for (size_t i = 0; i < block.size(); i += 4096) block[i] = 1;
    const int after = Platform::peak_memory_mb();
    EXPECT_GE(after, 96);
    EXPECT_GE(after, before);
}

TEST(System, VersionLineFromTheNameRecord) {
    utsname name;
    ASSERT_EQ(uname(&name), 0);
    const std::string expected = std::string(name.sysname) + "(" + name.nodename + ")  " +
                                 name.release + "  " + name.version + "  " + name.machine;
    EXPECT_EQ(Platform::os_version(), expected);
}

TEST(System, ErrorNumberAndText) {
    errno = ENOENT;
    EXPECT_EQ(Platform::last_errno(), ENOENT);
    // errno is set again because the check in between may have changed it.
    errno = ENOENT;
    EXPECT_STREQ(Platform::error_text(), std::strerror(ENOENT));
}

TEST(Diagnostics, OpenFileListerNeverSeesTheLabelAsCommand) {
    TempDir temp;
    const std::string marker = temp.path() + "/injected";
    // The label carries two shell traps, a command after ";" and a "$(...)" substitution. If a
    // shell read either one, the marker file would appear.
    const std::string label = "files; touch " + marker + " $(touch " + marker + ")";
    LogCapture log;
    testing::internal::CaptureStdout();
    Platform::show_open_files(label.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind(label + "\n", 0), 0u) << out;
    EXPECT_NE(log.text().find("\n" + label + "\n"), std::string::npos);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the label ran as a command";
    // Where lsof is not installed there is no listing to expect, so the size check is left out.
    if (access("/usr/bin/lsof", X_OK) == 0) {
        // The label line and one line of the listing.
        EXPECT_GT(out.size(), label.size() + 2) << out;
    }
}

int g_installs = 0;
void count_install() {
    ++g_installs;
}

TEST(ToolkitLog, InstallerRunsOncePerProcess) {
    Platform::set_toolkit_log_installer(count_install);
    platform::set_signals();
    platform::set_signals();
    EXPECT_EQ(g_installs, 1);
    // The hook is a process-wide pointer, so it is taken back once the count is checked.
    Platform::set_toolkit_log_installer(nullptr);
}

TEST(ToolkitLog, MessageReachesTheLogAndEveryThreadsStreams) {
    LogCapture log;
    MemoryFile out;
    ThreadContext* main = current_context();
    FILE* saved_out = main->out;
    FILE* saved_err = main->err;
    // Both streams of this thread point at one file, so a message written once per stream would
    // show up twice in it.
    main->out = out.get();
    main->err = out.get();
    Platform::glogfunc("Gtk", 16, "widget lost", nullptr);
    // The streams go back before the checks, because the memory file ends with this test while the
    // context lives on.
    main->out = saved_out;
    main->err = saved_err;
    const std::string text = log.text();
    EXPECT_NE(text.find("Bconsole="), std::string::npos);
    EXPECT_NE(text.find("GLib error widget lost\n"), std::string::npos);
    EXPECT_NE(text.find("Thread 0 TLS @"), std::string::npos);
    EXPECT_EQ(out.text(), "GLib error widget lost Thread 0\n");  // once: out and err are one
}

}  // namespace
