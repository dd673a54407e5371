// The consistency traps: silent when not armed, the order of what they
// write, one tangle report per tangle, and which traps disarm.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MeshTesting.h"
#include "control/PDEData.h"
#include "expr/MeshRunLink.h"

using namespace mesh_testing;

namespace {

// Runs the mesh's trap methods from two tables of lambdas, so that one loop can hold every trap of
// a kind to the same rules. A pass builds a fresh small mesh, sets trapping when the trap is to be
// armed, starts the captures, calls the trap, and then compares the returned text, the recorded
// pauses, the captured output and the flag left behind. Single traps name one cell or node and end
// in a tangle report; list traps take a list of cells and start their message with its length.
// Tests outside the loops pin what is particular to one trap.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

/// Positions of the parts in the text, in the order given; npos for a part
/// that does not follow the one before it.
std::vector<size_t> order_of(const std::string& text, const std::vector<std::string>& parts) {
    std::vector<size_t> at;
    size_t from = 0;
    for (const std::string& p : parts) {
        const size_t k = text.find(p, from);
        at.push_back(k);
        // A part that is not found leaves the start alone, so later parts are still looked for
        // after the last hit: in "abcb" the parts b, a, b give 1, npos, 3. Starting past the end
        // of a hit means a part listed twice must occur twice.
        if (k != std::string::npos) from = k + p.size();
    }
    return at;
}

// Uses EXPECT rather than ASSERT, so one run names each part that is missing along with the whole
// text.
void expect_in_order(const std::string& text, const std::vector<std::string>& parts) {
    const std::vector<size_t> at = order_of(text, parts);
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_NE(at[i], std::string::npos) << "missing or out of order: " << parts[i] << "\n"
                                            << text;
    }
}

using Trap = std::function<const char*(CoreMesh&)>;

struct SingleTrap {
    const char* name;
    Trap call;
    // The start of the returned text, up to the line end before the tangle report. It must agree
    // with the numbers passed in call. The two node-cell entries carry a line end of their own, so
    // a blank line follows there.
    const char* message;
};

// The calls are made on a mesh whose links the loops never damage: an armed trap is expected to
// report whatever it is told, and the finding is the caller's. The bool given to trapnodix and
// trapmidnode picks between two messages.
const SingleTrap single_traps[] = {
    {"nabor", [](CoreMesh& m) { return m.trapnabor(1, 2, "from test"); },
     "Cell 1 Nabor 2 Nonreciprocal!"},
    {"nodix dead", [](CoreMesh& m) { return m.trapnodix(1, 3, true, nullptr); },
     "Cell 1 Live, Vertex 3 Dead!"},
    {"nodix", [](CoreMesh& m) { return m.trapnodix(1, 3, false, nullptr); },
     "Cell 1 Vertex 3 Nonreciprocal!"},
    {"nodecell", [](CoreMesh& m) { return m.trapnodecell(4, 1, nullptr); },
     "Node 4 Cell 1 Nonreciprocal!\n"},
    {"dupnodecell", [](CoreMesh& m) { return m.trapdupnodecell(4, 1, nullptr); },
     "Node 4 Cell 1 Listed Twice!\n"},
    {"midnode", [](CoreMesh& m) { return m.trapmidnode(2, true, nullptr); },
     "Node 2 is mislabeled as midnode!"},
    {"vertex", [](CoreMesh& m) { return m.trapmidnode(2, false, nullptr); },
     "Node 2 is mislabeled as vertex!"},
    {"skewnode", [](CoreMesh& m) { return m.trapskewnode(1, 1, 3, nullptr); },
     "Cell 1 Node (1,3) Segment is Unbalanced!"},
    {"dupnode", [](CoreMesh& m) { return m.trapdupnode(1, 3); }, "Node 1 Duplicates Node 3!"},
};

TEST(SingleTraps, SilentWhenNotArmed) {
    for (const SingleTrap& t : single_traps) {
        TestMesh m;
        two_triangles(m);
        OutputCapture out;
        EXPECT_EQ(t.call(m), nullptr) << t.name;
        EXPECT_EQ(out.text(), "") << t.name;
        EXPECT_TRUE(m.pauses.empty()) << t.name;
    }
}

TEST(SingleTraps, ReportThenTangleThenDisarm) {
    for (const SingleTrap& t : single_traps) {
        // A new mesh for each entry, because a trap that fires clears trapping and records a
        // pause, which would spoil the checks of the next one.
        TestMesh m;
        two_triangles(m);
        m.trapping = 1;
        OutputCapture out;
        const char* text = t.call(m);
        // Must stop here on null, since the text is made into a std::string below.
        ASSERT_NE(text, nullptr) << t.name;
        const std::string tangle = std::string(t.message) + "\nMesh is tangled near (";
        // rfind with position 0 can match only at the start, so this is a prefix test. The prefix
        // ends at the bracket because the point differs from trap to trap.
        EXPECT_EQ(std::string(text).rfind(tangle, 0), 0u) << t.name << ": " << text;
        ASSERT_EQ(m.pauses.size(), 1u) << t.name;
        EXPECT_EQ(m.pauses[0].message, text);
        EXPECT_EQ(m.pauses[0].code, 0);
        EXPECT_EQ(m.trapping, 0) << t.name;
        // Message and line end, the trace entries, rows, the tangle report.
        expect_in_order(out.text(), {std::string(t.message) + "\n", "<-CoreMesh::trap", tangle});
    }
}

TEST(SingleTraps, WhatEachOneWrites) {
    TestMesh m;
    two_triangles(m);
    m.trapping = 1;
    {
        OutputCapture out;
        // The negative neighbour keeps its sign in the message, while the row written for it is
        // that of cell 2.
        const char* text = m.trapnabor(1, -2, "from test");
        // The point is the mean of cell 1's vertices (0,0) (1,0) (1,1).
        EXPECT_TRUE(has(text, "Mesh is tangled near (0.666667,0.333333,0)!")) << text;
        expect_in_order(out.text(),
                        {"Cell 1 Nabor -2 Nonreciprocal!\n", "<-CoreMesh::trapnabor",
                         "\n     1 |  ", "\n     2 |  ", "from test\n", "Mesh is tangled near"});
    }
    // The trap before has disarmed the mesh, so each block has to arm it again.
    m.trapping = 1;
    {
        OutputCapture out;
        m.trapskewnode(2, 1, 3, "caller");
        const std::string msg = "Cell 2 Node (1,3) Segment is Unbalanced!\n";
        expect_in_order(out.text(), {msg, "<-CoreMesh::trapskewnode", "caller\n",
                                     "=========================================\nCELL      2 |",
                                     "Node ", msg, "Mesh is tangled near (0,0,0)!"});
    }
    m.trapping = 1;
    {
        OutputCapture out;
        // The point reported is that of the node passed first: node 3 lies at (1,1,0).
        m.trapdupnode(3, 1);
        const std::string msg = "Node 3 Duplicates Node 1!\n";
        expect_in_order(out.text(), {msg, " DUPLICATE NODE 2D GRID REPORT(", msg, "near (1,1,0)!"});
    }
}

TEST(SingleTraps, OneTangleReportPerCheck) {
    TestMesh m;
    two_triangles(m);
    m.trapping = 1;
    OutputCapture out;
    EXPECT_NE(m.trapnabor(1, 2, nullptr), nullptr);
    // The same pair seen from the other side stays silent, because the first report cleared
    // trapping.
    EXPECT_EQ(m.trapnabor(2, 1, nullptr), nullptr);
    EXPECT_EQ(m.pauses.size(), 1u);
    EXPECT_FALSE(has(out.text(), "Cell 2 Nabor 1"));
}

TEST(SingleTraps, EndingTheRunStillDisarms) {
    TestMesh m;
    two_triangles(m);
    // With quit set the trap leaves by an exception, so the flag has to be cleared on that path
    // too.
    m.quit = true;
    m.trapping = 1;
    OutputCapture out;
    EXPECT_THROW(m.trapnodecell(1, 1, nullptr), RTException);
    EXPECT_EQ(m.trapping, 0);
}

TEST(SingleTraps, NodixWithoutAnyVertex) {
    TestMesh m;
    two_triangles(m);
    const int empty = m.new_cell(1);  // every vertex 0
    m.trapping = 1;
    OutputCapture out;
    // With no vertex there is no point to report: the rows are written, but the trap returns null,
    // does not pause and stays armed.
    EXPECT_EQ(m.trapnodix(empty, 0, false, "no vertex"), nullptr);
    expect_in_order(out.text(),
                    {"Cell 3 Vertex 0 Nonreciprocal!\n", "     3 |  ", "     0 |", "no vertex\n"});
    EXPECT_FALSE(has(out.text(), "tangled"));
    EXPECT_TRUE(m.pauses.empty());
    EXPECT_EQ(m.trapping, 1);
    // With node 0 of a cell that has vertices, the first one is the point.
    m.nodix(empty, 2) = 3;
    // Still armed from the call above. The vertices are now 0, 3, 0, so the zero in the first
    // place is passed over and node 3 gives the point.
    const char* text = m.trapnodix(empty, 0, false, nullptr);
    EXPECT_TRUE(has(text, "near (1,1,0)!")) << text;
}

struct ListTrap {
    const char* name;
    std::function<const char*(CoreMesh&, const LVector&)> call;
    const char* message;  // for two entries
    // Whether trapping is still 1 after an armed call.
    bool keeps_trapping;
};

const ListTrap list_traps[] = {
    {"bdid", [](CoreMesh& m, const LVector& l) { return m.trapbdid(l, "after"); },
     "2 Cells have Inconsistent Boundary Identifiers!\nBoundary Conditions may be mis-applied.",
     true},
    {"badside", [](CoreMesh& m, const LVector& l) { return m.trapbadside(l, "after"); },
     "2 Cells With Inconsistent Side Links!", true},
    {"bowtie", [](CoreMesh& m, const LVector& l) { return m.trapbowtie(l, "after"); },
     "2 BOWTIE LEG LINK CELLS!", true},
    {"badleg", [](CoreMesh& m, const LVector& l) { return m.trapbadleg(l, "Loose Legs", "after"); },
     "2 Loose Legs!", true},
    {"area", [](CoreMesh& m, const LVector& l) { return m.traparea(l, "after"); },
     " 2 Cells Are Inverted!\n", false},
};

TEST(ListTraps, WarnAndKeepArmedButTheAreaTrap) {
    for (const ListTrap& t : list_traps) {
        TestMesh m;
        two_tets(m);
        m.trapping = 1;
        LVector list;
        list.push2(1, 2);
        LogCapture log;
        OutputCapture out;
        const char* text = t.call(m, list);
        ASSERT_NE(text, nullptr) << t.name;
        // The whole text is compared, so nothing such as a tangle report may follow the message.
        EXPECT_EQ(std::string(text), t.message) << t.name;
        EXPECT_EQ(m.trapping, t.keeps_trapping ? 1 : 0) << t.name;
        EXPECT_TRUE(m.pauses.empty()) << t.name;
        EXPECT_TRUE(has(log.text(), t.message)) << t.name << ": " << log.text();
        // The name is wrapped in a std::string so that the characters are compared, not the
        // pointers. The leg trap writes leg rows where the others write cell rows.
        const std::string rows = t.name == std::string("badleg") ? " LEGS  (b=" : "CELL      2 |";
        expect_in_order(out.text(),
                        {t.message, "      1      2\n", "<-CoreMesh::trap", rows, "after\n"});
    }
}

TEST(ListTraps, EmptyListStillReports) {
    for (const ListTrap& t : list_traps) {
        TestMesh m;
        two_triangles(m);
        m.trapping = 1;
        LogCapture log;
        OutputCapture out;
        const char* text = t.call(m, LVector());
        ASSERT_NE(text, nullptr) << t.name;
        // The area message begins with a space, which puts its count at index 1.
        EXPECT_EQ(text[t.name == std::string("area") ? 1 : 0], '0') << t.name << ": " << text;
    }
}

TEST(ListTraps, SilentWhenNotArmedButTheAreaTrapsFirstLine) {
    for (const ListTrap& t : list_traps) {
        TestMesh m;
        two_triangles(m);
        LVector list;
        list.push(1);
        OutputCapture out;
        EXPECT_EQ(t.call(m, list), nullptr) << t.name;
        const bool area = t.name == std::string("area");
        // The area trap writes this status line before it looks at the flags; areatrap is 1 in a
        // new mesh.
        EXPECT_EQ(out.text(), area ? " 1 Cells Are Inverted! trapping=0 areatrap=1\n" : "")
            << t.name;
    }
    TestMesh m;
    two_triangles(m);
    m.trapping = 1;
    // With areatrap 0 the trap does not fire even when armed, and so trapping keeps its 1.
    m.areatrap = 0;
    OutputCapture out;
    EXPECT_EQ(m.traparea(LVector(), nullptr), nullptr);
    EXPECT_EQ(out.text(), " 0 Cells Are Inverted! trapping=1 areatrap=0\n");
    EXPECT_EQ(m.trapping, 1);
}

TEST(ListTraps, AreaTrapWritesRowsBeforeLogging) {
    TestMesh m;
    two_triangles(m);
    m.trapping = 1;
    LVector list;
    list.push(2);
    LogCapture log;
    OutputCapture out;
    m.traparea(list, "after");
    // The second part cannot match inside the status line, where " trapping=" and not a line end
    // follows the message. The message must therefore be written again on a line of its own.
    expect_in_order(out.text(),
                    {" 1 Cells Are Inverted! trapping=1 areatrap=1\n", " 1 Cells Are Inverted!\n",
                     "      2\n", "CELL      2 |", "after\n"});
    EXPECT_TRUE(has(log.text(), " 1 Cells Are Inverted!"));
}

}  // namespace

namespace {

struct LoggedLine {
    std::string text;
    bool elapsed;
};
// At namespace scope so that the hook below can reach it without a capture.
std::vector<LoggedLine> job_lines;

TEST(ListTraps, JobLogOfTheRun) {
    auto problem = std::make_unique<PDEData>();
    PDEData* run = problem.get();
    TestMesh m;
    two_triangles(m);
    // The mesh holds the address of the local pointer, not the pointer itself. Both run and
    // problem are declared before m and so outlive it.
    m.pdedata = &run;
    job_lines.clear();
    mesh_run_link().job_log = [](PDEData&, const char* text, bool elapsed) {
        job_lines.push_back({text, elapsed});
    };
    m.trapping = 1;
    OutputCapture out;
    m.trapbdid(LVector(), nullptr);
    // Needs no second arming, since the boundary trap before it leaves trapping set.
    m.trapbadside(LVector(), nullptr);
    // The hook is shared by the whole program. It is cleared before the ASSERT, which could return
    // early and leave it in place for later tests.
    mesh_run_link().job_log = nullptr;
    ASSERT_EQ(job_lines.size(), 2u);
    EXPECT_FALSE(job_lines[0].elapsed);
    EXPECT_TRUE(job_lines[1].elapsed);  // the side-link warning carries the elapsed time
    EXPECT_EQ(job_lines[1].text, "0 Cells With Inconsistent Side Links!");
}

}  // namespace
