// The mesh construction steps that the drivers and the import
// call but whose bodies belong to later work: each refuses to run rather
// than leave a mesh that looks finished.
#include "mesh/CompMesh.h"
#include "runtime/ErrorEntries.h"

void CompMesh::oned_cells() {
    Exec_Error("oned_cells not built");
}

bool CompMesh::newmesh2(const char*, int, int, int, Evaluator&) {
    Exec_Error("newmesh2 not built");
}

bool CompMesh::grid_surface(int, Evaluator&) {
    Exec_Error("grid_surface not built");
}

double CoreMesh::build_border_boxes(int) {
    Exec_Error("build_border_boxes not built");
}
