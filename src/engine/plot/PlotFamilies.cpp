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

VANTREL_FAMILY_NOT_BUILT(ElevationPlot)
VANTREL_FAMILY_NOT_BUILT(MeshPlot)
VANTREL_FAMILY_NOT_BUILT(ContourPlot)
VANTREL_FAMILY_NOT_BUILT(SurfacePlot)
VANTREL_FAMILY_NOT_BUILT(VectorPlot)
VANTREL_FAMILY_NOT_BUILT(GLMeshPlot)
VANTREL_FAMILY_NOT_BUILT(GLContourPlot)
VANTREL_FAMILY_NOT_BUILT(GLSurfacePlot)
VANTREL_FAMILY_NOT_BUILT(HistoryPlot)
