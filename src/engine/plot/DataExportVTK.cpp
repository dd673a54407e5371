// The VTK export: a legacy ASCII unstructured grid of the linearised mesh,
// each material with its own copy of the points it touches, so that values
// may jump across material interfaces.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "domain/Domain.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Tree.h"
#include "mesh/Basis.h"
#include "mesh/BasisTable.h"
#include "mesh/CoreMesh.h"
#include "plot/DataExport.h"
#include "plot/PlotBase.h"
#include "plot/PlotOutput.h"
#include "plot/PlotMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/ThreadContext.h"
#include "runtime/OutputFile.h"
#include "runtime/TraceStack.h"

namespace {

/// A label as one VTK word: blanks would end the array name.
std::string vtk_name(const char* label) {
    // A null label is treated as empty, and an empty one becomes "value", so the array header has
    // a word in the name position. "grad u" comes out as "grad_u"; other characters pass through
    // unchanged.
    std::string s = label ? label : "";
    for (char& c : s) {
        if (c == ' ' || c == '\t') c = '_';
    }
    return s.empty() ? std::string("value") : s;
}

/// The script's path as the run knows it.
std::string script_path(const PDEData& p) {
    // The pointer is tested first because building a std::string from a null pointer is undefined.
    const char* path = p.run_host().script_path();
    return path ? path : "";
}

}  // namespace

void DataExport::vtk_export(Evaluator& ev) {
    vtklin_export(ev);
}

void DataExport::vtklin_export(Evaluator& ev) {
    TRACE("DataExport::vtklin_export");
    // With no mesh to export the function ends here, before any file is opened.
    CoreMesh* cmesh = linear_export_mesh();
    if (cmesh == nullptr) return;
    PDEData* p = problem_data();
    PlotBase& pb = *plotbase;
    PlotMesh* pm = pb.pmesh;
    // Declared ahead of the file opening, so it is in scope on each later return, the failed open
    // included.
    MeshRelease release{pb, *this};
    // The clamp keeps dim a valid index into cell_type. Cells are simplices with dim + 1 corners:
    // 2 for a line, 3 for a triangle, 4 for a tetrahedron.
    const int dim = std::clamp(static_cast<int>(pm->dim), 1, 3);
    const int v = dim + 1;
    // VTK's own cell codes, indexed by dimension: 3 line, 5 triangle, 10 tetrahedron. Entry 0 is a
    // filler, since dim is at least 1.
    static const int cell_type[4] = {0, 3, 5, 10};
    const Basis* linear = BasisTable::linear_basis[dim];
    Log::write_current_flush("VTKLIN_EXPORT %s nodespercell=%d\n", linear ? linear->name : "", v);

    print_file_name(".vtk", merge != 0, 2, draw_count);
    release.line = report_filename();
    const bool append = merge && draw_count > 1;
    file = OutputFile::open(output_path.c_str(), append);
    if (file == nullptr) {
        PlotOutput::refuse_open(*this, "Can't Open VTK Output File", errno);
        return;
    }
    FILE* f = file;
    // The legacy format opens with a version line, a title line and the encoding, in that order. A
    // merged draw after the first skips them and goes straight to its DATASET.
    if (!append) {
        std::fputs("# vtk DataFile Version 3.0\n", f);
        std::fprintf(f, "%s %s %s\"\n", global_data().version.c_str(), script_path(*p).c_str(),
                     p->title.c_str());
        std::fputs("ASCII\n", f);
    }

    // Point numbers: material by material, nodes in order, one counter.
    int materials = 0;
    // The tables need a row for the highest material in use, so the larger of the live cells'
    // maximum and the domain's count is taken. With live cells in 1 and 3 and a domain count of 2,
    // materials is 3.
    for (int c = 1; c <= pm->ncells; ++c) {
        if (pm->cellflags[c] & CellFlags::LIVE) materials = std::max(materials, pm->cellmat[c]);
    }
    if (cmesh->domain)
        materials = std::max(materials, static_cast<int>(cmesh->domain->material_count));
    // Nodes count from 1, so slot 0 stays unused.
    const size_t nn = static_cast<size_t>(pm->nnodes) + 1;
    // first[j][k]: the first live cell of material j at node k (0 none).
    std::vector<std::vector<int>> first(static_cast<size_t>(materials) + 1,
                                        std::vector<int>(nn, 0));
    // The point number of node k in material j, counted from 1, with 0 meaning the material does
    // not touch the node.
    std::vector<std::vector<int>> point(static_cast<size_t>(materials) + 1,
                                        std::vector<int>(nn, 0));
    int cells = 0;
    for (int c = 1; c <= pm->ncells; ++c) {
        if (!(pm->cellflags[c] & CellFlags::LIVE)) continue;
        ++cells;
        const int j = pm->cellmat[c];
        if (j < 1 || j > materials) continue;
        for (int q = 1; q <= v; ++q) {
            // Only an empty slot is filled, so the lowest-numbered live cell wins. That cell is
            // later used to evaluate the node, which keeps the value on this material's side of an
            // interface.
            const int n = pm->nodix(c, q);
            if (n > 0 && first[static_cast<size_t>(j)][static_cast<size_t>(n)] == 0)
                first[static_cast<size_t>(j)][static_cast<size_t>(n)] = c;
        }
    }
    // A node touched by materials 1 and 2 gets two numbers here and so two points at the same
    // place. POINTS and POINT_DATA are matched by position, so the loops that write them must keep
    // this material-then-node order.
    int points = 0;
    for (int j = 1; j <= materials; ++j) {
        for (int n = 1; n <= pm->nnodes; ++n) {
            if (first[static_cast<size_t>(j)][static_cast<size_t>(n)] > 0)
                point[static_cast<size_t>(j)][static_cast<size_t>(n)] = ++points;
        }
    }

    std::fputs("DATASET UNSTRUCTURED_GRID\n", f);
    std::fprintf(f, "POINTS %d float\n", points);
    // The length scale handed to clean_value with each coordinate: the domain's largest extent or,
    // if that is not positive, the longest side of the mesh's bounding box.
    double size = 0;
    if (cmesh->domain) size = cmesh->domain->tolerance.bounds.largest;
    if (!(size > 0)) {
        const DRect3& b = cmesh->bounds;
        size = std::max({b.xmax - b.xmin, b.ymax - b.ymin, b.zmax - b.zmin, 0.0});
    }
    for (int j = 1; j <= materials; ++j) {
        for (int n = 1; n <= pm->nnodes; ++n) {
            if (point[static_cast<size_t>(j)][static_cast<size_t>(n)] == 0) continue;
            const DPoint3& q = pm->pos[n];
            std::fprintf(f, " %g %g %g\n", clean_value(q.x, size),
                         dim >= 2 ? clean_value(q.y, size) : 0.0f,
                         dim == 3 ? clean_value(q.z, size) : 0.0f);
        }
    }
    // The second number is the count of integers in the section: each cell writes its corner count
    // and then v indices. 100 triangles give 400.
    std::fprintf(f, "CELLS %d %d\n", cells, cells * (v + 1));
    for (int c = 1; c <= pm->ncells; ++c) {
        if (!(pm->cellflags[c] & CellFlags::LIVE)) continue;
        const int j = std::clamp(pm->cellmat[c], 0, materials);
        std::fprintf(f, " %d", v);
        for (int q = 1; q <= v; ++q) {
            const int n = pm->nodix(c, q);
            // VTK counts points from 0, the table from 1.
            std::fprintf(f, " %d", point[static_cast<size_t>(j)][static_cast<size_t>(n)] - 1);
        }
        std::fputc('\n', f);
    }
    // Writes value(1) to value(count), ten to a line. The closing newline is unconditional, so a
    // count of 0 or a multiple of ten leaves a blank line.
    auto tens = [f](int count, auto value) {
        for (int k = 1; k <= count; ++k) {
            std::fprintf(f, " %d", value(k));
            if (k % 10 == 0) std::fputc('\n', f);
        }
        std::fputc('\n', f);
    };
    std::fprintf(f, "CELL_TYPES %d\n", cells);
    tens(cells, [&](int) { return cell_type[dim]; });

    std::fprintf(f, "POINT_DATA %d\n", points);
    const DPoint3 cut_normal = pb.cutplane.N;
    // An expression given for the region takes precedence over the general one. The result may be
    // null, and the caller then writes zeros so that the array keeps its length.
    auto form = [&](int k, int region) -> const Tree* {
        if (k <= region_exprs.count) {
            const treeVECTOR& row = region_exprs[k];
            if (region >= 1 && region <= row.count && row.items[region] != nullptr)
                return row.items[region];
        }
        return k <= exprs.count ? exprs.items[k] : nullptr;
    };
    // A vector written whole follows its components in the list (one item
    // per dimension, named after it with a coordinate suffix): the file
    // holds the one or the others, not both.
    auto is_vector = [&](int k) {
        // Decided from the general expression alone, never from a region's own, because one header
        // fixes the number of values per point for the whole array.
        const Tree* top = exprs.items[k];
        return p->VTK_VECTORS && top && top->valclass == ValueClass::Vector;
    };
    auto name_of = [&](int k) -> std::string {
        return k <= expr_names.count && expr_names[k].c_str() ? expr_names[k].c_str() : "";
    };
    std::vector<bool> component(static_cast<size_t>(exprs.count) + 1, false);
    for (int k = 1; k <= exprs.count; ++k) {
        const std::string whole = name_of(k);
        // An item needs dim predecessors to have components in front of it.
        if (!is_vector(k) || whole.empty() || k <= dim) continue;
        bool named = true;
        // In 2D, the items "E.x", "E.y", "E" with E a vector give k = 3: both earlier names start
        // with "E." and have something after it, so items 1 and 2 are flagged and only E is
        // written. One mismatch leaves them all unflagged.
        for (int q = k - dim; q < k && named; ++q) {
            const std::string part = name_of(q);
            named = !is_vector(q) && part.size() > whole.size() + 1 &&
                    part.compare(0, whole.size() + 1, whole + ".") == 0;
        }
        for (int q = k - dim; q < k && named; ++q) component[static_cast<size_t>(q)] = true;
    }
    for (int k = 1; k <= exprs.count; ++k) {
        if (component[static_cast<size_t>(k)]) continue;
        const bool vector = is_vector(k);
        const std::string label = vtk_name(k <= expr_names.count ? expr_names[k].c_str() : nullptr);
        if (vector) {
            std::fprintf(f, "VECTORS %s float\n", label.c_str());
        } else {
            std::fprintf(f, "SCALARS %s float\nLOOKUP_TABLE default\n", label.c_str());
        }
        // The largest magnitude so far in this array, carried across materials and reset for each
        // expression. It is raised before the value is cleaned, so a value is never scaled against
        // less than its own size.
        double r = 0;
        for (int j = 1; j <= materials; ++j) {
            int written = 0;
            for (int n = 1; n <= pm->nnodes; ++n) {
                const int c = first[static_cast<size_t>(j)][static_cast<size_t>(n)];
                if (c == 0) continue;
                const int ref = c <= pm->REFCELL.length ? pm->REFCELL[c] : 0;
                // The order matters: the element is loaded before the locator is placed at the
                // node in it, and the region is read from the element to choose the expression.
                cmesh->load_element(ev.element, ref > 0 ? ref : 1);
                ev.locator = &ev.element.locator;
                ev.locator->localize(pm->REFPOS[n]);
                if (pb.oncutplane) ev.locator->set_normal(cut_normal);
                const Tree* t = form(k, ev.element.region);
                // Counts the points written for this material, not node numbers, so skipped nodes
                // do not upset the line breaks.
                ++written;
                if (vector) {
                    DPoint3 w{0, 0, 0};
                    if (t) ev.eval_vec_root(w, t);
                    r = std::max(r, std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z));
                    std::fprintf(f, " %g %g %g  ", clean_value(w.x, r), clean_value(w.y, r),
                                 clean_value(w.z, r));
                    if (written % 5 == 0) std::fputc('\n', f);
                } else {
                    const double w = t ? ev.eval_root(t) : 0;
                    r = std::max(r, std::fabs(w));
                    std::fprintf(f, " %g", clean_value(w, r));
                    if (written % 10 == 0) std::fputc('\n', f);
                }
                // True at node numbers 4096, 8192 and so on, and tested only for nodes this
                // material touches.
                if ((n & 4095) == 0) p->service();
            }
            std::fputc('\n', f);
        }
        p->service();
    }
    std::fprintf(f, "CELL_DATA %d\n", cells);
    std::fputs("SCALARS material int\nLOOKUP_TABLE default\n", f);
    // Gathered under the same LIVE test and in the same order as CELLS, since cell data is matched
    // to cells by position.
    std::vector<int> mats;
    for (int c = 1; c <= pm->ncells; ++c) {
        if (pm->cellflags[c] & CellFlags::LIVE) mats.push_back(pm->cellmat[c]);
    }
    tens(cells, [&](int k) { return mats[static_cast<size_t>(k - 1)]; });
}
