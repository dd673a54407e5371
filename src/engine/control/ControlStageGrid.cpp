// The grid and analysis stages: the settings completed after the parse, the
// domain and its first mesh, the links of the solution arrays to the mesh,
// the initial-mesh dump, and the equation analysis.

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "control/ControlStage.h"
#include "control/DataTables.h"
#include "host/GlobalData.h"
#include "control/PDEThread.h"
#include "control/PDEData.h"
#include "control/ProblemScriptRun.h"
#include "expr/Evaluator.h"
#include "expr/Formulas.h"
#include "mesh/Basis.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEvaluation.h"
#include "meshgen/MeshGeneration.h"
#include "plot/DataExport.h"
#include "plot/Plot.h"
#include "runtime/ParseError.h"
#include "runtime/RTException.h"
#include "runtime/ErrorEntries.h"
#include "runtime/StopRequest.h"
#include "runtime/TextFormat.h"
#include "runtime/ThreadContext.h"

void PDEData::MeshRelease::operator()(CompMesh* m) const {
    delete m;
}
void PDEData::MeshRelease::operator()(MeshEvaluation* view) const {
    delete view;
}

namespace {

void out_text(const char* text) {
    FILE* out = current_context()->out;
    if (!out) return;
    std::fputs(text, out);
    std::fflush(out);
}

void link(CompMesh& mesh, DVector* values, const std::string& name, int cofnum, int variable) {
    mesh.ucoflist.push_back(values);
    mesh.ucofnum.push(cofnum);
    mesh.ucofid.emplace_back(name.c_str());
    mesh.varno.push_back(variable);
}

/// The AT points of every history plot, for the domain to check that each
/// lies in it before the mesh is built.
void collect_history_points(PDEData& p) {
    p.history_points.clear();
    for (const NVector* list : {&p.history_numbers, &p.stage_history_numbers}) {
        for (int k = 1; k <= list->length; ++k) {
            const Plot* plot = p.plot_list[(*list)[k]];
            if (!plot) continue;
            PDEData::HistoryPoints h;
            h.where = plot->statement_loc;
            for (int i = 1; i <= plot->at_exprs.count; ++i) {
                // A numbered node is looked up by its number, not its place.
                if (i <= plot->at_nodes.length && plot->at_nodes[i] != 0) continue;
                if (plot->at_exprs[i]) h.points.push_back(plot->at_exprs[i]);
            }
            if (!h.points.empty()) p.history_points.push_back(std::move(h));
        }
    }
}

/// Refuses, at the selector that asked for it, an eigenvalue subspace
/// beyond the unknowns whose vectors and dense subspace matrices would take
/// more than a gigabyte; a larger subspace that fits is kept.
void refuse_huge_subspace(PDEData& p, const CompMesh& mesh) {
    if (!(p.eigen || p.MODES > 0) || !mesh.basis) return;
    int64_t fields = 0;
    for (int v = 1; v <= p.variable_count; ++v) fields += p.variable(v).field ? 1 : 0;
    const Basis& b = *mesh.basis;
    const int64_t per_field = int64_t{mesh.nnodes} * b.Nodec + int64_t{mesh.ncells} * b.Cellc +
                              int64_t{mesh.nsides} * b.Sidec +
                              (mesh.validlegs ? int64_t{mesh.nlegs} * b.Legc : 0);
    const int64_t unknowns = fields * per_field + p.global_count;
    const int64_t s = p.subspace_size;
    constexpr int64_t most_values = int64_t{1} << 27;  // a gigabyte of doubles
    if (s <= unknowns || s * std::max(s, unknowns) <= most_values) return;
    const bool by_subspace = p.SUBSPACE > 0 && p.SUBSPACE >= p.MODES;
    const std::string message = format_string(
        "%s = %d is more than the %lld unknowns of the problem", by_subspace ? "SUBSPACE" : "MODES",
        by_subspace ? p.SUBSPACE : p.MODES, static_cast<long long>(unknowns));
    Parse_Error(by_subspace ? p.subspace_loc : p.modes_loc, message.c_str());
}

}  // namespace

void Control::mesh_debug_flags(PDEData& p, CompMesh& mesh) {
    // The mesh keeps one level: the largest the script asks of its parts.
    int level = 0;
    for (const char* name : {"REFINE", "COREMESH", "COMPMESH"})
        level = std::max(level, p.getdbflag(name));
    mesh.debug_level = static_cast<uint8_t>(std::clamp(level, 0, 255));
}

bool Control::time_run(const PDEData& p) {
    return p.time_dependent || (p.script_view && p.script_view->time_dependent());
}

void Control::ulinks(PDEData& p) {
    CompMesh& mesh = *p.comp_mesh;
    const int n = p.variable_count;
    mesh.ucoflist.clear();
    mesh.ucofnum.resize(0, 0);
    mesh.ucofid.clear();
    mesh.varno.clear();
    mesh.firstu.assign(n + 1, 0);
    const bool eigen = p.eigen || p.MODES > 0;
    auto name_of = [&](int v) { return std::string(p.variable(v).name.c_str()); };
    auto cofnum = [&](int v) {
        return v - 1 < static_cast<int>(p.vcofnum.size()) ? p.vcofnum[v - 1] : 0;
    };
    if (time_run(p)) {
        SolutionSet* sets[4] = {&p.uset, &p.usetn, &p.usetm, &p.usetl};
        static const char* const suffix[6] = {".P", ".N", ".M", ".L", ".T", ".TN"};
        for (int v = 1; v <= n; ++v) {
            if (!p.variable(v).field) continue;
            mesh.firstu[v] = static_cast<int32_t>(mesh.ucoflist.size()) + 1;
            for (int k = 0; k < 4; ++k)
                link(mesh, &sets[k]->values[v], name_of(v) + suffix[k], cofnum(v), v);
            link(mesh, &p.uset.derivatives[v], name_of(v) + suffix[4], cofnum(v), v);
            link(mesh, &p.usetn.derivatives[v], name_of(v) + suffix[5], cofnum(v), v);
        }
        mesh.uav.resize(n, n);
    } else if (eigen) {
        for (int m = 1; m <= p.subspace_size; ++m) {
            for (int v = 1; v <= n; ++v) {
                if (!p.variable(v).field) continue;
                if (m == 1) mesh.firstu[v] = static_cast<int32_t>(mesh.ucoflist.size()) + 1;
                link(mesh, &p.eigu[m].values[v], name_of(v) + "#" + std::to_string(m), cofnum(v),
                     v);
            }
        }
    } else {
        for (int v = 1; v <= n; ++v) {
            if (!p.variable(v).field) continue;
            mesh.firstu[v] = static_cast<int32_t>(mesh.ucoflist.size()) + 1;
            link(mesh, &p.uset.values[v], name_of(v), cofnum(v), v);
        }
    }
}

void Control::size_solutions(PDEData& p) {
    const int n = p.variable_count;
    const int globals = p.global_count;
    p.cofnum_codes.resize(n, n);
    for (int v = 1; v <= n && v <= static_cast<int>(p.vcofnum.size()); ++v)
        p.cofnum_codes[v] = p.vcofnum[v - 1];
    const BVector* codes = &p.cofnum_codes;
    if (time_run(p)) {
        p.usetl.resize_named(n, globals, true, codes, "usetl");
        p.usetm.resize_named(n, globals, true, codes, "usetm");
        p.usetn.resize_named(n, globals, true, codes, "usetn");
        p.uset.resize_named(n, globals, true, codes, "uset");
    } else if (p.eigen || p.MODES > 0) {
        p.uset.resize_named(n, globals, false, codes, "uset");
        p.eigu.create(p.subspace_size);
        p.eigu.resize_all_named(n, globals, false, codes, "eigu");
    } else {
        p.uset.resize_named(n, globals, false, codes, "uset");
    }
    // Plots, monitors and exports read the current set: "uset" in every run
    // kind (a steady run's solver works on it without naming it current).
    p.current_solution = &p.uset;
}

void Control::mesh_dump(PDEData& p) {
    DataExport dump(PlotKinds::restart, p.handle);
    const std::string file =
        std::string(p.job_name.c_str()) + global_data().initial_mesh_suffix.c_str();
    dump.file_name.assign(file.c_str());
    BorrowedEvaluator evaluator(p.mesh->element_mesh(), &p.uset, ::thread_index(), p.current_time);
    const bool written = dump.transfer_export(*evaluator);
    const std::string path = dump.output_path.c_str() ? dump.output_path.c_str() : file;
    if (written) {
        const std::string text = "Mesh dump written to " + path + "\n";
        p.log(text.c_str());
    } else {
        // A truncated dump must never be read back as the next run's mesh.
        std::remove(path.c_str());
    }
}

void Control::read_initial_mesh(PDEData& p, TransferList& list) {
    if (!p.AUTOMESH || p.STAGEGRID) {
        out_text("NO AUTOREAD\n");
        return;
    }
    const std::string file =
        std::string(p.job_name.c_str()) + global_data().initial_mesh_suffix.c_str();
    BString path;
    if (!p.job || !p.job->resolve_file_name(file.c_str(), path)) return;
    Transfer* t = list.add();
    t->path = path;
    t->mesh_flag = 1;
    t->restart_flag = 1;
    // A file the reader refuses is logged and the mesh is generated.
    try {
        if (!t->open_reader(1 << 17, 10000)) {
            t->close_reader();
            return;
        }
        if (!t->read_header()) t->error("Version Error");
        t->load_transfer();
        if (t->core_mesh) t->core_mesh->finder.build_finder(*t->core_mesh, "Transferer");
        if (t->mesh) t->context.bind_mesh(t->mesh->element_mesh());
        t->close_reader();
        p.initial_mesh_transfer = t;
    } catch (const RTException& e) {
        t->close_reader();
        // A stop while reading is the user's, not the file's.
        if (is_stop_request(e)) throw;
        const char* own = t->error_text.c_str();
        const char* message = own && own[0] ? own : e.message.get() ? e.message.get() : "";
        const std::string text = std::string("Abort Transfer: ") + message + "\n";
        out_text(text.c_str());
    }
}

int Control::do_gridgen(PDEData& p) {
    ProblemScriptRun* run = p.script_view;
    if (!run) Exec_Error("NO SCRIPT RUN");
    BorrowedEvaluator evaluator(::thread_index());
    Evaluator* saved_evaluator = p.evaluator;
    if (!p.evaluator) p.evaluator = evaluator.get();
    p.mesh = nullptr;
    p.mesh_view.reset();
    p.comp_mesh.reset(new CompMesh(p.handle, 1, 0));
    CompMesh& mesh = *p.comp_mesh;
    mesh.domain = &run->domain;
    mesh_debug_flags(p, mesh);
    mesh.set_basis(p.dimension, 1, 1);
    p.allloads.apply();
    p.selectloads.apply();
    select_override(p);
    order_selection(p);
    // Each unknown's basis leaves name the basis of its order.
    p.basis_number.assign(static_cast<size_t>(p.variable_count) + 1, 0);
    for (int k = 1; k <= p.variable_count && k <= static_cast<int>(p.vbasisid.size()); ++k)
        p.basis_number[k] = p.vbasisid[k - 1];
    p.first_basis = p.variable_count >= 1 ? p.basis_number[1] : 0;
    if (!p.fits) p.fits = &run->formulas.fits;
    if (p.order_in_use <= 1) {
        p.CURVEGRID = 0;
        p.CURVEALL = 0;
    }
    mesh.curvegrid = p.CURVEGRID;
    mesh.curveall = p.CURVEALL;
    sizes(p);
    size_solutions(p);
    read_initial_mesh(p, run->transfers);
    p.mesh_imported = 0;
    int result = PDEGridded;
    Domain& domain = run->domain;
    collect_history_points(p);
    switch (p.dimension) {
        case 1:
            domain.phoney_sheets();
            domain.build_1d_domain();
            result = MeshGeneration::grid1d(mesh);
            break;
        case 2:
            domain.phoney_sheets();
            domain.build_2d_domain();
            result = MeshGeneration::grid2d(mesh);
            mesh.build_jnodelist();
            mesh.build_enodelist();
            break;
        case 3:
            if (p.obj_reader) {
                // An IMPORT OBJ script: the volume mesh comes from the OBJ
                // surfaces, whose boundary tags are spent once it stands.
                result = MeshGeneration::obj_mesh(mesh);
                mesh.usetags = 0;
                mesh.sbdid_tags.Release();
            } else {
                result = MeshGeneration::grid3d(mesh);
            }
            mesh.build_jnodelist();
            mesh.build_enodelist();
            break;
        case 0:
            // A script that ends without END is parsed without the closing
            // checks; one that never reached BOUNDARIES has no dimension.
            Parse_Error(p.end_loc, "No BOUNDARIES Specified");
        default:
            Exec_Error(format_string("ILLEGAL DIMENSION %d", p.dimension).c_str());
    }
    // A domain that encloses nothing (no region, or only open or collapsed
    // paths) leaves no cells: no solver can run on it.
    if (mesh.ncells - mesh.deadcells <= 0) {
        Parse_Error(p.end_loc, domain.regions.count == 0 ? "No BOUNDARIES Specified"
                                                         : "Mesh Generation Failed");
    }
    p.log(p.mesh_imported ? "Mesh Import Complete\n" : "Mesh Generation Complete\n");
    mesh.node_bounds();
    // Labelled now, built by the first search: a run that never searches
    // (assembly and solve do not) is spared the tree's time and memory.
    mesh.finder.name.assign("Initial");
    refuse_huge_subspace(p, mesh);
    ulinks(p);
    mesh.build_coefficients();
    if (p.getdbflag("COEFFICIENTS") && current_context()->out)
        mesh.print_coefficients(current_context()->out);
    p.mesh_view.reset(new MeshEvaluation(mesh));
    p.mesh = p.mesh_view.get();
    if (!p.initial_mesh_transfer && !p.mesh_transfer) mesh_dump(p);
    p.evaluator = saved_evaluator;
    return result;
}

int Control::do_analyze(PDEData& p) {
    if (p.script_view) {
        p.script_view->parameters.param_dependencies();
        p.script_view->formulas.analyze_eq();
    }
    return PDEAnalyzed;
}
