#pragma once
/// The solvers' loading of matrix patterns over the computational mesh.

#include "containers/LVector.h"

class CompMesh;
class PDEData;
class SparseMatrix;

/// Stateless loading steps of the equation solvers.
class Loading {
public:
    /// Which coefficients of each field variable are solved for, outside its
    /// regions or given by a formula (regions' activity codes and explicit
    /// boundary conditions), and the per-variable counts; nothing while
    /// `activemap_valid` is set or every variable is active everywhere.
    static void map_active_coefficients(PDEData& problem, CompMesh& mesh);
    /// Numbers the rows of the problem's matrix: interior pairs, pairs with a
    /// value-class condition, global variables, constraints.
    static void map_master(PDEData& problem, CompMesh& mesh);
};
