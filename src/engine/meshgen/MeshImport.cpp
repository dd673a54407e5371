/*
 * Copies a transferred mesh into the run's own mesh once the transfer's mesh controls and domain
 * description have been compared with the local ones. importmesh drives the work: it sets the
 * basis, sizes the old-to-new number maps, runs the checks, then imports nodes, sides, legs,
 * cells, bulges and borders. The order matters because later steps translate their references
 * through maps that earlier steps filled. A failed comparison leaves through mismatch, which
 * raises an error or logs it and empties the mesh. At the end importmesh derives joint lists,
 * periodic maps, spacing limits and node scales from the imported mesh.
 */
#include "meshgen/MeshImport.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <set>
#include <string>

#include "control/DataTables.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/DomainSpec.h"
#include "domain/Edge.h"
#include "domain/Face.h"
#include "domain/Joint.h"
#include "domain/Region.h"
#include "expr/Evaluator.h"
#include "mesh/CompMesh.h"
#include "expr/MeshRunLink.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/ParseError.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

// Null until run control installs a step, and importmesh then skips the call. The release store in
// set_history_step pairs with the acquire load there, so whatever the installer wrote beforehand
// is visible to the importing thread.
std::atomic<MeshImport::HistoryStep> g_history_step{nullptr};

/// The text every mismatch carries after its reason.
constexpr const char* mismatch_text =
    "%s\nTransferred mesh does not match local domain!\n(Boundary descriptions must match "
    "exactly.)";

/// Two mesh-control values match within 1e-4 of their sum.
bool same_control(double f, double g) {
    // The tolerance is relative, so it works for tiny and huge spacings alike. For f = 1 the limit
    // is about 2e-4: g = 1.0001 passes, g = 1.0003 fails. Two zeros would match here, but
    // check_automesh_header refuses zeros before it asks.
    return std::fabs(f - g) <= 1e-4 * (std::fabs(f) + std::fabs(g));
}

/// The four location numbers of a local mesh control.
std::array<int32_t, 4> control_tags(const PDEData::SpacingRecord& r) {
    // The result is compared element by element with an entry of the transfer's mctags, so the
    // order region, loop, layer, surface is part of the comparison.
    return {r.region, r.loop, r.layer, r.surface};
}

}  // namespace

MeshImport::MeshImport(CompMesh& mesh) : mesh_(mesh) {}

void MeshImport::set_history_step(HistoryStep step) {
    g_history_step.store(step, std::memory_order_release);
}

// Writes to the output of the calling thread's context and drops the line when that context has
// none, so callers need no test of their own.
void MeshImport::note(const char* format, ...) {
    FILE* out = current_context()->out;
    if (!out) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    if (Log::flush_switch()) std::fflush(out);
}

// Returns false in every case that returns, so a check can end with "return mismatch(...)". With
// the trap on, the error is raised at the transfer's statement location before anything is logged
// or cleared.
bool MeshImport::mismatch(const char* reason) {
    // Large enough for the longest reason built here: 899 characters from a 900-byte buffer plus
    // 90 of fixed text make 989. Enlarging those reason buffers means enlarging this one too.
    char message[1024];
    std::snprintf(message, sizeof message, mismatch_text, reason);
    if (trap_) Parse_Error(transfer_->statement_loc, message);
    note("MESH IMPORT ABORTED: %s\n", message);
    // Emptying works through the counts and valid flags; the node, side, leg and cell arrays
    // themselves are not touched. Code that runs after a failed import must therefore go by the
    // counts.
    mesh_.nnodes = mesh_.ncells = mesh_.nsides = mesh_.nlegs = 0;
    mesh_.validsides = mesh_.validsiderefs = mesh_.validlegs = mesh_.validlegrefs = 0;
    // The joint lists would name nodes that no longer exist.
    for (int j = 1; j <= mesh_.jnodelist.count; ++j) mesh_.jnodelist[j].resize(0, 0);
    return false;
}

bool MeshImport::out_of_range() {
    char reason[900];
    // snprintf cuts a very long path to fit, so the message may lose its end but cannot overrun
    // the buffer.
    std::snprintf(reason, sizeof reason, "Transfer Index Out of Range in '%s'",
                  transfer_->path.c_str());
    return mismatch(reason);
}

void MeshImport::advance() {
    ++mesh_.import_count;
    // The test is strict and import_shown moves by whole steps. With 1000 entities the step is 10:
    // the gauge first moves on the 11th call, import_shown becomes 10, and the next move comes on
    // the 21st.
    if (mesh_.import_count - mesh_.import_shown > mesh_.import_step) {
        if (mesh_run_link().progress_step) mesh_run_link().progress_step(mesh_.import_step);
        mesh_.import_shown += mesh_.import_step;
        // The run is serviced at the pace of the gauge rather than per entity, which keeps the
        // cost low in a long import.
        if (mesh_.pdedata && *mesh_.pdedata) (*mesh_.pdedata)->service();
    }
}

// False can also come without a mismatch, for instance when the transfer has no nodes; that is
// logged and raises nothing even with the trap on. The members transfer_, trap_ and source_ set
// here are what the steps work on, so the steps depend on being run from here.
bool MeshImport::importmesh(Transfer& transfer, bool trap) {
    TRACE("MeshImport::importmesh");
    transfer_ = &transfer;
    trap_ = trap;
    source_ = transfer.core_mesh;
    // The run and the domain are dereferenced just below, so their absence has to be stopped here.
    if (!mesh_.pdedata || !*mesh_.pdedata || !mesh_.domain) Exec_Error("MESH IMPORT WITHOUT A RUN");
    PDEData& run = **mesh_.pdedata;
    Domain& domain = *mesh_.domain;
    const int32_t started = GlobalData::timer_ms(0);

    // 1-2. The basis, an empty box, the image flag, the structure switches.
    mesh_.set_basis(mesh_.dim, run.order_in_use, run.geometric_order);
    // The box starts inside out, minima at 1e300 and maxima at -1e300, so the first node that
    // import_nodes compares sets all six limits.
    mesh_.bounds = DRect3{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
    mesh_.boundaryimages = transfer.periodic_joints;
    // A 1-D mesh starts with neither sides nor legs, 2-D has sides, and 3-D has both. Reference
    // nodes are kept only above order 2, on sides in 2-D and on legs in 3-D. The steps below read
    // these switches to decide what to import.
    mesh_.validsides = mesh_.dim > 1;
    mesh_.validsiderefs = mesh_.dim == 2 && mesh_.order > 2;
    mesh_.validlegs = mesh_.dim > 2;
    mesh_.validlegrefs = mesh_.dim == 3 && mesh_.order > 2;

    // 3-4.
    const int tn = source_ ? source_->nnodes : 0;
    note("IMPORTMESH(%s) \n", transfer.name.c_str());
    note(
        "Trap=%d NDIM=%d NB=%d NAB=%d NODES=%d CELLS=%d SIDES=%d LEGS=%d imaging=%d "
        "time(%d)=%g\n",
        trap ? 1 : 0, mesh_.dim, source_ ? source_->ndof : 0, mesh_.dim + 1, tn,
        source_ ? source_->ncells : 0, source_ ? source_->nsides : 0, source_ ? source_->nlegs : 0,
        transfer.periodic_joints, transfer.has_time, transfer.file_time);
    if (tn <= 0) {
        note("ABORT IMPORT, NODES=0\n");
        return false;
    }
    // Each map has one slot per transferred entity, indexed by its old number. A slot that still
    // holds 0 means nothing was made for that number, which import_cells treats as out of range.
    nodemap_.create(tn, tn);
    cellmap_.create(source_->ncells, source_->ncells);
    sidemap_.create(source_->nsides, source_->nsides);
    legmap_.create(source_->nlegs, source_->nlegs);

    // 5-6.
    if (run.AUTOMESH && (transfer.version == 7 || transfer.version == 8) &&
        !check_automesh_header()) {
        note("ABORT IMPORT, CHECK_AUTOMESH_HEADER FAILED\n");
        return false;
    }
    if (!check_import_domain()) {
        note("ABORT IMPORT, CHECK_IMPORT_DOMAIN FAILED\n");
        return false;
    }

    // 7-8.
    mesh_.jnodelist.Resize_rows(domain.joints.count, 0);
    const int total = tn + source_->nsides + source_->nlegs + source_->ncells;
    mesh_.import_count = mesh_.import_shown = 0;
    // At least 1, since total / 100 is 0 for fewer than 100 entities and the gauge would then be
    // told to move by nothing.
    mesh_.import_step = std::max(total / 100, 1);
    if (mesh_run_link().progress_start) mesh_run_link().progress_start("Import Mesh", total);
    struct Step {
        bool (MeshImport::*run)();
        const char* failure;
    };
    // The order is fixed by the maps: side and leg reference nodes go through nodemap_, cells need
    // the node, side and leg maps, and bulges are placed through the side or leg map. The first
    // step that fails ends the import.
    static constexpr Step steps[] = {
        {&MeshImport::import_nodes, "ABORT IMPORT, IMPORT_NODES FAILED\n"},
        {&MeshImport::import_sides, "ABORT IMPORT, IMPORT_SIDES FAILED\n"},
        {&MeshImport::import_legs, "ABORT IMPORT, IMPORT_LEGS FAILED\n"},
        {&MeshImport::import_cells, "ABORT IMPORT, IMPORT_CELLS FAILED\n"},
        {&MeshImport::import_bulge, "ABORT IMPORT, IMPORT_BULGE FAILED\n"},
    };
    for (const Step& step : steps) {
        if (!(this->*step.run)()) {
            note("%s", step.failure);
            return false;
        }
    }

    // 9-10.
    const int regions = domain.regions.count;
    if (mesh_run_link().progress_start) {
        mesh_run_link().progress_start("Validating Transfer Mesh", regions + 3);
    }
    // Comes after import_nodes, which widened these bounds by the box of the imported nodes. NGRID
    // below 1 counts as 1 to avoid a division by zero. For example, largest = 10 and NGRID = 5
    // give a cell limit of 2.
    max_cell_ = domain.tolerance.bounds.largest / std::max(run.NGRID, 1);
    domain.max_cell = max_cell_;
    // The widest value serves as the starting point; the edge loop in step 14 can only lower it.
    domain.min_spacing = max_cell_;
    mesh_.spacinglimit = max_cell_;
    if (!import_bscale()) {
        note("ABORT IMPORT, IMPORT_BSCALE FAILED\n");
        return false;
    }

    // 11. Reference nodes the transfer did not keep.
    if (mesh_.validsiderefs && !source_->validsiderefs) {
        // The first node of the side, as side_nodes2 reports it from the cell, becomes the
        // reference. A side shared by two cells is written twice and keeps the value from the
        // higher-numbered cell. Three sides per cell are enough, because validsiderefs is set for
        // 2-D meshes only.
        mesh_.srefnode.resize(mesh_.nsides, mesh_.sidemax);
        for (int c = 1; c <= mesh_.ncells; ++c) {
            for (int k = 1; k <= 3; ++k) {
                int a = 0, b = 0;
                mesh_.side_nodes2(c, k, a, b);
                const int s = mesh_.sidix(c, k);
                if (s >= 1 && s <= mesh_.nsides) mesh_.srefnode[s] = a;
            }
        }
    }
    if (mesh_.validlegrefs && !source_->validlegrefs) {
        // Same scheme for the six legs of a 3-D cell: where several cells share a leg, the last
        // one visited decides its reference node.
        mesh_.lrefnode.resize(mesh_.nlegs, mesh_.legmax);
        for (int c = 1; c <= mesh_.ncells; ++c) {
            for (int k = 1; k <= 6; ++k) {
                int a = 0, b = 0;
                mesh_.leg_nodes(c, k, a, b);
                const int l = mesh_.legix(c, k);
                if (l >= 1 && l <= mesh_.nlegs) mesh_.lrefnode[l] = a;
            }
        }
    }

    // 12.
    mesh_.build_jnodelist();
    mesh_.build_enodelist();
    if (domain.periodics.count > 0) {
        if (mesh_.dim == 2) mesh_.map_2d_periodics();
        if (mesh_.dim == 3) mesh_.map_3d_periodics();
    }
    if (mesh_run_link().progress_step) mesh_run_link().progress_step(1);

    // 13. The run's time and step come with the mesh.
    if (transfer.has_time) run.start_time = transfer.file_time;
    // The stored step is scaled before use: a transferred step of 0.2 with RESTART_DTCUT = 0.5
    // starts the run at 0.1. Without a stored step DELTAT keeps its value.
    if (transfer.has_deltat) run.DELTAT = transfer.file_deltat * run.RESTART_DTCUT;
    if (!transfer.histories.empty()) {
        // The pointer is loaded once into a local, so the one tested is also the one called, even
        // if another thread replaces it in between.
        if (HistoryStep step = g_history_step.load(std::memory_order_acquire)) step(run, transfer);
    }
    if (mesh_run_link().progress_step) mesh_run_link().progress_step(1);

    // 14. The shortest live edge, measured between its joint nodes.
    for (int e = 1; e <= domain.edges.count; ++e) {
        const Edge& edge = *domain.edges[e];
        if (!edge.is(edge_alive)) continue;
        if (!in_range(edge.j1, mesh_.jnodelist.count) || !in_range(edge.j2, mesh_.jnodelist.count))
            continue;
        const LVector& a = mesh_.jnodelist[edge.j1];
        const LVector& b = mesh_.jnodelist[edge.j2];
        if (a.length < 1 || b.length < 1) continue;
        const DPoint3 &p = mesh_.pos[a[1]], &q = mesh_.pos[b[1]];
        const double d = std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) +
                                   (p.z - q.z) * (p.z - q.z));
        domain.min_spacing = std::min(domain.min_spacing, d);
    }

    // 15. Node scales from the boundary spacing of the node's region.
    if (mesh_.usenodescale && run.evaluator) {
        // Stands in where a region has no border list, as in a line mesh that came without
        // borders. Being a static object, it can be bound to the reference below without a copy.
        static const LDVector no_border;
        for (int v = 1; v <= mesh_.nnodes; ++v) {
            if (mesh_.nodecells[v].length < 1) continue;
            // The region comes from the first cell in the node's list, so a node on an interface
            // takes the spacing of that one region. Nodes without cells, such as those left over
            // from duplicates, keep their scale.
            const int r = mesh_.cellreg[mesh_.nodecells[v][1]];
            if (!in_range(r, regions)) continue;
            const LDVector& border =
                r <= mesh_.borderlists.count ? mesh_.borderlists[r] : no_border;
            mesh_.nodescale[v] = mesh_.bspace_feature(
                mesh_.pos[v], border, domain.regions[r]->spaces, *run.evaluator, nullptr);
        }
    }
    if (mesh_run_link().progress_step) mesh_run_link().progress_step(1);

    // 16.
    mesh_.check_mesh("IMPORTED", 23, 0);
    note("Import Mesh Time=%d ms\n", GlobalData::timer_ms(started));
    if (mesh_run_link().progress_step) mesh_run_link().progress_step(1);
    return true;
}

// Compares the settings that shape an automatic mesh, with no tolerance except for the control
// values. Mesh controls must agree in number, value, location and order.
bool MeshImport::check_automesh_header() {
    TRACE("MeshImport::check_automesh_header");
    const Transfer& t = *transfer_;
    const PDEData& run = **mesh_.pdedata;
    if (run.NGRID != t.ngrid) return mismatch("Different NGRID");
    if (run.ZCURVATURE != t.zcurvature) return mismatch("Different ZCURVATURE");
    // The number of flags may vary, so each is compared only if the transfer carries it; a shorter
    // list passes on the flags it has.
    const size_t k = t.xflags.size();
    if (k >= 1 && (run.CURVEGRID != 0) != (t.xflags[0] > 0)) return mismatch("Different CURVEGRID");
    if (k >= 2 && (run.CURVEALL != 0) != (t.xflags[1] > 0)) return mismatch("Different CURVEALL");
    // The growth factors are stored in units of 1/1024: a flag of 1536 stands for 1.5, and the
    // local value must equal that exactly.
    if (k >= 3 && run.GROW2D != t.xflags[2] / 1024.0) return mismatch("Different GRID2D");
    if (k >= 4 && run.GROW3D != t.xflags[3] / 1024.0) return mismatch("Different GRID3D");
    if (k >= 5) {
        if (run.AXIALEXTRUSION != t.xflags[4]) return mismatch("Different AXIALEXTRUSION");
        mesh_.axial_extrusion = static_cast<uint8_t>(t.xflags[4]);
    }
    // Entry 0 of spacing_list is not a control. A list of size 4 has three controls, at 1 to 3,
    // matching stored entries 0 to 2. The max keeps an empty list from giving -1.
    const int local = std::max(static_cast<int>(run.spacing_list.size()) - 1, 0);
    const int stored = static_cast<int>(t.meshcontrols.size());
    if (local != stored) {
        note("Mesh controls (%d != %d)\n", local, stored);
        return mismatch("Mesh Controls Differ");
    }
    if (local == 0) return true;
    // The loop below indexes mctags by control number, so it must be at least as long as the list
    // of values.
    if (static_cast<int>(t.mctags.size()) < stored) return out_of_range();
    // Takes the local, 1-based number i. A zero on either side means a dynamic control with no
    // fixed value to compare, so it is refused even if both are zero.
    auto value_matches = [&](int i) {
        const double f = run.spacing_list[static_cast<size_t>(i)].value;
        const double g = t.meshcontrols[static_cast<size_t>(i - 1)];
        if (f == 0 || g == 0) return mismatch("Dynamic Mesh Control not Importable");
        if (!same_control(f, g)) {
            note("Mesh control %d (%22.17e != %22.17e)\n", i, f, g);
            return mismatch("Mesh Controls Differ");
        }
        return true;
    };
    if (!value_matches(1)) return false;
    // Checks alternate between value and location: for two controls, value 1, location 1, value 2,
    // location 2. The first difference in that order is the one reported. The test i < local keeps
    // value_matches from reading past the last control.
    for (int i = 1; i <= local; ++i) {
        const std::array<int32_t, 4> a = control_tags(run.spacing_list[static_cast<size_t>(i)]);
        const std::array<int32_t, 4>& b = t.mctags[static_cast<size_t>(i - 1)];
        if (a != b) {
            note("Mesh control %d (%d != %d)||(%d != %d)||(%d != %d)||(%d != %d)\n", i, a[0], b[0],
                 a[1], b[1], a[2], b[2], a[3], b[3]);
            return mismatch("Mesh control locations Differ");
        }
        if (i < local && !value_matches(i + 1)) return false;
    }
    return true;
}

// Goes through joints, edges, faces and regions in turn. Each count is proved equal before its
// loop, which is what keeps the index into the transfer's list in bounds: domain lists count from
// 1, transfer vectors from 0.
bool MeshImport::check_import_domain() {
    TRACE("MeshImport::check_import_domain");
    const Transfer& t = *transfer_;
    const Domain& d = *mesh_.domain;
    const bool three = mesh_.dim == 3;

    if (static_cast<int>(t.jointdata.size()) != d.joints.count) {
        return mismatch("Different Number of Joints");
    }
    for (int j = 1; j <= d.joints.count; ++j) {
        const Transfer::JointData& s = t.jointdata[static_cast<size_t>(j - 1)];
        // A joint recorded with node 0 is not compared at all, neither its sheet nor its state.
        if (s.node == 0) continue;
        const Joint& J = *d.joints[j];
        // Only the first sheet of the local joint is compared, and a joint without sheets passes
        // this part.
        const bool sheet_differs = J.sheets.length > 0 && J.sheets[1] != s.sheet;
        if (sheet_differs || (s.alive != 0) != (J.alive != 0)) {
            note("Joint %d (%d:%d)\n", j, s.alive, J.alive);
            return mismatch("Joint Lists Differ");
        }
    }

    if (static_cast<int>(t.edgedata.size()) != d.edges.count) {
        return mismatch("Different Number of Edges");
    }
    // The transfer stores data for arcs only, in edge order, so they need a counter of their own.
    // If edges 2 and 4 are the arcs, they use arcdata entries 0 and 1.
    int arcs = 0;
    for (int e = 1; e <= d.edges.count; ++e) {
        const Transfer::EdgeData& s = t.edgedata[static_cast<size_t>(e - 1)];
        const Edge& E = *d.edges[e];
        if (three && (s.sheet != E.sheet || s.layer != E.layer)) {
            note("Edge %d sheet(%d:%d) layer(%d:%d)\n", e, s.sheet, E.sheet, s.layer, E.layer);
            return mismatch("Edge Layers Differ");
        }
        if (s.joint1 != E.j1 || s.joint2 != E.j2) {
            note("Edge %d joint1(%d:%d) joint2(%d:%d)\n", e, s.joint1, E.j1, s.joint2, E.j2);
            return mismatch("Edge Joints Differ");
        }
        // Flags are reduced to 0 or 1 so that they compare as truth values; any nonzero
        // transferred flag equals a set local one.
        const int alive = E.is(edge_alive) ? 1 : 0;
        const int feature = E.is(edge_feature) ? 1 : 0;
        const int jump = E.is(edge_jump) ? 1 : 0;
        if ((s.alive != 0) != (alive != 0)) {
            note("Edge %d alive(%d:%d) \n", e, s.alive, alive);
            return mismatch("Edge Flags Differ");
        }
        if ((s.feature != 0) != (feature != 0)) {
            note("Edge %d featureedge(%d:%d) \n", e, s.feature, feature);
            return mismatch("Edge Jumps Differ");
        }
        if ((s.jump != 0) != (jump != 0)) {
            note("Edge %d jumpedge(%d:%d) \n", e, s.jump, jump);
            return mismatch("Edge Jumps Differ");
        }
        // Shapes and arcs are compared from version 8 on; for older transfers the edge is done
        // here.
        if (t.version < 8) continue;
        if (s.shape != E.shape) {
            note("Edge %d shape(%d:%d) \n", e, s.shape, E.shape);
            return mismatch("Edge Shapes Differ");
        }
        if (E.shape != edge_arc && E.shape != edge_erc) continue;
        ++arcs;
        if (arcs > static_cast<int>(t.arcdata.size())) return out_of_range();
        const Transfer::ArcData& a = t.arcdata[static_cast<size_t>(arcs - 1)];
        // The larger of the two half-axes scales the tolerance for the center: with a = 5 and b =
        // 3 it may lie up to 5e-4 away.
        const double radius = std::max(std::fabs(E.arc.a), std::fabs(E.arc.b));
        const double dist = std::hypot(a.cx - E.arc.cx, a.cy - E.arc.cy);
        if (dist > 1e-4 * radius) {
            note("Edge %d Center %d(%g,%g):(%g,%g) \n", e, arcs, a.cx, a.cy, E.arc.cx, E.arc.cy);
            note("R=%15.12g DIST=%15.12g\n", radius, dist);
            return mismatch("Arc Centers Differ");
        }
        // An arc that is not tilted counts as rotated by zero, cosine 1 and sine 0. The tolerance
        // is absolute here because both numbers lie within -1 to 1.
        const double rc = E.arc.tilted ? E.arc.tilt_cos : 1.0;
        const double rs = E.arc.tilted ? E.arc.tilt_sin : 0.0;
        if (std::fabs(a.rot_cos - rc) > 1e-6 || std::fabs(a.rot_sin - rs) > 1e-6) {
            note("Edge %d Rotation(%g,%g):(%g,%g) \n", e, a.rot_cos, a.rot_sin, rc, rs);
            return mismatch("Arc Rotations Differ");
        }
    }

    if (static_cast<int>(t.facedata.size()) != d.faces.count) {
        return mismatch("Different Number of Faces");
    }
    for (int f = 1; f <= d.faces.count; ++f) {
        const Transfer::FaceData& s = t.facedata[static_cast<size_t>(f - 1)];
        const Face& F = *d.faces[f];
        // Shape and layer matter in 3-D only, while the alive state is compared in every
        // dimension.
        if (three && (s.shape != F.kind || s.layer != F.layer)) {
            note("Face %d shape(%d:%d) layer(%d:%d)\n", f, s.shape, F.kind, s.layer, F.layer);
            return mismatch("Face Layers Differ");
        }
        if ((s.alive != 0) != (F.alive != 0)) {
            note("Face %d alive(%d:%d) \n", f, s.alive, F.alive);
            return mismatch("Face Flags Differ");
        }
    }

    if (static_cast<int>(t.regiondata.size()) != d.regions.count) {
        return mismatch("Different Number of Regions");
    }
    for (int r = 1; r <= d.regions.count; ++r) {
        const Transfer::RegionData& s = t.regiondata[static_cast<size_t>(r - 1)];
        const Region& R = *d.regions[r];
        const bool include = R.kind == includereg;
        // The two flags have opposite senses, alive against void, so equal truth values mean a
        // difference. alive = 1 with layervoid = 0 agrees; alive = 1 with layervoid = 1 does not.
        // Only included regions are held to this.
        const bool live_differs = include && (s.alive != 0) == (R.layervoid != 0);
        if (s.base != R.base || s.layer != R.layer || live_differs) {
            note("Region %d basereg(%d:%d) layer(%d:%d) layervoid(%d:%d) include(%d:%d)\n", r,
                 s.base, R.base, s.layer, R.layer, s.alive, R.layervoid, R.kind, 0);
            return mismatch("Region Lists Differ");
        }
    }
    return true;
}

// Makes a local node for each transferred one and records its number in nodemap_. Nodes on joints
// also serve as proof of the geometry, since they must lie at the local joints.
bool MeshImport::import_nodes() {
    TRACE("MeshImport::import_nodes");
    const CoreMesh& S = *source_;
    Domain& d = *mesh_.domain;
    const PDEData& run = **mesh_.pdedata;
    const double fuzz = d.tolerance.fuzz;
    for (int n = 1; n <= S.nnodes; ++n) {
        const DPoint3& p = S.pos[n];
        const int bdid = S.nbdid[n];
        const int kind = S.nodekind[n];
        // The tag must be proved before it indexes the joints further down. Too large a number
        // suggests another domain and is reported so; zero or a negative one is a bad index.
        if (kind == static_cast<int>(EntityKind::Joint) && !in_range(bdid, d.joints.count)) {
            return bdid > d.joints.count ? mismatch("Different Number of Joints") : out_of_range();
        }
        if (kind == static_cast<int>(EntityKind::Edge) && !in_range(bdid, d.edges.count)) {
            return mismatch("Illegal Edge Tag");
        }
        const int v = mesh_.new_node(p, bdid);
        nodemap_[n] = v;
        mesh_.nodekind[v] = static_cast<uint8_t>(kind);
        mesh_.nbdid[v] = bdid;
        DRect3& box = mesh_.bounds;
        box.xmin = std::min(box.xmin, p.x);
        box.ymin = std::min(box.ymin, p.y);
        box.zmin = std::min(box.zmin, p.z);
        box.xmax = std::max(box.xmax, p.x);
        box.ymax = std::max(box.ymax, p.y);
        box.zmax = std::max(box.zmax, p.z);
        advance();
        if (kind != static_cast<int>(EntityKind::Joint)) continue;
        Joint& J = *d.joints[bdid];
        const DPoint3& q = J.position;
        // Skipped for a moving mesh, whose nodes need not lie where the domain description puts
        // the joints.
        if (!run.MOVING) {
            const double dist = std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) +
                                          (p.z - q.z) * (p.z - q.z));
            if (dist > fuzz) {
                note("Joint %d (%g,%g,%g) Node %d (%g,%g,%g)  distance=%g > fuzz(%g)\n", bdid, q.x,
                     q.y, q.z, n, p.x, p.y, p.z, dist, fuzz);
                return mismatch("Joint Positions Don't Match");
            }
        }
        // Keeps the first node met for a joint; a joint can have more than one, and later ones are
        // not added here.
        if (mesh_.jnodelist[bdid].length == 0) mesh_.jnodelist[bdid].push(v);
        if (mesh_.axial_extrusion || run.MOVING) continue;
        // Measured from the local joint position, which must lie within fuzz of each edge the
        // joint lists. This catches edges laid out differently although the joint itself matched.
        for (int k = 1; k <= J.edges.length; ++k) {
            const int e = J.edges[k];
            if (!in_range(e, d.edges.count)) continue;
            DPoint3 closest{0, 0, 0};
            const double dist = d.edges[e]->distance_to(q, fuzz, closest);
            if (dist > fuzz) {
                note("Joint %d (%g,%g,%g) Edge %d closest=(%g,%g,%g) distance=%g > fuzz(%g)\n",
                     bdid, q.x, q.y, q.z, e, closest.x, closest.y, closest.z, dist, fuzz);
                return mismatch("Edge Layout Differs");
            }
        }
    }
    // Widens the domain's bounds to hold every imported node; importmesh later takes the cell
    // limit from them.
    d.tolerance.bounds.add_box({mesh_.bounds.xmin, mesh_.bounds.ymin, mesh_.bounds.zmin},
                               {mesh_.bounds.xmax, mesh_.bounds.ymax, mesh_.bounds.zmax});
    for (const Transfer::Duplicate& dup : transfer_->dupnodes) {
        if (!in_range(dup.copy, S.nnodes) || !in_range(dup.original, S.nnodes)) {
            return out_of_range();
        }
        // Runs after all nodes are made, so the original's entry is final. If node 7 is a copy of
        // node 3, slot 7 now gives node 3's new number, and whatever referred to 7 is linked to
        // that node. The node made for the copy stays without cells.
        nodemap_[dup.copy] = nodemap_[dup.original];
    }
    return true;
}

bool MeshImport::import_sides() {
    TRACE("MeshImport::import_sides");
    const CoreMesh& S = *source_;
    // Nothing to import is a success. import_cells makes the same test on nsides and then links no
    // sides.
    if (!mesh_.validsides || S.nsides == 0) return true;
    std::set<int> copies;
    for (const Transfer::Duplicate& dup : transfer_->dupsides) {
        if (!in_range(dup.copy, S.nsides) || !in_range(dup.original, S.nsides)) {
            return out_of_range();
        }
        copies.insert(dup.copy);
    }
    // Side images are a member of CompMesh. If the source is a plain CoreMesh the cast gives null
    // and images are left out.
    const auto* images = dynamic_cast<const CompMesh*>(&S);
    const bool with_refs = mesh_.validsiderefs && S.validsiderefs;
    const bool with_images = (transfer_->version == 7 || transfer_->version == 8) &&
                             mesh_.boundaryimages && S.boundaryimages && images;
    for (int s = 1; s <= S.nsides; ++s) {
        // Up to version 6 a copy gets no side of its own. Its slot stays 0 until the loop at the
        // end gives it the original's number.
        if (transfer_->version <= 6 && copies.count(s)) continue;
        if (with_refs && !in_range(S.srefnode[s], S.nnodes)) return out_of_range();
        const int n = mesh_.new_side(0, 0);
        sidemap_[s] = n;
        mesh_.sidekind[n] = S.sidekind[s];
        mesh_.sbdid[n] = S.sbdid[s];
        // Only the WARPED bit is taken over; the other bits stay as new_side set them.
        mesh_.sideflags[n] = static_cast<uint8_t>((mesh_.sideflags[n] & ~SideFlags::WARPED) |
                                                  (S.sideflags[s] & SideFlags::WARPED));
        if (with_refs) mesh_.srefnode[n] = nodemap_[S.srefnode[s]];
        if (with_images && s <= images->sideimage.length && mesh_.sideimage.length >= n) {
            mesh_.sideimage[n] = images->sideimage[s];
        }
        advance();
    }
    for (const Transfer::Duplicate& dup : transfer_->dupsides) {
        sidemap_[dup.copy] = sidemap_[dup.original];
    }
    return true;
}

// Follows import_sides step by step for the legs of a 3-D mesh, without images. nodemap_ must be
// complete, since reference nodes are translated through it.
bool MeshImport::import_legs() {
    TRACE("MeshImport::import_legs");
    const CoreMesh& S = *source_;
    if (!mesh_.validlegs || S.nlegs == 0) return true;
    std::set<int> copies;
    for (const Transfer::Duplicate& dup : transfer_->duplegs) {
        if (!in_range(dup.copy, S.nlegs) || !in_range(dup.original, S.nlegs)) {
            return out_of_range();
        }
        copies.insert(dup.copy);
    }
    const bool with_refs = mesh_.validlegrefs && S.validlegrefs;
    for (int l = 1; l <= S.nlegs; ++l) {
        if (transfer_->version <= 6 && copies.count(l)) continue;
        if (with_refs && !in_range(S.lrefnode[l], S.nnodes)) return out_of_range();
        const int n = mesh_.new_leg(0, 0);
        legmap_[l] = n;
        mesh_.legkind[n] = S.legkind[l];
        mesh_.lbdid[n] = S.lbdid[l];
        mesh_.legflags[n] = static_cast<uint8_t>((mesh_.legflags[n] & ~LegFlags::WARPED) |
                                                 (S.legflags[l] & LegFlags::WARPED));
        if (with_refs) mesh_.lrefnode[n] = nodemap_[S.lrefnode[l]];
        advance();
    }
    for (const Transfer::Duplicate& dup : transfer_->duplegs) {
        // Must follow the main loop, as the original may have a higher number than its copy.
        legmap_[dup.copy] = legmap_[dup.original];
    }
    return true;
}

// Works in three passes: prove all numbers, make and link the cells, then translate neighbours. No
// pass after the first can fail.
bool MeshImport::import_cells() {
    TRACE("MeshImport::import_cells");
    const CoreMesh& S = *source_;
    Domain& d = *mesh_.domain;
    PDEData& run = **mesh_.pdedata;
    const int vertices = mesh_.dim + 1;
    const bool sides = mesh_.validsides && S.nsides > 0;
    const bool legs = mesh_.dim == 3 && mesh_.validlegs && S.nlegs > 0;
    // Check every number of a cell before the cell is made, so that a bad
    // one leaves no half-linked cell behind.
    for (int c = 1; c <= S.ncells; ++c) {
        const int r = S.cellreg[c];
        // Cells may lie only in regions of kind includereg; a region that exists but is of another
        // kind is refused as well.
        if (!in_range(r, d.regions.count) || d.regions[r]->kind != includereg) {
            return mismatch("Different Number of Regions");
        }
        for (int k = 1; k <= vertices; ++k) {
            const int n = S.nodix(c, k);
            if (!in_range(n, S.nnodes) || nodemap_[n] == 0) return out_of_range();
        }
        // With sides switched off the loop does not run at all. A cell has as many sides as
        // vertices, dim + 1, whereas its legs number six.
        for (int k = 1; sides && k <= vertices; ++k) {
            const int s = S.sidix(c, k);
            if (!in_range(s, S.nsides) || sidemap_[s] == 0) return out_of_range();
        }
        for (int k = 1; legs && k <= 6; ++k) {
            const int l = S.legix(c, k);
            if (!in_range(l, S.nlegs) || legmap_[l] == 0) return out_of_range();
        }
        for (int k = 1; k <= vertices; ++k) {
            const int n = S.nabor(c, k);
            // A neighbour may be 0 for none or carry a minus sign, so the range test looks at its
            // size alone.
            if (n != 0 && !in_range(std::abs(n), S.ncells)) return out_of_range();
        }
    }
    for (int c = 1; c <= S.ncells; ++c) {
        const int cell = mesh_.new_cell(S.cellreg[c]);
        cellmap_[c] = cell;
        mesh_.cellmat[cell] = S.cellmat[c];
        // Flags are built afresh: LIVE is set on every cell, BOUNDING and WARPED are carried over,
        // and other transferred bits are dropped.
        uint16_t flags = CellFlags::LIVE;
        if (S.cellflags[c] & CellFlags::BOUNDING) flags |= CellFlags::BOUNDING;
        // One warped cell is enough to change the whole run: the domain is marked as curved and
        // the geometric order becomes 2.
        if (S.cellflags[c] & CellFlags::WARPED) {
            flags |= CellFlags::WARPED;
            if (auto* spec = dynamic_cast<DomainSpec*>(&d)) spec->curved_boundary = true;
            run.geometric_order = 2;
        }
        mesh_.cellflags[cell] = flags;
        for (int k = 1; k <= vertices; ++k) {
            const int v = nodemap_[S.nodix(c, k)];
            mesh_.nodix(cell, k) = v;
            mesh_.new_nodecell(v, cell);
        }
        for (int k = 1; sides && k <= vertices; ++k) {
            const int s = sidemap_[S.sidix(c, k)];
            mesh_.sidix(cell, k) = s;
            mesh_.add_sidecell(s, cell);
        }
        for (int k = 1; legs && k <= 6; ++k) {
            const int l = legmap_[S.legix(c, k)];
            mesh_.legix(cell, k) = l;
            mesh_.add_legcell(l, cell);
        }
        advance();
    }
    // Needs a pass of its own because a cell may name a neighbour that comes later, whose new
    // number is known only once all cells are made. The sign is kept: with cellmap_[12] = 15, a
    // neighbour of -12 becomes -15.
    for (int c = 1; c <= S.ncells; ++c) {
        for (int k = 1; k <= vertices; ++k) {
            const int n = S.nabor(c, k);
            const int mapped = n == 0 ? 0 : cellmap_[std::abs(n)];
            mesh_.nabor(cellmap_[c], k) = n < 0 ? -mapped : mapped;
        }
    }
    mesh_.validnabors = 1;
    // A 1-D file carries no neighbours and no sides: both come from the
    // shared nodes, as for a generated line mesh.
    if (mesh_.dim == 1) {
        mesh_.resolve_nabors1();
        mesh_.build_side_lists(false);
    }
    return true;
}

// Moves bulge values to the new numbering, by side in 2-D and by leg in 3-D. A number the map
// sends outside the array is passed over, so this step does not fail.
bool MeshImport::import_bulge() {
    TRACE("MeshImport::import_bulge");
    const CoreMesh& S = *source_;
    if (S.bulge.length == 0) return true;
    if (mesh_.bulge.length != S.bulge.length) {
        mesh_.bulge.resize(S.bulge.length, S.bulge.length);
    }
    if (mesh_.dim == 2) {
        for (int s = 1; s <= S.nsides && s <= S.bulge.length; ++s) {
            const int n = sidemap_[s];
            if (n >= 1 && n <= mesh_.bulge.length) mesh_.bulge[n] = S.bulge[s];
        }
    } else if (mesh_.dim == 3) {
        for (int l = 1; l <= S.nlegs && l <= S.bulge.length; ++l) {
            const int n = legmap_[l];
            if (n >= 1 && n <= mesh_.bulge.length) mesh_.bulge[n] = S.bulge[l];
        }
    }
    return true;
}

bool MeshImport::import_bscale() {
    TRACE("MeshImport::import_bscale");
    const CoreMesh& S = *source_;
    const int regions = mesh_.domain->regions.count;
    // A line mesh keeps no borders.
    if (mesh_.dim == 1 && S.borderlists.count == 0) return true;
    if (S.borderlists.count == 0) return false;
    if (S.borderlists.count != regions) {
        char reason[900];
        std::snprintf(reason, sizeof reason, "Incompatible region count in '%s'",
                      transfer_->path.c_str());
        return mismatch(reason);
    }
    // All lists are checked before the local ones are resized, so a bad index is found while they
    // are still as they were.
    for (int r = 1; r <= regions; ++r) {
        const LDVector& from = S.borderlists[r];
        for (int i = 1; i <= from.length; ++i) {
            if (!in_range(from.index[i], S.nnodes)) return out_of_range();
        }
    }
    mesh_.borderlists.Resize(regions, 0);
    mesh_.borderlists.name = "borders";
    for (int r = 1; r <= regions; ++r) {
        const LDVector& from = S.borderlists[r];
        LDVector& to = mesh_.borderlists[r];
        to.xresize(from.length, from.length);
        for (int i = 1; i <= from.length; ++i) {
            // Only the node numbers are translated; the values that go with them are copied
            // unchanged.
            to.index[i] = nodemap_[from.index[i]];
            to.value[i] = from.value[i];
        }
    }
    if (mesh_.dim == 3) {
        // Boxes are built from the translated lists, so this has to follow the copying. A region
        // with an empty border gets none.
        mesh_.boxgrids.resize(regions, regions);
        for (int r = 1; r <= regions; ++r) {
            if (mesh_.borderlists[r].length > 0) mesh_.build_border_boxes(r);
            if (mesh_run_link().progress_step) mesh_run_link().progress_step(1);
        }
    }
    return true;
}
