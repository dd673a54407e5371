#pragma once
// The plot-page fixture of the 2-D plot tests: a problem on a 4 x 4 node
// grid over [-1, 1]^2 (steps of 2/3) whose plots draw into plot pages.

#include <memory>

#include "../engine/mesh/MeshTesting.h"
#include "../engine/plot/PlotTesting.h"
#include "PlotPageDrawing.h"
#include "expr/Evaluator.h"
#include "mesh/MeshEvaluation.h"
#include "plot/Palette.h"
#include "plot/PlotDrawing.h"

namespace graphics_testing {

/// A problem on a 4 x 4 node grid over [-1, 1]^2 whose plots draw into plot
/// pages; every cell of material 1 when made with `materials`.
class GridPagesFixture : public plot_testing::PlotFixture {
public:
    explicit GridPagesFixture(bool materials = false) : materials_(materials) {}
    void SetUp() override {
        PlotFixture::SetUp();
        process_palette().init(7);
        set_plot_drawing_maker(&pages_);
        cmesh_ = std::make_unique<FieldMesh>();
        cmesh_->pdedata = &slot_;
        mesh_testing::square_grid(*cmesh_, 4, true);
        for (int k = 1; k <= cmesh_->nnodes; ++k) {
            cmesh_->pos[k].x = cmesh_->pos[k].x * 2 / 3 - 1;
            cmesh_->pos[k].y = cmesh_->pos[k].y * 2 / 3 - 1;
        }
        cmesh_->node_bounds();
        if (materials_) {
            for (int c = 1; c <= cmesh_->ncells; ++c) cmesh_->cellmat[c] = 1;
        }
        view_ = std::make_unique<MeshEvaluation>(*cmesh_);
        problem_->mesh = view_.get();
    }
    void TearDown() override {
        problem_->mesh = nullptr;
        plots.clear();
        view_.reset();
        PlotFixture::TearDown();
    }
    void draw(Plot& p) {
        BorrowedEvaluator e(ctx_->index);
        p.do_plot(false, *e, *e);
    }

    PlotPageMaker pages_;
    std::unique_ptr<FieldMesh> cmesh_;
    std::unique_ptr<MeshEvaluation> view_;

private:
    bool materials_;
};

}  // namespace graphics_testing
