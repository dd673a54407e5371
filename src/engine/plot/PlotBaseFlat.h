#pragma once
/// Pieces shared by the plot bases that flatten a 3-D mesh into a plot mesh
/// (cut planes and surfaces).

#include "control/PDEData.h"
#include "mesh/CoreMesh.h"
#include "mesh/MeshEntities.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"

namespace plot_flat {

/// The base's problem; null when it has none.
inline PDEData* problem_of(const PlotBase* pb) {
    return pb->pdelink != nullptr ? *pb->pdelink : nullptr;
}

/// Lets the problem serve its events during a long build.
inline void service(const PlotBase* pb) {
    if (PDEData* p = problem_of(pb)) p->service();
}

inline bool live_cell(const CoreMesh& m, int c) {
    return (m.cellflags[c] & CellFlags::LIVE) != 0;
}

/// Resolves the neighbours of the flattened mesh and marks its boundary
/// sides: 1 on an outer side or between materials, and between cells of one
/// material 2 when feature lines are plotted, else 0.
inline void mark_boundary_sides(const PlotBase* pb, PlotMesh& pm) {
    pm.resolve_nabors2();
    const bool features = problem_of(pb) ? problem_of(pb)->FEATUREPLOT != 255 : false;
    for (int c = 1; c <= pm.ncells; ++c) {
        if (!live_cell(pm, c)) continue;
        for (int k = 1; k <= 3; ++k) {
            const int s = pm.sidix(c, k);
            if (s <= 0 || pm.sbdid[s] <= 0) continue;
            pm.sbdid[s] = 1;
            const int across = pm.nabor(c, k);
            if (across > 0 && pm.cellmat[across] == pm.cellmat[c])
                pm.sbdid[s] = features ? 2 : 0;
        }
    }
}

}  // namespace plot_flat
