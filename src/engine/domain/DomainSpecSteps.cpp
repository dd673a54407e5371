// The 3-D layer mesh, whose body belongs to the layer mesher: it refuses
// to run rather than leave a mesh that looks finished.
#include "domain/DomainSpec.h"
#include "runtime/ErrorEntries.h"

bool DomainSpec::newmesh3() {
    Exec_Error("newmesh3 not built");
}
