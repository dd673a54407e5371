// CONTOUR plots drawn into plot pages and read back from the display lists:
// the contour lines of a known field, explicit levels, two values with
// their legends and integrals, marks, tags, field-line-only pages, traces
// and the message pages of an unmeshed or failing plot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../engine/domain/DomainTesting.h"
#include "../engine/mesh/MeshTesting.h"
#include "../engine/plot/PlotTesting.h"
#include "ContainerTesting.h"
#include "GraphicsTesting.h"
#include "GridPagesFixture.h"
#include "PlotPageDrawing.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Tree.h"
#include "mesh/MeshEvaluation.h"
#include "plot/Palette.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"
#include "runtime/RTException.h"

namespace {

using eval_testing::Reader;

/// A problem on a 4 x 4 node grid over [-1, 1]^2 whose plots draw into
/// plot pages.
class ContourPages : public graphics_testing::GridPagesFixture {
public:
    /// A CONTOUR of the expressions over the whole grid.
    Plot& contour(std::vector<std::string> exprs) {
        Plot& p = plot(PlotKinds::contour);
        p.plotbase->fullgrid = 1;
        p.expr_count = static_cast<int>(exprs.size());
        for (const std::string& e : exprs) {
            const int row = p.region_exprs.push();
            p.region_exprs[row].push(Reader(e).read());
            p.titles.append(e.c_str());
            p.expr_names.append(e.c_str());
        }
        return p;
    }
    static PlotPageDrawing& page_of(Plot& p) { return *static_cast<PlotPageDrawing*>(p.drawing); }
    static std::vector<DecodedOp> list_ops(Plot& p, int n) {
        return display_ops(*page_of(p).page->list(n));
    }
    static std::vector<std::string> list_texts(Plot& p, int n) {
        std::vector<std::string> out;
        for (const PlacedText& t : placed_texts(list_ops(p, n))) out.push_back(t.text);
        return out;
    }
    static bool has(const std::vector<std::string>& v, const std::string& s) {
        for (const std::string& t : v) {
            if (t == s) return true;
        }
        return false;
    }
    /// The polylines of the data list with the pen they are drawn in.
    struct Line {
        int pen;
        std::vector<DPoint2> points;  // world coordinates
    };
    static std::vector<Line> data_lines(Plot& p) {
        PlotPageDrawing& d = page_of(p);
        d.select_list(1);
        d.set_window(d.frame_box, true);
        std::vector<Line> out;
        int pen = -1;
        for (const DecodedOp& op : list_ops(p, 1)) {
            if (op.code == DLpencolorop) pen = static_cast<int>(op.operands[0] & 0xFFFF);
            if (op.code != DLpoly) continue;
            Line l{pen, {}};
            for (int k = 0; k + 1 < op.count(); k += 2) {
                l.points.push_back(DPoint2{d.win_x0 + op.f(k) * d.win_xrange,
                                           d.win_y0 + op.f(k + 1) * d.win_yrange});
            }
            out.push_back(l);
        }
        return out;
    }
};

}  // namespace

TEST_F(ContourPages, OneLevelOfXSquaredDrawsTwoLinesInItsColour) {
    Plot& p = contour({"x^2"});
    p.levels.push(0.25);
    draw(p);
    const std::vector<Line> lines = data_lines(p);
    ASSERT_EQ(lines.size(), 2u);
    const int colour = PlotStyle::level_color(&p.style, 1, 1);
    // The lines stand at x = -0.5 and 0.5: the plot mesh is refined to 101
    // points a side (spacing 0.02), so linear interpolation of x^2 misses
    // by below 1e-4, and the pull of the samples towards the cell centres
    // (1e-3 of the coordinates) by below 1e-3.
    double sides = 0;
    for (const Line& l : lines) {
        EXPECT_EQ(l.pen, colour);
        ASSERT_GE(l.points.size(), 2u);
        for (const DPoint2& q : l.points) {
            EXPECT_NEAR(std::fabs(q.x), 0.5, 2e-3);
            EXPECT_GE(q.y, -1 - 1e-6);
            EXPECT_LE(q.y, 1 + 1e-6);
        }
        sides += l.points[0].x > 0 ? 1 : -1;
    }
    EXPECT_EQ(sides, 0);  // one on each side
    EXPECT_EQ(p.fixed_range, 1);
    // The extremes are marked: the minimum near the centre, the maximum at a corner.
    const std::vector<std::string> t = list_texts(p, 1);
    EXPECT_TRUE(has(t, "o"));
    EXPECT_TRUE(has(t, "x"));
    EXPECT_NEAR(p.range.data_max, 1, 0.01);
    EXPECT_NEAR(std::fabs(p.range.max_x), 1, 1e-12);
}

TEST_F(ContourPages, ExplicitLevelsAreDrawnExactlyAndFixTheRange) {
    Plot& p = contour({"x^2"});
    for (double v : {0.1, 0.2, 0.3}) p.levels.push(v);
    draw(p);
    EXPECT_EQ(p.range.level_min, 0.1);
    EXPECT_EQ(p.range.level_max, 0.3);
    EXPECT_EQ(p.fixed_range, 1);
    std::vector<int> pens;
    for (const Line& l : data_lines(p)) pens.push_back(l.pen);
    // Two lines per level, in the level colours of three levels.
    ASSERT_EQ(pens.size(), 6u);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(pens[2 * k - 2], PlotStyle::level_color(&p.style, k, 3));
        EXPECT_EQ(pens[2 * k - 1], PlotStyle::level_color(&p.style, k, 3));
    }
    const std::vector<std::string> legend = list_texts(p, 2);
    for (const char* row : {"a :", "b :", "c :", "max", "min"})
        EXPECT_TRUE(has(legend, row)) << row;
}

TEST_F(ContourPages, TwoValuesHaveTwoLegendsAndTwoIntegrals) {
    Plot& p = contour({"2", "x+1"});
    p.integrate = 1;
    p.contours = 4;
    draw(p);
    // The constant 2 over the area 4; x + 1 over the symmetric square is 4,
    // up to the pull of the samples (about 1e-3 of the coordinates).
    EXPECT_NEAR(p.integrals[1], 8, 1e-9);
    EXPECT_NEAR(p.integrals[2], 4, 0.02);
    const std::vector<std::string> legend = list_texts(p, 2);
    EXPECT_TRUE(has(legend, "2a :"));
    EXPECT_TRUE(has(legend, "1a :"));  // the first of two values
    std::string footer;
    for (const std::string& s : list_texts(p, 4)) footer += s + "|";
    EXPECT_NE(footer.find("Integral(1)= "), std::string::npos) << footer;
    EXPECT_NE(footer.find("Integral(2)= "), std::string::npos) << footer;
}

TEST_F(ContourPages, NoMinMaxAndNoTags) {
    struct Case {
        bool minmax, notags;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message() << c.minmax << c.notags);
        Plot& p = contour({"x^2+y^2"});
        p.contours = 5;
        p.minmax = c.minmax;
        p.notags = c.notags;
        draw(p);
        const std::vector<std::string> t = list_texts(p, 1);
        EXPECT_EQ(has(t, "o"), c.minmax);
        EXPECT_EQ(has(t, "x"), c.minmax);
        bool letters = false;
        for (const std::string& s : t)
            letters |= s.size() == 1 && s[0] >= 'a' && s[0] <= 'e' && s != "e";
        EXPECT_EQ(letters, !c.notags);
    }
}

TEST_F(ContourPages, FieldLinesOnlyDrawNoLegendAndNoLevelLines) {
    Plot& p = contour({"x^2"});
    p.fieldlines_only = 1;
    p.contours = 5;
    draw(p);
    EXPECT_TRUE(data_lines(p).empty());
    for (const std::string& s : list_texts(p, 2)) {
        EXPECT_EQ(s.find(" :"), std::string::npos) << s;
    }
}

TEST_F(ContourPages, TraceWithPrintWritesTracesAndNoGridTable) {
    const std::string path = testing::TempDir() + "contour_trace.txt";
    std::remove(path.c_str());
    Plot& p = contour({"x^2"});
    p.levels.push(0.25);
    p.trace = 1;
    p.print = 1;
    p.file_name.assign(path.c_str());
    draw(p);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("CONTOUR a 0.25"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find(" DATA "), std::string::npos);
    std::remove(path.c_str());
}

TEST_F(ContourPages, MessagePagesForAnUnmeshedPlotAndASamplingFault) {
    Plot& empty = contour({"x"});
    problem_->mesh = nullptr;
    draw(empty);
    EXPECT_TRUE(has(list_texts(empty, 1), "EMPTY PLOT DOMAIN"));
    problem_->mesh = view_.get();
    // A fault while sampling: what the fault guard makes of a signal in the
    // middle of an evaluation.
    EvaluatorHooks& hooks = evaluator_hooks();
    const auto saved = hooks.table_value;
    hooks.table_value = [](Evaluator&, const Tree*) -> double {
        throw RTException("Floating point exception", stop_exec);
    };
    Plot& bad = contour({"x"});
    bad.region_exprs[1].set(1, new Tree(TreeOp::tableval));
    draw(bad);
    hooks.table_value = saved;
    EXPECT_TRUE(has(list_texts(bad, 1), "ARITHMETIC ERROR"));
}

namespace {

/// A contour plot's base with its plot mesh built and its values sampled,
/// its drawing framed on the plot mesh.
class Painting : public ContourPages {
public:
    Plot& sampled(const std::string& expr) {
        Plot& p = contour({expr});
        BorrowedEvaluator e(ctx_->index);
        EXPECT_TRUE(PlotBase::validate_plotmesh(p.plotbase, *cmesh_, *e));
        p.values.Resize(1, 1);
        EXPECT_TRUE(PlotBase::build_contour_data(p.plotbase, p.values[1], p.range,
                                                 p.region_exprs[1], *e, false, false));
        p.plotbase->ownerplot = &p;
        PlotPageDrawing& d = page_of(p);
        d.select_list(1);
        d.set_plot_map(0, true, -1, -1, 1, 1);
        return p;
    }
    static std::vector<DecodedOp> drawn(Plot& p) { return drawn_ops(*page_of(p).page->DataList); }
    /// The pens of the outline's sides (a move, then draws).
    static std::vector<int> side_pens(const std::vector<DecodedOp>& ops) {
        std::vector<int> pens;
        int pen = -1;
        for (const DecodedOp& op : ops) {
            if (op.code == DLpencolorop) pen = static_cast<int>(op.operands[0] & 0xFFFF);
            if (op.code == DLmove) pens.push_back(pen);
        }
        return pens;
    }
};

}  // namespace

TEST_F(Painting, FeatureSidesTakeTheFeaturePlotColour) {
    Plot& p = sampled("x");
    PlotMesh& m = *p.plotbase->pmesh;
    ASSERT_TRUE(m.validsides);
    // The outer sides get a boundary id; one of them becomes a feature.
    int feature = 0;
    for (int s = 1; s <= m.nsides; ++s) {
        if (m.sidecells(s, 2) != 0) continue;
        m.sbdid[s] = 1;
        if (!feature) feature = s;
    }
    ASSERT_GT(feature, 0);
    m.sideflags[feature] |= SideFlags::FEATURE;
    const Palette& pal = process_palette();
    struct Case {
        int setting, pen;  // pen 0: no feature side drawn
    };
    const Case cases[] = {{80, pal.gray75}, {95, pal.gray90}, {10, pal.gray50},
                          {65, pal.gray60}, {210, 210},       {255, 0}};
    size_t all = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        problem_->FEATUREPLOT = static_cast<uint16_t>(c.setting);
        PlotBase::show_boundary(p.plotbase, *p.drawing);
        const std::vector<int> pens = side_pens(drawn(p));
        int featured = 0, black = 0;
        for (int pen : pens) {
            featured += pen == c.pen && c.pen != 0;
            black += pen == pal.black;
        }
        EXPECT_EQ(featured, c.pen != 0 ? 1 : 0);
        if (all == 0) all = pens.size();
        EXPECT_EQ(pens.size(), c.pen != 0 ? all : all - 1);
        EXPECT_EQ(black, int(all) - 1);
    }
    // Without side lists there is no outline and no error.
    m.validsides = 0;
    PlotBase::show_boundary(p.plotbase, *p.drawing);
    EXPECT_TRUE(side_pens(drawn(p)).empty());
}

TEST_F(Painting, ContourLabelsByLabelNumber) {
    Plot& p = sampled("x");
    struct Case {
        int labelnum, levels;
        const char* want;
    };
    const Case cases[] = {{0, 27, "A"}, {3, 2, "3b"}, {-1, 2, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.labelnum);
        DVector levels(c.levels);
        for (int k = 1; k <= c.levels; ++k) levels[k] = -0.9 + 1.8 * (k - 1) / c.levels;
        DPoint2Vector spots;
        PlotBase::show_contours(p.plotbase, *p.drawing, p.values[1], levels, spots, c.labelnum,
                                nullptr);
        const std::vector<PlacedText> t = placed_texts(drawn(p));
        if (*c.want == 0) {
            EXPECT_TRUE(t.empty());
            continue;
        }
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.back().text, c.want);  // the last level's label comes last
    }
}

TEST_F(Painting, MergedPaintingOfOneLevelWritesTheLevelsAndFillsNothing) {
    Plot& p = sampled("x");
    problem_->MERGECONTOURS = 1;
    DVector one(1);
    one[1] = 0.5;
    std::string text;
    {
        OutputCapture out;
        PlotBase::paint_contours(p.plotbase, *p.drawing, p.values[1], one, false);
        text = out.text();
    }
    EXPECT_EQ(text.rfind("MERGE_PAINT_CONTOURS\n", 0), 0u) << text;
    EXPECT_NE(text.find("CLEVELS"), std::string::npos);
    EXPECT_EQ(text.find("NODELEVEL"), std::string::npos);
    for (const DecodedOp& op : drawn(p)) EXPECT_NE(op.code, DLpolyfill);
    // Unmerged, every cell is filled.
    problem_->MERGECONTOURS = 0;
    DVector two(2);
    two[1] = -0.5;
    two[2] = 0.5;
    PlotBase::paint_contours(p.plotbase, *p.drawing, p.values[1], two, false);
    int fills = 0;
    for (const DecodedOp& op : drawn(p)) fills += op.code == DLpolyfill;
    EXPECT_GT(fills, 0);
}

TEST_F(Painting, SamplingMarksRangesAndRefusals) {
    // Every node ties: the marks stay on the first node visited.
    Plot& flat = sampled("2");
    const DPoint3& first = flat.plotbase->pmesh->pos[flat.plotbase->pmesh->nodix(1, 1)];
    EXPECT_EQ(flat.range.max_x, first.x);
    EXPECT_EQ(flat.range.max_y, first.y);
    EXPECT_EQ(flat.range.min_x, first.x);
    EXPECT_EQ(flat.range.data_max, 2);

    Plot& p = sampled("x");
    BorrowedEvaluator e(ctx_->index);
    treeVECTOR shifted;
    shifted.push(Reader("x+5").read());
    DVector second;
    ASSERT_TRUE(
        PlotBase::build_contour_data(p.plotbase, second, p.range, shifted, *e, false, true));
    EXPECT_LT(p.range.data_min, -0.99);  // kept from x
    EXPECT_GT(p.range.data_max, 5.99);   // widened by x + 5
    PlotRange fresh;
    PlotBase::build_contour_data(p.plotbase, second, fresh, shifted, *e, false, false);
    EXPECT_GT(fresh.data_min, 3.99);

    treeVECTOR vec;
    vec.push(Reader("x").read());
    vec[1]->valclass = ValueClass::Vector;
    EXPECT_NE(error_of([&] {
                  PlotBase::build_contour_data(p.plotbase, second, fresh, vec, *e, false, false);
              }).find("Invalid Plot Data"),
              std::string::npos);
    p.plotbase->pmesh->REFCELL[1] = 0;
    EXPECT_NE(error_of([&] {
                  PlotBase::build_contour_data(p.plotbase, second, fresh, shifted, *e, false,
                                               false);
              }).find("Invalid Plot Cell Map"),
              std::string::npos);
}

TEST_F(Painting, MatrixGridSplitsEachRectangleOnItsDiagonal) {
    Plot& p = contour({"x"});
    PlotBase* pb = p.plotbase;
    BorrowedEvaluator e(ctx_->index);
    PlotBase::build_matrixgrid(pb, 3, 4, *e);
    const PlotMesh& m = *pb->pmesh;
    EXPECT_EQ(m.nnodes, 12);
    EXPECT_EQ(m.ncells, 12);
    EXPECT_STREQ(pb->axlabel.text, "Index 1");
    EXPECT_STREQ(pb->aylabel.text, "Index 2");
    // Node (i - 1) 4 + j stands at (i, j).
    EXPECT_EQ(m.pos[(2 - 1) * 4 + 3].x, 2);
    EXPECT_EQ(m.pos[(2 - 1) * 4 + 3].y, 3);
    EXPECT_EQ(pb->zoombox.xmax, 3);
    EXPECT_EQ(pb->zoombox.ymax, 4);
    // No cell holds both ends of the other diagonal (i - 1, j) - (i, j + 1).
    for (int c = 1; c <= m.ncells; ++c) {
        double xs = 0, ys = 0;
        for (int k = 1; k <= 3; ++k) {
            xs += m.pos[m.nodix(c, k)].x;
            ys += m.pos[m.nodix(c, k)].y;
        }
        bool a = false, b = false;
        for (int k = 1; k <= 3; ++k) {
            const DPoint3& q = m.pos[m.nodix(c, k)];
            const double i0 = std::floor(xs / 3), j0 = std::floor(ys / 3);
            a |= q.x == i0 && q.y == j0;
            b |= q.x == i0 + 1 && q.y == j0 + 1;
        }
        EXPECT_FALSE(a && b) << c;
    }
}

namespace {

/// The grid's square as a domain of four line edges in one loop, the
/// boundary sides of the mesh on them.
class LoopSeeds : public Painting {
public:
    void SetUp() override {
        Painting::SetUp();
        domain_testing::line_edge(domain_, -1, -1, 1, -1);  // 1 bottom
        domain_testing::line_edge(domain_, 1, -1, 1, 1);    // 2 right
        domain_testing::line_edge(domain_, 1, 1, -1, 1);    // 3 top
        domain_testing::line_edge(domain_, -1, 1, -1, -1);  // 4 left
        const int loop = domain_.loops.new_loop();
        for (int e = 1; e <= 4; ++e) domain_.loops[loop]->edges.push(e);
        cmesh_->domain = &domain_;
        for (int s = 1; s <= cmesh_->nsides; ++s) {
            if (cmesh_->sidecells(s, 2) != 0) continue;
            int a = 0, b = 0;
            cmesh_->side_cell_nodes(s, a, b);
            const DPoint3 mid{(cmesh_->pos[a].x + cmesh_->pos[b].x) / 2,
                              (cmesh_->pos[a].y + cmesh_->pos[b].y) / 2, 0};
            cmesh_->sbdid[s] = mid.y < -0.99 ? 1 : mid.x > 0.99 ? 2 : mid.y > 0.99 ? 3 : 4;
            cmesh_->sidekind[s] = static_cast<uint8_t>(EntityKind::Edge);
        }
    }
    void TearDown() override {
        cmesh_->domain = nullptr;
        Painting::TearDown();
    }
    Domain domain_;
};

}  // namespace

TEST_F(LoopSeeds, EqualLengthAndEqualFluxSpacing) {
    struct Case {
        bool flux;
        int count;
        std::vector<DPoint2> want;
    };
    const Case cases[] = {
        // Step 1 on edges of length 2: a point 0.1 step in from each end.
        {false,
         8,
         {{-0.9, -1}, {0.9, -1}, {1, -0.9}, {1, 0.9}, {0.9, 1}, {-0.9, 1}, {-1, 0.9}, {-1, -0.9}}},
        // Step 4 is longer than an edge: one point at each middle.
        {false, 2, {{0, -1}, {1, 0}, {0, 1}, {-1, 0}}},
        // x carries flux 2 across each upright edge and none along the others:
        // k = 0 gives the flat edges one point at their start, k = 1 the
        // upright ones two at flux 0.5 and 1.5.
        {true, 4, {{-1, -1}, {1, -0.5}, {1, 0.5}, {1, 1}, {-1, 0.5}, {-1, -0.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flux << " " << c.count);
        Plot& p = sampled("x");
        p.flux_spacing = c.flux;
        BorrowedEvaluator e(ctx_->index);
        p.get_loop_points(1, c.count, *e);
        ASSERT_EQ(p.at_points.length, static_cast<int>(c.want.size()));
        for (int k = 1; k <= p.at_points.length; ++k) {
            // Lengths are exact sums of straight side pieces; the fluxes come
            // from samples pulled 1e-3 towards their cells' centres, which
            // shifts a flux position by up to about 1e-3.
            const double tolerance = c.flux ? 2e-3 : 1e-9;
            EXPECT_NEAR(p.at_points[k].x, c.want[k - 1].x, tolerance) << k;
            EXPECT_NEAR(p.at_points[k].y, c.want[k - 1].y, tolerance) << k;
        }
    }
}

TEST_F(ContourPages, NumberedAtPointsLieBeyondTheMeshTable) {
    Plot& p = contour({"x"});
    p.at_exprs.push(Reader("x").read());
    p.at_nodes.push(3);
    BorrowedEvaluator e(ctx_->index);
    EXPECT_NE(error_of([&] { p.get_atpoints(*e); }).find("'AT' location not found!"),
              std::string::npos);
    EXPECT_EQ(p.at_points.length, 0);
}
