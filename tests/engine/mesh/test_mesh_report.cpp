// The fixed-width mesh reports: which parts appear, the counted header
// widths, wrapped node rows, dead entities and the measure summary, leg
// reference marks and the flag and kind printers.

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "MeshTesting.h"

using namespace mesh_testing;

namespace {

// The line breaks are dropped and a final newline adds no empty entry, so tests can compare the
// size of the result directly with the number of printed rows.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

/// The line that starts with the prefix; empty when none.
std::string line_starting(const std::string& text, const std::string& prefix) {
    for (const std::string& l : lines_of(text)) {
        // Searching backwards from position 0 can only match at the very start, so a prefix that
        // turns up later in a row is not taken.
        if (l.rfind(prefix, 0) == 0) return l;
    }
    return {};
}

/// A number as the reports print it: "%10s" of the default digits.
std::string num10(double x) {
    char text[64];
    // The width of 10 pads short numbers on the left and cuts nothing, so 0.5 becomes seven blanks
    // and three characters.
    std::snprintf(text, sizeof text, "%10s", BString().from_double(x).c_str());
    return text;
}

/// Two triangles of areas 0.5 and 1: (0,0) (1,0) (1,1) and (0,0) (1,1) (0,2).
void two_areas(CoreMesh& m) {
    m.set_basis(2, 1, 0);
    const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 2, 0}};
    for (const DPoint3& q : p) m.new_node(q, 0);
    // Both triangles run counterclockwise and share the edge between nodes 1 and 3. The second has
    // area 1 because half of |1 * 2 - 1 * 0| is 1. The areas differ so that a test can tell from a
    // measure which cell was printed.
    m.make_cell2(1, 2, 3, 1);
    m.make_cell2(1, 3, 4, 1);
    m.resolve_nabors2();
}

// The same mesh is printed before and after its side lists are built. Side columns and the side
// table may appear only in the second report, and a leg table in neither.
TEST(MeshReport, PartsFollowTheValidLists) {
    TestMesh m;
    two_areas(m);
    MemoryFile file;
    // The report rows go to the file, while the counts of dead entities go to the captured output,
    // so the two are checked separately.
    OutputCapture out;
    m.print_mesh(file.get(), "FIRST", 0);
    std::string text = file.text();
    EXPECT_TRUE(has(text, " FIRST 2D GRID REPORT(")) << text;
    EXPECT_TRUE(has(text, ")   utri3 xtri3 Linear Cycle=0\n"));
    EXPECT_TRUE(has(text, " 4 NODES   2 CELLS   0 SIDES   0 LEGS\n"));
    EXPECT_TRUE(has(text, "\n\n 2 xtri3 CELLS  (b=boundary, w=warped, c=constraint, j=jump)\n\n"));
    EXPECT_FALSE(has(text, "SIDES  (b="));
    EXPECT_FALSE(has(text, "LEGS  (b="));
    EXPECT_FALSE(has(text, "sides"));
    EXPECT_FALSE(has(text, "legs"));
    EXPECT_TRUE(has(out.text(), "     0 DEAD NODES\n"));

    // Four outer edges and the shared diagonal make the five sides expected below.
    m.build_side_lists(true);
    // A fresh file keeps the first report's text from satisfying the checks on the second.
    MemoryFile again;
    m.print_mesh(again.get(), "SECOND", 0);
    text = again.text();
    EXPECT_TRUE(has(text,
                    " 5 SIDES  (b=boundary, w=warped, v=value, n=natural, p=periodic, j=jump, "
                    "*=dead)\n"));
    EXPECT_TRUE(has(text, "|    neighbors         |     sides            |"));
    EXPECT_FALSE(has(text, "LEGS  (b="));
    EXPECT_TRUE(has(out.text(), "     0 DEAD SIDES\n"));
}

TEST(MeshReport, CountedHeaderWidths) {
    TestMesh m;
    two_tets(m);
    // The reference nodes widen the side header, so the flag and its array are set before any
    // header is printed.
    m.validsiderefs = 1;
    m.srefnode.resize(m.nsides, m.nsides);
    MemoryFile file;
    const int node_rule = m.print_node_header(file.get());
    const int cell_width = m.print_cell_header(file.get());
    const int side_width = m.print_side_header(file.get());
    const int leg_width = m.print_leg_header(file.get());
    const std::vector<std::string> l = lines_of(file.text());
    // All four headers land in one file, so the indices below follow the order of the calls: 0 and
    // 1 belong to the nodes, 2 is the cell heading, 5 the side rule, and 7 and 8 the legs.
    ASSERT_EQ(l.size(), 9u);
    // Nodes: 8 + 3 axes of 11 + 8, the rule 49 longer.
    EXPECT_EQ(node_rule, 8 + 33 + 8 + 49);
    EXPECT_EQ(l[1], std::string(node_rule, '-'));
    // Cells: the printed heading, nodes and neighbours beyond two, sides, legs.
    EXPECT_EQ(cell_width, static_cast<int>(l[2].size()));
    EXPECT_TRUE(has(l[2], "|      legs     "));
    // Sides: 39 + 10 for the reference nodes; legs: 22 + 18, rule 36 longer.
    EXPECT_EQ(side_width, 49);
    EXPECT_EQ(l[5], std::string(49, '-'));
    EXPECT_EQ(leg_width, 40);
    EXPECT_EQ(l[7], "   leg | bwvnj | bdry |       nodes     |     cells     ");
    // The rule is longer than the returned width: 40 + 36 = 76 dashes.
    EXPECT_EQ(l[8], std::string(76, '-'));

    // The tag heading has 17 characters but counts 16.
    m.usetags = 1;
    m.more_cells(m.ncells, m.cellmax);
    MemoryFile tagged;
    const int tag_width = m.print_cell_header(tagged.get());
    EXPECT_EQ(tag_width, cell_width + 16);
    EXPECT_EQ(static_cast<int>(lines_of(tagged.text())[0].size()), cell_width + 17);
}

TEST(MeshReport, NodeCellListWrapsEveryTenCells) {
    TestMesh m;
    m.set_basis(2, 1, 0);
    const int n = 23;
    m.new_node({0, 0, 0}, 0);
    for (int k = 0; k < n; ++k) {
        const double a = 2 * std::numbers::pi * k / n;
        m.new_node({std::cos(a), std::sin(a), 0}, 0);
    }
    // The modulo closes the fan: for k = 22 the cell joins node 24 back to node 2. Node 1 is thus
    // in all 23 cells, which print as rows of 10, 10 and 3.
    for (int k = 0; k < n; ++k) m.make_cell2(1, 2 + k, 2 + (k + 1) % n, 1);
    MemoryFile file;
    m.print_node(file.get(), 1);
    const std::vector<std::string> l = lines_of(file.text());
    ASSERT_EQ(l.size(), 3u);
    EXPECT_TRUE(has(l[0], "| (23)      1      2"));
    // Two coordinates and no scale: 31 + 7 before the cells, then 6 more.
    const std::string indent(44, ' ');
    EXPECT_EQ(l[1],
              indent + "     11     12     13     14     15     16     17     18     19     20");
    EXPECT_EQ(l[2], indent + "     21     22     23");
}

TEST(MeshReport, DeadCellKeepsItsMeasureButNotTheStatistics) {
    TestMesh m;
    two_areas(m);
    // The complement is computed as an int, so it is cast back to the width of the flag word. Only
    // the live bit is cleared; the cell keeps its nodes and its area of 1.
    m.cellflags[2] &= static_cast<uint16_t>(~CellFlags::LIVE);
    MemoryFile file;
    OutputCapture out;
    m.print_cells(file.get(), 0);
    const std::string text = file.text();
    const std::string dead = line_starting(text, "     2 | *");
    ASSERT_FALSE(dead.empty()) << text;
    EXPECT_TRUE(has(dead, " | " + num10(1.0)));
    EXPECT_FALSE(has(dead, "(S*"));
    EXPECT_TRUE(has(line_starting(text, "     1 |  "), "(S*"));
    // With cell 2 left out, minimum, maximum and RMS all come from cell 1. The summary follows the
    // dead count without a line break, so both are matched as one string.
    EXPECT_TRUE(has(out.text(), "     1 DEAD CELLSAREA MIN(1)=0.5 MAX(1)=0.5 RMS(1)=0.5\n"))
        << out.text();
    EXPECT_EQ(m.report.live, 1);
    // The total still includes the dead cell, 0.5 + 1, although only one cell counts as live.
    EXPECT_DOUBLE_EQ(m.report.total, 1.5);
    // The total under the measure column.
    const int width = m.print_cell_header(file.get());
    const std::string total = "| " + num10(1.5);
    EXPECT_TRUE(has(text, std::string(width - 23, ' ') + " " + total + "\n"));
}

TEST(MeshReport, NoLiveCellGivesZeroRms) {
    TestMesh m;
    two_areas(m);
    for (int c = 1; c <= 2; ++c) m.cellflags[c] &= static_cast<uint16_t>(~CellFlags::LIVE);
    MemoryFile file;
    OutputCapture out;
    m.print_cells(file.get(), 0);
    // With nothing to compare, the extremes keep their starting values and cell number 0, and the
    // RMS is 0 rather than the result of dividing by a zero count.
    EXPECT_TRUE(has(out.text(), "AREA MIN(0)=1e+300 MAX(0)=-1e+300 RMS(0)=0\n")) << out.text();
    EXPECT_TRUE(has(out.text(), "     2 DEAD CELLS"));
}

TEST(MeshReport, IllegalCellsAndNodes) {
    TestMesh m;
    two_areas(m);
    MemoryFile file;
    EXPECT_EQ(m.print_cell(file.get(), 0), 0.0);
    // The sign alone does not make a cell illegal: -3 fails because the mesh has two cells, while
    // -2 is accepted further down.
    EXPECT_EQ(m.print_cell(file.get(), -3), 0.0);
    m.print_node(file.get(), 0);
    m.print_side(file.get(), 0);
    // Node 0 and side 0 together add a single line, without the word that marks an illegal cell.
    EXPECT_EQ(file.text(), "     0 | ILLEGAL\n    -3 | ILLEGAL\n     0 |     0 | \n");
    // A negative neighbour keeps its sign and reports the cell's measure.
    MemoryFile linked;
    EXPECT_DOUBLE_EQ(m.print_cell(linked.get(), -2), 1.0);
    EXPECT_EQ(linked.text().rfind("    -2 |  ", 0), 0u) << linked.text();
}

TEST(MeshReport, LegNodesAndReferenceMarks) {
    TestMesh m;
    two_tets(m);
    m.validlegrefs = 1;
    m.lrefnode.resize(m.nlegs, m.nlegs);
    // Leg 1 of cell 1 joins its local nodes 2 and 3: nodes 2 and 3.
    const int leg = m.legix(1, 1);
    // A reference node at either end of the leg is marked by an r behind its number. Node 5 is at
    // neither end, so it goes in brackets in front, and the two ends stay unmarked.
    const struct {
        int ref;
        std::string nodes;
    } cases[] = {{2, "     2r      3  "}, {3, "     2       3r "}, {5, "(5)     2       3  "}};
    for (const auto& c : cases) {
        m.lrefnode[leg] = c.ref;
        MemoryFile file;
        m.print_leg(file.get(), leg, 0);
        EXPECT_TRUE(has(file.text(), "| i  0 | " + c.nodes + "|")) << file.text();
    }
    m.legflags[leg] &= static_cast<uint8_t>(~LegFlags::LIVE);
    MemoryFile dead;
    m.print_leg(dead.get(), leg, 0);
    // A dead leg shows a star in the flag column, and its row stops after the boundary column,
    // with no nodes or cells.
    EXPECT_EQ(dead.text(), "     1 |   *   | i  0 | \n");
}

TEST(MeshReport, SideRows) {
    TestMesh m;
    two_areas(m);
    m.build_side_lists(false);
    const int s = m.sidix(1, 1);
    m.sbdid[s] = 4;
    m.sidekind[s] = static_cast<uint8_t>(EntityKind::Edge);
    // The flags are added to those already there, so whatever the building of the side lists set
    // is kept. The unused v position stays blank between w and n in the expected row.
    m.sideflags[s] |= SideFlags::NBC | SideFlags::WARPED;
    MemoryFile file;
    m.print_side(file.get(), s);
    EXPECT_EQ(file.text(), "     1 | bw n   | e  4 |      1      0 \n");
}

TEST(MeshReport, FlagAndKindPrinters) {
    TestMesh m;
    two_areas(m);
    m.build_side_lists(false);
    m.set_basis(3, 1, 0);
    m.new_leg(0, 0);
    // Plain assignment replaces the old flags, so exactly these names must be printed. The side
    // and the leg get no live flag, and so no LIVE appears for them.
    m.cellflags[1] = CellFlags::LIVE | CellFlags::WARPED | CellFlags::BC;
    m.nodeflags[1] = NodeFlags::LIVE | NodeFlags::FROZEN;
    m.sideflags[1] = SideFlags::XBC | SideFlags::FEATURE;
    m.legflags[1] = LegFlags::DBC | LegFlags::PBC;
    m.nodekind[2] = static_cast<uint8_t>(EntityKind::Edge);
    m.nbdid[2] = 6;
    MemoryFile file;
    m.print_cellflags(file.get(), 1);
    m.print_nodeflags(file.get(), 1);
    m.print_sideflags(file.get(), 1);
    m.print_legflags(file.get(), 1);
    CoreMesh::print_kind(file.get(), 4);
    m.print_node_bdry(file.get(), 0);
    m.print_node_bdry(file.get(), 2);
    m.print_leg_bdry(file.get(), 1);
    // The printers end no lines, so the expected text is every call's output joined in call order:
    // a bare kind prints its name, node 0 prints =0=, and node 2 adds its number 6 to the kind.
    EXPECT_EQ(file.text(),
              " LIVE WARPED BC LIVE FROZEN XBC FEATURE DBC PBC External  =0=  Edge 6  Interior ");
}

/// Counts the interrupt polls of the long reports.
class PollingMesh : public TestMesh {
public:
    int polls = 0;
    void test_interrupt() override { ++polls; }
};

TEST(MeshReport, NodeReportPollsEvery256Nodes) {
    PollingMesh m;
    m.set_basis(2, 1, 0);
    for (int k = 0; k < 600; ++k) m.new_node({double(k), 0, 0}, 0);
    MemoryFile file;
    OutputCapture out;
    m.print_nodes(file.get(), 0);
    // Among 600 nodes the multiples of 256 are 256 and 512. An additional poll at the first node
    // would make it three.
    EXPECT_EQ(m.polls, 2);
}

TEST(MeshReport, CellEnvironmentListsEachEntityOnce) {
    TestMesh m;
    grid3(m);
    m.resolve_nabors2();
    LVector cells;
    cells.push2(1, 1);
    MemoryFile file;
    m.print_cell_environment(file.get(), cells);
    const std::string text = file.text();
    // Cell 1 = (1,2,5) and its one neighbour inside the grid, cell 2 = (1,5,4).
    int rows = 0;
    // Cell rows and node rows start alike, so one prefix counts both kinds, and a repeated cell or
    // node would push the count above two.
    for (const std::string& l : lines_of(text)) rows += l.rfind("     1 |  ", 0) == 0;
    EXPECT_EQ(rows, 2);  // cell 1 and node 1, once each
    EXPECT_TRUE(!line_starting(text, "     2 |  ").empty());
    EXPECT_TRUE(line_starting(text, "     3 |  ").empty());  // no third cell, no node 3
    EXPECT_TRUE(!line_starting(text, "     5 | ").empty());
}

}  // namespace

namespace {

TEST(MeshReport, RowsOfTwoMeshesInTurn) {
    // The thread's one context is bound to whichever mesh prints a row.
    TestMesh a, b;
    two_areas(a);
    grid3(b);
    MemoryFile file;
    // The second pass returns to the first mesh after the other has printed. The areas of the two
    // cells numbered 2 differ, 1 against 0.5, so a context still bound to the wrong mesh would
    // show.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_DOUBLE_EQ(a.print_cell(file.get(), 2), 1.0);
        EXPECT_DOUBLE_EQ(b.print_cell(file.get(), 2), 0.5);
    }
}

}  // namespace
