// The 3-D construction steps whose bodies belong to later work: each
// refuses to run rather than leave a domain that looks finished.
#include "domain/DomainSpec.h"
#include "runtime/ErrorEntries.h"

void DomainSpec::domain_surface(int32_t, Evaluator&) {
    Exec_Error("domain_surface not built");
}

void DomainSpec::build_3d_domain(Domain&) {
    Exec_Error("build_3d_domain not built");
}

bool DomainSpec::newmesh3() {
    Exec_Error("newmesh3 not built");
}
