// HISTORY values carried across a re-parse: the job thread's store holds
// one row per (history, expression, point) under a packed key.
#include <cstdio>

#include "control/PDEThread.h"
#include "plot/HistoryStore.h"
#include "plot/Plot.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

HistoryStore HistoryStore::of(PDEThread& job) {
    return HistoryStore{job.history_values, job.history_times, job.history_ids, job.history_counts};
}

namespace {

/// Keys hold 8 bits of expression and of point index and 15 bits of the
/// history's ordinal; anything larger would restore into another series.
constexpr int field_limit = 255;
// With 15 bits for the ordinal the largest key is 0x7fffffff, so a packed key never turns negative
// and the shifts in restore_histories give back the same fields.
constexpr int ordinal_limit = 0x7fff;

// Gives null for an empty slot and for a plot of another kind, which lets the callers skip such
// entries with one test.
HistoryPlot* as_history(Plot* plot) {
    if (!plot || plot->kind != PlotKinds::history) return nullptr;
    return dynamic_cast<HistoryPlot*>(plot);
}

[[noreturn]] void too_large(const Plot& plot) {
    const char* title = plot.titles.count >= 1 ? plot.titles[1].c_str() : "";
    BString text;
    text.concat("History too large to save: ", title);
    Exec_Error(text.c_str());
}

}  // namespace

// Runs over the histories twice: once to check the limits, once to write. Keys carry the position
// in the histories argument, not the plot number, so restore_histories must be given the histories
// in the same order. With no plots or no histories the store keeps what it had.
void Plot::save_histories(PlotList& list, HistoryStore& store, const NVector& histories) {
    TRACE("Plot::save_histories");
    if (list.count == 0 || histories.length == 0) return;
    const int n = histories.length;
    // Refuse before the store is touched, so a refusal loses nothing saved.
    for (int i = 1; i <= n; ++i) {
        HistoryPlot* h = as_history(list[histories[i]]);
        if (!h) continue;
        if (i > ordinal_limit || h->samples.count > field_limit) too_large(*h);
        for (int e = 1; e <= h->samples.count; ++e) {
            if (h->samples[e].count > field_limit) too_large(*h);
        }
    }
    store.keys.resize(0, store.keys.limit);
    store.saved_samples.Resize(0, store.saved_samples.limit);
    store.saved_abscissas.Resize(n, n);
    store.saved_draw_counts.resize(n, n);
    for (int i = 1; i <= n; ++i) {
        Plot* plot = list[histories[i]];
        // Draw counts are kept for every listed plot, also for one that as_history turns down; a
        // missing plot stores 0.
        store.saved_draw_counts[i] = plot ? plot->draw_count : 0;
        HistoryPlot* h = as_history(plot);
        if (!h) {
            store.saved_abscissas[i].resize(0, 0);
            continue;
        }
        store.saved_abscissas[i] = h->abscissa;
        for (int e = 1; e <= h->samples.count; ++e) {
            const DVector2& points = h->samples[e];
            for (int p = 1; p <= points.count; ++p) {
                // History 2, expression 3, point 4 packs to 131072 + 768 + 4 = 131844. All three
                // parts count from 1, so a zero part marks a bad key.
                store.keys.push((i << 16) | (e << 8) | p);
                const int row = store.keys.length;
                // Room is added eight rows at a time, so that not every new point makes the array
                // grow.
                if (row > store.saved_samples.limit) {
                    store.saved_samples.Resize(row, store.saved_samples.limit + 8);
                } else {
                    store.saved_samples.Resize(row, 0);
                }
                store.saved_samples[row] = points[p];
            }
        }
    }
}

// Puts the draw counts back first and then takes the rows one by one, unpacking each key to find
// its series. Series and expressions grow as their rows arrive.
void Plot::restore_histories(PlotList& list, HistoryStore& store, const NVector& histories) {
    TRACE("Plot::restore_histories");
    const int n = histories.length;
    for (int i = 1; i <= n && i <= store.saved_draw_counts.length; ++i) {
        if (Plot* plot = list[histories[i]]) plot->draw_count = store.saved_draw_counts[i];
    }
    for (int r = 1; r <= store.keys.length; ++r) {
        const int key = store.keys[r];
        const int i = key >> 16, e = (key >> 8) & 255, p = key & 255;
        HistoryPlot* h = i >= 1 && i <= n ? as_history(list[histories[i]]) : nullptr;
        // A key that names no history of the new list, a zero part, or a row without a sample
        // means store and list do not belong together; the restore ends in an error instead of
        // filling a wrong series.
        if (!h || e < 1 || p < 1 || r > store.saved_samples.count) {
            Exec_Error("Inconsistent History Restore");
        }
        if (i <= store.saved_draw_counts.length) h->draw_count = store.saved_draw_counts[i];
        if (h->samples.count < e) h->samples.Resize(e, e);
        DVector2& points = h->samples[e];
        // Points were saved in rising order, so a series that starts empty grows by one point per
        // row, and each Resize has to keep the points already put back.
        if (points.count < p) points.Resize(p, p);
        points[p] = store.saved_samples[r];
        if (i <= store.saved_abscissas.count) h->abscissa = store.saved_abscissas[i];
    }
}
