// The target spacing at a point from a region's border nodes and the
// script's mesh-space entries.
#include <algorithm>
#include <cmath>

#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "mesh/CoreMesh.h"
#include "runtime/TraceStack.h"

double CoreMesh::bspace_feature(const DPoint3& P, const LDVector& border, const NVector& features,
                                Evaluator& evaluator, double* mean_distance) {
    TraceScope trace("CoreMesh::bspace_feature", ThreadIndex);
    PDEData* run = pdedata != nullptr ? *pdedata : nullptr;
    const double grow = run != nullptr ? run->GROW2D : 0;
    double s = spacinglimit;
    double d1 = 1e37, d2 = 1e37;
    for (int i = 1; i <= border.length; ++i) {
        const int n = border.index[i];
        if (n <= 0 || n > nnodes) continue;
        const DPoint3& Q = pos[n];
        const double d = std::sqrt((Q.x - P.x) * (Q.x - P.x) + (Q.y - P.y) * (Q.y - P.y) +
                                   (Q.z - P.z) * (Q.z - P.z));
        s = std::min(s, border.value[i] + grow * d);
        if (d < d1) {
            d2 = d1;
            d1 = d;
        } else if (d < d2) {
            d2 = d;
        }
    }
    if (mean_distance != nullptr) *mean_distance = (d1 + d2) / 2;
    if (run == nullptr) return s;
    for (int k = 1; k <= features.length; ++k) {
        const int e = features[k];
        if (e < 1 || e >= static_cast<int>(run->spacing_list.size())) continue;
        const PDEData::SpacingRecord& entry = run->spacing_list[e];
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
