#include "domain/ReadOBJ.h"

#include "runtime/ErrorEntries.h"

bool ReadOBJ::build_regions() {
    Exec_Error("ReadOBJ::build_regions not built");
}

bool ReadOBJ::validate_import() {
    Exec_Error("ReadOBJ::validate_import not built");
}

void ReadOBJ::init_nodefronts() {
    Exec_Error("ReadOBJ::init_nodefronts not built");
}

void ReadOBJ::build_frontmeshes() {
    Exec_Error("ReadOBJ::build_frontmeshes not built");
}

void ReadOBJ::refine_frontmeshes() {
    Exec_Error("ReadOBJ::refine_frontmeshes not built");
}

void ReadOBJ::build_compmeshes() {
    Exec_Error("ReadOBJ::build_compmeshes not built");
}

void ReadOBJ::build_shared_edges() {
    Exec_Error("ReadOBJ::build_shared_edges not built");
}
