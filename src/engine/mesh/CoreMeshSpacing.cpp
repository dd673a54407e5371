// The target spacing at a point from a region's border nodes and the
// script's mesh-space entries.
#include <algorithm>
#include <cmath>

#include "mesh/MeshingSettings.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "domain/Face.h"
#include "domain/Joint.h"
#include "domain/Region.h"
#include "expr/Evaluator.h"
#include "mesh/BorderIndex.h"
#include "mesh/CoreMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

/// The plain scan over every border entry: s := min(s, h + grow x d) and
/// the two smallest distances d1 <= d2.
[[gnu::noinline]] double scan_border(const LDVector& border, const DPoint3Vector& pos, int nnodes,
                                     const DPoint3& P, double grow, double s, double& d1,
                                     double& d2) {
    for (int i = 1; i <= border.length; ++i) {
        const int n = border.index[i];
        if (n <= 0 || n > nnodes) continue;
        const double d = BorderIndex::distance(pos[n], P);
        s = std::min(s, border.value[i] + grow * d);
        if (d < d1) {
            d2 = d1;
            d1 = d;
        } else if (d < d2) {
            d2 = d;
        }
    }
    return s;
}

/// s lowered by every mesh-space entry's size at P.
[[gnu::noinline]] double entry_spacing(const DPoint3& P, const NVector& features,
                                       const MeshingSettings& run, Evaluator& evaluator, double s,
                                       int owner) {
    // Only an entry's expression can raise an error here, so the trace is
    // opened for the entries alone: the border part runs for every spacing
    // sample of the front, where a trace push would be a good part of its cost.
    TraceScope trace("CoreMesh::bspace_feature", owner);
    for (int k = 1; k <= features.length; ++k) {
        const int e = features[k];
        if (e < 1 || e >= static_cast<int>(run.spacing_list.size())) continue;
        const MeshingSettings::SpacingRecord& entry = run.spacing_list[e];
        // A constant of 0 means the entry is an expression of the point.
        if (entry.value != 0) {
            s = std::min(s, entry.value);
        } else if (entry.tree != nullptr) {
            evaluator.locator->x = P.x;
            evaluator.locator->y = P.y;
            evaluator.locator->z = P.z;
            s = std::min(s, evaluator.eval_root(entry.tree));
        }
    }
    return s;
}

/// `bspace_feature` in full: the border part through the index or the scan,
/// the mean distance when asked, and the mesh-space entries.
[[gnu::noinline]] double bspace_general(const CoreMesh& m, const DPoint3& P, const LDVector& border,
                                        const NVector& features, Evaluator& evaluator,
                                        double* mean_distance, const BorderIndex* index,
                                        const MeshingSettings* run, double grow) {
    double s = m.spacinglimit;
    double d1 = 1e37, d2 = 1e37;
    const bool indexed = index != nullptr && index->describes(border, m.nnodes) &&
                         index->query(P, grow, mean_distance != nullptr, s, d1, d2);
    if (!indexed) s = scan_border(border, m.pos, m.nnodes, P, grow, s, d1, d2);
    if (mean_distance != nullptr) *mean_distance = (d1 + d2) / 2;
    if (run == nullptr || features.length == 0) return s;
    return entry_spacing(P, features, *run, evaluator, s, m.ThreadIndex);
}

}  // namespace

double CoreMesh::bspace_feature(const DPoint3& P, const LDVector& border, const NVector& features,
                                Evaluator& evaluator, double* mean_distance,
                                const BorderIndex* index) {
    const MeshRun* view = run_view();
    const MeshingSettings* run = view != nullptr ? &view->meshing() : nullptr;
    const double grow = run != nullptr ? run->GROW2D : 0;
    // The front's usual sample: the size limit, which no border entry and no
    // entry of the script lowers, is the answer without the rest.
    if (mean_distance == nullptr && (run == nullptr || features.length == 0) && index != nullptr &&
        index->holds_limit(border, nnodes, grow, spacinglimit)) {
        return spacinglimit;
    }
    return bspace_general(*this, P, border, features, evaluator, mean_distance, index, run, grow);
}

double CoreMesh::border_feature(int node, Evaluator& evaluator) {
    TraceScope trace("CoreMesh::border_feature", ThreadIndex);
    const auto kind = static_cast<EntityKind>(nodekind[node]);
    if (kind == EntityKind::Interior) Exec_Error("Interior Node in Border_Feature!");
    NVector features;
    auto add = [&](const NVector& spaces) {
        for (int k = 1; k <= spaces.length; ++k) {
            if (spaces[k] != 0 && features.find(spaces[k]) == 0) features.push(spaces[k]);
        }
    };
    const int id = nbdid[node];
    if (domain != nullptr) {
        const Domain& d = *domain;
        auto region_spaces = [&](int r) {
            if (r >= 1 && r <= d.regions.count) add(d.regions[r]->spaces);
        };
        auto face_spaces = [&](int f) {
            if (f >= 1 && f <= d.faces.count) add(d.faces[f]->fspaces);
        };
        if (kind == EntityKind::Joint && id >= 1 && id <= d.joints.count) {
            const Joint& j = *d.joints[id];
            add(j.spaces);
            for (int k = 1; k <= j.regions.length; ++k) region_spaces(j.regions[k]);
            for (int k = 1; k <= j.edges.length; ++k) {
                const int e = j.edges[k];
                if (e >= 1 && e <= d.edges.count) add(d.edges[e]->spaces);
            }
            for (int k = 1; k <= j.faces.length; ++k) face_spaces(j.faces[k]);
        } else if (kind == EntityKind::Edge && id >= 1 && id <= d.edges.count) {
            const Edge& e = *d.edges[id];
            add(e.spaces);
            for (int k = 1; k <= e.regions.length; ++k) region_spaces(e.regions[k]);
            for (int k = 1; k <= e.faces.length; ++k) face_spaces(e.faces[k]);
        } else if (kind == EntityKind::Face && id >= 1 && id <= d.faces.count) {
            const Face& f = *d.faces[id];
            add(f.fspaces);
            if (f.lreg > 0) region_spaces(f.lreg);
            if (f.rreg > 0) region_spaces(f.rreg);
        }
    }
    static const LDVector no_border;
    return bspace_feature(pos[node], no_border, features, evaluator, nullptr);
}
