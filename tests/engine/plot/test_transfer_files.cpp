// Transfer files: written by the body writer, read back by the reader, the
// reader's located refusals, and damaged files that must never crash it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../script/ScriptTestRun.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEvaluation.h"
#include "plot/TransferFile.h"
#include "runtime/RTException.h"
#include "runtime/ServiceThread.h"

namespace {

/// Two triangles of the unit square, one per material, tri3 (one slot per
/// node); the diagonal's nodes 2 and 3 are interface slots.
TransferContent two_materials() {
    TransferContent c;
    c.version = 8;
    c.dimension = 2;
    c.coordinates = {"X", "Y"};
    c.basis = 4;
    c.basis_name = "tri3";
    c.celldof = 3;
    c.xbasis = 4;
    c.xbasis_name = "tri3";
    c.materials = 2;
    c.ngrid = 1;
    c.flags = {0, 0, 2048, 2048, 0};
    c.meshdof = 4;
    c.has_time = true;
    c.time = 0.25;
    c.deltat = 0.125;
    c.variables = {{"u", true, 0}, {"a+b", false, 2.5}, {"v", true, 0}};
    c.controls = {{{1, 0, 0, 0}, 0.1}};
    c.joints = {{0, 1, 0, 1, {}}, {0, 2, 0, 1, {}}, {0, 4, 0, 1, {}}, {0, 3, 0, 1, {1, 2}}};
    TransferContent::Edge arc;
    arc.ints[1] = 1;
    arc.ints[2] = 2;
    arc.shape = 1;
    arc.arc[0] = 0.5;
    arc.names = {"bottom"};
    TransferContent::Edge line;
    line.ints[1] = 2;
    line.ints[2] = 3;
    c.edges = {arc, line};
    TransferContent::Region r1, r2;
    r1.ints[0] = 1;
    r1.name = "left";
    r2.ints[0] = 2;
    r2.ints[3] = 2;
    r2.name = "it's \"right\"";
    c.regions = {r1, r2};
    c.node_slots = 1;
    const double pos[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1.0 / 3.0}};
    for (int k = 0; k < 4; ++k) {
        TransferContent::Node n;
        n.pos[0] = pos[k][0];
        n.pos[1] = pos[k][1];
        n.kind = k < 3 ? 1 : 2;
        n.bdid = k;
        n.slots = {k + 1};
        c.nodes.push_back(n);
    }
    for (int k = 0; k < 5; ++k) {
        TransferContent::Side s;
        s.flags = (k % 3) | 16;
        s.bdid = k;
        c.sides.push_back(s);
    }
    TransferContent::Cell a, b;
    a.nodes = {1, 2, 3};
    a.sides = {1, 2, 3};
    a.nabors = {0, 2, 0};
    b.nodes = {2, 4, 3};
    b.sides = {4, 5, 3};
    b.nabors = {0, 0, -1};
    b.region = 2;
    b.material = 2;
    b.flags = 3;
    c.cells = {a, b};
    c.coefficients = {{{1, {1.0, 10}}, {2, {2.0, 20}}, {3, {3.0, 30}}},
                      {{2, {-2.0, -20}}, {3, {-3.0, 1e-7}}, {4, {4.0 / 3.0, 40}}}};
    c.history_times = {0, 0.1, 0.2};
    TransferContent::History h;
    h.curves = {"u", "v"};
    h.points = {"(0,0)", "(1,1)"};
    h.count = 3;
    h.window[1] = 1e30;
    h.values = {{{1, 2, 3}, {4, 5, 6}}, {{7, 8, 9}, {10, 11, 12}}};
    c.histories = {h};
    c.borders = {{{1, 2, 3, 4, 1}, {1, 1, 1, 2, 2}}};
    c.border_reference = 1e-6;
    return c;
}

class TransferFiles : public ::testing::Test {
protected:
    QuietThread quiet;
    std::filesystem::path folder;

    TransferFiles() {
        BasisTable::build();
        char pattern[] = "/tmp/vantrel_xfr_XXXXXX";
        folder = mkdtemp(pattern);
    }
    ~TransferFiles() override { std::filesystem::remove_all(folder); }

    std::string write(const TransferContent& c, const char* name = "t.xfr") {
        const std::string path = (folder / name).string();
        std::FILE* f = std::fopen(path.c_str(), "w");
        EXPECT_TRUE(f);
        EXPECT_TRUE(write_transfer_body(f, c));
        std::fclose(f);
        return path;
    }
    std::string text_of(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string put(const std::string& text, const char* name = "t.xfr") {
        const std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    /// Reads the file: true when read, false on "Version Error"; errors throw.
    bool read(TransferFile& t, const std::string& path) {
        t.path.assign(path.c_str());
        EXPECT_TRUE(t.open_reader(1 << 16, 10000));
        try {
            if (!t.read_header()) {
                t.close_reader();
                return false;
            }
            t.load_transfer();
        } catch (...) {
            t.close_reader();
            throw;
        }
        t.close_reader();
        return true;
    }
    /// The error of reading `text`; empty message when read.
    RTException refuse(const std::string& text) {
        TransferFile t;
        try {
            if (!read(t, put(text))) {
                RTException e;
                return e;
            }
        } catch (const RTException& e) {
            return e;
        }
        return RTException();
    }
};

/// A minimal 2-D file up to the mesh part, for the refusals.
const std::string head =
    " Vantrel v800 Transfer File\n 2 DIMENSIONS\n X\n Y\n 4 BASIS tri3\n 3 CELLDOF\n"
    " 4 XBASIS tri3\n 1 MATERIALS\n 0 NGRID\n 1 MESHDOF\n 0 VARIABLES\n";

TEST_F(TransferFiles, WrittenFileHasItsBlocksInOrder) {
    const std::string text = text_of(write(two_materials()));
    EXPECT_EQ(text.rfind(" Vantrel v800 Transfer File\n", 0), 0u);
    EXPECT_EQ(std::string(" Vantrel v800 Transfer File\n").size(), 28u);
    const char* order[] = {" 2 DIMENSIONS\n X\n Y\n",
                           " 4 BASIS tri3\n",
                           " 3 CELLDOF\n",
                           " 4 XBASIS tri3\n",
                           " 2 MATERIALS\n",
                           " 1 NGRID\n",
                           " 5 FLAGS 0 0 2048 2048 0\n",
                           " 4 MESHDOF\n",
                           " TIME = 0.25\n",
                           " DELTAT = 0.125\n",
                           " 3 VARIABLES\n u\n \"a+b\" = 2.5 \n v\n",
                           " 1 MESHCONTROLS 4 0\n",
                           " 4 JOINTS {#,",
                           " 2 EDGES {#,",
                           " 2 REGIONS {#,",
                           " 4 NODES {#,2pos,kind,nbdid,1cofs}\n",
                           " 5 SIDES 0 0 {#,",
                           " 2 CELLS {#,",
                           " 3 COEFFICIENTS 1\n",
                           " 3 COEFFICIENTS 2\n",
                           " 1 HISTORIES 3\n",
                           " 2 HISTORY 2 ",
                           " 1 BORDERS\n",
                           " 5 BNODES 1\n",
                           " 5 BSCALE 1\n",
                           " -1 3 1.00000",
                           " -4 5 2.00000",
                           "0 ENDFILE\n"};
    size_t at = 0;
    for (const char* piece : order) {
        const size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << "\n" << text;
        at = found;
    }
    EXPECT_EQ(text.substr(text.size() - 10), "0 ENDFILE\n");
    EXPECT_EQ(text.find(" FACES"), std::string::npos);
    // The region name holding both quotes cannot close its own quote.
    EXPECT_NE(text.find("\"it's 'right'\""), std::string::npos);
}

TEST_F(TransferFiles, IntegersAreWrittenAsPrintfWritesThem) {
    // Each digit count, both signs and the 32-bit limits, in a FLAGS line
    // and in a cell's lists (written as one run).
    const std::vector<int32_t> values = {
        0,         1,         9,         10,         -1,         99,         100,
        -100,      999,       1000,      9999,       10000,      12345,      99999,
        100000,    999999,    1000000,   9999999,    10000000,   -98765432,  99999999,
        100000000, 100000001, 999999999, 1000000000, 2000000009, 2147483647, -2147483647 - 1};
    TransferContent c = two_materials();
    c.flags = values;
    c.cell_slots = static_cast<int32_t>(values.size());
    c.cells.resize(1);
    for (int32_t v : values) c.cells[0].slots.push_back(v);
    std::string want = " " + std::to_string(values.size()) + " FLAGS";
    std::string run;
    for (int32_t v : values) {
        char buf[16];
        std::snprintf(buf, sizeof buf, " %d", v);
        want += buf;
        run += buf;
    }
    const std::string text = text_of(write(c));
    EXPECT_NE(text.find(want + "\n"), std::string::npos) << text.substr(0, 400);
    EXPECT_NE(text.find(" 1 0 1 2 3 1 2 3 0 2 0 1 1" + run + "\n"), std::string::npos)
        << text.substr(text.find(" CELLS "), 300);
}

TEST_F(TransferFiles, VersionsAndDimensionsChangeTheBlocks) {
    TransferContent c = two_materials();
    c.version = 7;
    std::string text = text_of(write(c));
    EXPECT_EQ(text.rfind(" Vantrel v700 Transfer File\n", 0), 0u);
    EXPECT_EQ(text.find("BORDERS"), std::string::npos);
    // No shape field: the edge's names follow its nine integers.
    EXPECT_NE(text.find(" 1 0 1 2 0 0 0 1 0 0 \"bottom\""), std::string::npos) << text;
    c.version = 6;
    EXPECT_EQ(text_of(write(c)).rfind(" Vantrel v600 Transfer File\n", 0), 0u);
    TransferFile six;
    ASSERT_TRUE(read(six, write(c)));
    EXPECT_EQ(six.version, 6);
    EXPECT_EQ(six.content.edges[0].names, std::vector<std::string>{"bottom"});

    // 1-D: no SIDES, cells of 2 nodes and no sides, legs or neighbours.
    TransferContent line;
    line.dimension = 1;
    line.coordinates = {"X"};
    line.basis = line.xbasis = 1;
    line.basis_name = line.xbasis_name = "line2";
    line.celldof = 2;
    line.meshdof = 2;
    line.has_sides = false;
    line.nodes.resize(2);
    line.nodes[0].slots = {1};
    line.nodes[1].slots = {2};
    line.nodes[1].pos[0] = 1;
    line.cells.resize(1);
    line.cells[0].nodes = {1, 2};
    line.variables = {{"u", true, 0}};
    line.coefficients = {{{1, {0.5}}, {2, {1.5}}}};
    text = text_of(write(line, "l.xfr"));
    EXPECT_EQ(text.find("SIDES"), std::string::npos);
    EXPECT_EQ(text.find("FACES"), std::string::npos);
    EXPECT_NE(text.find(" 1 CELLS {#,flags(warp,bound),2nodes,0sides,0legs,0nabors,reg,mat,0cof}\n"
                        " 1 0 1 2 1 1\n"),
              std::string::npos)
        << text;
    TransferFile l;
    ASSERT_TRUE(read(l, write(line, "l.xfr")));
    EXPECT_EQ(l.cell_values(1, 1), (std::vector<double>{0.5, 1.5}));
}

TEST_F(TransferFiles, ReadBackEqualsWhatWasWritten) {
    const TransferContent c = two_materials();
    const std::string path = write(c);
    TransferFile t;
    ASSERT_TRUE(read(t, path));
    const TransferContent& r = t.content;
    EXPECT_EQ(t.version, 8);
    EXPECT_EQ(r.coordinates, c.coordinates);
    EXPECT_EQ(t.xflags, c.flags);
    EXPECT_EQ(t.field_count, 3);
    ASSERT_EQ(t.items.size(), 3u);
    EXPECT_EQ(t.items[1].field, 0);
    EXPECT_EQ(t.items[1].value, 2.5);
    EXPECT_EQ(r.variables[1].name, "a+b");
    EXPECT_TRUE(t.has_time);
    EXPECT_EQ(t.file_time, 0.25);
    // The step comes back too: a restart starts from a cut of it.
    EXPECT_TRUE(t.has_deltat);
    EXPECT_EQ(t.file_deltat, 0.125);
    ASSERT_EQ(r.nodes.size(), 4u);
    // Every real equals the value of its written text (12 digits).
    EXPECT_EQ(r.nodes[3].pos[1], std::strtod("0.3333333333", nullptr));
    EXPECT_EQ(r.sides[2].flags, c.sides[2].flags);
    EXPECT_EQ(r.cells[1].nabors, c.cells[1].nabors);
    EXPECT_EQ(r.cells[1].flags, 3);
    ASSERT_EQ(t.edgedata.size(), 2u);
    EXPECT_EQ(t.edgedata[0].shape, 1);
    ASSERT_EQ(t.arcdata.size(), 1u);
    EXPECT_EQ(t.arcdata[0].cx, 0.5);
    EXPECT_EQ(r.regions[1].name, "it's 'right'");
    EXPECT_EQ(r.joints[3].spaces, (std::vector<int32_t>{1, 2}));
    ASSERT_EQ(t.histories.size(), 1u);
    EXPECT_EQ(t.histories[0].values[1][1], (std::vector<double>{10, 11, 12}));
    EXPECT_EQ(t.histories[0].points[1], "(1,1)");
    ASSERT_EQ(r.borders.size(), 1u);
    EXPECT_EQ(r.borders[0].scales, c.borders[0].scales);
    EXPECT_EQ(r.borders[0].nodes, c.borders[0].nodes);

    // Interface slots carry each material's own values.
    EXPECT_EQ(t.cell_values(1, 1), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(t.cell_values(1, 2),
              (std::vector<double>{-2, std::strtod("1.3333333333", nullptr), -3}));
    EXPECT_EQ(t.cell_values(3, 2), (std::vector<double>{-20, 40, 1e-7}));
    EXPECT_TRUE(t.cell_values(2, 2).empty());  // a constant has no coefficients
    ElementContext context;
    t.time_slice(context, 3, 1);
    ASSERT_EQ(context.tslice.length, 3);
    EXPECT_EQ(context.tslice[3], 30);
}

TEST(TransferInts, ListsKeepTheirEntriesInPlaceAndPastTheInlineRoom) {
    // At, just past and well past the inline room, where the entries move to
    // the heap.
    for (const size_t n :
         {size_t(0), TransferInts::inline_room, TransferInts::inline_room + 1, size_t(20)}) {
        TransferInts list;
        std::vector<int32_t> want;
        for (size_t k = 0; k < n; ++k) {
            list.push_back(static_cast<int32_t>(3 * k + 1));
            want.push_back(static_cast<int32_t>(3 * k + 1));
        }
        ASSERT_EQ(list.size(), n);
        EXPECT_TRUE(std::equal(list.begin(), list.end(), want.begin(), want.end())) << n;
        TransferInts copy = list;
        EXPECT_EQ(copy, list) << n;
        TransferInts moved = std::move(copy);
        EXPECT_EQ(moved, list) << n;
        EXPECT_TRUE(copy.empty()) << n;  // a moved-from list is empty, never dangling
        copy.push_back(5);
        EXPECT_EQ(copy, (TransferInts{5})) << n;
        if (n > 0) {
            moved[n - 1] = -1;
            EXPECT_EQ(moved[n - 1], -1);
            EXPECT_EQ(list[n - 1], want[n - 1]);  // the copy was deep
        }
    }
}

TEST(TransferInts, AssignmentsBetweenInlineAndHeapListsOwnTheirEntries) {
    // Every pairing of an inline, a heap and an empty list, assigned by copy
    // and by move, and onto itself: the sanitizer build sees a leak, a double
    // free or a read of a freed block.
    auto list_of = [](size_t n) {
        TransferInts list;
        for (size_t k = 0; k < n; ++k) list.push_back(static_cast<int32_t>(7 * k - 3));
        return list;
    };
    const size_t sizes[] = {0, 2, TransferInts::inline_room + 3};
    for (const size_t from : sizes) {
        for (const size_t to : sizes) {
            const TransferInts source = list_of(from);
            TransferInts copied = list_of(to);
            copied = source;
            EXPECT_EQ(copied, source) << from << " onto " << to;
            TransferInts moved = list_of(to);
            TransferInts donor = list_of(from);
            moved = std::move(donor);
            EXPECT_EQ(moved, source) << from << " onto " << to;
            EXPECT_TRUE(donor.empty());
            donor.push_back(1);
            EXPECT_EQ(donor, (TransferInts{1}));
        }
        TransferInts self = list_of(from);
        const TransferInts& alias = self;
        self = alias;
        EXPECT_EQ(self, list_of(from)) << from;
        self.reserve(40);
        EXPECT_EQ(self, list_of(from)) << from;  // a reservation keeps the entries
        self.clear();
        EXPECT_TRUE(self.empty());
        self.push_back(9);
        EXPECT_EQ(self, (TransferInts{9}));
        // A list refilled whole, longer and shorter than it was.
        const TransferInts longer = list_of(from + 8);
        self.assign(longer.data(), longer.size());
        EXPECT_EQ(self, longer) << from;
        self.assign(longer.data(), 1);
        EXPECT_EQ(self, list_of(1)) << from;
    }
}

// A label that is not one name token (a number, a quotient, an operator) is
// written quoted, so the file reads back with the label as it was.
TEST_F(TransferFiles, EveryLabelReadsBackAsWritten) {
    for (const char* label : {"k", "k_2", "2.5", "u/2", "x^2", "a+b", "_t"}) {
        SCOPED_TRACE(label);
        TransferContent c = two_materials();
        c.variables[1].name = label;
        const std::string path = write(c);
        TransferFile t;
        ASSERT_TRUE(read(t, path)) << text_of(path);
        EXPECT_EQ(t.content.variables[1].name, label);
        EXPECT_EQ(t.items[1].value, 2.5);
    }
}

TEST_F(TransferFiles, ReadFileBuildsItsMeshAndEvaluatesOnIt) {
    const TransferContent c = two_materials();
    TransferFile t;
    ASSERT_TRUE(read(t, write(c)));
    ASSERT_NE(t.core_mesh, nullptr);
    ASSERT_NE(t.mesh, nullptr);
    const auto& m = dynamic_cast<const CompMesh&>(*t.core_mesh);
    EXPECT_EQ(m.dim, 2);
    EXPECT_EQ(m.nnodes, 4);
    EXPECT_EQ(m.ncells, 2);
    EXPECT_EQ(m.nsides, 5);
    EXPECT_EQ(m.meshdof, 4);
    EXPECT_EQ(m.pos[4].y, t.content.nodes[3].pos[1]);
    EXPECT_EQ(m.nodix(2, 2), 4);
    EXPECT_EQ(m.sidix(2, 3), 3);
    EXPECT_EQ(m.nabor(2, 3), -1);
    EXPECT_EQ(m.cellmat[2], 2);
    EXPECT_EQ(m.cellreg[2], 2);
    EXPECT_TRUE(m.cellflags[2] & CellFlags::BOUNDING);
    // Straight geometry has no bulges: the file's warped bit is not taken.
    EXPECT_FALSE(m.cellflags[2] & CellFlags::WARPED);
    // Side flags: bit 0 warped, bit 1 periodic, bit 2 jump; the kind above.
    EXPECT_TRUE(m.sideflags[2] & SideFlags::WARPED);
    EXPECT_TRUE(m.sideflags[3] & SideFlags::PBC);
    EXPECT_EQ(m.sidekind[3], 1);
    EXPECT_EQ(m.nodecoflist[1][3], 3);
    // The interface slots are flagged as carrying two materials' values.
    EXPECT_TRUE(m.ucofflags[2] & 0x1000);
    EXPECT_FALSE(m.ucofflags[1] & 0x1000);
    ASSERT_EQ(m.borderlists.count, 1);
    EXPECT_EQ(m.borderlists[1].length, 5);
    EXPECT_EQ(m.borderlists[1].index[4], 4);
    EXPECT_EQ(m.borderlists[1].value[5], 2);
    // A restart takes the values slot by slot, the constant as a global.
    ASSERT_EQ(t.field_values.count, 2);
    EXPECT_EQ(t.field_values[2][4], 40);
    ASSERT_EQ(t.variables.size(), 3u);
    EXPECT_EQ(t.variables[1].global, 1);
    EXPECT_EQ(t.variables[1].global_value, 2.5);

    // Linear data are reproduced exactly inside each material's cell:
    // u = 1 + x + 2y in cell 1, the mean of its node values at cell 2's centre.
    t.core_mesh->finder.build_finder(*t.core_mesh, "Transferer");
    ElementContext context;
    context.bind_mesh(t.mesh->element_mesh());
    struct Probe {
        DPoint3 at;
        int cell;
        double u;
    };
    const double third = t.content.coefficients[1][2].values[0];
    const Probe probes[] = {
        {{0.2, 0.3, 0}, 1, 1.8},
        {{2.0 / 3.0, (1 + t.content.nodes[3].pos[1]) / 3, 0}, 2, (-2 + third - 3) / 3}};
    for (const Probe& p : probes) {
        Locator& at = context.locator;
        at.x = p.at.x, at.y = p.at.y, at.z = 0;
        const int cell = t.mesh->find_cell(at, p.at, true, 0, 0, 1e-6);
        ASSERT_EQ(cell, p.cell);
        t.mesh->load_cell(context, cell);
        at.localize(p.at);
        t.time_slice(context, 1, cell);
        // Rounding of the local coordinates only.
        EXPECT_NEAR(at.eval_derivative(0, 0, 0, context.tslice), p.u, 1e-12);
    }
}

TEST_F(TransferFiles, BorderListsCarryEveryPosition) {
    struct Case {
        std::vector<double> values;
        const char* lines;
    };
    const Case cases[] = {
        {{1, 1, 1, 2, 2}, " -1 3 1.00000\n -4 5 2.00000\n"},
        {{1, 1, 2}, " -1 2 1.00000\n 3 2.00000\n"},
        {{7}, " 1 7.00000\n"},
        {{1, 2, 2}, " 1 1.00000\n -2 3 2.00000\n"},
        // Runs compare cleaned values: below the reference is 0.
        {{1, 1e-9, 0}, " 1 1.00000\n -2 3 0"},
    };
    for (const Case& k : cases) {
        TransferContent c = two_materials();
        c.borders[0].scales = k.values;
        c.borders[0].nodes.resize(k.values.size());
        const std::string path = write(c);
        const std::string text = text_of(path);
        const std::string block = " BSCALE 1\n";
        const size_t at = text.find(block);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(text.substr(at + block.size(), std::string(k.lines).size()), k.lines);
        TransferFile t;
        ASSERT_TRUE(read(t, path));
        std::vector<double> expected = k.values;
        for (double& v : expected) v = std::fabs(v) < c.border_reference ? 0 : v;
        EXPECT_EQ(t.content.borders[0].scales, expected);
    }
}

TEST_F(TransferFiles, RefusalsNameTheirPlaceInTheFile) {
    struct Case {
        std::string text;
        const char* detail;  ///< null: "Version Error" (not read)
        int line;
    };
    const Case cases[] = {
        {" Vantrel v400 Transfer File\n", "Old file format no longer supported", 1},
        {" Vantrel v900 Transfer File\n", nullptr, 0},
        {" vantrel v800 Transfer File\n", nullptr, 0},
        {" Vantrel V800 Transfer File\n", nullptr, 0},
        {head + " 3 NODES\n 1 0 0 1 0 1\n 2 1 0 1 0 1\n 4 0 1 1 0 1\n", "Node Misnumbered", 15},
        {head + " 1 NODES\n 1 0 0 1 0 1\n 1 CELLS\n 1 0 0 1 1\n", "Illegal Zero node link", 15},
        {head + " 1 NODES\n 1 0 0 1 0 2\n", "Transfer Index Out of Range", 13},
        {head + " 1 NODES\n 1 0 0 1 0 1\n 1 CELLS\n 1 0 1 7 1\n", "Transfer Index Out of Range",
         15},
        {head + " 99999999 NODES\n", "Transfer Count Out of Range", 12},
        {head + " 1 NODES\n 1 0 0 1 0 9999999999\n", "Transfer Count Out of Range", 13},
        {head + " 1 NODES\n 1 0 0 1 0 1\n 1 COEFFICIENTS 3\n", "Transfer Index Out of Range", 14},
        {head + " 1 NODES\n 1 x 0 1 0 1\n", "Number expected", 13},
        {head + " 1 NODES\n 1 #abc", "Number expected", 13},
        {head + " 2 NOD", "Bad Identifier", 12},
        {head + " 1 NODES\n", "Integer expected", 12},
        {head + " 1 NODES\n 1 0 0 1 0 1\n 0 ", "Bad Identifier", 14},
        {" Vantrel v800\n 2 DIMENSIONS\n X\n Y\n 5 BASIS tri3\n", "BASIS Tag mismatch", 5},
        {" Vantrel v800\n 2 DIMENSIONS\n X\n Y\n 4 BASIS tri3\n 6 CELLDOF\n",
         "Inconsistent Basis designation", 6},
        {" Vantrel v800\n 2 DIMENSIONS\n X\n Y\n 4 CELLDOF\n", "Expected BASIS", 5},
    };
    for (const Case& k : cases) {
        const RTException e = refuse(k.text);
        if (!k.detail) {
            EXPECT_FALSE(e.message) << k.text;
            continue;
        }
        ASSERT_TRUE(e.message) << k.text;
        const std::string expected =
            "Invalid Transfer File\n '" + (folder / "t.xfr").string() + "':\n " + k.detail;
        EXPECT_EQ(e.message.get(), expected) << k.text;
        ASSERT_TRUE(e.location) << k.text;
        EXPECT_EQ(e.location->line, k.line) << k.text;
    }
}

TEST_F(TransferFiles, OlderAndLooserFormsAreRead) {
    // No FLAGS, lower-case keywords, BORDERS in a v700 file.
    const std::string text =
        " Vantrel v700\n 2 dimensions\n X\n Y\n 4 basis tri3\n 3 celldof\n 4 xbasis tri3\n"
        " 1 materials\n 0 ngrid\n 3 meshdof\n 1 variables\n u\n 3 nodes\n 1 0 0 1 0 1\n"
        " 2 1 0 1 0 2\n 3 0 1 1 0 3\n 3 sides 0 0\n 1 0 0\n 2 0 0\n 3 0 0\n 1 cells\n"
        " 1 0 1 2 3 1 2 3 0 0 0 1 1\n 3 coefficients 1\n"
        " 1 5 2 6 3 7\n 1 borders\n 3 bnodes 1\n 1 2 3\n 3 bscale 1\n -1 3 0.5\n 0 endfile\n";
    TransferFile t;
    ASSERT_TRUE(read(t, put(text)));
    EXPECT_TRUE(t.xflags.empty());
    EXPECT_EQ(t.version, 7);
    EXPECT_EQ(t.cell_values(1, 1), (std::vector<double>{5, 6, 7}));
    EXPECT_EQ(t.content.borders[0].scales, (std::vector<double>{0.5, 0.5, 0.5}));

    // '#' and the 8 bytes after it are a real taken as stored; in braces it is text.
    const double tenth = 0.1;
    std::string raw(reinterpret_cast<const char*>(&tenth), sizeof tenth);
    TransferFile r;
    ASSERT_TRUE(read(r, put(head + " 1 NODES {#,2pos}\n 1 #" + raw + " 0 1 0 1\n 0 ENDFILE\n")));
    EXPECT_EQ(r.content.nodes[0].pos[0], 0.1);

    // An unknown block stops the reading quietly; what came before is kept.
    TransferFile u;
    const std::string stop = head + " 1 NODES\n 1 0 0 1 0 1\n 2 WIDGETS 1 2\n 1 CELLS\n";
    ASSERT_TRUE(read(u, put(stop)));
    EXPECT_EQ(u.content.nodes.size(), 1u);
    EXPECT_TRUE(u.content.cells.empty());
    EXPECT_NE(quiet.output.text().find("Illegal Data Block Header WIDGETS\n"), std::string::npos);
}

/// Every kind of file the writer makes reads back: the program's initial
/// meshes (no quantities, so no COEFFICIENTS) and restarts of 1-D, 2-D and
/// 3-D runs, two materials, a time run with histories and a count-0 BORDERS,
/// and the older versions.
TEST_F(TransferFiles, EveryKindTheWriterMakesReadsBack) {
    int files = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(TEST_SOURCE_DIR) + "/golden_transfer")) {
        SCOPED_TRACE(entry.path().string());
        TransferFile t;
        ASSERT_TRUE(read(t, entry.path().string()));
        EXPECT_FALSE(t.content.cells.empty());
        const bool restart = entry.path().string().find("_restart") != std::string::npos;
        EXPECT_EQ(t.field_count, restart ? 1 : 0);
        if (restart) {
            EXPECT_FALSE(t.cell_values(1, 1).empty());
        }
        ++files;
    }
    EXPECT_EQ(files, 10);
    for (int version : {6, 7, 8}) {
        TransferContent c = two_materials();
        c.version = version;
        c.borders.clear();  // " 0 BORDERS" in version 8
        TransferFile t;
        ASSERT_TRUE(read(t, write(c)));
        EXPECT_EQ(t.cell_values(1, 2),
                  (std::vector<double>{-2, std::strtod("1.3333333333", nullptr), -3}));
    }
}

/// A file that stops before its coefficients once read with its fields 0
/// everywhere: a negative block count ended it as a count of 0 does.
TEST_F(TransferFiles, AFileWithoutTheCoefficientsOfItsFieldsIsRefused) {
    const std::string mesh =
        " Vantrel v800\n 2 DIMENSIONS\n X\n Y\n 4 BASIS tri3\n 3 CELLDOF\n 4 XBASIS tri3\n"
        " 2 MATERIALS\n 0 NGRID\n 4 MESHDOF\n 1 VARIABLES\n u\n 4 NODES\n 1 0 0 1 0 1\n"
        " 2 1 0 1 0 2\n 3 0 1 1 0 3\n 4 1 1 1 0 4\n 5 SIDES 0 0\n 1 0 0\n 2 0 0\n 3 0 0\n"
        " 4 0 0\n 5 0 0\n 2 CELLS\n 1 0 1 2 3 1 2 3 0 0 0 1 1\n 2 0 2 4 3 4 5 3 0 0 0 2 2\n";
    const std::string one = " 3 COEFFICIENTS 1\n 1 5\n 2 6\n 3 7\n";
    const std::string two = " 3 COEFFICIENTS 2\n 2 1\n 3 2\n 4 3\n";
    struct Case {
        const char* what;
        std::string tail;
        const char* detail;  ///< null: read
    };
    const Case cases[] = {
        {"both materials", one + two + " 0 ENDFILE\n", nullptr},
        {"a negative count", " -3 COEFFICIENTS 1\n 1 5\n 2 6\n 3 7\n" + two,
         "Transfer Count Out of Range"},
        {"a negative count after the first", one + " -3 COEFFICIENTS 2\n",
         "Transfer Count Out of Range"},
        {"none", " 0 ENDFILE\n", "Expected COEFFICIENTS"},
        {"a count of 0", " 0 COEFFICIENTS 1\n", "Expected COEFFICIENTS"},
        {"the second material's missing", one + " 0 ENDFILE\n", "Expected COEFFICIENTS"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const RTException e = refuse(mesh + k.tail);
        if (!k.detail) {
            EXPECT_FALSE(e.message);
            continue;
        }
        ASSERT_TRUE(e.message);
        EXPECT_EQ(e.message.get(),
                  "Invalid Transfer File\n '" + (folder / "t.xfr").string() + "':\n " + k.detail);
        EXPECT_TRUE(e.location);
    }
}

/// Cuts and byte damage of a written file: every case reads, is refused as
/// not a transfer file, or raises the located error; never a crash.
TEST_F(TransferFiles, DamagedFilesNeverCrashTheReader) {
    const std::string whole = text_of(write(two_materials(), "whole.xfr"));
    const size_t end_keyword = whole.rfind("ENDFILE");
    int refused = 0;
    auto attempt = [&](const std::string& text, bool must_fail) {
        TransferFile t;
        bool failed = false;
        try {
            failed = !read(t, put(text));
        } catch (const RTException& e) {
            failed = true;
            ASSERT_TRUE(e.message);
            EXPECT_EQ(std::string(e.message.get()).rfind("Invalid Transfer File\n", 0), 0u);
            EXPECT_TRUE(e.location);
        }
        if (must_fail) {
            EXPECT_TRUE(failed) << text.size();
        }
        refused += failed ? 1 : 0;
    };
    for (size_t n = 0; n < whole.size(); ++n) attempt(whole.substr(0, n), n < end_keyword);
    const char replacements[] = {'7', '-', '#', ' ', 'q', '\0'};
    for (size_t at = 0; at < whole.size(); ++at) {
        for (char r : replacements) {
            std::string damaged = whole;
            damaged[at] = r;
            attempt(damaged, false);
        }
    }
    EXPECT_GT(refused, 0);
}

/// Generated mesh records, every field from a hash of the record's number, so
/// that lines differ in length and numbers in digits and exponent. Record
/// `fail_at` of the cells raises an error, on every thread or on a pool
/// worker only (a record the job thread reads without fault).
class GeneratedRecords : public TransferRecords {
public:
    static constexpr size_t never = ~size_t(0);
    size_t fail_at = never;
    bool fail_on_workers_only = false;
    std::thread::id job_thread = std::this_thread::get_id();

    explicit GeneratedRecords(size_t n) {
        node_count = n;
        side_count = n + 7;
        leg_count = n + 13;
        cell_count = n / 2 + 5;
    }
    static uint64_t mix(uint64_t x) {
        x += 0x9e3779b97f4a7c15ull;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    }
    static double value(size_t k, int salt) {
        const uint64_t h = mix(k * 16 + static_cast<uint64_t>(salt));
        const double unit = static_cast<double>(h >> 11) * 0x1p-53 - 0.5;
        return h % 17 == 0 ? 0.0 : unit * std::pow(10.0, static_cast<int>(h % 23) - 11);
    }
    static int32_t number(size_t k, int salt, int32_t range) {
        return static_cast<int32_t>(mix(k * 16 + static_cast<uint64_t>(salt)) % uint64_t(range));
    }
    void node(size_t k, TransferContent::Node& out) const override {
        for (int a = 0; a < 3; ++a) out.pos[a] = value(k, a);
        out.kind = number(k, 3, 4);
        out.bdid = number(k, 4, 9);
        out.slots = {static_cast<int32_t>(k + 1)};
    }
    void side(size_t k, TransferContent::Side& out) const override {
        out.flags = number(k, 5, 8) | number(k, 6, 4) << 4;
        out.bdid = number(k, 7, 20) - 3;
        for (int b = 0; b < 3; ++b) out.bulge[b] = value(k, 8 + b);
        out.ref = number(k, 11, static_cast<int32_t>(node_count));
        out.image = number(k, 12, static_cast<int32_t>(side_count));
        out.slots = {number(k, 13, 1 << 30), static_cast<int32_t>(k)};
    }
    void leg(size_t k, TransferContent::Side& out) const override { side(k + 3, out); }
    void cell(size_t k, TransferContent::Cell& out) const override {
        if (k == fail_at && (!fail_on_workers_only || std::this_thread::get_id() != job_thread))
            throw RTException("generated record refused", "test", 1);
        out.flags = number(k, 1, 4);
        out.nodes = {number(k, 2, 1000000), number(k, 3, 10), number(k, 4, 99999), 1};
        out.sides = {number(k, 5, 1 << 20), 2, 3, number(k, 6, 100000000)};
        out.legs = {1, 2, 3, 4, 5, number(k, 7, 1 << 30)};
        out.nabors = {-number(k, 8, 100000), 0, number(k, 9, 1000), -1};
        out.region = number(k, 10, 5) + 1;
        out.material = number(k, 11, 2) + 1;
        out.slots = {};
    }
};

/// A content of `n` generated records in 2-D or 3-D (with legs), curved,
/// with side references and images, and n coefficient rows per material.
TransferContent generated(int dimension, size_t n, std::shared_ptr<GeneratedRecords> records) {
    TransferContent c = two_materials();
    c.dimension = dimension;
    c.coordinates = {"X", "Y", "Z"};
    c.coordinates.resize(size_t(dimension));
    c.curved = true;
    c.side_refs = c.side_images = true;
    c.has_legs = c.leg_refs = dimension == 3;
    c.side_slots = c.leg_slots = 2;
    c.records = std::move(records);
    c.nodes.clear();
    c.sides.clear();
    c.cells.clear();
    for (auto& rows : c.coefficients) {
        rows.clear();
        for (size_t k = 0; k < n; ++k)
            rows.push_back({static_cast<int32_t>(k + 1),
                            {GeneratedRecords::value(k, 14), GeneratedRecords::value(k, 15)}});
    }
    return c;
}

/// The bytes a write leaves on disk and the error it raised (empty: none).
struct Written {
    std::string bytes, error;
};

class TransferPool : public TransferFiles {
protected:
    Written write_with(const TransferContent& c, ServiceThreadVector* pool) {
        const std::string path = (folder / "pool.xfr").string();
        std::FILE* f = std::fopen(path.c_str(), "w");
        EXPECT_TRUE(f);
        Written w;
        try {
            EXPECT_TRUE(write_transfer_body(f, c, pool));
        } catch (const RTException& e) {
            w.error = e.message ? e.message.get() : "?";
        }
        std::fclose(f);
        w.bytes = text_of(path);
        return w;
    }
};

/// Many windows of many blocks per run on pools of several sizes: the file
/// is the one-thread file byte for byte.
TEST_F(TransferPool, LinesFormattedOnWorkersGiveTheSerialBytes) {
    constexpr size_t n = 30000;
    for (int dimension : {2, 3}) {
        const TransferContent c = generated(dimension, n, std::make_shared<GeneratedRecords>(n));
        const Written serial = write_with(c, nullptr);
        ASSERT_TRUE(serial.error.empty());
        ASSERT_GT(serial.bytes.size(), size_t(1) << 22);
        for (int workers : {1, 2, 3, 7}) {
            ServiceThreadVector pool(workers, stdout, stdout);
            const Written parallel = write_with(c, &pool);
            EXPECT_TRUE(parallel.error.empty());
            EXPECT_TRUE(parallel.bytes == serial.bytes)
                << dimension << "-D, " << workers << " workers: " << parallel.bytes.size()
                << " bytes against " << serial.bytes.size();
        }
    }
}

/// A record that fails on a worker sends the run back to one line at a
/// time: a record that fails everywhere raises the serial error and leaves
/// the serial bytes on disk; one that fails only on a worker is written.
TEST_F(TransferPool, AWorkerThatFailsGivesWhatOneThreadGives) {
    constexpr size_t n = 30000;
    auto clean = std::make_shared<GeneratedRecords>(n);
    const Written whole = write_with(generated(2, n, clean), nullptr);
    for (bool workers_only : {false, true}) {
        auto failing = std::make_shared<GeneratedRecords>(n);
        failing->fail_at = 9001;
        failing->fail_on_workers_only = workers_only;
        const TransferContent c = generated(2, n, failing);
        const Written serial = workers_only ? whole : write_with(c, nullptr);
        EXPECT_EQ(serial.error.empty(), workers_only);
        ServiceThreadVector pool(3, stdout, stdout);
        const Written parallel = write_with(c, &pool);
        EXPECT_EQ(parallel.error, serial.error);
        EXPECT_TRUE(parallel.bytes == serial.bytes)
            << (workers_only ? "workers only: " : "everywhere: ") << parallel.bytes.size()
            << " bytes against " << serial.bytes.size();
    }
}

}  // namespace
