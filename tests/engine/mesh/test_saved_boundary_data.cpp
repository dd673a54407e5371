// The saved face and leg records of a 3-D re-meshing step: matching by node
// tuples, and the round trip of a cavity's surface onto the cells that
// refill it.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "MeshTesting.h"

using namespace mesh_testing;

namespace {

std::set<int> key(int a, int b, int c) {
    return {a, b, c};
}

/// An empty mesh holding nothing but the two tables.
class SavedRecords : public ::testing::Test {
protected:
    // Held through a pointer: the fixture's destructor must not throw.
    std::unique_ptr<TestMesh> m_ = std::make_unique<TestMesh>();
    TestMesh& m = *m_;
};

/// What cell 1 of the two tetrahedra had on each face and leg, by node set.
struct Surface {
    std::map<std::set<int>, std::pair<int, int>> faces;  // side, far cell
    std::map<std::set<int>, int> legs;
};

Surface surface_of(const CoreMesh& m, int cell) {
    Surface s;
    for (int k = 1; k <= 4; ++k) {
        int a, b, c;
        m.face_nodes(cell, k, a, b, c);
        s.faces[key(a, b, c)] = {m.sidix(cell, k), m.nabor(cell, k)};
    }
    for (int k = 1; k <= 6; ++k) {
        int p, q;
        m.leg_nodes(cell, k, p, q);
        s.legs[{p, q}] = m.legix(cell, k);
    }
    return s;
}

/// Two tetrahedra sharing the face (2, 3, 4), cell 1 saved, deleted and
/// made again as the new cell with its vertices evenly permuted.
class RefilledCavity : public ::testing::Test {
protected:
    std::unique_ptr<TestMesh> m_ = std::make_unique<TestMesh>();
    TestMesh& m = *m_;
    Surface before;
    LVector old_cells, new_cells;
    int remade = 0;

    void SetUp() override {
        two_tets(m);
        before = surface_of(m, 1);
        old_cells.push(1);
        m.save_cell_faces(old_cells);
    }
    /// Deletes cell 1 and makes (3, 1, 2, 4), an even permutation.
    void refill() {
        m.delete_cell(1);
        remade = m.new_cell(1);
        m.set_nodix3(remade, 3, 1, 2, 4);
        new_cells.push(remade);
    }
};

}  // namespace

TEST_F(SavedRecords, FacesMatchByRotationAndLegsEitherWay) {
    EXPECT_EQ(m.save_sbdid(1, 2, 3, 10, 0, 0), 1);
    EXPECT_EQ(m.save_sbdid(2, 3, 1, 11, 0, 0), 0);
    EXPECT_EQ(m.save_sbdid(3, 1, 2, 12, 0, 0), 0);
    EXPECT_EQ(m.save_sbdid(1, 3, 2, 13, 0, 0), 2);
    EXPECT_EQ(m.find_sbdid(2, 1, 3), 2);
    EXPECT_EQ(m.find_sbdid(3, 1, 2), 1);
    EXPECT_EQ(m.find_sbdid(1, 2, 4), 0);
    EXPECT_EQ(m.sbdidsave(1, 4), 10) << "a refused save leaves the record alone";
    EXPECT_EQ(m.sbdidsave.I, 2);

    EXPECT_EQ(m.save_lbdid(4, 7, 3, 0), 1);
    EXPECT_EQ(m.save_lbdid(7, 4, 5, 0), 0);
    EXPECT_EQ(m.find_lbdid(7, 4), 1);
    EXPECT_EQ(m.find_lbdid(4, 8), 0);
    EXPECT_EQ(m.lbdidsave(1, 3), 3);
}

TEST_F(SavedRecords, FullTablesDoubleAndKeepTheirRecords) {
    LVector one;
    one.push(0);  // room for 4 faces and 6 legs, no cell saved
    m.set_basis(3, 1, 0);
    m.save_cell_faces(one);
    EXPECT_EQ(m.sbdidsave.I, 0);
    for (int k = 1; k <= 40; ++k) ASSERT_EQ(m.save_sbdid(k, k + 1, k + 2, k, -k, 0), k);
    EXPECT_GE(m.sbdidsave.row_capacity(), 40);
    for (int k = 1; k <= 40; ++k) {
        EXPECT_EQ(m.find_sbdid(k + 2, k, k + 1), k);
        EXPECT_EQ(m.sbdidsave(k, 5), -k);
    }
}

TEST_F(RefilledCavity, EveryFaceAndLegComesBack) {
    refill();
    m.restore_faces(new_cells, nullptr);
    const Surface after = surface_of(m, remade);
    EXPECT_EQ(after.faces, before.faces);
    EXPECT_EQ(after.legs, before.legs);
    // The neighbour links back through its face (2, 4, 3) in its own order.
    const int back = m.face_index(2, 2, 3, 4);
    ASSERT_NE(back, 0);
    EXPECT_EQ(m.nabor(2, back), remade);
    for (int k = 1; k <= 4; ++k) {
        const int s = m.sidix(remade, k);
        EXPECT_EQ(m.sidecells(s, 1), remade);
        EXPECT_EQ(m.sidecells(s, 2), m.nabor(remade, k));
    }
    for (int k = 1; k <= 6; ++k) {
        EXPECT_NE(m.legcells[m.legix(remade, k)].find(remade), 0) << "leg " << k;
    }
    EXPECT_FALSE(m.cellflags[remade] & CellFlags::WARPED);
}

TEST_F(RefilledCavity, WarpedEntitiesAndMarksReachTheNewCell) {
    struct Case {
        const char* what;
        bool side;  // a face (else a leg)
        bool warp;  // flag it WARPED (else mark its record)
    };
    for (const Case& c : {Case{"warped side", true, true}, Case{"warped leg", false, true},
                          Case{"marked face", true, false}, Case{"marked leg", false, false}}) {
        SCOPED_TRACE(c.what);
        TestMesh fresh;
        two_tets(fresh);
        LVector group;
        group.push(1);
        // Face 4 of cell 1 is (1, 2, 3); leg 3 is (1, 2).
        if (c.warp && c.side) fresh.sideflags[fresh.sidix(1, 4)] |= SideFlags::WARPED;
        if (c.warp && !c.side) fresh.legflags[fresh.legix(1, 3)] |= LegFlags::WARPED;
        fresh.save_cell_faces(group);
        if (!c.warp && c.side) fresh.sbdidsave(fresh.find_sbdid(1, 2, 3), 6) = 1;
        if (!c.warp && !c.side) fresh.lbdidsave(fresh.find_lbdid(1, 2), 4) = 5;
        fresh.delete_cell(1);
        const int u = fresh.new_cell(1);
        fresh.set_nodix3(u, 3, 1, 2, 4);
        LVector cells, marks;
        cells.push(u);
        marks.push(0);
        fresh.restore_faces(cells, &marks);
        EXPECT_EQ(bool(fresh.cellflags[u] & CellFlags::WARPED), c.warp);
        int bit = 0;
        if (!c.warp) {
            // The new cell's local face (leg) holding nodes 1, 2 (and 3).
            int j = 0;
            for (int k = 1; k <= (c.side ? 4 : 6); ++k) {
                int a, b, d = 0;
                if (c.side) {
                    fresh.face_nodes(u, k, a, b, d);
                    if (key(a, b, d) == key(1, 2, 3)) j = k;
                } else {
                    fresh.leg_nodes(u, k, a, b);
                    if (std::set<int>{a, b} == std::set<int>{1, 2}) j = k;
                }
            }
            ASSERT_NE(j, 0);
            bit = 1 << ((c.side ? 3 : 7) + j);
        }
        EXPECT_EQ(marks[1], bit);
    }
}

TEST_F(RefilledCavity, AFaceSavedOnlyReversedStaysAsTheRefillMadeIt) {
    // Reverse the saved record of face (1, 2, 3) of cell 1 in place.
    const int r = m.find_sbdid(1, 2, 3);
    ASSERT_NE(r, 0);
    std::swap(m.sbdidsave(r, 2), m.sbdidsave(r, 3));
    refill();
    m.restore_faces(new_cells, nullptr);
    for (int k = 1; k <= 4; ++k) {
        int a, b, c;
        m.face_nodes(remade, k, a, b, c);
        const bool reversed = key(a, b, c) == key(1, 2, 3);
        EXPECT_EQ(m.sidix(remade, k) == 0, reversed) << "face " << k;
    }
}

TEST_F(RefilledCavity, AMissingBackFaceIsTrappedAndTheRestoreGoesOn) {
    // The far cell of face (2, 3, 4) no longer has that face.
    m.set_nodix3(2, 5, 3, 1, 2);
    m.trapping = 1;
    refill();
    OutputCapture out;
    EXPECT_NO_THROW(m.restore_faces(new_cells, nullptr));
    ASSERT_EQ(m.pauses.size(), 1u);
    EXPECT_NE(m.pauses[0].message.find("Nonreciprocal"), std::string::npos);
    // The faces after the trapped one are still restored.
    EXPECT_EQ(surface_of(m, remade).legs, before.legs);
    int restored = 0;
    for (int k = 1; k <= 4; ++k) restored += m.sidix(remade, k) != 0;
    EXPECT_EQ(restored, 4);
}

TEST(SavedTags, GroupSurfaceComesBackAndOtherFacesLoseTheirTags) {
    TestMesh m;
    m.usetags = 1;
    two_tets(m);
    for (int c = 1; c <= 2; ++c) {
        for (int k = 1; k <= 4; ++k) m.sbdid_tags(c, k) = static_cast<uint16_t>(10 * c + k);
    }
    LVector group;
    group.push(1);
    group.push(2);
    m.save_cell_sbdids(group);
    EXPECT_EQ(m.sbdidsave.I, 6) << "the shared face is inside the group";
    // Refill the two-cell cavity: cell 1 remade as (3, 1, 2, 4), cell 2 as
    // it was, both under new numbers.
    std::map<std::set<int>, int> tags;
    for (int c = 1; c <= 2; ++c) {
        for (int k = 1; k <= 4; ++k) {
            int a, b, d;
            m.face_nodes(c, k, a, b, d);
            tags[key(a, b, d)] = m.sbdid_tags(c, k);
        }
    }
    m.delete_cell(1);
    m.delete_cell(2);
    const int u = m.new_cell(1), v = m.new_cell(1);
    m.set_nodix3(u, 3, 1, 2, 4);
    m.set_nodix3(v, 2, 3, 4, 5);
    for (int k = 1; k <= 4; ++k) {
        m.sbdid_tags(u, k) = 99;
        m.sbdid_tags(v, k) = 99;
    }
    LVector refill;
    refill.push(u);
    refill.push(v);
    m.restore_cell_sbdids(refill);
    for (int c : {u, v}) {
        for (int k = 1; k <= 4; ++k) {
            int a, b, d;
            m.face_nodes(c, k, a, b, d);
            const bool inner = key(a, b, d) == key(2, 3, 4);
            EXPECT_EQ(m.sbdid_tags(c, k), inner ? 0 : tags[key(a, b, d)]) << c << "/" << k;
        }
    }
}

TEST(SavedTags, ATaggedMeshKeepsItsLegRecords) {
    for (const bool tagged : {false, true}) {
        TestMesh m;
        m.usetags = tagged;
        two_tets(m);
        m.save_lbdid(100, 101, 7, 0);
        m.validlegs = 0;  // the faces alone are saved
        LVector group;
        group.push(1);
        m.save_cell_faces(group);
        EXPECT_EQ(m.find_lbdid(101, 100) != 0, tagged);
    }
}
