// The border grid of the spacing look-up answers exactly as the scan over
// every border entry: the same spacing and the same mean distance, bit for
// bit, at random points, for growth 0 and positive and with mesh-control
// entries; and a grid that no longer describes its list is not used.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../expr/EvalTestSupport.h"
#include "MeshTesting.h"
#include "mesh/BorderIndex.h"

using namespace eval_testing;

namespace {

uint64_t bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

/// 1000 border entries: 800 on a wavy closed curve, 200 on an inner
/// feature line, with ties: some nodes repeated at one position, spacings
/// drawn from a few values, and a few entries naming no node.
class BorderIndexTest : public EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        m = std::make_unique<TestMesh>();
        m->pdedata = &slot_;
        m->set_basis(2, 1, 0);
        m->spacinglimit = 0.2;
        evaluator = std::make_unique<BorrowedEvaluator>(ctx_->index);
        problem_->spacing_list.resize(3);
        problem_->spacing_list[1].value = 0.02;
        trees.push_back(problem_->spacing_list[2].tree = Reader("0.004 + 0.05*x^2").read());
        std::mt19937 random(103);
        std::uniform_int_distribution<int> pick(0, 5);
        const double spacings[] = {0.01, 0.015, 0.02, 0.03, 0.05, 0.01};
        for (int k = 0; k < 800; ++k) {
            const double t = 2 * M_PI * k / 800;
            const double r = 1 + 0.3 * std::sin(5 * t);
            add(r * std::cos(t), r * std::sin(t), spacings[pick(random)]);
        }
        for (int k = 0; k < 190; ++k) add(-0.5 + k / 190.0, 0.1 + 0.2 * k / 190.0, 0.012);
        // The same node twice, and two nodes at one place.
        border.push(5, border.value[5]);
        add(m->pos[7].x, m->pos[7].y, 0.01);
        for (int k = 0; k < 6; ++k) add(0.2, -0.3 + 0.01 * k, spacings[k]);
        border.push(0, 0.001);      // no node
        border.push(99999, 0.001);  // beyond the mesh
        ASSERT_EQ(border.length, 1000);
    }
    void TearDown() override {
        for (Tree*& t : trees) Free_Tree(&t);
        problem_->spacing_list.clear();
        evaluator.reset();
        m.reset();
        EvalFixture::TearDown();
    }
    void add(double x, double y, double h) { border.push(m->new_node({x, y, 0}, 0), h); }
    Evaluator& ev() { return *evaluator->get(); }

    std::unique_ptr<TestMesh> m;
    std::unique_ptr<BorrowedEvaluator> evaluator;
    std::vector<Tree*> trees;
    LDVector border;
};

TEST_F(BorderIndexTest, AgreesWithTheScanBitForBit) {
    BorderIndex index;
    index.build(border, m->pos.data, m->nnodes);
    ASSERT_TRUE(index.usable());
    NVector none, constant, expression;
    constant.push(1);
    expression.push(2);
    struct Case {
        const char* name;
        double grow;
        const NVector* features;
    } cases[] = {
        {"no growth", 0, &none},
        {"growth", 0.25, &none},
        {"steep growth", 3, &none},
        {"growth and a constant", 0.25, &constant},
        {"no growth, expression", 0, &expression},
        {"growth, expression", 0.25, &expression},
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-1.4, 1.4);
    std::vector<DPoint3> points;
    for (int k = 0; k < 10000; ++k) points.push_back({coordinate(random), coordinate(random), 0});
    // On border nodes, on a cell corner of nothing in particular, and
    // outside the grid.
    points.push_back(m->pos[7]);
    points.push_back(m->pos[850]);
    points.push_back({5, 5, 0});
    points.push_back({0, 0, 0.5});
    // The size limit above every border spacing, equal to the smallest (a
    // tie) and below it, where no border entry can lower the spacing.
    for (const double limit : {0.2, 0.01, 0.005}) {
        m->spacinglimit = limit;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", limit " << limit);
            problem_->GROW2D = c.grow;
            int wrong_s = 0, wrong_mean = 0, wrong_alone = 0;
            for (const DPoint3& P : points) {
                double mean_scan = 0, mean_grid = 0;
                const double s_scan = m->bspace_feature(P, border, *c.features, ev(), &mean_scan);
                const double s_grid =
                    m->bspace_feature(P, border, *c.features, ev(), &mean_grid, &index);
                const double s_alone =
                    m->bspace_feature(P, border, *c.features, ev(), nullptr, &index);
                wrong_s += bits(s_scan) != bits(s_grid);
                wrong_mean += bits(mean_scan) != bits(mean_grid);
                wrong_alone += bits(s_scan) != bits(s_alone);
            }
            EXPECT_EQ(wrong_s, 0);
            EXPECT_EQ(wrong_mean, 0);
            EXPECT_EQ(wrong_alone, 0) << "without the mean distance";
        }
    }
}

TEST_F(BorderIndexTest, AGridIsUsedOnlyForTheListItDescribes) {
    BorderIndex index;
    index.build(border, m->pos.data, m->nnodes);
    // An entry beyond the mesh was left out: a grown mesh may hold that
    // node, so only the mesh as built is described.
    EXPECT_TRUE(index.describes(border, m->nnodes));
    EXPECT_FALSE(index.describes(border, m->nnodes + 1));
    EXPECT_FALSE(index.describes(border, m->nnodes - 1));
    LDVector copy;
    for (int i = 1; i <= border.length; ++i) copy.push(border.index[i], border.value[i]);
    EXPECT_FALSE(index.describes(copy, m->nnodes)) << "another list";

    // Without the entry beyond the mesh a grown mesh is still described,
    // a changed length is not.
    border.length -= 1;
    index.build(border, m->pos.data, m->nnodes);
    EXPECT_TRUE(index.describes(border, m->nnodes + 10));
    border.push(3, 0.0001);
    EXPECT_FALSE(index.describes(border, m->nnodes));
    // A stale grid is passed over: the answer is the scan's, which sees
    // the new small entry.
    problem_->GROW2D = 0;
    NVector none;
    const DPoint3 P{0.3, 0.2, 0};
    const double scan = m->bspace_feature(P, border, none, ev(), nullptr);
    EXPECT_EQ(scan, 0.0001);
    EXPECT_EQ(m->bspace_feature(P, border, none, ev(), nullptr, &index), scan);
}

}  // namespace
