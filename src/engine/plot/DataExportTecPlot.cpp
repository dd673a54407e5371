// The TECPLOT and ACUMESH exports: one FEPOINT zone per material of the
// linearised mesh, each with its own node numbering in first-use order.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "control/Dialog.h"
#include "control/PDEData.h"
#include "domain/Domain.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Tree.h"
#include "mesh/CoreMesh.h"
#include "plot/DataExport.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

/// A text inside a quoted TecPlot field: a double quote would end the field.
std::string quoted_safe(const char* text) {
    std::string s = text ? text : "";
    std::replace(s.begin(), s.end(), '"', '\'');
    return s;
}

}  // namespace

void DataExport::tecp_export(Evaluator& ev) {
    TRACE("DataExport::tecp_export");
    PDEData* p = problem_data();
    if (p == nullptr || p->mesh == nullptr) return;
    CoreMesh* cmesh = computation_mesh(p);
    if (cmesh == nullptr) return;
    if (plotbase == nullptr) Exec_Error("No Pbase!");
    PlotBase& pb = *plotbase;
    delete pb.pmesh;
    pb.pmesh = nullptr;
    pb.pvalid = 0;
    pb.pmesh = PlotBase::copy_pmesh(&pb, *cmesh, true);
    PlotMesh* pm = pb.pmesh;
    MeshRelease release{pb, *this};
    if (cmesh->basis) pm->linearize(*cmesh->basis);
    const int d = std::clamp(static_cast<int>(pm->dim), 1, 3);
    const int v = d + 1;
    const bool acu = export_variant != 0;
    if (acu && d == 3 && p->SURFTAGS) uncle("ACUMESH face tags not built");
    ev.bind_mesh(p->mesh->element_mesh());
    PlotBase::get_zoombox(&pb, ev);

    print_file_name(acu ? ".acu" : ".tec", merge != 0, 2, draw_count);
    release.line = report_filename();
    const bool append = merge && draw_count > 1;
    file = std::fopen(output_path.c_str(), append ? "a" : "w");
    if (file == nullptr) {
        char message[64];
        std::snprintf(message, sizeof message, "Can't Open %s Output File",
                      acu ? "AcuMesh" : "TecPlot");
        p->pause_quit(message, true);
        return;
    }
    FILE* f = file;
    const int n_exprs = exprs.count;
    auto label = [&](int k) {
        return quoted_safe(k <= expr_names.count ? expr_names[k].c_str() : "");
    };
    if (!append) {
        std::fprintf(f, "TITLE=\"%s : ", quoted_safe(p->title.c_str()).c_str());
        for (int k = 1; k <= n_exprs; ++k) {
            std::fprintf(f, "%s%s", k > 1 ? ", " : "", label(k).c_str());
        }
        std::fputs("\"\n", f);
        const BStringVector& names = p->coordinate_list;
        static const char* const fallback[4] = {"", "x", "y", "z"};
        auto coordinate = [&](int k) {
            return quoted_safe(names.count >= k && names[k].length > 0 ? names[k].c_str()
                                                                       : fallback[k]);
        };
        std::fprintf(f, "VARIABLES=\"%s\"", coordinate(1).c_str());
        for (int k = 2; k <= d; ++k) std::fprintf(f, ",\"%s\"", coordinate(k).c_str());
        for (int k = 1; k <= n_exprs; ++k) std::fprintf(f, ",\"%s\"", label(k).c_str());
        std::fputc('\n', f);
    }

    int materials = cmesh->domain ? static_cast<int>(cmesh->domain->material_count) : 0;
    for (int c = 1; c <= pm->ncells; ++c) {
        if (pm->cellflags[c] & CellFlags::LIVE) materials = std::max(materials, pm->cellmat[c]);
    }
    auto form = [&](int k, int region) -> const Tree* {
        if (k <= region_exprs.count) {
            const treeVECTOR& row = region_exprs[k];
            if (region >= 1 && region <= row.count && row.items[region] != nullptr)
                return row.items[region];
        }
        return exprs.items[k];
    };
    static const char* const shape[4] = {"", "LINESEG", "TRIANGLE", "TETRAHEDRON"};
    std::vector<int> newnode(static_cast<size_t>(pm->nnodes) + 1, 0);
    std::vector<int> oldnode, numbered_by;
    for (int m = 1; m <= materials; ++m) {
        std::fill(newnode.begin(), newnode.end(), 0);
        oldnode.clear();
        numbered_by.clear();
        int cells = 0;
        for (int c = 1; c <= pm->ncells; ++c) {
            if (!(pm->cellflags[c] & CellFlags::LIVE)) continue;
            if (pm->cellmat[c] == 0) Exec_Error("Zero material index");
            if (pm->cellmat[c] != m) continue;
            ++cells;
            for (int q = 1; q <= v; ++q) {
                const int n = pm->nodix(c, q);
                if (n <= 0 || newnode[static_cast<size_t>(n)] != 0) continue;
                oldnode.push_back(n);
                numbered_by.push_back(c);
                newnode[static_cast<size_t>(n)] = static_cast<int>(oldnode.size());
            }
        }
        if (oldnode.empty()) continue;
        std::fprintf(f, "ZONE N=%d E=%d ET=%s F=FEPOINT T=\"MATERIAL %d",
                     static_cast<int>(oldnode.size()), cells, shape[d], m);
        if (p->time_dependent) std::fprintf(f, " TIME=%g", p->current_time);
        std::fputs("\"\n", f);
        if (p->time_dependent) {
            std::fprintf(f, "SOLUTIONTIME=%g STRANDID=%d\n", p->current_time, m);
        }
        for (size_t i = 0; i < oldnode.size(); ++i) {
            const int n = oldnode[i];
            const DPoint3& q = pm->pos[n];
            const double xyz[3] = {q.x, q.y, q.z};
            for (int k = 0; k < d; ++k) std::fprintf(f, "%g ", xyz[k]);
            const int c = numbered_by[i];
            const int ref = c <= pm->REFCELL.length ? pm->REFCELL[c] : 0;
            cmesh->load_element(ev.element, ref > 0 ? ref : 1);
            ev.locator = &ev.element.locator;
            ev.locator->localize(pm->REFPOS[n]);
            if (pb.oncutplane) ev.locator->set_normal(pb.cutplane.N);
            for (int k = 1; k <= n_exprs; ++k) {
                const Tree* t = form(k, ev.element.region);
                std::fprintf(f, "%g ", t ? ev.eval_root(t) : 0.0);
            }
            std::fputc('\n', f);
            if ((i & 4095) == 4095) p->service();
        }
        for (int c = 1; c <= pm->ncells; ++c) {
            if (!(pm->cellflags[c] & CellFlags::LIVE) || pm->cellmat[c] != m) continue;
            for (int q = 1; q <= v; ++q)
                std::fprintf(f, " %d", newnode[static_cast<size_t>(pm->nodix(c, q))]);
            std::fputc('\n', f);
        }
        p->service();
    }
}
