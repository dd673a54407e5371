/*
 * Converts between seconds since 1970, calendar fields and short texts, using the C library's time
 * functions. now and add_days change `when` and call split to refresh the fields. subtract works
 * on the fields alone, so a later split or add_days overwrites the difference. The free functions
 * take a day number counted from 1 January and need no DateTime object.
 */
#include "runtime/DateTime.h"

#include <cstdio>
#include <ctime>

namespace {

/// Fills a broken-down time for local midnight of a day of January.
std::tm january_midnight(uint16_t day, uint16_t year) {
    std::tm t{};
    // May exceed 31: mktime carries the excess into later months, so day 60 of 2023 becomes 1
    // March.
    t.tm_mday = day;
    t.tm_mon = 0;
    t.tm_year = static_cast<int>(year) - 1900;
    t.tm_isdst = -1;  // daylight saving left to the system
    return t;
}

/// Length of a month number from the table; a number outside 0..12 (a
/// record that already holds a difference) is taken modulo 12, which the
/// table's December entries at 0 and 12 make consistent.
int month_length(int m) {
    return DateTime::month_days[((m % 12) + 12) % 12];
}

}  // namespace

void DateTime::now(int utc_flag) {
    when = static_cast<int64_t>(std::time(nullptr));
    split(utc_flag);
}

void DateTime::split(int utc_flag) {
    const std::time_t t = static_cast<std::time_t>(when);
    std::tm parts{};
    if (utc_flag) {
        gmtime_r(&t, &parts);
    } else {
        localtime_r(&t, &parts);
    }
    utc = utc_flag;
    second = parts.tm_sec;
    minute = parts.tm_min;
    hour = parts.tm_hour;
    day = parts.tm_mday;
    month = parts.tm_mon + 1;
    year = parts.tm_year + 1900;
    weekday = parts.tm_wday;
    yearday = parts.tm_yday + 1;
    dst = parts.tm_isdst;
}

void DateTime::add_days(int n) {
    // 32-bit product, wrapping without undefined behaviour.
    const int32_t step =
        static_cast<int32_t>(static_cast<uint32_t>(n) * static_cast<uint32_t>(86400));
    // Adds elapsed seconds, not calendar days, so the local hour can shift when a daylight-saving
    // change lies between.
    when += step;
    split(utc);
}

void DateTime::subtract(const DateTime& other) {
    // Works from seconds upwards, because a borrow must reach the next field before that field is
    // tested. 00:10:05 on 2 March minus 23:50:10 on 1 March leaves 55 seconds, 19 minutes, 0 hours
    // and day 0.
    second -= other.second;
    if (second < 0) {
        second += 60;
        minute -= 1;
    }
    minute -= other.minute;
    if (minute < 0) {
        minute += 60;
        hour -= 1;
    }
    hour -= other.hour;
    if (hour < 0) {
        hour += 24;
        yearday -= 1;
        day -= 1;
    }
    yearday -= other.yearday;
    if (yearday < 0) {
        yearday += 365;
        year -= 1;
    }
    year -= other.year;
    day -= other.day;
    if (day < 0) {
        // The month steps back first, so the days borrowed are those of the month before: 2 March
        // minus 27 February is -25 + 28 = 3 days.
        month -= 1;
        day += month_length(month);
    }
    month -= other.month;
}

void DateTime::date_text(BString& text) const {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%d/%d/%02d", month, day, year - 2000);
    text.assign(buf, n);
}

void DateTime::clock_text(BString& text) const {
    char buf[64];
    // Expects the fields subtract leaves: 2 days and 3 hours show as 51 hours. Months and years
    // are not counted in.
    const int n = std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hour + 24 * day, minute, second);
    text.assign(buf, n);
}

void DateTime::time_text(BString& text) const {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hour, minute, second);
    text.append(buf, n);
}

void DateTime::stamp_text(BString& text) const {
    char buf[80];
    const int n = std::snprintf(buf, sizeof buf, "%02d:%02d:%02d %d/%d/%02d", hour, minute, second,
                                month, day, year - 2000);
    text.assign(buf, n);
}

void day_text(BString& text, int n) {
    int m = 1;
    int d = n;
    if (n >= 32 && n <= 365) {
        // n = 60 leaves 29 after January and 1 after February, giving "Mar 1". The limit of 365
        // ends the loop at December at the latest, inside the table.
        while (d > DateTime::month_days[m]) {
            d -= DateTime::month_days[m];
            ++m;
        }
    }
    char buf[32];
    const int len = std::snprintf(buf, sizeof buf, "%s %d", DateTime::month_names[m], d);
    text.assign(buf, len);
}

int64_t make_time(uint16_t day, uint16_t year) {
    std::tm t = january_midnight(day, year);
    return static_cast<int64_t>(std::mktime(&t));
}

void asctime_text(BString& text, uint16_t day, uint16_t year) {
    std::tm t = january_midnight(day, year);
    // Taken modulo 2^32 seconds, which also keeps the year within four digits.
    const std::time_t seconds = static_cast<std::time_t>(static_cast<uint32_t>(std::mktime(&t)));
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char buf[64];
    if (asctime_r(&parts, buf)) {
        text.assign(buf);
    } else {
        text.assign("");
    }
}
