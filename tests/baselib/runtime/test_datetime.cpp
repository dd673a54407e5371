// Calendar times, their differences and their short texts. The time zone is
// fixed per test so local-time results do not depend on the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "runtime/DateTime.h"

namespace {

/// Sets TZ for the test and restores the previous value afterwards.
class TimeZone {
  public:
    explicit TimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) previous_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (had_) {
            setenv("TZ", previous_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool had_ = false;
    std::string previous_;
};

// US Eastern rules written out, so no zone database is needed.
constexpr const char* eastern = "EST5EDT,M3.2.0,M11.1.0";

int64_t utc_seconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(timegm(&t));
}

DateTime at_utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    DateTime d;
    d.when = utc_seconds(year, month, day, hour, minute, second);
    d.split(1);
    return d;
}

std::string str(const BString& s) {
    return std::string(s.c_str(), s.length);
}

TEST(DateTime, SplitFillsEveryField) {
    const DateTime d = at_utc(2026, 12, 16, 13, 4, 5);
    EXPECT_EQ(d.when, 1797379200 + 13 * 3600 + 4 * 60 + 5);
    EXPECT_EQ(d.utc, 1);
    EXPECT_EQ(d.year, 2026);
    EXPECT_EQ(d.month, 12);
    EXPECT_EQ(d.day, 16);
    EXPECT_EQ(d.hour, 13);
    EXPECT_EQ(d.minute, 4);
    EXPECT_EQ(d.second, 5);
    EXPECT_EQ(d.weekday, 3);  // Wednesday
    EXPECT_EQ(d.yearday, 350);
    EXPECT_EQ(d.dst, 0);
    EXPECT_EQ(d.seconds(), d.when);

    TimeZone zone(eastern);
    DateTime local;
    local.when = d.when;
    local.split(0);
    EXPECT_EQ(local.utc, 0);
    EXPECT_EQ(local.hour, 8);  // EST is UTC-5 in December
    DateTime summer = at_utc(2026, 7, 1, 12);
    summer.split(0);
    EXPECT_EQ(summer.hour, 8);  // EDT is UTC-4
    EXPECT_GT(summer.dst, 0);
    DateTime copy;
    copy = summer;
    EXPECT_EQ(copy.when, summer.when);
    EXPECT_EQ(copy.dst, summer.dst);
}

TEST(DateTime, NowIsTheClock) {
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    DateTime d;
    d.now(1);
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_GE(d.when, before);
    EXPECT_LE(d.when, after);
    EXPECT_EQ(d.when, utc_seconds(d.year, d.month, d.day, d.hour, d.minute, d.second));
}

TEST(DateTime, SubtractBorrows) {
    struct Stamp {
        int year, month, day, hour, minute, second;
    };
    struct Case {
        Stamp later, earlier;
        int day, hour, minute, second;
        const char* clock;
    };
    const Case cases[] = {
        {{2026, 3, 3, 10, 0, 0}, {2026, 3, 1, 11, 30, 0}, 1, 22, 30, 0, "46:30:00"},
        // Borrowing in March adds February's 28 days.
        {{2026, 3, 1, 0, 0, 10}, {2026, 2, 28, 23, 59, 20}, 0, 0, 0, 50, "00:00:50"},
        // Borrowing in January adds December's 31 days.
        {{2027, 1, 2, 1, 0, 0}, {2026, 12, 31, 2, 0, 0}, 1, 23, 0, 0, "47:00:00"},
        {{2026, 5, 20, 8, 15, 30}, {2026, 5, 20, 8, 15, 30}, 0, 0, 0, 0, "00:00:00"},
    };
    for (const Case& c : cases) {
        DateTime a = at_utc(c.later.year, c.later.month, c.later.day, c.later.hour, c.later.minute,
                            c.later.second);
        const DateTime b = at_utc(c.earlier.year, c.earlier.month, c.earlier.day, c.earlier.hour,
                                  c.earlier.minute, c.earlier.second);
        const int64_t when = a.when;
        const int weekday = a.weekday;
        a.subtract(b);
        EXPECT_EQ(a.day, c.day) << c.clock;
        EXPECT_EQ(a.hour, c.hour) << c.clock;
        EXPECT_EQ(a.minute, c.minute) << c.clock;
        EXPECT_EQ(a.second, c.second) << c.clock;
        EXPECT_EQ(a.when, when);
        EXPECT_EQ(a.weekday, weekday);
        BString text;
        a.clock_text(text);
        EXPECT_EQ(str(text), c.clock);
        // These borrows land on the true month lengths, so the clock text is
        // the real elapsed time.
        const int64_t elapsed = when - b.when;
        char expect[32];
        std::snprintf(expect, sizeof expect, "%02d:%02d:%02d", static_cast<int>(elapsed / 3600),
                      static_cast<int>(elapsed / 60 % 60), static_cast<int>(elapsed % 60));
        EXPECT_EQ(str(text), expect);
    }
}

TEST(DateTime, Texts) {
    DateTime d = at_utc(2026, 12, 16, 9, 5, 7);
    BString text("old");
    d.date_text(text);
    EXPECT_EQ(str(text), "12/16/26");
    d.stamp_text(text);
    EXPECT_EQ(str(text), "09:05:07 12/16/26");
    text.assign("at ");
    d.time_text(text);
    EXPECT_EQ(str(text), "at 09:05:07");
    d.clock_text(text);
    EXPECT_EQ(str(text), "393:05:07");  // a stamp's day counts as whole days
    const DateTime old = at_utc(1999, 12, 31);
    old.date_text(text);
    EXPECT_EQ(str(text), "12/31/-1");
    const DateTime y2k5 = at_utc(2005, 1, 2);
    y2k5.date_text(text);
    EXPECT_EQ(str(text), "1/2/05");
}

TEST(DateTime, AddDays) {
    DateTime d = at_utc(2026, 3, 1, 12);
    d.add_days(-1);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 28);
    EXPECT_EQ(d.utc, 1);
    DateTime leap = at_utc(2024, 3, 1, 12);
    leap.add_days(-1);
    EXPECT_EQ(leap.day, 29);

    TimeZone zone(eastern);
    DateTime local;
    local.when = utc_seconds(2026, 3, 1, 17);  // 12:00 EST
    local.split(0);
    local.add_days(-1);
    EXPECT_EQ(local.utc, 0);
    EXPECT_EQ(local.month, 2);
    EXPECT_EQ(local.day, 28);
    EXPECT_EQ(local.hour, 12);
    // A day is 86400 seconds, so the clock moves across a change to summer time.
    local.when = utc_seconds(2026, 3, 7, 17);  // 12:00 EST, the day before the change
    local.split(0);
    local.add_days(1);
    EXPECT_EQ(local.day, 8);
    EXPECT_EQ(local.hour, 13);
}

TEST(DateTime, AddDaysProductWrapsIn32Bits) {
    DateTime d;
    d.add_days(30000);  // 30000 x 86400 exceeds the signed 32-bit range
    EXPECT_EQ(d.when, static_cast<int64_t>(static_cast<int32_t>(30000u * 86400u)));
    EXPECT_EQ(d.when, -1702967296);
}

TEST(DateTime, DayText) {
    struct Case {
        int n;
        const char* text;
    };
    const Case cases[] = {{60, "Mar 1"},  {31, "Jan 31"},  {400, "Jan 400"}, {32, "Feb 1"},
                          {59, "Feb 28"}, {365, "Dec 31"}, {366, "Jan 366"}, {0, "Jan 0"},
                          {-5, "Jan -5"}, {334, "Nov 30"}};
    for (const Case& c : cases) {
        BString text;
        day_text(text, c.n);
        EXPECT_EQ(str(text), c.text) << c.n;
    }
}

TEST(DateTime, MakeTimeAndAsctime) {
    TimeZone zone("UTC0");
    EXPECT_EQ(make_time(1, 1970), 0);
    EXPECT_EQ(make_time(32, 2026), utc_seconds(2026, 2, 1));  // days run on into February
    BString text;
    asctime_text(text, 60, 2026);
    EXPECT_EQ(str(text), "Sun Mar  1 00:00:00 2026\n");
    EXPECT_EQ(text.length, 25);
    // Beyond 2^32 seconds the time wraps before it is converted back.
    asctime_text(text, 1, 2107);
    EXPECT_EQ(str(text), "Tue Nov 24 17:31:44 1970\n");

    TimeZone local(eastern);
    EXPECT_EQ(make_time(1, 2026), utc_seconds(2026, 1, 1, 5));  // local midnight
}

}  // namespace
