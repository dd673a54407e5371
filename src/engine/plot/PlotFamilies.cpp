// Each family's drawing. The families are built by their own code; until
// then a plot that is due raises "<family>::do_plot not built", so no run
// pretends it drew.
#include "expr/Evaluator.h"
#include "plot/Plot.h"
#include "runtime/ErrorEntries.h"

#define VANTREL_FAMILY_NOT_BUILT(Family)                 \
    void Family::do_plot(bool, Evaluator&, Evaluator&) { \
        uncle(#Family "::do_plot not built");            \
    }

VANTREL_FAMILY_NOT_BUILT(GLMeshPlot)
VANTREL_FAMILY_NOT_BUILT(GLContourPlot)
