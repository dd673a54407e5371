// The picture of a 2-D contour plot: contour lines, field lines or colour
// bands over the plot mesh, and the outline of the domain around them.
#include <cstdio>
#include <vector>

#include "containers/BitVector.h"
#include "control/PDEData.h"
#include "domain/DrawingTarget.h"
#include "expr/Evaluator.h"
#include "mesh/MeshEntities.h"
#include "plot/Palette.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

// The base holds a pointer to the problem pointer, so either level can be null; callers have to
// expect a null result.
PDEData* problem_of(const PlotBase* pb) {
    return pb->pdelink ? *pb->pdelink : nullptr;
}

void serve(const PlotBase* pb) {
    if (PDEData* p = problem_of(pb)) p->service();
}

/// Letter of level k alone, number and letter, or nothing.
void line_label(char* out, int labelnum, int k) {
    // The string is emptied first, so a negative labelnum leaves no label at all. With labelnum 3
    // and k = 28 the result is "3B". From k = 53 the code k + 44 is 97, so the letters start again
    // at a. The buffer must hold 16 bytes.
    out[0] = 0;
    if (labelnum < 0) return;
    // The drawing's letters: a-z, then A-Z.
    const char c = k <= 26
                       ? static_cast<char>('a' + k - 1)
                       : (k <= 52 ? static_cast<char>('A' + k - 27) : static_cast<char>(k + 44));
    if (labelnum == 0) {
        std::snprintf(out, 16, "%c", c);
    } else {
        std::snprintf(out, 16, "%d%c", labelnum, c);
    }
}

/// The style's label size plus 10, upright.
void line_font(const PlotBase* pb, DrawingTarget& D) {
    // Without an owner plot the size comes out as 45 + 10 = 55 and the text style as 0.
    const PlotStyle* s = pb->ownerplot ? &pb->ownerplot->style : nullptr;
    D.txfont(static_cast<int>(s ? s->label_size : 45.0f) + 10, s ? s->text_style : 0, 0);
}

/// The palette colour of feature sides; 255 none.
int feature_pen(const PlotBase* pb) {
    // Without a problem the value is 255. Anything from 200 up is returned unchanged, which lets
    // 255 through to show_boundary as "do not draw". Smaller values fall to the nearest grey at or
    // below them: 80 gives gray75, 30 gives gray50.
    const PDEData* p = problem_of(pb);
    const int f = p ? p->FEATUREPLOT : 255;
    if (f >= 200) return f;
    const Palette& pal = process_palette();
    if (f >= 90) return pal.gray90;
    if (f >= 75) return pal.gray75;
    if (f >= 60) return pal.gray60;
    return pal.gray50;
}

}  // namespace

// Walks the live triangles and draws those of their sides that carry a positive boundary id. The
// side tables are read only when the mesh says they are valid; otherwise nothing is drawn.
void PlotBase::show_boundary(PlotBase* pb, DrawingTarget& D) {
    TRACE("PlotBase::show_boundary");
    PlotMesh* m = pb->pmesh;
    if (!m || !m->validsides) return;
    const int black = process_palette().black;
    const int feature = feature_pen(pb);
    // Side k lies opposite corner k: side 1 joins corners 2 and 3, side 2 joins 3 and 1, side 3
    // joins 1 and 2. Row 0 only fills the place that counting from 1 leaves free.
    static const int ends[4][2] = {{0, 0}, {2, 3}, {3, 1}, {1, 2}};
    for (int c = 1; c <= m->ncells; ++c) {
        if (!(m->cellflags[c] & CellFlags::LIVE)) continue;
        for (int k = 1; k <= 3; ++k) {
            const int s = m->sidix(c, k);
            // The side number is tested first because it then indexes sbdid; a side without a
            // positive boundary id is not part of the outline.
            if (s <= 0 || m->sbdid[s] <= 0) continue;
            const int pen = (m->sideflags[s] & SideFlags::FEATURE) ? feature : black;
            if (pen == 255) continue;
            D.pencolor(pen);
            const DPoint3& a = m->pos[m->nodix(c, ends[k][0])];
            const DPoint3& b = m->pos[m->nodix(c, ends[k][1])];
            D.move(DPoint2{a.x, a.y});
            // A warped side is drawn as two straight strokes through its chord midpoint moved by
            // the bulge. From (0,0) to (2,0) with bulge (0,0.1) the pen passes (1,0.1). The length
            // test keeps sides without a bulge entry on the plain stroke.
            if ((m->sideflags[s] & SideFlags::WARPED) && s <= m->bulge.length) {
                const DPoint3& w = m->bulge[s];
                D.draw(DPoint2{(a.x + b.x) / 2 + w.x, (a.y + b.y) / 2 + w.y});
            }
            D.draw(DPoint2{b.x, b.y});
        }
    }
}

// Draws one contour per level, each with its own colour for pen and text, and then the outline, so
// that the domain edge lies on top of the lines.
void PlotBase::show_contours(PlotBase* pb, DrawingTarget& D, const DVector& values,
                             const DVector& levels, DPoint2Vector& output, int labelnum,
                             FILE* printfile) {
    TRACE("PlotBase::show_contours");
    PlotMesh* m = pb->pmesh;
    line_font(pb, D);
    const int n = levels.length;
    // The mesh is tested in the loop condition, so without one no level is drawn, while the
    // service call at the end still happens.
    for (int k = 1; k <= n && m; ++k) {
        const int c = D.level_color(k, n);
        D.pencolor(c);
        D.txcolor(c, 0);
        char label[16];
        line_label(label, labelnum, k);
        m->draw_contour(D, values, output, static_cast<const char*>(label), printfile, levels[k]);
    }
    show_boundary(pb, D);
    serve(pb);
}

// Draws one field line from each start point, coloured by the point's place in the list. A start
// point for which the finder gives no cell is passed over without stopping the others.
void PlotBase::show_field(PlotBase* pb, DrawingTarget& D, const DVector& values,
                          const DPoint3Vector& starts, int labelnum, FILE* printfile,
                          Evaluator& ev) {
    TRACE("PlotBase::show_field");
    PlotMesh* m = pb->pmesh;
    if (!m) return;
    // The finder has to be built on this mesh before the first find_cell below.
    m->finder.build_finder(*m, "Show_Field");
    line_font(pb, D);
    const int count = starts.length;
    for (int i = 1; i <= count; ++i) {
        int cell = m->finder.find_cell(*ev.locator, starts[i], false, 0, 1e-6);
        // A negative result names the nearest cell for a point that was not found inside one; the
        // line then starts from that cell. Only 0 means there is no cell to start in.
        if (cell < 0) cell = -cell;
        const int c = D.level_color(i, count);
        D.pencolor(c);
        D.txcolor(c, 0);
        if (cell > 0) m->start_field(D, values, starts[i], cell, i, printfile);
        serve(pb);
    }
    (void)labelnum;
    show_boundary(pb, D);
}

void PlotBase::paint_contours(PlotBase* pb, DrawingTarget& D, const DVector& values,
                              const DVector& levels, bool no_low_fill) {
    TRACE("PlotBase::paint_contours");
    PlotMesh* m = pb->pmesh;
    if (!m) return;
    // Hands the three corners and their nodal values to the drawing, which does the split into
    // bands. Service is tied to the cell number, not to a count of calls, so with a merged list it
    // runs only when a multiple of 4096 turns up in it.
    auto fill = [&](int c) {
        const int a = m->nodix(c, 1), b = m->nodix(c, 2), d = m->nodix(c, 3);
        D.contour_fill(DPoint2{m->pos[a].x, m->pos[a].y}, DPoint2{m->pos[b].x, m->pos[b].y},
                       DPoint2{m->pos[d].x, m->pos[d].y}, levels, no_low_fill, values[a], values[b],
                       values[d]);
        if (c % 4096 == 0) serve(pb);
    };
    const PDEData* p = problem_of(pb);
    if (p && p->MERGECONTOURS) {
        LVector paintlist;
        merge_paint_contours(pb, D, values, levels, paintlist);
        for (int k = 1; k <= paintlist.length; ++k) fill(paintlist[k]);
    } else {
        for (int c = 1; c <= m->ncells; ++c) fill(c);
    }
    // The outline comes last, since the filled triangles would otherwise cover it.
    show_boundary(pb, D);
}

// Sorts the cells by band and fills paintlist with two groups: first live cells whose corners do
// not all share one band, then cells of a single band that have no neighbour in the same band. The
// sorting is written to the output file step by step when there is one.
void PlotBase::merge_paint_contours(PlotBase* pb, DrawingTarget&, const DVector& values,
                                    const DVector& levels, LVector& paintlist) {
    TRACE("PlotBase::merge_paint_contours");
    FILE* out = current_context()->out;
    if (out) {
        std::fputs("MERGE_PAINT_CONTOURS\n", out);
        levels.print(out, "CLEVELS", 10, 10);
    }
    // Emptied before the early return, so fewer than two levels or a missing mesh gives the caller
    // an empty list.
    paintlist.resize(0, -1);
    const int n = levels.length;
    PlotMesh* m = pb->pmesh;
    if (n < 2 || !m) return;
    const int bands = n - 1;
    // Band of each node: j with levels[j] <= v < levels[j + 1], 0 in none.
    LVector nodelevel(m->nnodes);
    for (int v = 1; v <= m->nnodes; ++v) {
        nodelevel[v] = 0;
        for (int j = 1; j <= bands; ++j) {
            // With levels 0, 1, 2 a value of 1 belongs to band 2, and a value of 2 to none,
            // because the top level is outside the last band. A value that is not a number fails
            // both comparisons and stays at 0.
            if (levels[j] <= values[v] && values[v] < levels[j + 1]) {
                nodelevel[v] = j;
                break;
            }
        }
    }
    if (out) nodelevel.print(out, "NODELEVEL", 7, 20);
    // One entry more than there are bands: entry 0 takes the cells whose corners all lie in no
    // band.
    std::vector<LVector> levelcells(static_cast<size_t>(bands + 1));
    std::vector<BitVector> levelbits(static_cast<size_t>(bands + 1));
    for (BitVector& b : levelbits) b.create(m->ncells, m->ncells);
    BitVector kdone;
    kdone.create(m->ncells, m->ncells);
    auto live = [&](int c) { return (m->cellflags[c] & CellFlags::LIVE) != 0; };
    for (int c = 1; c <= m->ncells; ++c) {
        if (!live(c)) continue;
        const int j = nodelevel[m->nodix(c, 1)];
        // Only a cell with all three corners in the same band is listed under it; kdone then keeps
        // it out of the mixed cells gathered below.
        if (nodelevel[m->nodix(c, 2)] != j || nodelevel[m->nodix(c, 3)] != j) continue;
        levelcells[static_cast<size_t>(j)].push(c);
        levelbits[static_cast<size_t>(j)].set(c);
        kdone.set(c);
    }
    if (out) {
        for (int j = 0; j <= bands; ++j)
            levelcells[static_cast<size_t>(j)].print(out, "LEVELCELLS", 7, 20);
    }
    for (int c = 1; c <= m->ncells; ++c) {
        if (live(c) && !kdone.test(c)) paintlist.push(c);
    }
    if (out) paintlist.print(out, "UNLISTED CELLS", 7, 20);
    LVector border, border_sides;
    for (int j = 1; j <= bands; ++j) {
        const LVector& cells = levelcells[static_cast<size_t>(j)];
        for (int q = 1; q <= cells.length; ++q) {
            const int c = cells[q];
            int inside = 0, code = 0;
            for (int k = 1; k <= 3; ++k) {
                const int nb = m->nabor(c, k);
                // A neighbour number of 0 or less is no cell of this band, so a side on the domain
                // edge counts as open.
                const bool in = nb > 0 && levelbits[static_cast<size_t>(j)].test(nb);
                if (in) {
                    ++inside;
                } else {
                    // Side 1 sets bit 4, side 2 bit 2 and side 3 bit 1; open sides 1 and 3 give
                    // code 5.
                    code |= 1 << (3 - k);
                }
            }
            if (inside == 3) continue;
            if (inside == 0) {
                paintlist.push(c);
                continue;
            }
            border.push(c);
            border_sides.push(code);
        }
    }
    if (out) {
        border.print(out, "BORDER CELLS", 7, 20);
        border_sides.print(out, "BORDER SIDES", 7, 20);
    }
}
