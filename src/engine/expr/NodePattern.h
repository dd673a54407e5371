#pragma once
/// The coupling pattern of the mesh's coefficients, as the fits load it.

#include <functional>

#include "containers/LVector.h"

class EvaluationMesh;
class SparseMatrix;

/// Numbers coefficients as rows: with region 0 every coefficient of the
/// mesh in its own order, else those of the region's live cells in order of
/// first appearance. `rows` receives row -> coefficient, `map` coefficient ->
/// row (0 for none); the matrix is sized rows x rows and given the coupling
/// pattern of each cell's coefficients (values 0). Calls `service` every
/// 4096 cells. No mesh: no rows.
void node_pattern(EvaluationMesh* mesh, SparseMatrix& matrix, LVector& rows, LVector& map,
                  int region, const std::function<void()>& service);
