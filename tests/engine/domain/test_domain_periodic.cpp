// Periodic maps on small domains: the affine transform of a map and its
// refusal when singular, the pairing of master joints and edges with their
// images, chains resolved back to the root, and the mismatches refused.
#include <gtest/gtest.h>

#include <memory>

#include "../expr/EvalTestSupport.h"
#include "RegionFixtures.h"

using namespace eval_testing;
using domain_testing::arc_edge;
using domain_testing::line_edge;
using domain_testing::rectangle_region;

namespace {

// Each component text is parsed by its own Reader, and place() comes before the tree is evaluated.
// Only two components fit here, so the 3-D fixture below builds its own three-component vector.
Tree* vec(const char* x, const char* y) {
    Tree* v = make(TreeOp::vector, ValueClass::Vector, Reader(x).read(), Reader(y).read());
    place(v);  // a place in the script: its errors are script errors
    return v;
}

/// Marks edge e and its joints as masters of map m.
void mark_master(Domain& d, int e, int m) {
    // The edge and its joints carry separate marks, because the tests expect both edges and joints
    // to be paired with images. An edge marked alone would leave its ends without a map.
    d.edges[e]->add_pmaster(m);
    d.joints[d.edges[e]->j1]->add_pmaster(m);
    d.joints[d.edges[e]->j2]->add_pmaster(m);
}

class PeriodicDomain : public EvalFixture {
protected:
    // The base fixture goes first because the domain is built on its slot_. TearDown runs the
    // other way round, so the domain is gone before the fixture it points into.
    void SetUp() override {
        EvalFixture::SetUp();
        d = std::make_unique<Domain>(&slot_, nullptr);
        d->dimension = 2;
    }
    void TearDown() override {
        d.reset();
        EvalFixture::TearDown();
    }
    /// A new map x -> (fx, fy).
    int add_map(const char* fx, const char* fy) {
        // one_more() gives the number of the new map, which also serves as its subscript. Only the
        // expression is stored here; the matrices exist after transforms() has run.
        const int m = d->periodics.one_more();
        d->periodics[m]->map = vec(fx, fy);
        return m;
    }
    // Turns the stored expressions into matrices. It belongs after the last add_map() and before
    // periodic_edges(), which pairs entities through those matrices. The 2 is the dimension; the
    // face fixture passes 3.
    void transforms() {
        BorrowedEvaluator e(ctx_->index);
        d->get_periodic_transforms(2, *e);
    }
    /// Rectangle [0,2]x[0,1]: edges 1 bottom, 2 right (x = 2), 3 top, 4 left.
    void rectangle() { rectangle_region(*d, 0, 0, 2, 1); }
    std::unique_ptr<Domain> d;
};

}  // namespace

TEST_F(PeriodicDomain, TranslationPairsTheRightEdgeWithTheLeft) {
    rectangle();
    const int m = add_map("x+2", "y");
    mark_master(*d, 4, m);
    transforms();
    const DTransform& T = d->periodics[m]->warp_to;
    // Each row gives one image coordinate and the last column is the shift, so the first row reads
    // x' = 1*x + 0*y + 0*z + 2.
    const double expected[3][4] = {{1, 0, 0, 2}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(T.m[i][j], expected[i][j]) << i << j;
    // warp_from is the inverse map, so it takes x = 2 back to 0 with a shift of -2.
    EXPECT_DOUBLE_EQ(d->periodics[m]->warp_from.m[0][3], -2);

    d->periodic_edges("");
    const Edge& image = *d->edges[2];
    // On an image, pimage holds the number of the master and pimage2 the number of the map. Zero
    // in pimage means that the entity is not an image.
    EXPECT_EQ(image.pimage, 4);
    EXPECT_EQ(image.pimage2, m);
    EXPECT_TRUE(image.is(edge_periodic));
    EXPECT_EQ(d->edges[4]->pimage, 0) << "the master is no image";
    // edge_pairs goes the other way, from master 4 to image 2.
    EXPECT_EQ(d->periodics[m]->edge_pairs.lookup(4), 2);
    // The joints (0,0) and (0,1) map onto (2,0) and (2,1).
    const Joint& J = *d->joints[d->edges[2]->j1];
    EXPECT_EQ(J.position.x, 2);
    EXPECT_NE(J.pimage, 0);
    EXPECT_EQ(d->joints[J.pimage]->position.x, 0);
    EXPECT_EQ(d->joints[J.pimage]->position.y, J.position.y);
    // An assertion rather than an expectation, since the next line reads the first entry and must
    // not run on an empty list.
    ASSERT_EQ(d->periodics.resolved[1].length, 1);
    EXPECT_EQ(d->periodics.resolved[1][1], 4) << "the root edge";
}

// The columns of the matrix are the images of the unit points: (1,0) goes to (0,1) and (0,1) goes
// to (-1,0). No edge is marked, so this is about the matrix alone.
TEST_F(PeriodicDomain, ARotationIsSampledAtTheUnitPoints) {
    rectangle();
    const int m = add_map("-y", "x");
    transforms();
    const DTransform& T = d->periodics[m]->warp_to;
    EXPECT_DOUBLE_EQ(T.m[0][0], 0);
    EXPECT_DOUBLE_EQ(T.m[0][1], -1);
    EXPECT_DOUBLE_EQ(T.m[1][0], 1);
    EXPECT_DOUBLE_EQ(T.m[1][1], 0);
    EXPECT_DOUBLE_EQ(T.m[2][2], 1) << "z kept in 2-D";
}

TEST_F(PeriodicDomain, RefusedMaps) {
    struct Case {
        const char* fx;
        const char* fy;
        const char* message;
    };
    // The first map sends every x to 0 and so has no inverse. The second can be inverted but takes
    // joint (0,0) to (3,0), and the rectangle ends at x = 2, so no joint is there.
    const Case cases[] = {
        {"0", "y",
         "Periodic Boundary Transformation is Singular\nTransformations must be invertible"},
        {"x+3", "y", "No Matching Periodic point (0,0,0)=>(3,0,0)"},
    };
    for (const Case& c : cases) {
        // A new domain for each case keeps the maps, marks and joints of the last one out of the
        // next.
        d = std::make_unique<Domain>(&slot_, nullptr);
        d->dimension = 2;
        rectangle();
        mark_master(*d, 4, add_map(c.fx, c.fy));
        EXPECT_EQ(error_of([&] {
                      transforms();
                      d->periodic_edges("");
                  }),
                  c.message)
            << c.fx;
    }
}

TEST_F(PeriodicDomain, AnImageBetweenTwoRegionsIsRefusedUnlessZPeriodic) {
    rectangle();
    mark_master(*d, 4, add_map("x+2", "y"));
    // Different regions on its two sides make edge 2 an interior edge, although it still fits the
    // image of edge 4 exactly.
    d->edges[2]->left_region = 1;
    d->edges[2]->right_region = 2;
    transforms();
    EXPECT_EQ(error_of([&] { d->periodic_edges(""); }), "Periodic Image is an interior edge.");
    // The same domain is used again after the refusal, so the failed call must leave it in a state
    // where the pairing can still be completed.
    d->zperiodic = 1;
    d->periodic_edges("");
    EXPECT_EQ(d->edges[2]->pimage, 4);
}

TEST_F(PeriodicDomain, AChainResolvesFromItsRoot) {
    // Segments P (x = 0), Q (x = 1), R (x = 2); map 1 takes Q to R and map 2
    // P to Q, so R can be resolved only after Q.
    for (double x : {0.0, 1.0, 2.0}) line_edge(*d, x, 0, x, 1);
    // These segments belong to no region, so the bounds are gathered by hand. They have to be
    // filled before derive() is called.
    for (int k = 1; k <= d->joints.count; ++k)
        d->tolerance.bounds.add_dpoint3(d->joints[k]->position);
    d->tolerance.derive();
    // The maps are declared against the direction of the chain: Q to R comes first, when Q has not
    // yet been found to be the image of P.
    const int q_to_r = add_map("x+1", "y");
    const int p_to_q = add_map("x+1", "y");
    mark_master(*d, 2, q_to_r);
    mark_master(*d, 1, p_to_q);
    transforms();
    d->periodic_edges("");
    // Edge 2 plays both parts, as image of edge 1 under the second map and as master of edge 3
    // under the first. Each edge names its direct master, not the root.
    EXPECT_EQ(d->edges[2]->pimage, 1);
    EXPECT_EQ(d->edges[2]->pimage2, p_to_q);
    EXPECT_EQ(d->edges[3]->pimage, 2);
    EXPECT_EQ(d->edges[3]->pimage2, q_to_r);
    EXPECT_EQ(d->edges[1]->pimage, 0);
    EXPECT_EQ(d->joints[d->edges[3]->j1]->pimage, d->edges[2]->j1) << "joints resolve alike";
    // Edge 1 is the only one that is not an image, so it stands alone in the list of roots.
    ASSERT_EQ(d->periodics.resolved[1].length, 1);
    EXPECT_EQ(d->periodics.resolved[1][1], 1);
}

TEST_F(PeriodicDomain, ArcCentresMustMatch) {
    struct Case {
        double image_cx;
        const char* message;
    };
    const Case cases[] = {
        {1.0, ""},
        {1.2,
         "Periodic Arc Centers Don't Match\nClick 'Controls|Domain Review' to examine domain."},
    };
    for (const Case& c : cases) {
        d = std::make_unique<Domain>(&slot_, nullptr);
        d->dimension = 2;
        const double R = std::hypot(1.0, 0.5);
        // The centre (-1, 0.5) and the joints (0,0) and (0,1) fix the radius at hypot(1, 0.5). The
        // map moves that centre to (1, 0.5).
        arc_edge(*d, -1, 0.5, R, 0, 0, 0, 1);
        // The radius is worked out from the centre so that the arc still ends at (2,0) and (2,1).
        // With centre 1.2 it is hypot(0.8, 0.5), and the joints match while the centres do not.
        arc_edge(*d, c.image_cx, 0.5, std::hypot(c.image_cx - 2, 0.5), 2, 0, 2, 1);
        for (int k = 1; k <= d->joints.count; ++k)
            d->tolerance.bounds.add_dpoint3(d->joints[k]->position);
        d->tolerance.derive();
        mark_master(*d, 1, add_map("x+2", "y"));
        transforms();
        EXPECT_EQ(error_of([&] { d->periodic_edges(""); }), c.message) << c.image_cx;
    }
}

TEST_F(PeriodicDomain, AMissingImageEdgeOrJointIsRefused) {
    rectangle();
    mark_master(*d, 4, add_map("x+2", "y"));
    d->edges[2]->shape = edge_cubic;  // same joints, another shape
    transforms();
    EXPECT_EQ(error_of([&] { d->periodic_edges(""); }),
              "Periodic Boundaries Don't Match\nNo Matching Periodic Boundary.");
}

namespace {

/// A 3-D domain: the squares x = 0 and x = 2 of the unit y-z square as two
/// faces of four straight edges each, the first the master of map x + 2.
class PeriodicFaces : public PeriodicDomain {
protected:
    void SetUp() override {
        PeriodicDomain::SetUp();
        d->dimension = 3;
        // The first pass makes joints and edges 1 to 4 and face 1, the second joints and edges 5
        // to 8 and face 2. The tests rely on this offset of 4.
        for (double x : {0.0, 2.0}) {
            const int base = d->joints.count;
            const DPoint3 corners[4] = {{x, 0, 0}, {x, 1, 0}, {x, 1, 1}, {x, 0, 1}};
            for (const DPoint3& c : corners) {
                d->joints.add(c, 0);
                d->tolerance.bounds.add_dpoint3(c);
            }
            const int l = d->loops.new_loop();
            for (int k = 0; k < 4; ++k) {
                // The remainder closes the loop: for the second face base is 4, so k = 3 joins
                // joint 8 to joint 5.
                Edge& e = domain_testing::add_edge(*d, base + 1 + k, base + 1 + (k + 1) % 4);
                e.set_vline();
                d->loops[l]->edges.push(e.number);
            }
            const int f = d->faces.add(face_named);
            d->faces[f]->loops.push(l);
        }
        d->tolerance.derive();
        Tree* v = make(TreeOp::vector, ValueClass::Vector, Reader("x+2").read(), Reader("y").read(),
                       Reader("z").read());
        place(v);
        m = d->periodics.one_more();
        d->periodics[m]->map = v;
        d->faces[1]->pmaster = m;
        // Every corner is the end of two of these edges, so each joint is given the same map
        // twice.
        for (int e = 1; e <= 4; ++e) mark_master(*d, e, m);
        BorrowedEvaluator ev(ctx_->index);
        d->get_periodic_transforms(3, *ev);
    }
    int m = 0;
};

}  // namespace

TEST_F(PeriodicFaces, TheImageFaceIsTheOneWithTheImageEdges) {
    EXPECT_DOUBLE_EQ(d->periodics[m]->warp_to.m[2][2], 1);
    EXPECT_DOUBLE_EQ(d->periodics[m]->warp_to.m[0][3], 2);
    d->periodic_faces("");
    EXPECT_EQ(d->periodics[m]->face_pairs.lookup(1), 2);
    EXPECT_EQ(d->faces[2]->pimage, 1);
    EXPECT_EQ(d->faces[2]->pimage2, m);
    // periodic_edges() is never called here, so periodic_faces() has to pair the edges as well:
    // edge 5 with 1, up to edge 8 with 4.
    for (int e = 5; e <= 8; ++e) EXPECT_EQ(d->edges[e]->pimage, e - 4) << e;
}

TEST_F(PeriodicFaces, AFaceWithoutAllTheImageEdgesIsRefused) {
    // The image face's loop loses one edge to another loop.
    const int l = d->faces[2]->loops[1];
    // Shortening the list drops edge 8 from the loop, but the edge itself stays in the domain. The
    // image of edge 4 can still be found, and only the match of the whole face fails.
    d->loops[l]->edges.length = 3;
    EXPECT_EQ(error_of([&] { d->periodic_faces(""); }),
              "Periodic Boundaries Don't Match\nNo Matching Face.\nClick 'Controls|Domain Review' "
              "to examine domain.");
}
