#include "meshgen/MeshGeneration.h"

#include <cstdio>
#include <memory>

#include "control/DataTables.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/DomainSpec.h"
#include "domain/ReadOBJ.h"
#include "mesh/CompMesh.h"
#include "expr/MeshRunLink.h"
#include "meshgen/MeshImport.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/ParseError.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "expr/BCSetList.h"

namespace {

/// The job state every driver hands back.
constexpr int pde_gridded = 6;

/// The run of a mesh, with the domain and evaluator every driver needs.
PDEData& run_of(CompMesh& mesh) {
    if (!mesh.pdedata || !*mesh.pdedata || !mesh.domain || !(*mesh.pdedata)->evaluator) {
        Exec_Error("MESH GENERATION WITHOUT A RUN");
    }
    return **mesh.pdedata;
}

MeshStatusViews* installed_views = nullptr;

/// One line to the job's log (the process log without a job).
void run_log(PDEData& run, const char* text) {
    if (mesh_run_link().job_log) {
        mesh_run_link().job_log(run, text, false);
    } else {
        Log::write_current("%s", text);
    }
}

/// The start points (at height y) and then the node and cell counts on
/// the "Nodes/Cells" plot; a trace is written only when the plot has it.
/// A new mesh: the "Nodes/Cells" plot emptied to two traces that start at y.
void start_counts(double y) {
    MeshStatusViews* views = installed_views;
    if (!views) return;
    views->reset(2);
    for (int t = 0; t < 2 && t < views->traces(); ++t) views->push_xy(t, views->last_x(t) + 1, y);
    views->sync();
}

/// The finished mesh's node and cell counts on the plot.
void push_counts(const CompMesh& mesh) {
    MeshStatusViews* views = installed_views;
    if (!views) return;
    const double counts[2] = {static_cast<double>(mesh.nnodes), static_cast<double>(mesh.ncells)};
    for (int t = 0; t < 2 && t < views->traces(); ++t) {
        views->push_xy(t, views->last_x(t) + 1, counts[t]);
    }
    views->sync();
}

void report_counts(const CompMesh& mesh, double y) {
    start_counts(y);
    push_counts(mesh);
}

void explode_pane() {
    if (installed_views) installed_views->explode(0);
}

/// The mesh carries periodic and contact images.
uint8_t image_switch(const Domain& d) {
    return d.periodics.count > 0 || d.zperiodic != 0 || d.jump_edges.length > 0 ||
                   d.jump_faces.length > 0
               ? 1
               : 0;
}

/// Imports the script's own mesh transfer (a restart) in place of mesh
/// generation; false when the script names none. A failed import is the
/// script error `failure`.
bool import_mesh_transfer(CompMesh& mesh, PDEData& run, const char* failure) {
    if (!run.mesh_transfer) return false;
    if (!MeshImport(mesh).importmesh(*run.mesh_transfer, true)) Parse_Error(failure);
    explode_pane();
    run.mesh_imported = 1;
    return true;
}

/// The run's transfers: the script's own mesh transfer with the trap on,
/// whose failure is the script error `failure`; else the initial-mesh
/// transfer (AUTOMESH) into a temporary mesh with the trap off, which on
/// failure is logged and dropped so that generation goes on. True when a
/// mesh was imported.
bool import_transfers(CompMesh& mesh, PDEData& run, const char* failure) {
    if (import_mesh_transfer(mesh, run, failure)) return true;
    if (!run.initial_mesh_transfer || !run.AUTOMESH) return false;
    // The temporary mesh lives only here; it is destroyed on every path.
    auto temporary =
        std::make_unique<CompMesh>(mesh.pdedata, mesh.usenodescale, image_switch(*mesh.domain));
    temporary->copy_mesh(mesh, 0);
    if (!MeshImport(*temporary).importmesh(*run.initial_mesh_transfer, false)) {
        run_log(run, "Mesh Import Failed\n");
        run.initial_mesh_transfer = nullptr;
        return false;
    }
    mesh.copy_mesh(*temporary, 0);
    // What the whole-mesh copy leaves behind but the imported mesh carries.
    mesh.borderlists = temporary->borderlists;
    mesh.spacinglimit = temporary->spacinglimit;
    mesh.axial_extrusion = temporary->axial_extrusion;
    mesh.build_enodelist();
    if (installed_views) installed_views->status_mesh(mesh, 0, nullptr);
    report_counts(mesh, 0);
    explode_pane();
    run.mesh_imported = 1;
    return true;
}

}  // namespace

void set_mesh_status_views(MeshStatusViews* views) {
    installed_views = views;
}

MeshStatusViews* mesh_status_views() {
    return installed_views;
}

int MeshGeneration::grid1d(CompMesh& mesh) {
    PDEData& run = run_of(mesh);
    Evaluator& evaluator = *run.evaluator;
    // The script's own mesh transfer (a restart): its values, time, step
    // and histories belong to its mesh, which a fresh grid need not match.
    if (import_mesh_transfer(mesh, run, "Mesh Import Failed\n")) {
        report_counts(mesh, 0);
        return pde_gridded;
    }
    report_counts(mesh, 1);
    mesh.domain->build_features(run.NGRID, evaluator, 0);
    mesh.assign_joint_nodes();
    mesh.grid_edges(0, evaluator);
    mesh.oned_cells();
    report_counts(mesh, 1);
    return pde_gridded;
}

int MeshGeneration::grid2d(CompMesh& mesh) {
    TRACE("MeshGeneration::grid2d");
    PDEData& run = run_of(mesh);
    Domain& domain = *mesh.domain;
    Evaluator& evaluator = *run.evaluator;
    mesh.set_basis(2, 1, 1);
    mesh.finder.destruct();
    mesh.spacinglimit = domain.max_cell;
    mesh.boundaryimages = image_switch(domain);

    if (!import_transfers(mesh, run, "Mesh Import Failed\n")) {
        start_counts(0);
        const bool sheet = run.surface_problem;
        if (sheet) domain.sheet_fun_2d();
        if (run.MOVING && run.bc_table) domain.warp_edges(*run.bc_table);
        domain.build_features(run.NGRID, evaluator, 0);
        mesh.assign_joint_nodes();
        mesh.grid_edges(0, evaluator);
        const bool made = sheet ? mesh.grid_surface(1, evaluator)
                                : mesh.newmesh2(domain.name.c_str(), run.RELAX2_on ? run.RELAX2 : 0,
                                                1, 0, evaluator);
        if (!made) Parse_Error("Mesh Generation Failed");
        push_counts(mesh);
    }

    for (int j = 1; j <= domain.joints.count; ++j) domain.joints[j]->number = j;
    FILE* out = current_context()->out;
    if (out && (run.print_grid || run.getdbflag("COMPMESH"))) {
        mesh.print_mesh(out, "FINAL", 0);
        if (run.bc_table) run.bc_table->tags.print(out, run);
    } else if (out && run.print_domain) {
        domain.print_domain(out, "\nFINAL", "");
    }
    mesh.check_mesh("GRID2D", 319, 0);
    if (run.domain_review) mesh.pause_quit("Final Mesh", 0);
    return pde_gridded;
}

int MeshGeneration::grid3d(CompMesh& mesh) {
    TRACE("MeshGeneration::grid3d");
    const int32_t started = GlobalData::timer_ms(0);
    PDEData& run = run_of(mesh);
    DomainSpec* spec = run.spec_domain ? run.spec_domain : dynamic_cast<DomainSpec*>(mesh.domain);
    if (!spec) Exec_Error("NO EXTRUDED DOMAIN FOR THE 3D MESH");
    DomainSpec& base = *spec;
    Evaluator& evaluator = *run.evaluator;

    base.get_periodic_transforms(3, evaluator);
    run.domain3d = std::make_shared<Domain>(mesh.pdedata, nullptr);
    Domain& D = *run.domain3d;
    mesh.domain = &D;
    D.axial = base.axial;
    run.AXIALEXTRUSION = base.axial;
    D.short_copy(base);
    D.matmap = base.matmap;
    for (int k = 1; k <= base.layernames.count; ++k) D.layernames.append(base.layernames[k]);
    for (int k = 1; k <= base.sheetnames.count; ++k) D.sheetnames.append(base.sheetnames[k]);
    D.global_spacing = base.global_spacing;

    mesh.set_basis(3, 1, 1);
    base.sheet_funs();
    const bool curved = base.curved_boundary || base.curved_surface;
    const int gorder = run.CURVEGRID && (curved || run.CURVEALL) ? 2 : 1;
    run.geometric_order = gorder;
    mesh.set_basis(3, run.order_in_use, gorder);

    const int L = base.sheet_domains.count;
    for (int k = 1; k <= L; ++k) base.domain_inclusions(k, evaluator);
    for (int k = 1; k <= L - 1; ++k) base.mix_domains(k);
    for (int k = L - 1; k >= 1; --k) base.mix_domains(k);
    for (int k = 1; k <= L; ++k) base.domain_surface(k, evaluator);

    base.tolerance.bounds.update();
    base.sheet_continuity(evaluator);
    base.build_3d_domain(D);
    D.periodic_edges("");
    mesh.boundaryimages = image_switch(D);
    mesh.jnodelist.Resize_rows(D.joints.count, 0);
    mesh.enodelist.Resize_rows(D.edges.count, 0);

    if (!import_transfers(mesh, run, "Mesh Import Failed")) {
        if (run.MOVING && run.bc_table) D.warp_faces(*run.bc_table);
        start_counts(0);
        if (!base.newmesh3()) Parse_Error("Mesh Generation Failed");
        push_counts(mesh);
        if (run.contact_given) mesh.split_jumps();
    }

    if (D.periodics.count > 0) {
        mesh.check_periodics();
        mesh.check_mesh("GRID_3D", 831, 0);
    } else {
        mesh.check_mesh("GRID_3D", 319, 0);
    }
    FILE* out = current_context()->out;
    if (out && run.print_grid) mesh.print_mesh(out, "FINAL 3D", 0);
    if (out && run.print_domain) D.print_domain(out, "\nFINAL", "");
    if (run.domain_review) mesh.pause_quit("Completed 3D Mesh", 1);
    if (out) std::fprintf(out, "\n3D MESH GENERATION TIME %d MS\n", GlobalData::timer_ms(started));
    run.service();
    return pde_gridded;
}

int MeshGeneration::obj_mesh(CompMesh& mesh) {
    if (!mesh.pdedata || !*mesh.pdedata || !mesh.domain)
        Exec_Error("MESH GENERATION WITHOUT A RUN");
    PDEData& run = **mesh.pdedata;
    if (!run.obj_reader) Exec_Error("NO OBJ IMPORTER FOR THE OBJ MESH");
    ReadOBJ& obj = *run.obj_reader;
    obj.domain = mesh.domain;
    obj.parser = run.obj_import_sets();
    obj.mesh = &mesh;
    // The imported surfaces bound a 3-D domain: its faces carry the conditions.
    mesh.domain->dimension = 3;
    if (!obj.build_regions()) Fatal_Error("\nFailed to construct regions from OBJ file data\n");
    if (!obj.validate_import()) Fatal_Error("\nFatal error in OBJ data connectivity\n");

    mesh.usetags = 1;
    const DPoint3& size = mesh.domain->tolerance.bounds.size;
    mesh.expectedarea = size.x * size.y * size.z;
    obj.init_nodefronts();
    obj.build_frontmeshes();
    if (run.REFINEOBJ) obj.refine_frontmeshes();
    obj.build_compmeshes();
    if (installed_views) installed_views->status_mesh(mesh, 3, "OBJ Build Mesh");
    obj.build_shared_edges();

    mesh.set_basis(mesh.dim, run.order_in_use, run.geometric_order);
    mesh.build_side_lists(false);
    mesh.build_leg_lists(mesh.order > 2);
    if (run.contact_given) mesh.split_jumps();

    // Every variable is active in every OBJ region.
    run.varactive.assign(static_cast<size_t>(run.variable_count) + 1,
                         std::vector<uint8_t>(static_cast<size_t>(obj.region_count) + 1, 1));
    return pde_gridded;
}
