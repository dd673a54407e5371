// The run's history plots take the histories of a transferred mesh.

#include "control/HistoryImport.h"

#include <algorithm>
#include <string>
#include <vector>

#include "control/PDEData.h"
#include "plot/Plot.h"
#include "runtime/TraceStack.h"

// The cheap tests on names come first, and every test must hold. Numbers are compared exactly, so
// a value that differs in its last bit is no match.
bool HistoryImport::match_history(const HistoryPlot& plot, const Transfer::HistoryData& h) {
    // The plot's list counts from 1 and the transferred one from 0. Order matters: the same names
    // in another order do not match.
    auto same_names = [](const BStringVector& mine, const std::vector<std::string>& theirs) {
        if (mine.count != static_cast<int>(theirs.size())) return false;
        for (int k = 1; k <= mine.count; ++k) {
            if (theirs[static_cast<size_t>(k - 1)] != mine[k].c_str()) return false;
        }
        return true;
    };
    if (!same_names(plot.expr_names, h.curves) || !same_names(plot.at_names, h.points)) {
        return false;
    }
    // Both "not set" (at or below -0.5e37) count as equal.
    const bool unset = plot.start_after <= -0.5e37 && h.time_value <= -0.5e37;
    // With -1e37 and -0.5e37 both are unset and pass; one set and one unset value differ and fail.
    if (!unset && plot.start_after != h.time_value) return false;
    if (plot.window != h.settings[0] || plot.time_range[0] != h.settings[1] ||
        plot.time_range[1] != h.settings[2]) {
        return false;
    }
    // A plot without VERSUS accepts a history that has an axis and leaves it unused.
    return !plot.versus || !h.axis.empty();
}

// The run's instants are replaced first, and every row filled below gets exactly that many values.
void HistoryImport::import_histories(PDEData& run, const Transfer& t) {
    TRACE("HistoryImport::import_histories");
    run.history_times = t.history_times;
    const int instants = static_cast<int>(t.history_times.size());
    // Values missing from the source become 0: three instants from {5, 7} give 5, 7, 0. A null
    // source gives zeros only.
    auto fill = [](DVector& row, const std::vector<double>* from, int n) {
        row.resize(n, n);
        for (int i = 1; i <= n; ++i) {
            row[i] = from && static_cast<size_t>(i) <= from->size()
                         ? (*from)[static_cast<size_t>(i - 1)]
                         : 0.0;
        }
    };
    for (int k = 1; k <= run.history_numbers.length; ++k) {
        auto* plot = dynamic_cast<HistoryPlot*>(run.plot_list[run.history_numbers[k]]);
        if (!plot) continue;
        // The first match wins and stays in the list, so two equal plots can both take it.
        const Transfer::HistoryData* match = nullptr;
        for (const Transfer::HistoryData& h : t.histories) {
            if (match_history(*plot, h)) {
                match = &h;
                break;
            }
        }
        // A plot without curve or point names still gets one row.
        const int curves = std::max(plot->expr_names.count, 1);
        const int points = std::max(plot->at_names.count, 1);
        plot->samples.Resize(curves, 0);
        for (int e = 1; e <= curves; ++e) {
            DVector2& rows = plot->samples[e];
            rows.Resize(points, 0);
            for (int p = 1; p <= points; ++p) {
                const std::vector<double>* from = nullptr;
                // The transferred tables may be smaller than the plot; the missing rows are then
                // filled with zeros.
                if (match && static_cast<size_t>(e) <= match->values.size() &&
                    static_cast<size_t>(p) <= match->values[static_cast<size_t>(e - 1)].size()) {
                    from = &match->values[static_cast<size_t>(e - 1)][static_cast<size_t>(p - 1)];
                }
                fill(rows[p], from, instants);
            }
        }
        if (plot->versus) fill(plot->abscissa, match ? &match->axis : nullptr, instants);
        if (match) {
            plot->draw_count = match->count;
        } else {
            // This changes a value that match_history compares, so it has to follow the search,
            // and a later import compares against the new start.
            plot->start_after = t.file_time;
        }
    }
}
