#pragma once
/// The solvers' loading of matrix patterns over the computational mesh.

#include "containers/LVector.h"

class CompMesh;
class PDEData;
class SparseMatrix;

/// Stateless loading steps of the equation solvers.
class Loading {
public:
    /// Numbers coefficients as rows: with region 0 every coefficient of the
    /// problem's mesh in its own order, else those of the region's live cells
    /// in order of first appearance. `rows` receives row -> coefficient,
    /// `map` coefficient -> row (0 for none); the matrix is sized rows x rows
    /// and given the coupling pattern of each cell's coefficients (values 0).
    /// Serves the run every 4096 cells.
    static void node_pattern(PDEData& problem, SparseMatrix& matrix, LVector& rows, LVector& map,
                             int region);
    /// Which coefficients of each field variable are solved for, outside its
    /// regions or given by a formula (regions' activity codes and explicit
    /// boundary conditions), and the per-variable counts; nothing while
    /// `activemap_valid` is set or every variable is active everywhere.
    static void map_active_coefficients(PDEData& problem, CompMesh& mesh);
    /// Numbers the rows of the problem's matrix: interior pairs, pairs with a
    /// value-class condition, global variables, constraints.
    static void map_master(PDEData& problem, CompMesh& mesh);
};
