#pragma once
// Test support of the locator: one cell of a small mesh loaded into the
// mesh's own element context, as the mesh's load operation fills it, and
// straight-cell helpers for exact answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MeshTesting.h"
#include "mesh/Basis.h"
#include "mesh/BasisTable.h"
#include "mesh/Locator.h"

namespace locator_testing {

/// A mesh holding the vertices of one cell (nodes 1..dim + 1, in local
/// order), with the cell loaded into `mesh.element`: the vertex and entity
/// numbers are the local ones, the orientation factors all +`cubic_factor`,
/// and, for a curved mesh, bulge k on local side (2-D) or leg (3-D) k.
struct LoadedCell {
    TestMesh mesh;
    DPoint3Vector bulges;

    LoadedCell(int dim, int order, int gorder, const std::vector<DPoint3>& vertices,
               const std::vector<DPoint3>& bulge = {}) {
        mesh.set_basis(dim, order, gorder);
        for (const DPoint3& v : vertices) mesh.new_node(v, 0);
        ElementContext& e = mesh.element;
        for (int k = 1; k <= dim + 1; ++k) e.enodix[k] = k;
        for (int k = 1; k <= 6; ++k) e.orient[k] = cubic_factor;
        if (!bulge.empty()) {
            bulges.resize(int(bulge.size()), int(bulge.size()));
            LVector& entity = dim == 2 ? e.esidix : e.elegix;
            for (int k = 1; k <= int(bulge.size()); ++k) {
                bulges[k] = bulge[k - 1];
                entity[k] = k;
            }
        }
        e.cell = 1;
        e.region = 1;
        e.load_nodes(mesh.pos, bulge.empty() ? nullptr : &bulges);
        e.locator.attach(e);
    }
    ElementContext& element() { return mesh.element; }
    Locator& loc() { return mesh.element.locator; }
};

inline LocalPoint local(double p, double q, double r = 0, double s = 0) {
    return {p, q, r, s, 0};
}

/// The straight map of local coordinates through the vertices.
inline DPoint3 straight_point(const std::vector<DPoint3>& X, const LocalPoint& c) {
    const double w[4] = {c.P, c.Q, c.R, c.S};
    DPoint3 out{0, 0, 0};
    for (size_t k = 0; k < X.size(); ++k) {
        out.x += w[k] * X[k].x;
        out.y += w[k] * X[k].y;
        out.z += w[k] * X[k].z;
    }
    return out;
}

/// The message of the error the call raises ("" when none).
template <class F>
std::string error_message(F call) {
    OutputCapture out;
    try {
        call();
    } catch (const RTException& e) {
        return e.message.get();
    }
    return "";
}

}  // namespace locator_testing
