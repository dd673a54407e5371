// The region picture of the 2-D generator: the batch program draws nothing.
#include "mesh/CoreMesh.h"

void CoreMesh::show_region_mesh(DrawingTarget&, const Region&, const DPoint3Vector&, const char*,
                                const char*, const LVector&, bool) {}
