/*
 * Creates the shared settings record on first use, reads the wall clock, and formats millisecond
 * counts as text.
 */
#include "runtime/RuntimeSettings.h"

#include <cstdio>
#include <sys/time.h>

RuntimeSettings& runtime_settings() {
    static RuntimeSettings settings;
    return settings;
}

int64_t clock_now_ms() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    // Widening before the multiplication keeps the microsecond total in 64 bits; the division
    // drops any partial millisecond.
    return (static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec) / 1000;
}

int format_hms_ms(char* buffer, int size, uint64_t ms) {
    const unsigned millis = static_cast<unsigned>(ms % 1000);
    const uint64_t total_seconds = ms / 1000;
    const unsigned seconds = static_cast<unsigned>(total_seconds % 60);
    const uint64_t total_minutes = total_seconds / 60;
    // 3599999 gives 59:59.999, and 3600000 gives 1:00:00.000.
    if (ms >= 3600000) {
        return std::snprintf(buffer, size, "%d:%02d:%02d.%03d", static_cast<int>(total_minutes / 60),
                             static_cast<int>(total_minutes % 60), seconds, millis);
    }
    return std::snprintf(buffer, size, "%d:%02d.%03d", static_cast<int>(total_minutes), seconds,
                         millis);
}
