/*
 * Checks the log's line format, its clock, its flushing and its behaviour without a usable file.
 * Stream, flush switch and clock start are global to Log, so tests that change them directly save
 * the old values and put them back. Most tests read the text through a LogCapture, while the flush
 * test watches a real file's size.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "LogCapture.h"
#include "runtime/Log.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/ThreadContext.h"

namespace {

struct HmsCase {
    uint64_t ms;
    const char* text;
};

// The hour field appears only from one hour on: 3599999 ms gives "59:59.999", while 36061001 ms is
// 10 h, 1 min and 1.001 s, "10:01:01.001".
TEST(LogClock, FormatsElapsedTime) {
    const HmsCase cases[] = {
        {0, "0:00.000"},          {59999, "0:59.999"},        {3599999, "59:59.999"},
        {3600005, "1:00:00.005"}, {36061001, "10:01:01.001"},
    };
    for (const HmsCase& c : cases) {
        char buffer[48];
        format_hms_ms(buffer, sizeof buffer, c.ms);
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST(Log, LineHasThreadIndexTimeAndText) {
    LogCapture log;
    const int64_t saved = Log::clock_start();
    // Puts the start 3499999 ms back, so the line shows about 58:19.999 and a slow run still
    // matches 5[78].
    Log::set_clock_start(clock_now_ms() - 3599999 + 100000);  // well inside the hour
    Log::write(3, "text %d\n", 5);
    // Now 3600005 ms have passed, giving 1:00:00.005; the pattern leaves almost ten seconds for
    // delays.
    Log::set_clock_start(clock_now_ms() - 3600005);
    Log::write_flush(3, "more\n");
    Log::set_clock_start(saved);
    const std::string text = log.text();
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\[T 3\] 5[78]:\d\d\.\d{3} text 5\n)"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\n\[T 3\] 1:00:0\d\.\d{3} more\n$)"))) << text;
}

TEST(Log, CurrentWritersReturnTheCallersIndex) {
    LogCapture log;
    EXPECT_EQ(Log::write_current("a\n"), 0);
    EXPECT_EQ(Log::write_current_flush("b\n"), 0);
    EXPECT_NE(log.text().find("[T 0] "), std::string::npos);
}

TEST(Log, BeforeTheClockStartsTimeCountsFrom1970) {
    LogCapture log;
    const int64_t saved = Log::clock_start();
    // With a start of 0 the elapsed time is the whole epoch time; 1.7e12 ms, for example, is about
    // 472222 hours.
    Log::set_clock_start(0);
    Log::write(1, "x\n");
    Log::set_clock_start(saved);
    // Hours since 1970 run to six digits.
    EXPECT_TRUE(std::regex_search(log.text(), std::regex(R"(^\[T 1\] \d{6}:\d\d:\d\d\.\d{3} x)")));
}

TEST(Log, OnlyFlushedWritersFlushAndOnlyWithTheSwitch) {
    char path[] = "/tmp/vantrel_logXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    FILE* f = std::fopen(path, "w");
    // A 64 KiB buffer keeps these short lines in memory, so the file grows only when something
    // flushes.
    std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
    FILE* saved = Log::stream();
    const bool saved_flush = Log::flush_switch();
    auto size_on_disk = [&] {
        struct stat st;
        stat(path, &st);
        return st.st_size;
    };
    set_log_file(f, true);
    Log::write(1, "plain\n");
    EXPECT_EQ(size_on_disk(), 0);
    Log::write_flush(1, "flushed\n");
    const auto after_flush = size_on_disk();
    EXPECT_GT(after_flush, 0);
    set_log_file(f, false);
    Log::write_flush(1, "not flushed\n");
    EXPECT_EQ(size_on_disk(), after_flush);
    // The old stream goes back before f is closed, so the log never holds a closed file.
    set_log_file(saved, saved_flush);
    close_log_file(f);
    unlink(path);
}

TEST(Log, NullStreamWritesNothing) {
    FILE* saved = Log::stream();
    const bool saved_flush = Log::flush_switch();
    set_log_file(nullptr, true);
    Log::write(1, "lost\n");
    Log::write_current_flush("lost\n");
    set_log_file(saved, saved_flush);
}

TEST(Log, OpenLogFileFallsBackToStdout) {
    EXPECT_EQ(open_log_file("/nonexistent/dir/log.txt"), stdout);
    close_log_file(nullptr);
}

TEST(Log, PercentInArgumentsIsText) {
    LogCapture log;
    Log::write(2, "%s\n", "50% %s %n");
    EXPECT_NE(log.text().find("50% %s %n\n"), std::string::npos);
}

TEST(Log, HeapHooks) {
    LogCapture log;
    gHeapDump(nullptr, "x", 0);
    EXPECT_NE(log.text().find("<-gHeapDump \n"), std::string::npos);
    EXPECT_EQ(gHeapSummary(), 1);
}

}  // namespace
