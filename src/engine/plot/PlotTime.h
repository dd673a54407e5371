#pragma once
/// The plot-time clauses of a script: each entry says when its plots,
/// histories and exports are drawn or written (every `cycle` steps, or at
/// its times), and the problem's list of them.

#include <cstdint>

#include "containers/DVector.h"
#include "containers/NVector.h"

/// One FOR clause and what it governs.
class PlotTime {
public:
    uint8_t monitor = 0;  ///< The entry belongs to MONITORS.
    int16_t thread_index = 0;
    int32_t cycle = 0;  ///< CYCLE = n; 0 when the entry uses times.
    /// Progress counters of the plot driver; 0 at creation.
    int32_t progress[2] = {0, 0};
    /// The counters by their use: the cycle at which a cycle entry is next
    /// due, and the index of a time entry's next due time (below 1 counts as 1).
    int32_t& next_cycle() { return progress[0]; }
    int32_t& next_time_index() { return progress[1]; }
    DVector times;    ///< Listed or generated times, in the order written.
    NVector plots;    ///< Plots and histories due at these times.
    NVector exports;  ///< Exports due at these times.

    PlotTime() = default;
    PlotTime(const PlotTime&) = delete;
    PlotTime& operator=(const PlotTime&) = delete;
    /// This entry takes over the other's fields; the other's vectors are emptied.
    void take(PlotTime& other);
};

/// Entries 1..`count` (entry 0 unused); owns them.
class PlotTimeList {
public:
    int32_t count = 0;
    int32_t limit = 0;
    int16_t thread_index = 0;
    PlotTime* entries = nullptr;  ///< Owned: `limit` + 1 entries.

    PlotTimeList();
    PlotTimeList(const PlotTimeList&) = delete;
    PlotTimeList& operator=(const PlotTimeList&) = delete;
    ~PlotTimeList();

    /// Entry k (1..`count`); null outside.
    PlotTime* entry(int k) { return k >= 1 && k <= count ? &entries[k] : nullptr; }
    /// max(count, limit) + 1 entries, the old ones moved in; `count` := new_count.
    void resize(int new_count, int new_limit);
    /// A new last entry, reset for the section (`monitor`), cycle 0, no times.
    /// When full the list first grows to limit * 6 / 5 + 10 entries.
    PlotTime* add(int monitor_section);
};
