#pragma once
/// Moves one interior node to the minimum of a barrier potential summed over
/// the sides (faces) opposite it in its cells: each cell pushes the node away
/// from its opposite side exponentially and pulls it back quadratically
/// towards one cell scale from it. Newton's method on the node's coordinates
/// finds the minimum. One record serves one relaxation run on one thread.

#include <array>
#include <cstdint>
#include <vector>

#include "containers/DMatrix.h"
#include "containers/DPointVector.h"
#include "containers/DVector.h"
#include "containers/LVector.h"

class CoreMesh;

class NodeRelax {
public:
    CoreMesh* mesh = nullptr;      ///< Not owned; bound by the driver.
    int32_t iterations = 0;        ///< Newton steps of the last node.
    double ratio = 0;              ///< The construction parameter V.
    double alpha = 0;              ///< Steepness of the barrier.
    double quadcoef = 0;           ///< c1 = alpha e^-alpha / 2.
    double minvalue = 0;           ///< c2 = c1 + e^-alpha, the minimum of the potential.
    double hessian[3][3] = {};     ///< 3-D: the summed system matrix of the last step.

    /// 3-D: one cell's face opposite the node, with the terms the Newton
    /// steps read together.
    struct Side3 {
        double nx = 0, ny = 0, nz = 0;  ///< Unit normal of the face, towards the node.
        double offset = 0;              ///< n . a.
        double xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;  ///< n n^T.
        double scale = 0;               ///< The cell's length scale.
        double scale2 = 0;              ///< Its square.
        uint64_t on_face = 0;           ///< Bit r: ring node r is on the face.
        int32_t a = 0, b = 0, c = 0;    ///< The face's nodes.
    };
    /// 3-D scratch, 0-based, only ever grown as the 2-D scratch is.
    std::vector<Side3> sides3;
    std::vector<int32_t> ring3;    ///< The distinct face nodes, first seen first.
    std::vector<DPoint3> ringat3;  ///< Their positions, in the same order.
    std::vector<int32_t> faces3;   ///< The faces of a node moved alone.
    /// Per mesh node: its place in the ring being built plus one, else 0.
    std::vector<int32_t> slot3;
    std::vector<double> work3;     ///< Per cell u, e^(-alpha u), g and f of a Newton step.

    /// 2-D: one cell's side opposite the node, with the terms the Newton
    /// steps read together.
    struct Side2 {
        double nx = 0, ny = 0;             ///< Unit normal of the side.
        double offset = 0;                 ///< n . a.
        double nxx = 0, nxy = 0, nyy = 0;  ///< n n^T.
        double scale = 0;                  ///< The cell's length scale.
        int32_t a = 0, b = 0;              ///< The side's end nodes.
    };
    /// 2-D scratch, 0-based, only ever grown: sized for the largest ring
    /// met so far, so a node costs no allocation.
    std::vector<Side2> sides2;
    std::vector<int32_t> ring2;   ///< The distinct side nodes, first seen first.
    std::vector<DPoint2> ringat;  ///< Their positions, in the same order.
    std::vector<int32_t> ends2;   ///< The side ends of a node moved alone.

    /// Computes alpha from V by Newton's method on its defining equation;
    /// `corrections` counts the steps taken.
    void construct(int dimension, double V);
    void destruct();
    /// One node of a triangle mesh in its x-y plane; scales may be empty.
    void relax_node2(int node, const DVector* h, double x);
    /// The same move with the node's sides read from `ends`, as
    /// `side_ends2` writes them for its m cells: a sweep that moves every
    /// node several times looks its sides up once.
    void relax_node2(int node, const int32_t* ends, int m, const DVector* h, double x);
    /// Appends the end nodes of the side opposite the node in each of its
    /// cells, two per cell in cell order; returns the cells.
    static int side_ends2(const CoreMesh& mesh, int node, std::vector<int32_t>& ends);
    /// One node of a tetrahedron mesh.
    void relax_node3(int node, const DVector* h, double x);
    /// The same move with the node's faces read from `faces`, as
    /// `face_nodes3` writes them for its m cells.
    void relax_node3(int node, const int32_t* faces, int m, const DVector* h, double x);
    /// Appends the three nodes, in face order, of the face opposite the node
    /// in each of its cells, in cell order; returns the cells.
    static int face_nodes3(const CoreMesh& mesh, int node, std::vector<int32_t>& faces);

    int32_t corrections = 0;  ///< Newton steps of the construction of alpha.

private:
    /// The barrier's first and second derivatives at u, from one
    /// exponential.
    void phi_slopes(double u, double& first, double& second) const;
    /// Lowers each cell's scale to the spread of the ring about its face;
    /// rings of at most 64 nodes.
    static void thin_sectors3(Side3* side, int m, const DPoint3* ring_at, int rings);
};
