// The 3-D scoring and operations of mesh reconnection. They are not part of
// this build yet: each raises "<name> not built".

#include "meshgen/CompRefine.h"
#include "runtime/ErrorEntries.h"

int CompRefine_3d::evaluate_swapleg(CompMesh&, int, double&) {
    Exec_Error("evaluate_swapleg not built");
}
int CompRefine_3d::evaluate_splitleg(CompMesh&, int, double&) {
    Exec_Error("evaluate_splitleg not built");
}
int CompRefine_3d::evaluate_purge_3dnode(CompMesh&, int, double&) {
    Exec_Error("evaluate_purge_3dnode not built");
}
int CompRefine_3d::evaluate_insert_3dnode(CompMesh&, int, double&) {
    Exec_Error("evaluate_insert_3dnode not built");
}
int CompRefine_3d::evaluate_recenter_3dnode(CompMesh&, int, double&) {
    Exec_Error("evaluate_recenter_3dnode not built");
}
int CompRefine_3d::swap_leg(CompMesh&, int, Evaluator&) {
    Exec_Error("swap_leg not built");
}
int CompRefine_3d::split_leg(CompMesh&, int, Evaluator&) {
    Exec_Error("split_leg not built");
}
int CompRefine_3d::insert_3dnode(CompMesh&, int, Evaluator&) {
    Exec_Error("insert_3dnode not built");
}
int CompRefine_3d::purge_3dnode(CompMesh&, int, Evaluator&) {
    Exec_Error("purge_3dnode not built");
}
int CompRefine_3d::recenter_3dnode(CompMesh&, int, Evaluator&) {
    Exec_Error("recenter_3dnode not built");
}
void CompRefine_3d::boundary_curvature_scale3(CompMesh&, Evaluator&) {
    Exec_Error("boundary_curvature_scale3 not built");
}
void CompRefine_3d::build_spheres(CompMesh&, Evaluator&) {
    Exec_Error("build_spheres not built");
}
void CompRefine_3d::get_cell_reconnect_data_3d(CompMesh&, int, Evaluator&) {
    Exec_Error("get_cell_reconnect_data_3d not built");
}
