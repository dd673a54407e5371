// The entry of mesh reconnection for the time loop. The reconnection
// operations themselves are not part of this build yet.

#include "meshgen/CompRefine.h"
#include "runtime/ErrorEntries.h"

bool CompRefine::do_reconnections(CompMesh&, Evaluator&) {
    Exec_Error("do_reconnections not built");
    return false;
}
