#pragma once
/// The history plots' side of a mesh import: the transferred histories go
/// to the run's history plots that made them.

#include "control/DataTables.h"

class HistoryPlot;
class PDEData;

class HistoryImport {
public:
    /// Whether a transferred history is the plot's own: the same curve and
    /// point texts, time value, window settings and, when the plot has
    /// one, a VERSUS series.
    static bool match_history(const HistoryPlot& plot, const Transfer::HistoryData& history);
    /// The run's history plots take the transferred values; a plot without
    /// a match gets zeros at every transferred instant.
    static void import_histories(PDEData& run, const Transfer& transfer);
};
