#pragma once
/// The HISTORY values a job carries from one stage's plots to the freshly
/// parsed plots of the next: the job thread owns the four vectors, the plot
/// lists save into and restore from them.

#include "containers/DVector2.h"
#include "containers/LVector.h"

class PDEThread;

/// A view of the four stored vectors; owns nothing.
struct HistoryStore {
    DVector2& saved_samples;    ///< One row per (history, expression, point).
    DVector2& saved_abscissas;  ///< One row per history.
    /// One per saved row: (history << 16) | (expression << 8) | point.
    LVector& keys;
    LVector& saved_draw_counts;  ///< One per history.

    /// The job thread's vectors.
    static HistoryStore of(PDEThread& job);
};
