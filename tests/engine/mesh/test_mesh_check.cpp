// The mesh consistency check: sound meshes pass every test and stay armed;
// each planted fault is caught by its own step with its trap's message;
// links across periodic or contact sides and the tests that need valid
// neighbours behave as the flags say.

#include <cmath>
#include <functional>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <utility>

#include "LogCapture.h"
#include "MeshSearchTesting.h"
#include "MeshTesting.h"
#include "domain/Domain.h"
#include "mesh/CompMesh.h"
#include "expr/MeshRunLink.h"

using namespace mesh_testing;

namespace {

constexpr int all_tests = 0xBF;

bool starts_with(const char* text, const std::string& prefix) {
    return text != nullptr && std::string(text).compare(0, prefix.size(), prefix) == 0;
}

/// The 3 x 3 grid with sides and resolved neighbours, its box stored.
void sound_grid(CoreMesh& m) {
    grid3(m, true);
    m.validnabors = 1;
    m.node_bounds();
}

/// The two tetrahedra with sides, legs and resolved neighbours.
void sound_tets(CoreMesh& m) {
    two_tets(m);
    m.validnabors = 1;
    m.node_bounds();
}

/// Local index of the first positive neighbour of the cell and that
/// neighbour's local index of the cell.
std::pair<int, int> first_link(const CoreMesh& m, int cell) {
    for (int k = 1; k <= m.nvert; ++k) {
        const int e = m.nabor(cell, k);
        if (e > 0) return {k, m.nabor_index(e, cell)};
    }
    return {0, 0};
}

}  // namespace

TEST(MeshCheck, SoundMeshesPassEveryTestAndStayArmed) {
    const std::pair<const char*, std::function<void(CoreMesh&)>> fixtures[] = {
        {"grid", sound_grid},
        {"tets", sound_tets},
        {"empty", [](CoreMesh& m) { m.set_basis(2, 1, 0); }},
    };
    for (const auto& [name, build] : fixtures) {
        TestMesh m;
        build(m);
        OutputCapture out;
        EXPECT_EQ(m.check_mesh("TEST", all_tests, 0), nullptr) << name;
        EXPECT_EQ(m.trapping, 1) << name;
        EXPECT_TRUE(m.pauses.empty()) << name;
    }
}

struct PlantedFault {
    const char* name;
    bool tets;
    std::function<void(CoreMesh&)> plant;
    std::string message;
};

TEST(MeshCheck, EachPlantedFaultIsCaughtByItsTrap) {
    const PlantedFault faults[] = {
        {"neighbour not pointing back", false,
         [](CoreMesh& m) {
             // Cell 1's neighbour across side k forgets it.
             const auto [k, back] = first_link(m, 1);
             m.nabor(m.nabor(1, k), back) = 0;
         },
         "Cell 1 Nabor 4 Nonreciprocal!"},
        {"swapped neighbour entries", false,
         [](CoreMesh& m) { std::swap(m.nabor(4, 1), m.nabor(4, 2)); },
         "Cell 4 Nabor 1 Nonreciprocal!"},
        {"dead vertex", false, [](CoreMesh& m) { m.nodeflags[1] &= ~NodeFlags::LIVE; },
         "Cell 1 Live, Vertex 1 Dead!"},
        {"node missing its cell", false, [](CoreMesh& m) { m.remove_nodecell(1, 2); },
         "Cell 2 Vertex 1 Nonreciprocal!"},
        {"node listing a foreign cell", false, [](CoreMesh& m) { m.nodecells[1].push(8); },
         "Node 1 Cell 8 Nonreciprocal!\n"},
        {"cell listed twice", false, [](CoreMesh& m) { m.nodecells[5].push(1); },
         "Node 5 Cell 1 Listed Twice!\n"},
        {"two vertices swapped", false,
         [](CoreMesh& m) {
             std::swap(m.nodix(3, 2), m.nodix(3, 3));
             std::swap(m.nabor(3, 2), m.nabor(3, 3));
         },
         " 1 Cells Are Inverted!\n"},
        {"coincident spare nodes", false,
         [](CoreMesh& m) {
             const DPoint3 p7 = m.pos[7], p3 = m.pos[3];
             m.new_node(p7, 0);  // node 10
             m.new_node(p3, 0);  // node 11: the lower pair (3, 11) comes first
         },
         "Node 3 Duplicates Node 11!"},
        {"side naming another cell's side", false,
         [](CoreMesh& m) { m.sidix(1, 1) = m.sidix(8, 1); },
         "1 Cells With Inconsistent Side Links!"},
        {"warped side of a straight cell", false,
         [](CoreMesh& m) { m.sideflags[m.sidix(1, 3)] |= SideFlags::WARPED; },
         "1 Cells With Inconsistent Side Links!"},
        {"one-cell leg losing its cell", true,
         [](CoreMesh& m) {
             // Leg 3 of cell 1 joins nodes 1 and 2, which only cell 1 holds.
             m.legcells[m.legix(1, 3)].resize(0, -1);
         },
         "1 BAD CELL/LEG LINKS!"},
        {"spare live leg", true, [](CoreMesh& m) { m.new_leg(0, 0); }, "1 LEGS WITH BAD DATA!"},
    };
    for (const PlantedFault& f : faults) {
        TestMesh m;
        if (f.tets) {
            sound_tets(m);
        } else {
            sound_grid(m);
        }
        f.plant(m);
        OutputCapture out;
        LogCapture log;
        const char* text = m.check_mesh("TEST", all_tests, 0);
        EXPECT_TRUE(starts_with(text, f.message)) << f.name << ": " << (text ? text : "(none)");
    }
}

TEST(MeshCheck, ADeadCellCountsOnASideOnlyWhereBothEndsListIt) {
    // A dead copy of cell 1 left in the lists of its first two vertices makes
    // a third cell on that side; left in the first one's list alone it
    // shares nothing, although it still has both vertices.
    for (const bool both : {true, false}) {
        TestMesh m;
        sound_grid(m);
        const int a = m.nodix(1, 1), b = m.nodix(1, 2);
        const int dead = m.new_cell(m.cellreg[1]);
        for (int k = 1; k <= m.nvert; ++k) m.nodix(dead, k) = m.nodix(1, k);
        m.cellflags[dead] &= ~CellFlags::LIVE;
        m.nodecells[a].push(dead);
        if (both) m.nodecells[b].push(dead);
        OutputCapture out;
        LogCapture log;
        const char* text = m.check_mesh("TEST", all_tests, 0);
        if (both) {
            EXPECT_TRUE(starts_with(text, "Cell 1 Nabor")) << (text ? text : "(none)");
        } else {
            EXPECT_EQ(text, nullptr) << text;
        }
    }
}

TEST(MeshCheck, WithoutValidNeighboursTheirTestsAreSkipped) {
    TestMesh m;
    sound_grid(m);
    std::swap(m.nabor(4, 1), m.nabor(4, 2));
    m.validnabors = 0;
    OutputCapture out;
    EXPECT_EQ(m.check_mesh("TEST", all_tests, 0), nullptr);
    m.validnabors = 1;
    EXPECT_TRUE(starts_with(m.check_mesh("TEST", all_tests, 0), "Cell 4 Nabor 1 Nonreciprocal!"));
}

TEST(MeshCheck, TetrahedraNotListingEachOtherPassOnlyWithNegatedLinks) {
    // Entries of cell 1 across face 1 and of cell 2 across face 4, the shared
    // face (2, 3, 4).
    const struct {
        int first, second;
        bool passes;
    } cases[] = {{2, 1, true}, {-2, -1, true}, {0, 0, false}, {-2, 1, false}, {0, -1, false}};
    for (const auto& c : cases) {
        TestMesh m;
        sound_tets(m);
        ASSERT_EQ(m.nabor(1, 1), 2);
        ASSERT_EQ(m.nabor(2, 4), 1);
        m.nabor(1, 1) = c.first;
        m.nabor(2, 4) = c.second;
        OutputCapture out;
        const char* text = m.check_mesh("TEST", all_tests, 0);
        EXPECT_EQ(text == nullptr, c.passes)
            << c.first << "," << c.second << ": " << (text ? text : "");
    }
}

/// The two triangles over the unit square with sides and reference nodes,
/// each side's reference node the first node of its first cell's side.
void square_with_refs(CoreMesh& m) {
    two_triangles(m, true);
    m.validsiderefs = 1;
    m.srefnode.resize(m.nsides, -1);
    for (int s = 1; s <= m.nsides; ++s) {
        int a = 0, b = 0;
        m.side_endnodes(s, a, b);
        m.srefnode[s] = a;
    }
}

TEST(MeshCheck, SideReferenceNodesMustLieOnTheSideAndTheSecondCellRunBackwards) {
    TestMesh m;
    square_with_refs(m);
    OutputCapture out;
    {
        LogCapture log;
        EXPECT_EQ(m.check_mesh("TEST", CHECK_SIDES, 0), nullptr);
        EXPECT_EQ(log.text().find("BAD SIDE REFNODES"), std::string::npos);
    }
    // Cell 2 = (1, 3, 4) becomes (3, 1, 4): its side (3, 1) now runs the way
    // cell 1's does, though the reference node is still one of its ends.
    const int shared = m.sidix(1, 2);
    m.set_nodix2(2, 3, 1, 4);
    std::swap(m.sidix(2, 1), m.sidix(2, 2));
    {
        LogCapture log;
        const char* text = m.check_mesh("TEST", CHECK_SIDES, 0);
        EXPECT_TRUE(starts_with(text, "1 Cells With Inconsistent Side Links!"));
        char line[128];
        std::snprintf(line, sizeof line,
                      "BAD SIDE REFNODES SIDE %d REF 3 CELLS(1,2) NODES(3,1)(3,1)\n", shared);
        EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    }
    // A reference node off the side is reported with the first cell alone.
    TestMesh n;
    square_with_refs(n);
    n.srefnode[n.sidix(1, 1)] = 1;
    LogCapture log;
    EXPECT_TRUE(starts_with(n.check_mesh("TEST", CHECK_SIDES, 0), "1 Cells With"));
    char line[128];
    std::snprintf(line, sizeof line, "BAD SIDE REFNODES SIDE %d REF 1 CELLS 1 NODES(2,3)\n",
                  n.sidix(1, 1));
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
}

TEST(MeshCheck, LegFindingsAreAllLoggedBeforeTheTrap) {
    TestMesh m;
    sound_tets(m);
    // Both cells lose the shared leg (2, 3) from its cell list.
    const int shared = m.legix(1, 1);
    ASSERT_EQ(m.legix(2, m.leg_index(2, shared)), shared);
    m.legcells[shared].resize(0, -1);
    m.legix(2, 6) = 0;  // and cell 2 lists an empty leg
    OutputCapture out;
    LogCapture log;
    EXPECT_TRUE(starts_with(m.check_mesh("TEST", all_tests, 0), "2 BAD CELL/LEG LINKS!"));
    EXPECT_NE(log.text().find("CELL 2 LEG 6(0) IS EMPTY\n"), std::string::npos) << log.text();
}

TEST(MeshCheck, ALegWhoseListsDisagreeIsReportedForEachOfItsCells) {
    TestMesh m;
    sound_tets(m);
    // The shared leg (2, 3) lists a third cell that its end nodes do not.
    const int shared = m.legix(1, 1);
    m.legcells[shared].push(7);
    LogCapture log;
    EXPECT_TRUE(starts_with(m.check_mesh("TEST", CHECK_LEGS, 0), "2 BAD CELL/LEG LINKS!"));
    for (int c : {1, 2}) {
        const std::string line = "CELL " + std::to_string(c) + " LEG " + std::to_string(shared) +
                                 " CELL COUNTS DON'T MATCH (Common=2, Legcells=3)\n";
        EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    }
}

TEST(MeshCheck, TheComputationalMeshComparesLegTagsWithTheDomain) {
    // Nodes 1 and 2 are the ends of domain edge 1, so leg (1, 2) must carry it.
    Domain d;
    d.tolerance.init();
    const int a = d.joints.add({0, 0, 0}, 0), b = d.joints.add({1, 0, 0}, 0);
    const int e = d.edges.make_line_edge(a, b, d.tolerance, "base");
    d.joints[a]->edges.push(e);
    d.joints[b]->edges.push(e);
    CompMesh m(nullptr, 0, 0);
    sound_tets(m);
    m.domain = &d;
    for (const int n : {1, 2}) m.nodekind[n] = static_cast<uint8_t>(EntityKind::Joint);
    m.nbdid[1] = a;
    m.nbdid[2] = b;
    const int leg = m.legix(1, 3);
    OutputCapture out;
    {
        LogCapture log;
        EXPECT_TRUE(starts_with(m.check_mesh("STEP", CHECK_LEGS, 0), "1 BAD CELL/LEG LINKS!"));
        char line[96];
        std::snprintf(line, sizeof line, "CELL 1 LEG %d EDGE TAGS DISAGREE (STEP)\n", leg);
        EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    }
    m.legkind[leg] = static_cast<uint8_t>(EntityKind::Edge);
    m.lbdid[leg] = e;
    EXPECT_EQ(m.check_mesh("STEP", CHECK_LEGS, 0), nullptr);
}

TEST(MeshCheck, TheTimingSwitchAddsTheTimingLines) {
    MeshRunLink saved = mesh_run_link();
    mesh_run_link().timing_switch = [] { return true; };
    TestMesh m;
    m.set_basis(2, 1, 0);
    LogCapture log;
    EXPECT_EQ(m.check_mesh("EMPTY", 0xBF, 0), nullptr);
    mesh_run_link() = saved;
    const std::string text = log.text();
    size_t at = 0;
    for (const char* line :
         {"Timing: Nabor reciprocity ms=", "Timing: Nodix:Nodecell reciprocity ms=",
          "Timing: Nodecell:Nodix reciprocity ms=", "Timing: Check Coremesh ms="}) {
        at = text.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << "\n" << text;
    }
    LogCapture quiet;
    m.check_mesh("EMPTY", 0xBF, 0);
    EXPECT_EQ(quiet.text(), "");
}

namespace {

/// What one check leaves: its message, its output, its log and its pauses.
struct CheckRun {
    std::string message, out, log;
    int pauses = 0;
    bool operator==(const CheckRun&) const = default;
};

/// The check of a 10 x 10 grid of nodes with the fault planted, its log
/// lines without their clock. The links and sides are the mesh's own, with
/// reference nodes.
CheckRun run_check(const std::function<void(CoreMesh&)>& plant) {
    TestMesh m;
    m.set_basis(2, 1, 0);
    constexpr int n = 10;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) m.new_node({double(i), double(j), 0}, 0);
    }
    for (int j = 0; j + 1 < n; ++j) {
        for (int i = 0; i + 1 < n; ++i) {
            const int n0 = n * j + i + 1;
            m.make_cell2(n0, n0 + 1, n0 + n + 1, 1);
            m.make_cell2(n0, n0 + n + 1, n0 + n, 1);
        }
    }
    m.resolve_nabors2();
    m.build_side_lists(true);
    m.node_bounds();
    plant(m);
    OutputCapture out;
    LogCapture log;
    const char* text = m.check_mesh("TEST", all_tests, 0);
    static const std::regex clock(R"(\] [0-9:.]+ )");
    return {text ? text : "(none)", out.text(), std::regex_replace(log.text(), clock, "] "),
            static_cast<int>(m.pauses.size())};
}

/// Both vertices and links of the cell turned: it is inverted.
void invert(CoreMesh& m, int c) {
    std::swap(m.nodix(c, 2), m.nodix(c, 3));
    std::swap(m.nabor(c, 2), m.nabor(c, 3));
}

}  // namespace

TEST(MeshCheck, OnAPoolTheFindingsAndMessagesAreThoseOfOneThread) {
    // Faults far into the mesh, some in two places: the pool's ranges must
    // report the one a scan in order meets first, and the same list.
    const std::pair<const char*, std::function<void(CoreMesh&)>> faults[] = {
        {"sound", [](CoreMesh&) {}},
        {"neighbours not pointing back",
         [](CoreMesh& m) {
             for (const int c : {150, 71}) {
                 const auto [k, back] = first_link(m, c);
                 m.nabor(m.nabor(c, k), back) = 0;
             }
         }},
        {"dead vertex", [](CoreMesh& m) { m.nodeflags[55] &= ~NodeFlags::LIVE; }},
        {"node missing its cell", [](CoreMesh& m) { m.remove_nodecell(45, m.nodecells[45][2]); }},
        {"node listing a foreign cell", [](CoreMesh& m) { m.nodecells[77].push(3); }},
        {"cell listed twice",
         [](CoreMesh& m) {
             m.nodecells[88].push(m.nodecells[88][1]);
             m.nodecells[34].push(m.nodecells[34][2]);
         }},
        {"inverted cells",
         [](CoreMesh& m) {
             for (const int c : {41, 120, 161}) invert(m, c);
         }},
        {"flat cell", [](CoreMesh& m) { m.pos[m.nodix(100, 3)] = m.pos[m.nodix(100, 1)]; }},
        {"side naming another cell's side", [](CoreMesh& m) { m.sidix(100, 1) = m.sidix(30, 1); }},
        {"warped sides of straight cells",
         [](CoreMesh& m) {
             for (const int c : {90, 20}) m.sideflags[m.sidix(c, 3)] |= SideFlags::WARPED;
         }},
        {"reference nodes off their sides",
         [](CoreMesh& m) {
             for (const int c : {120, 60}) m.srefnode[m.sidix(c, 1)] = 1;
         }},
        {"swapped neighbour entries",
         [](CoreMesh& m) {
             std::swap(m.nabor(140, 1), m.nabor(140, 2));
             std::swap(m.nabor(99, 1), m.nabor(99, 3));
         }},
    };
    std::vector<CheckRun> alone;
    for (const auto& [name, plant] : faults) {
        alone.push_back(run_check(plant));
        EXPECT_EQ(alone.back().message == "(none)", std::string(name) == "sound") << name;
    }
    for (const int workers : {2, 3, 7}) {
        MeshPoolScope pool(workers);
        ASSERT_EQ(pool.workers(), workers);
        for (size_t i = 0; i < std::size(faults); ++i) {
            const CheckRun pooled = run_check(faults[i].second);
            const char* name = faults[i].first;
            EXPECT_EQ(pooled.message, alone[i].message) << name << " on " << workers;
            EXPECT_EQ(pooled.out, alone[i].out) << name << " on " << workers;
            EXPECT_EQ(pooled.log, alone[i].log) << name << " on " << workers;
            EXPECT_EQ(pooled.pauses, alone[i].pauses) << name << " on " << workers;
        }
    }
}

TEST(MeshCheck, StraightCellMeasuresAgreeWithTheElementContext) {
    // Random positions, some cells folded, flat or not a number: the cells
    // the check lists as inverted are those whose measure in an element
    // context is not positive, in 2-D and 3-D, alone and on a pool.
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(-0.4, 0.4);
    for (const int dim : {2, 3}) {
        for (const int workers : {0, 3}) {
            MeshPoolScope pool(workers);
            TestMesh m;
            // Jitter of 0.4 grid steps: some cells fold, most do not.
            double step = 1;
            if (dim == 2) {
                square_grid(m, 12, true);
            } else {
                search_testing::unit_cube(m, 4, 0);
                step = 0.25;
            }
            for (int n = 1; n <= m.nnodes; ++n) {
                m.pos[n].x += step * u(rng);
                m.pos[n].y += step * u(rng);
                if (dim == 3) m.pos[n].z += step * u(rng);
            }
            m.pos[m.nodix(1, 2)] = m.pos[m.nodix(1, 1)];
            if (dim == 2) m.pos[m.nodix(m.ncells / 2, 1)].y = std::nan("");
            LVector expected("expected");
            ElementContext context;
            for (int c = 1; c <= m.ncells; ++c) {
                if (!(m.cell_measure(c, context) > 0)) expected.push_nonzero(c);
            }
            ASSERT_GT(expected.length, 0);
            ASSERT_LT(expected.length, m.ncells);
            MemoryFile list;
            expected.print_named(list.get(), "", 7, 20);
            OutputCapture out;
            const char* text = m.check_mesh("TEST", CHECK_AREAS, 0);
            EXPECT_EQ(std::string(text ? text : ""),
                      " " + std::to_string(expected.length) + " Cells Are Inverted!\n")
                << dim << "-D on " << workers;
            EXPECT_NE(out.text().find(list.text()), std::string::npos)
                << dim << "-D on " << workers;
        }
    }
}
