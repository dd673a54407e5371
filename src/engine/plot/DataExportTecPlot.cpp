// The TECPLOT and ACUMESH exports: one FEPOINT zone per material of the
// linearised mesh, each with its own node numbering in first-use order.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/Face.h"
#include "domain/Region.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Tree.h"
#include "mesh/CoreMesh.h"
#include "plot/DataExport.h"
#include "plot/PlotBase.h"
#include "plot/PlotOutput.h"
#include "plot/PlotMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/OutputFile.h"
#include "runtime/TraceStack.h"

namespace {

/// A text inside a quoted TecPlot field: a double quote would end the field.
std::string quoted_safe(const char* text) {
    std::string s = text ? text : "";
    // Replacing the character instead of removing it keeps the length of the text.
    std::replace(s.begin(), s.end(), '"', '\'');
    return s;
}

/// The zone title of material m: "MATERIAL %d", or the name of the last of
/// the zone's regions that has one, in 3-D with its layer's name after a
/// "/" when the layer is named too.
std::string zone_title(int m, const std::vector<int>& regions, const Domain* domain, int d) {
    char plain[32];
    std::snprintf(plain, sizeof plain, "MATERIAL %d", m);
    if (domain == nullptr) return plain;
    auto name_of = [](const BStringVector& list, int k) -> const char* {
        return k >= 1 && k <= list.count && list[k].length > 0 ? list[k].c_str() : nullptr;
    };
    // Each named region overwrites the title, so the last one wins; if none has a name the plain
    // material title remains.
    std::string title = plain;
    for (const int r : regions) {
        const Region* region = r >= 1 && r <= domain->regions.count ? domain->regions[r] : nullptr;
        // An extruded region is named by the region of the script it continues.
        const int named = region && region->base > 0 ? region->base : r;
        // The domain's name list is asked first, under the base region's number, and the region's
        // own name only when that gives nothing. In 3-D a region "core" in a layer "top" yields
        // "core/top".
        const char* name = name_of(domain->regionnames, named);
        if (name == nullptr && region && region->name.length > 0) name = region->name.c_str();
        if (name == nullptr) continue;
        title = name;
        const char* layer = d == 3 && region ? name_of(domain->layernames, region->layer) : nullptr;
        if (layer != nullptr) title += std::string("/") + layer;
    }
    return title;
}

/// The ACUMESH tag of a tetrahedron face: the number of the domain's
/// extrusion-surface face it lies on, else 0.
int face_tag(PlotMesh& m, int cell, int k, const Domain* domain) {
    // The side number must be positive before the side's boundary id is read, and that id must lie
    // in 1..faces.count before it indexes the face list. Whatever fails a test gets tag 0.
    if (!m.validsides || domain == nullptr || m.sidix(cell, k) <= 0) return 0;
    const int id = m.cell_sbdid(cell, k);
    if (id < 1 || id > domain->faces.count) return 0;
    const Face* f = domain->faces[id];
    return f && f->kind == face_surface ? f->number : 0;
}

}  // namespace

void DataExport::tecp_export(Evaluator& ev) {
    TRACE("DataExport::tecp_export");
    const bool timing = process_switches().timing;
    const int32_t started = GlobalData::timer_ms(0);
    // plotbase and its pmesh are used below without a test, so a non-null result here has to mean
    // that both are in place.
    CoreMesh* cmesh = linear_export_mesh();
    if (cmesh == nullptr) return;
    if (timing)
        Log::write_current_flush("Timing: TecPlot Linearize ms=%d\n",
                                 GlobalData::timer_ms(started));
    PDEData* p = problem_data();
    PlotBase& pb = *plotbase;
    PlotMesh* pm = pb.pmesh;
    // Declared before the release record, so that the whole time is logged
    // after the file is closed and the plot mesh deleted.
    struct TotalTime {
        bool timing;
        int32_t started;
        bool done = false;
        // done is set only at the end of the export, so a run that leaves early, for example when
        // the file can't be opened, logs no total time.
        ~TotalTime() {
            if (timing && done)
                Log::write_current_flush("Timing: TecPlot time ms=%d\n",
                                         GlobalData::timer_ms(started));
        }
    } total{timing, started};
    MeshRelease release{pb, *this};
    // The clamp keeps d a valid index into the shape names and the coordinate fallbacks. A simplex
    // of dimension d has d + 1 corners: 2 for a segment, 3 for a triangle, 4 for a tetrahedron.
    const int d = std::clamp(static_cast<int>(pm->dim), 1, 3);
    const int v = d + 1;
    const bool acu = export_variant != 0;
    const bool face_tags = acu && d == 3 && p->SURFTAGS;
    ev.bind_mesh(p->mesh->element_mesh());
    PlotBase::get_zoombox(&pb, ev);

    print_file_name(acu ? ".acu" : ".tec", merge != 0, 2, draw_count);
    release.line = report_filename();
    // In a merged file the first drawing creates the file and writes the title and variable lines;
    // from the second on only zones are added, so the header appears once.
    const bool append = merge && draw_count > 1;
    file = OutputFile::open(output_path.c_str(), append);
    if (file == nullptr) {
        // errno is taken before anything else is called, since formatting the message could change
        // it.
        const int error = errno;
        char message[64];
        std::snprintf(message, sizeof message, "Can't Open %s Output File",
                      acu ? "AcuMesh" : "TecPlot");
        PlotOutput::refuse_open(*this, message, error);
        return;
    }
    FILE* f = file;
    const int n_exprs = exprs.count;
    auto label = [&](int k) {
        return quoted_safe(k <= expr_names.count ? expr_names[k].c_str() : "");
    };
    if (!append) {
        // The quote opened here stays open while the expression labels are added and is closed
        // after the loop, so each label must have its own quotes replaced first.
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

    // The larger of the domain's count and the highest material on a live cell, so that a live
    // cell numbered above the domain's count still gets its zone.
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
    // Indexed by the plot mesh's node number from 1; 0 means that the node has no number yet in
    // the current zone.
    std::vector<int> newnode(static_cast<size_t>(pm->nnodes) + 1, 0);
    std::vector<int> oldnode, numbered_by, mreglist;
    const Domain* domain = cmesh->domain;
    // Axisymmetric values are taken no nearer the axis than the domain's
    // smallest radius, where a node rounded across it could not be evaluated.
    const DBounds* box =
        domain != nullptr && domain->tolerance.bounds.min.x <= domain->tolerance.bounds.max.x
            ? &domain->tolerance.bounds
            : nullptr;
    const int system = box != nullptr ? p->metric.system : 0;
    // The lower bound of the radius is read from y in system 5 and from x in system 6. In other
    // systems rmin is not used.
    const double rmin = system == 5 ? box->min.y : system == 6 ? box->min.x : 0;
    for (int m = 1; m <= materials; ++m) {
        // Numbering starts afresh for each material, so a node on an interface is written in the
        // zone of every material that touches it.
        std::fill(newnode.begin(), newnode.end(), 0);
        oldnode.clear();
        numbered_by.clear();
        mreglist.clear();
        int cells = 0;
        for (int c = 1; c <= pm->ncells; ++c) {
            if (!(pm->cellflags[c] & CellFlags::LIVE)) continue;
            if (pm->cellmat[c] == 0) Exec_Error("Zero material index");
            if (pm->cellmat[c] != m) continue;
            ++cells;
            if (std::find(mreglist.begin(), mreglist.end(), pm->cellreg[c]) == mreglist.end())
                mreglist.push_back(pm->cellreg[c]);
            // If the first two cells have corners 4, 7, 9 and 7, 9, 2, the nodes 4, 7, 9, 2 become
            // 1, 2, 3, 4. numbered_by keeps the cell that first reached a node, so its values are
            // later taken from this material's side of an interface.
            for (int q = 1; q <= v; ++q) {
                const int n = pm->nodix(c, q);
                if (n <= 0 || newnode[static_cast<size_t>(n)] != 0) continue;
                oldnode.push_back(n);
                numbered_by.push_back(c);
                newnode[static_cast<size_t>(n)] = static_cast<int>(oldnode.size());
            }
        }
        if (oldnode.empty()) continue;
        // N and E promise the number of node and cell lines that follow. The second walk over the
        // cells must therefore select them by the same tests as the first.
        std::fprintf(f, "ZONE N=%d E=%d ET=%s F=FEPOINT T=\"%s", static_cast<int>(oldnode.size()),
                     cells, shape[d],
                     quoted_safe(zone_title(m, mreglist, domain, d).c_str()).c_str());
        // The time goes inside the title's quotes, which are closed only on the next line.
        if (p->time_dependent) std::fprintf(f, " TIME=%g", p->current_time);
        std::fputs("\"\n", f);
        if (p->time_dependent) {
            std::fprintf(f, "SOLUTIONTIME=%g STRANDID=%d\n", p->current_time, m);
        }
        // Lines follow the order of oldnode, so that a node's line position equals the number that
        // the cell lines use for it.
        for (size_t i = 0; i < oldnode.size(); ++i) {
            const int n = oldnode[i];
            const DPoint3& q = pm->pos[n];
            const double xyz[3] = {q.x, q.y, q.z};
            for (int k = 0; k < d; ++k) std::fprintf(f, "%g ", xyz[k]);
            const int c = numbered_by[i];
            const int ref = c <= pm->REFCELL.length ? pm->REFCELL[c] : 0;
            cmesh->load_element(ev.element, ref > 0 ? ref : 1);
            ev.locator = &ev.element.locator;
            // The printed coordinates come from pos, the point of evaluation from REFPOS. The axis
            // limit changes only this copy, so the drawn position of the node stays as it is.
            DPoint3 at = pm->REFPOS[n];
            if (system == 5 && at.y < rmin) at.y = rmin;
            if (system == 6 && at.x < rmin) at.x = rmin;
            ev.locator->localize(at);
            if (pb.oncutplane) ev.locator->set_normal(pb.cutplane.N);
            for (int k = 1; k <= n_exprs; ++k) {
                const Tree* t = form(k, ev.element.region);
                std::fprintf(f, "%g ", t ? ev.eval_root(t) : 0.0);
            }
            std::fputc('\n', f);
            // True at i = 4095, 8191 and so on: the run is serviced once in 4096 nodes instead of
            // at every line.
            if ((i & 4095) == 4095) p->service();
        }
        for (int c = 1; c <= pm->ncells; ++c) {
            if (!(pm->cellflags[c] & CellFlags::LIVE) || pm->cellmat[c] != m) continue;
            for (int q = 1; q <= v; ++q)
                std::fprintf(f, " %d", newnode[static_cast<size_t>(pm->nodix(c, q))]);
            // The four tags follow the corner numbers on the same line, in the order of the cell's
            // sides 1 to 4.
            if (face_tags) {
                std::fputs(" : ", f);
                for (int k = 1; k <= 4; ++k) std::fprintf(f, " %d", face_tag(*pm, c, k, domain));
            }
            std::fputc('\n', f);
        }
        p->service();
    }
    total.done = true;
}
