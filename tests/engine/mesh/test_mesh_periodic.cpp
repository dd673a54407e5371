// Periodic maps: the unit square periodic in x gets its image sides paired
// with the master sides through the record's transform, both ways, whichever
// way the edges run; mismatched edges stop the run; the periodic check finds
// broken pairings; a 3-D image face is matched in the rotation that fits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ContainerTesting.h"
#include "ImageTesting.h"
#include "LogCapture.h"
#include "domain/Periodic.h"
#include "runtime/RTException.h"

using namespace image_testing;
using testing::HasSubstr;

TEST(PeriodicMap, ImageSidesPairWithTheirMastersBothWaysWhicheverWayTheEdgesRun) {
    for (const bool same_way : {false, true}) {
        PeriodicSquare sq(same_way);
        PausingMesh& m = sq.m();
        m.map_2d_periodics();
        EXPECT_EQ(sq.domain->periodics[1]->tolerance, 1e-6);  // the domain fuzz
        // With the left edge running down, image side k of the row pairs
        // with master side n - k of the left edge's row: the same height.
        for (int k = 0; k + 1 < sq.n; ++k) {
            const int s = sq.image_side(k), t = sq.master_side(k);
            ASSERT_GT(s, 0);
            ASSERT_GT(t, 0);
            EXPECT_EQ(m.sideimage[s], t) << same_way << " " << k;
            EXPECT_EQ(m.sideimage[t], s) << same_way << " " << k;
            // The image's ends are the master's moved by "Warp To".
            const auto [a, b] = ends_of(m, s);
            const auto [p, q] = ends_of(m, t);
            DPoint3 wp, wq;
            sq.domain->periodics[1]->warp_to.apply(wp, m.pos[p]);
            sq.domain->periodics[1]->warp_to.apply(wq, m.pos[q]);
            EXPECT_LT(std::min(distance(wp, m.pos[a]) + distance(wq, m.pos[b]),
                               distance(wp, m.pos[b]) + distance(wq, m.pos[a])),
                      1e-12);
            // The two cells are each other's neighbours through negative links.
            const int c = m.sidecells(s, 1), e = m.sidecells(t, 1);
            EXPECT_GT(m.nabor_index(c, -e), 0);
            EXPECT_GT(m.nabor_index(e, -c), 0);
            EXPECT_EQ(m.sidecells(s, 2), -e);
            EXPECT_EQ(m.sidecells(t, 2), -c);
        }
        EXPECT_EQ(m.check_periodics(), nullptr);
        EXPECT_EQ(m.check_mesh("PERIODIC", 0x3F, 0), nullptr);
        EXPECT_TRUE(m.pauses.empty());
    }
}

TEST(PeriodicMap, MismatchedEdgesStopTheRun) {
    OutputCapture out;
    {
        PeriodicSquare sq(false);
        sq.m().enodelist[2].remove_at(3);
        EXPECT_THAT(error_message([&] { sq.m().map_2d_periodics(); }),
                    HasSubstr("IMAGE LIST MISMATCH"));
        EXPECT_THAT(out.text(), HasSubstr("IMAGE EDGES 2 AND 4 HAVE DIFFERENT NODE COUNTS (4,5)"));
    }
    {
        PeriodicSquare sq(false);
        sq.domain->edges[4]->flags &= ~edge_alive;
        EXPECT_THAT(error_message([&] { sq.m().map_2d_periodics(); }),
                    HasSubstr("Edge 2 Images Dead Edge 4"));
    }
    {
        // A node of the image edge off the image of its master node.
        PeriodicSquare sq(false);
        sq.m().pos[grid_node(5, 4, 2)].y += 0.01;
        EXPECT_THAT(error_message([&] { sq.m().map_2d_periodics(); }),
                    HasSubstr("IMAGE LIST MISMATCH"));
    }
    {
        // The image edge of a bottom-to-top extrusion record is left alone.
        PeriodicSquare sq(false);
        sq.domain->periodics[1]->extrusion_periodic = 1;
        sq.m().enodelist[2].remove_at(3);
        sq.m().map_2d_periodics();
        EXPECT_EQ(sq.m().sideimage[sq.image_side(0)], 0);
    }
}

TEST(PeriodicCheck, ABrokenPairingIsReportedAndAskedAbout) {
    struct Break {
        const char* name;
        std::function<std::pair<int, int>(PeriodicSquare&)> plant;  // (entity, image)
        const char* log_format;
        const char* message_format;
    };
    const Break breaks[] = {
        {"side image one way",
         [](PeriodicSquare& sq) {
             const int s = sq.image_side(1), t = sq.master_side(1);
             sq.m().sideimage[t] = 0;
             return std::make_pair(s, t);
         },
         "BAD PERIODIC IMAGE FOR SIDE %d(%d)!\n",
         "Garbled Periodic Image %d at Side %d (%g,%g,%g)\nThe Mesh Generator is confused."},
        {"cell link one way",
         [](PeriodicSquare& sq) {
             PausingMesh& m = sq.m();
             const int c = m.sidecells(sq.image_side(1), 1), e = m.sidecells(sq.master_side(1), 1);
             m.nabor(e, m.nabor_index(e, -c)) = 0;
             return std::make_pair(c, e);
         },
         "BAD PERIODIC IMAGE FOR CELL %d(%d)!\n",
         "Garbled Periodic Image %d at Cell %d\n(%g,%g,%g)\nThe Mesh Generator is confused."},
    };
    for (const Break& b : breaks) {
        PeriodicSquare sq(false);
        PausingMesh& m = sq.m();
        m.map_2d_periodics();
        const auto [entity, image] = b.plant(sq);
        // The side's point is its first cell's centroid, the cell's its own.
        const int cell = std::string(b.name).find("side") == 0 ? m.sidecells(entity, 1) : entity;
        DPoint3 c{0, 0, 0};
        for (int k = 1; k <= 3; ++k) {
            c.x += m.pos[m.nodix(cell, k)].x / 3;
            c.y += m.pos[m.nodix(cell, k)].y / 3;
        }
        char line[128], message[256];
        std::snprintf(line, sizeof line, b.log_format, entity, image);
        std::snprintf(message, sizeof message, b.message_format, image, entity, c.x, c.y, c.z);
        m.trapping = 0;
        OutputCapture out;
        LogCapture log;
        const char* text = m.check_periodics();
        ASSERT_NE(text, nullptr) << b.name;
        EXPECT_EQ(std::string(text), message) << b.name;
        EXPECT_THAT(log.text(), HasSubstr(line)) << b.name;
        EXPECT_EQ(m.pauses, std::vector<std::string>{message}) << b.name;
    }
}

TEST(PeriodicCheck, WithoutRecordsNothingIsCheckedButTheReportsAreArmed) {
    PeriodicSquare sq(false);
    PausingMesh& m = sq.m();
    m.map_2d_periodics();
    m.sideimage[sq.master_side(0)] = 0;  // would be reported with a record
    sq.domain->periodics.destruct();
    m.trapping = 0;
    EXPECT_EQ(m.check_periodics(), nullptr);
    EXPECT_EQ(m.trapping, 1);
}

TEST(ImageMatch, ARecordAcceptsTenTimesTheContactTolerance) {
    PeriodicSquare sq(false);
    PausingMesh& m = sq.m();
    const double fuzz = 1e-6;
    double tol = 0;
    EXPECT_TRUE(m.image_match({0, 0.3, 0}, {1 + 5 * fuzz, 0.3, 0}, 1, tol));
    EXPECT_EQ(tol, 10 * fuzz);
    EXPECT_FALSE(m.image_match({0, 0.3, 0}, {1 + 11 * fuzz, 0.3, 0}, 1, tol));
    EXPECT_FALSE(m.image_match({0.5, 0.3, 0}, {0.5 + 5 * fuzz, 0.3, 0}, 0, tol));
    EXPECT_EQ(tol, fuzz);
    EXPECT_TRUE(m.image_match({0.5, 0.3, 0}, {0.5 + 0.5 * fuzz, 0.3, 0}, 0, tol));
}

TEST(FindImages, PeriodicSidesTieTheCoefficientsOfMatchingNodes) {
    PeriodicSquare sq(false);
    PausingMesh& m = sq.m();
    m.map_2d_periodics();
    m.build_coefficients();
    const int s = sq.image_side(2), t = sq.master_side(2);
    PairList pairs;
    m.find_images(pairs, s, t, 1);
    ASSERT_EQ(pairs.count, 2);
    const Periodic& p = *sq.domain->periodics[1];
    for (int k = 1; k <= 2; ++k) {
        // The first member is a node of the image side, the second its master.
        const int a = m.ucofindex[pairs[k].first], b = m.ucofindex[pairs[k].second];
        DPoint3 w;
        p.warp_to.apply(w, m.pos[b]);
        EXPECT_LT(distance(w, m.pos[a]), 1e-12) << k;
    }
    // A side with no image at its partner's position cannot be tied.
    OutputCapture out;
    EXPECT_THAT(error_message([&] { m.find_images(pairs, s, sq.master_side(0), 1); }),
                HasSubstr("Failed Periodic/Jump Image Match"));
}

// ---- 3-D

namespace {

/// Two tetrahedra of the unit cube periodic in x: cell 1 has its face
/// (1, 2, 3) on x = 0, cell 2 its face on x = 1, the first face moved by
/// x + 1 with its corners taken from the given rotation.
struct PeriodicTets {
    std::unique_ptr<Domain> domain = std::make_unique<Domain>();
    std::unique_ptr<PausingMesh> mesh = std::make_unique<PausingMesh>();

    PeriodicTets(int rotation, const DPoint3& shift_of_one_corner) {
        Domain& d = *domain;
        d.dimension = 3;
        d.tolerance.init();
        d.tolerance.fuzz = 1e-6;
        const int f1 = d.faces.add(face_surface), f2 = d.faces.add(face_surface);
        d.faces[f2]->pimage = f1;
        d.faces[f2]->pimage2 = 1;
        Periodic& p = *d.periodics[d.periodics.one_more()];
        p.warp_to.identity();
        p.warp_to.m[0][3] = 1;
        p.face_pairs.set(f1, f2);

        PausingMesh& m = *mesh;
        m.set_basis(3, 1, 0);
        const DPoint3 face[3] = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (const DPoint3& q : face) m.new_node(q, 0);
        m.new_node({0.5, 0.2, 0.2}, 0);
        for (int k = 0; k < 3; ++k) {
            DPoint3 q = face[(k + rotation) % 3];
            q.x += 1;
            if (k == 0) q = {q.x + shift_of_one_corner.x, q.y + shift_of_one_corner.y, q.z};
            m.new_node(q, 0);
        }
        m.new_node({0.5, 0.3, 0.3}, 0);
        // Both cells positively oriented: the faces on x = 0 and x = 1 are
        // seen from opposite sides.
        const int a = m.new_cell(1);
        m.set_nodix3(a, 4, 1, 3, 2);
        const int b = m.new_cell(1);
        m.set_nodix3(b, 8, 5, 6, 7);
        for (const int c : {a, b}) {
            for (int k = 1; k <= 4; ++k) m.new_nodecell(m.nodix(c, k), c);
        }
        m.node_bounds();
        m.domain = &d;
        m.resolve_nabors3(0);
        m.build_side_lists(false);
        m.build_leg_lists(true);
        // Local face 1 lies opposite local vertex 1: the x = 0 and x = 1 faces.
        for (const int c : {a, b}) {
            const int s = m.sidix(c, 1);
            m.sidekind[s] = static_cast<uint8_t>(EntityKind::Face);
            m.sbdid[s] = c == a ? f1 : f2;
        }
    }
    PausingMesh& m() { return *mesh; }
};

}  // namespace

TEST(PeriodicMap3, AShiftedFaceMatchesInTheRotationThatFits) {
    for (int rotation = 0; rotation < 3; ++rotation) {
        PeriodicTets pt(rotation, {0, 0, 0});
        PausingMesh& m = pt.m();
        ASSERT_GT(m.cell_volume3(1), 0);
        ASSERT_GT(m.cell_volume3(2), 0);
        m.map_3d_periodics();
        const int s = m.sidix(1, 1), t = m.sidix(2, 1);
        EXPECT_EQ(m.sideimage[s], t) << rotation;
        EXPECT_EQ(m.sideimage[t], s) << rotation;
        EXPECT_EQ(m.nabor(1, 1), -2) << rotation;
        EXPECT_EQ(m.nabor(2, 1), -1) << rotation;
        // Each image leg takes the image of its master leg's reference node.
        const Periodic& p = *pt.domain->periodics[1];
        for (int i = 0; i < 3; ++i) {
            const int ml = m.legix(1, MeshLocal::face_legs[1][i]);
            DPoint3 w;
            p.warp_to.apply(w, m.pos[m.lrefnode[ml]]);
            int found = 0;
            for (int j = 0; j < 3; ++j) {
                const int il = m.legix(2, MeshLocal::face_legs[1][j]);
                if (distance(w, m.pos[m.lrefnode[il]]) < 1e-12) ++found;
            }
            EXPECT_EQ(found, 1) << rotation << " leg " << i;
        }
        EXPECT_TRUE(m.match_3d_side(s, t));
        EXPECT_EQ(m.check_periodics(), nullptr) << rotation;
        // The image face's nodes are tied to their masters, whatever the rotation.
        m.build_coefficients();
        PairList pairs;
        m.find_images(pairs, t, s, 1);
        ASSERT_EQ(pairs.count, 3);
        for (int k = 1; k <= 3; ++k) {
            DPoint3 w;
            p.warp_to.apply(w, m.pos[m.ucofindex[pairs[k].second]]);
            EXPECT_LT(distance(w, m.pos[m.ucofindex[pairs[k].first]]), 1e-12) << rotation;
        }
    }
}

TEST(PeriodicMap3, AFaceMeshedDifferentlyStopsTheRun) {
    {
        PeriodicTets pt(0, {0, 0.1, 0});
        EXPECT_THAT(error_message([&] { pt.m().map_3d_periodics(); }),
                    HasSubstr("Periodic Face meshes don't match. Try a larger NGRID."));
    }
    {
        PeriodicTets pt(0, {0, 0, 0});
        PausingMesh& m = pt.m();
        m.sidekind[m.sidix(2, 2)] = static_cast<uint8_t>(EntityKind::Face);
        m.sbdid[m.sidix(2, 2)] = 2;  // the image face now holds two sides
        OutputCapture out;
        EXPECT_THAT(error_message([&] { m.map_3d_periodics(); }),
                    HasSubstr("Periodic Face meshes don't match. Try a larger NGRID."));
        EXPECT_THAT(out.text(), HasSubstr("IMAGE FACES 2 AND 1 HAVE DIFFERENT SIDE COUNTS (2,1)"));
    }
    {
        // The check of a pairing that was broken afterwards.
        PeriodicTets pt(1, {0, 0, 0});
        PausingMesh& m = pt.m();
        m.map_3d_periodics();
        const int s = m.sidix(1, 1), t = m.sidix(2, 1);
        m.nabor(1, 1) = 0;
        EXPECT_FALSE(m.match_3d_side(s, t));
        m.trapping = 0;
        LogCapture log;
        const char* text = m.check_periodics();
        ASSERT_NE(text, nullptr);
        EXPECT_THAT(text, HasSubstr("at Side"));
        EXPECT_THAT(log.text(), HasSubstr("BAD PERIODIC IMAGE FOR SIDE"));
    }
}

TEST(PeriodicCheck, TheNodeReporterAsksOnlyWhileArmed) {
    PeriodicSquare sq(false);
    PausingMesh& m = sq.m();
    LogCapture log;
    m.trapping = 0;
    EXPECT_EQ(m.bad_node_image(7, 9), nullptr);
    EXPECT_THAT(log.text(), HasSubstr("BAD PERIODIC IMAGE FOR NODE 7(9)!\n"));
    EXPECT_TRUE(m.pauses.empty());
    m.trapping = 1;
    const char* text = m.bad_node_image(7, 9);
    const std::string expected =
        "Garbled Periodic Image at Node 7\n(0.25,0.25,0)\nThe Mesh Generator is confused.";
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), expected);
    EXPECT_EQ(m.pauses, std::vector<std::string>{expected});
}
