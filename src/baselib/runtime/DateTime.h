#pragma once
/// Calendar time split into fields: time stamps of runs, the elapsed time of
/// a job (the difference of two stamps) and short date and time texts.

#include <cstdint>

#include "runtime/BString.h"

/// A time in seconds since 1970 and its calendar fields (local time or UTC).
/// After `subtract` the fields hold a difference and `when` is unchanged.
class DateTime {
  public:
    /// Month lengths by month number; entry 0 is December of the year before,
    /// February always 28.
    static constexpr int month_days[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    /// Month names by month number; entry 0 marks a bad month.
    static constexpr const char* month_names[13] = {"BAD", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

    int64_t when = 0;     ///< Seconds since 1 January 1970 UTC.
    int32_t utc = 0;      ///< Non-zero: the fields are UTC; 0: local time.
    int32_t second = 0;   ///< 0-60
    int32_t minute = 0;   ///< 0-59
    int32_t hour = 0;     ///< 0-23
    int32_t day = 0;      ///< Day of the month, 1-31.
    int32_t month = 0;    ///< 1-12
    int32_t year = 0;     ///< Full year.
    int32_t weekday = 0;  ///< 0-6, Sunday 0.
    int32_t yearday = 0;  ///< Day of the year, 1-366.
    int32_t dst = 0;      ///< The system's daylight-saving flag.

    /// `when` := the current time, then split.
    void now(int utc_flag);
    /// Fills the fields from `when` as local time, or UTC for a non-zero flag.
    void split(int utc_flag);
    int64_t seconds() const { return when; }
    /// Moves by n days (the product n x 86400 wraps in 32 bits) and splits
    /// again in the stored time-zone mode.
    void add_days(int n);
    /// Field-wise difference this - other, borrowing from the next field up;
    /// `weekday`, `dst`, `utc` and `when` stay.
    void subtract(const DateTime& other);

    /// "month/day/yy"; replaces the text.
    void date_text(BString& text) const;
    /// "hh:mm:ss" with the hours counted across days (for differences).
    void clock_text(BString& text) const;
    /// Appends "hh:mm:ss".
    void time_text(BString& text) const;
    /// "hh:mm:ss month/day/yy"; replaces the text.
    void stamp_text(BString& text) const;
};

/// "Mon d" of the n-th day of a 365-day year for n from 32 to 365; any
/// other n gives "Jan n".
void day_text(BString& text, int n);
/// The system's 24-character date line (with its newline) for local midnight
/// of the given day of January of the year; days beyond 31 run on into the
/// following months.
void asctime_text(BString& text, uint16_t day, uint16_t year);
/// Seconds since 1970 of local midnight of that day of January of the year.
int64_t make_time(uint16_t day, uint16_t year);
