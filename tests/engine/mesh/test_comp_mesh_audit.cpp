// The computational mesh's coefficient audit and its compression: findings
// are logged, reported while armed, and compression keeps every live
// entity's values and the boundary chains and images in step.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "LogCapture.h"
#include "MeshTesting.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "runtime/RTException.h"

namespace {

/// A computational mesh whose pause only records, as a run that continues.
class PausingMesh : public CompMesh {
public:
    PausingMesh() : CompMesh(nullptr, 0, 0) {}
    std::vector<std::string> pauses;
    // Replaces the base pause, which with a null run throws, so check_mesh can return its finding.
    // The code is joined to the message, giving one string such as "text #0" to compare.
    void pause_quit(const char* message, int code) override {
        pauses.push_back(std::string(message) + " #" + std::to_string(code));
    }
};

class CompMeshAudit : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
    /// The 3 x 3 grid with linear coefficients: 9 of them, one per node.
    void grid(CompMesh& m) {
        mesh_testing::grid3(m, true);
        m.validnabors = 1;
        // Registered before the build, because fill_values later writes into u without sizing it,
        // and compression reaches u only through this list.
        m.ucoflist.push_back(&u);
        m.build_coefficients();
        // A fatal assertion needs a void function, and its failure leaves only this helper, not
        // the calling test.
        ASSERT_EQ(m.meshdof, 9);
    }
    // A member of the fixture, so it outlives the meshes local to a test body that keep its
    // address.
    DVector u;
};

bool has(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

TEST_F(CompMeshAudit, SoundNumberingPassesSilently) {
    PausingMesh m;
    grid(m);
    LogCapture log;
    EXPECT_EQ(m.check_mesh("GRID2D", 0x13F, 0), nullptr);
    EXPECT_FALSE(has(log.text(), "COEFFICIENT"));
    EXPECT_FALSE(has(log.text(), "MISMATCH"));
    EXPECT_TRUE(m.pauses.empty());
}

TEST_F(CompMeshAudit, FindingsAreLoggedAndReported) {
    // A null message means that check_mesh must return null although the line is logged. The
    // spoilers capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* what;
        void (*spoil)(CompMesh&);
        const char* message;
        const char* line;
    } cases[] = {
        {"dead coefficient still listed", [](CompMesh& m) { m.ucofflags[5] = 0; },
         "MESHDOF MISMATCH (9+1)10:9!", "DEAD COEFFICIENT 5 REFERENCED \n"},
        {"listed 0", [](CompMesh& m) { m.nodecoflist[1][4] = 0; },
         "BAD Node[1][4] COEFFICIENT REFERENCE 0!", "BAD Node[1][4] COEFFICIENT REFERENCE 0!"},
        {"listed beyond meshdof", [](CompMesh& m) { m.nodecoflist[1][2] = 12; },
         "BAD Node[1][2] COEFFICIENT REFERENCE 12!", "BAD Node[1][2]"},
        {"two nodes share one", [](CompMesh& m) { m.nodecoflist[1][2] = m.nodecoflist[1][3]; },
         nullptr, "MULTIPLE REFERENCES TO COEFFICIENT 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PausingMesh m;
        // Each case spoils a freshly numbered mesh, so damage from one case can't reach the next.
        grid(m);
        c.spoil(m);
        LogCapture log;
        const char* got = m.check_mesh("GRID2D", 0x13F, 0);
        EXPECT_TRUE(has(log.text(), c.line)) << log.text();
        if (c.message == nullptr) {
            // One coefficient unreferenced, one referenced twice: the totals
            // still agree, so only the log tells.
            EXPECT_TRUE(has(log.text(), "UNREFERENCED LIVE COEFFICIENT 2\n"));
            // Node 2 now lists coefficient 3, as node 3 does: still nine references for nine
            // coefficients.
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.message);
            // Fatal, since the next line reads the first element.
            ASSERT_EQ(m.pauses.size(), 1u);
            EXPECT_EQ(m.pauses[0], std::string(c.message) + " #0");
        }
    }
}

TEST_F(CompMeshAudit, SilentRunRaisesThroughTheCheck) {
    CompMesh m(nullptr, 0, 0);  // no run: the pause ends the caller's run
    grid(m);
    m.ucofflags[5] = 0;
    LogCapture log;
    // The same damage as the first case above, so only the pause differs. The exception is logged
    // on its way out and still reaches the caller.
    EXPECT_THROW(m.check_mesh("GRID2D", 0x13F, 0), RTException);
    EXPECT_TRUE(has(log.text(), "CHECK_MESH CATCHES EXCEPTION\n"));
}

/// A value that names the place of a coefficient: its node's position, or
/// the midpoint of its side.
double place_value(const CompMesh& m, const DPoint3& p) {
    (void)m;
    // The point (2, 1) gives 102 and (1, 2) gives 201, so exchanged coordinates show up.
    return p.x + 100 * p.y;
}

// Swapping the two ends gives the same sum, so a side whose ends are reordered still yields the
// identical double and can be compared exactly.
DPoint3 side_mid(const CompMesh& m, int s) {
    int a = 0, b = 0;
    m.side_endnodes(s, a, b);
    return {(m.pos[a].x + m.pos[b].x) / 2, (m.pos[a].y + m.pos[b].y) / 2, 0};
}

// Needs a numbering in which sides carry coefficients too, as set_basis(2, 2, 0) gives; the linear
// grid has them on nodes only.
void fill_values(CompMesh& m, DVector& u) {
    for (int v = 1; v <= m.nnodes; ++v) {
        if (!(m.nodeflags[v] & NodeFlags::LIVE)) continue;
        u[m.nodecoflist[1][v]] = place_value(m, m.pos[v]);
    }
    for (int s = 1; s <= m.nsides; ++s) {
        if (!(m.sideflags[s] & SideFlags::LIVE)) continue;
        u[m.sidecoflist[1][s]] = place_value(m, side_mid(m, s));
    }
}

TEST_F(CompMeshAudit, CompressionKeepsValuesAndChains) {
    for (unsigned seed : {2u, 5u, 9u}) {
        SCOPED_TRACE(seed);
        CompMesh m(nullptr, 0, 0);
        mesh_testing::square_grid(m, 5, true);
        m.validnabors = 1;
        m.set_basis(2, 2, 0);
        m.ucoflist.push_back(&u);
        m.build_coefficients();
        fill_values(m, u);
        // The bottom row as an edge chain.
        m.enodelist.Resize(1, 1);
        m.enodelist[1].length = 0;
        for (int v = 1; v <= 5; ++v) m.enodelist[1].push(v);
        std::vector<DPoint3> chain;
        for (int v = 1; v <= 5; ++v) chain.push_back(m.pos[v]);
        // The raw output of mt19937 is fixed by the standard, so a seed picks the same cells on
        // every platform.
        std::mt19937 random(seed);
        for (int n = 0; n < 8; ++n) {
            const int c = 1 + static_cast<int>(random() % m.ncells);
            // A cell may be drawn twice; the test skips the repeat, so at most eight cells go.
            if (m.cellflags[c] & CellFlags::LIVE) m.expunge(c);
        }
        std::vector<bool> alive;
        // Read after the removals but before compression, while the numbers 1 to 5 still mean the
        // bottom row.
        for (int v = 1; v <= 5; ++v) alive.push_back(m.nodeflags[v] & NodeFlags::LIVE);
        int live = 0;
        for (int k = 1; k <= m.meshdof; ++k) live += m.ucofindex[k] > 0 ? 1 : 0;
        m.mesh_compress();
        EXPECT_EQ(m.meshdof, live);
        EXPECT_EQ(u.length, live);
        EXPECT_EQ(m.check_mesh("COMPRESSED", 0x13F, 0), nullptr);
        // No LIVE test here, unlike in fill_values: after compression every remaining node must
        // have a valid coefficient.
        for (int v = 1; v <= m.nnodes; ++v) {
            EXPECT_EQ(u[m.nodecoflist[1][v]], place_value(m, m.pos[v])) << "node " << v;
        }
        for (int s = 1; s <= m.nsides; ++s) {
            EXPECT_EQ(u[m.sidecoflist[1][s]], place_value(m, side_mid(m, s))) << "side " << s;
        }
        // The chain keeps its length: a removed node leaves a 0 in its place, and the others are
        // recognised by position because their numbers may change.
        ASSERT_EQ(m.enodelist[1].length, 5);
        for (int k = 1; k <= 5; ++k) {
            const int v = m.enodelist[1][k];
            if (!alive[k - 1]) {
                EXPECT_EQ(v, 0);
            } else {
                ASSERT_GT(v, 0);
                EXPECT_EQ(m.pos[v].x, chain[k - 1].x);
            }
        }
    }
}

TEST_F(CompMeshAudit, NothingDeadKeepsEveryNumber) {
    CompMesh m(nullptr, 0, 0);
    mesh_testing::square_grid(m, 4, true);
    m.set_basis(2, 2, 0);
    m.ucoflist.push_back(&u);
    m.build_coefficients();
    fill_values(m, u);
    const auto nodes = mesh_testing::cells_of(m.nodecoflist[1]);
    const auto sides = mesh_testing::cells_of(m.sidecoflist[1]);
    const int dof = m.meshdof;
    // Copied out, since compression works on u itself; the data starts at index 1.
    std::vector<double> before(u.data + 1, u.data + 1 + u.length);
    m.mesh_compress();
    EXPECT_EQ(m.meshdof, dof);
    EXPECT_EQ(mesh_testing::cells_of(m.nodecoflist[1]), nodes);
    EXPECT_EQ(mesh_testing::cells_of(m.sidecoflist[1]), sides);
    EXPECT_EQ(std::vector<double>(u.data + 1, u.data + 1 + u.length), before);
}

TEST_F(CompMeshAudit, RemovedImageSideIsFatal) {
    CompMesh m(nullptr, 0, 1);
    mesh_testing::grid3(m, true);
    ASSERT_TRUE(m.boundaryimages);
    const int extra = m.new_side(0, 0);
    m.sideimage[1] = extra;
    // Deleted only after side 1 points to it, leaving an image entry that compression can map only
    // to 0.
    m.delete_side(extra);
    LogCapture log;
    try {
        // Caught by hand rather than with EXPECT_THROW, so that the message can be examined.
        m.mesh_compress();
        ADD_FAILURE() << "compressed";
    } catch (const RTException& e) {
        EXPECT_TRUE(has(e.message.get(), "Corrupt Periodic Image  Map"));
    }
    char line[64];
    std::snprintf(line, sizeof line, "COMPRESSED SIDE 1 IMAGE WAS %d IS 0\n", extra);
    EXPECT_TRUE(has(log.text(), line)) << log.text();
}

}  // namespace
