#include "plot/PlotMesh.h"

#include "mesh/MeshRunLink.h"
#include "runtime/ErrorEntries.h"

PlotMesh::PlotMesh(PDEData** problem) : CoreMesh(problem) {
    meshclass = 2;
}

PlotMesh::~PlotMesh() = default;

void PlotMesh::pause_quit(const char* message, int code) {
    const MeshRunLink& link = mesh_run_link();
    if (pdedata != nullptr && *pdedata != nullptr && link.pause_quit != nullptr) {
        link.pause_quit(**pdedata, message, code);
        return;
    }
    // Without a run there is nobody to ask: the run of the caller ends.
    Exec_Error(message);
}
