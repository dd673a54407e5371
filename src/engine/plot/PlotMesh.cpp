#include "plot/PlotMesh.h"

PlotMesh::PlotMesh(PDEData** problem) : CoreMesh(problem) {}

PlotMesh::~PlotMesh() = default;
