/*
 * Moves plot-time entries between arrays and grows the list that owns them: add calls resize when
 * the list is full, and resize hands every old entry over with take, since entries cannot be
 * copied. A pointer returned by add or entry holds until the next resize, which frees the old
 * array.
 */
#include "plot/PlotTime.h"

#include "runtime/ThreadContext.h"

void PlotTime::take(PlotTime& other) {
    monitor = other.monitor;
    thread_index = other.thread_index;
    cycle = other.cycle;
    progress[0] = other.progress[0];
    progress[1] = other.progress[1];
    times.move(other.times);
    plots.move(other.plots);
    exports.move(other.exports);
}

PlotTimeList::PlotTimeList() {
    thread_index = static_cast<int16_t>(current_context()->index);
}

PlotTimeList::~PlotTimeList() {
    delete[] entries;
}

void PlotTimeList::resize(int new_count, int new_limit) {
    const int size = (new_count > new_limit ? new_count : new_limit) + 1;
    PlotTime* grown = new PlotTime[size];
    for (int k = 1; k <= limit && k < size; ++k) grown[k].take(entries[k]);
    delete[] entries;
    entries = grown;
    limit = size - 1;
    count = new_count;
}

PlotTime* PlotTimeList::add(int monitor_section) {
    if (count >= limit) {
        // A full list of 10 asks for 10 * 6 / 5 + 10 = 22 entries; the added 10 lets an empty list
        // grow too.
        resize(count + 1, limit * 6 / 5 + 10);
    } else {
        ++count;
    }
    PlotTime& e = entries[count];
    e.monitor = static_cast<uint8_t>(monitor_section);
    e.thread_index = static_cast<int16_t>(current_context()->index);
    e.cycle = 0;
    e.progress[0] = e.progress[1] = 0;
    // resize may leave count below limit, so this slot can still hold the lists of an earlier
    // entry.
    e.times.release();
    e.plots.release();
    e.exports.release();
    return &e;
}
