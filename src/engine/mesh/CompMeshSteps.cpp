// The mesh construction steps that the drivers and the import
// call but whose bodies belong to later work: each refuses to run rather
// than leave a mesh that looks finished.
#include "mesh/CompMesh.h"
#include "runtime/ErrorEntries.h"

double CoreMesh::build_border_boxes(int) {
    Exec_Error("build_border_boxes not built");
}
