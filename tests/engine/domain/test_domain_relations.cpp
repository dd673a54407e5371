// The relations between a domain's boundary entities, the face and domain
// lists, and the near form of the region search.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DomainTesting.h"
#include "domain/DomainSpec.h"

namespace {

// Kind codes passed with each entity number to the relation calls: joint, edge and face.
constexpr int J = 1, E = 2, F = 3;

/// Joints 1-2-3 joined by edge 1 (1 to 2) and edge 2 (2 to 3); joint 1 lies
/// on faces 1 and 2, edge 1 on faces 2 and 3, joint 2 on face 3.
class Relations : public ::testing::Test {
protected:
    // The lists are filled by hand to hold just the relations under test. Edge 2 and joint 3 get
    // no faces, which supplies the cases with nothing in common.
    void SetUp() override {
        for (int k = 0; k < 3; ++k) domain_testing::joint(d, k, 0);
        domain_testing::add_edge(d, 1, 2);
        domain_testing::add_edge(d, 2, 3);
        d.joints[1]->edges.push(1);
        d.joints[2]->edges.push2(1, 2);
        d.joints[3]->edges.push(2);
        d.joints[1]->faces.push2(1, 2);
        d.edges[1]->faces.push2(2, 3);
        d.joints[2]->faces.push(3);
    }
    Domain d;
};

TEST_F(Relations, JointRelationGivesTheCommonEdge) {
    // An edge shares itself with its own joints and with itself. Joints 1 and 3 have no common
    // edge, a face never yields one, and joint numbers 0 and 9 give 0 instead of an error.
    const struct {
        int ka, i, kb, j, edge;
    } cases[] = {
        {J, 1, J, 2, 1}, {J, 2, J, 3, 2}, {J, 1, J, 3, 0}, {J, 1, E, 1, 1},
        {E, 2, J, 1, 0}, {E, 2, J, 3, 2}, {E, 1, E, 1, 1}, {E, 1, E, 2, 0},
        {F, 1, F, 1, 0}, {J, 0, J, 2, 0}, {J, 9, J, 2, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d.joint_relation(c.ka, c.i, c.kb, c.j), c.edge)
            << c.ka << "," << c.i << " " << c.kb << "," << c.j;
    }
}

TEST_F(Relations, EdgeRelationGivesTheCommonFace) {
    // The answer is the face found in both lists: joint 1 has {1,2} and edge 1 has {2,3}, which
    // gives 2. A face counts as a list of itself, so 4 against 4 gives 4 although no such face was
    // added.
    const struct {
        int ka, i, kb, j, face;
    } cases[] = {
        {J, 1, E, 1, 2}, {E, 1, J, 1, 2}, {J, 2, E, 1, 3}, {J, 1, J, 2, 0},
        {F, 2, J, 1, 2}, {J, 1, F, 3, 0}, {F, 3, E, 1, 3}, {F, 4, F, 4, 4},
        {F, 4, F, 5, 0}, {E, 2, J, 3, 0}, {E, 7, J, 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d.edge_relation(c.ka, c.i, c.kb, c.j), c.face)
            << c.ka << "," << c.i << " " << c.kb << "," << c.j;
    }
}

TEST(FaceList, GrowsBy32AndNumbersFromOne) {
    FaceList faces;
    for (int k = 1; k <= 33; ++k) EXPECT_EQ(faces.add(k % 4), k);
    // The 33rd face no longer fits in the first 32 places, so a second block is added. Its kind is
    // 33 % 4 = 1.
    EXPECT_EQ(faces.capacity, 64);
    EXPECT_EQ(faces[33]->number, 33);
    EXPECT_EQ(faces[33]->kind, 1);
    EXPECT_EQ(faces[33]->alive, 1);
    EXPECT_EQ(faces[33]->curve, 0);
    faces[2]->lreg = 4;
    EXPECT_TRUE(faces[2]->borders(4));
    EXPECT_FALSE(faces[2]->borders(5));
}

TEST(DomainSpec, SheetDomainsBySurface) {
    DomainSpec spec;
    EXPECT_EQ(spec.sheet_domain(1), nullptr);
    EXPECT_EQ(spec.sheet_domains.add(), 1);
    EXPECT_EQ(spec.sheet_domains.add(), 2);
    EXPECT_EQ(spec.sheet_domain(2), spec.sheet_domains[2]);
    // Numbers below 1 or above the count give a null pointer, as did number 1 while the list was
    // empty.
    EXPECT_EQ(spec.sheet_domain(0), nullptr);
    EXPECT_EQ(spec.sheet_domain(3), nullptr);
}

TEST(FindRegion, NearFormTriesFourNeighbours) {
    class Probe : public Domain {
    public:
        mutable std::vector<DPoint3> asked;
        size_t hit = 99;
        // Records every point asked for and answers 6 only on question number hit. With hit at 99
        // no question succeeds, since the near form asks at most five.
        int32_t find_region(const DPoint3& p) const override {
            asked.push_back(p);
            return asked.size() == hit ? 6 : 0;
        }
    } d;
    d.hit = 4;
    // The qualified name is needed because the override hides the base overloads. The near form
    // still reaches the override through the virtual call.
    EXPECT_EQ(d.Domain::find_region({1, 1, 0}, 0.5, 0.25), 6);
    ASSERT_EQ(d.asked.size(), 4u);
    const DPoint3 want[] = {{1, 1, 0}, {1.5, 1, 0}, {1, 1.25, 0}, {0.5, 1, 0}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(d.asked[k].x, want[k].x) << k;
        EXPECT_DOUBLE_EQ(d.asked[k].y, want[k].y) << k;
    }
    // The count of questions is the size of this list, so it must be emptied before the next
    // search.
    d.asked.clear();
    d.hit = 99;
    EXPECT_EQ(d.Domain::find_region({1, 1, 0}, 0.5, 0.25), 0);
    EXPECT_EQ(d.asked.size(), 5u);
    EXPECT_DOUBLE_EQ(d.asked[4].y, 0.75);
    // Without region loops no region holds a point.
    Domain plain;
    plain.regions.add(includereg, 0, 1);
    EXPECT_EQ(plain.find_region({0, 0, 0}), 0);
}

}  // namespace
