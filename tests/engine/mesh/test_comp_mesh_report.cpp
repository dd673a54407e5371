// What the computational mesh adds to the entity reports, its inspection
// aids, and the contact splitter's record stack.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "MeshTesting.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "runtime/BStringVector.h"

namespace {

class CompMeshReportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
};

/// Two cubic triangles numbered: nodes 1-4 hold coefficients 1-4, the cells
/// 5 and 6, side s the pair (5 + 2s, 6 + 2s).
void cubic_pair(CompMesh& m) {
    mesh_testing::two_triangles(m, true);
    m.set_basis(2, 3, 0);
    m.build_coefficients();
}

struct Columns {
    std::string text;
    int width;     ///< The counter after the call, from 100.
    int returned;  ///< The node form's result.
};

/// One call of an extra printer of the kind ('c', 'n', 's', 'l').
Columns columns(CompMesh& m, char kind, int entity) {
    MemoryFile file;
    Columns out{"", 100, -1};
    switch (kind) {
        case 'c':
            m.print_cell_extra(file.get(), entity, out.width);
            break;
        case 'n':
            out.returned = m.print_node_extra(file.get(), entity, out.width);
            break;
        case 's':
            m.print_side_extra(file.get(), entity, out.width);
            break;
        default:
            m.print_leg_extra(file.get(), entity, out.width);
            break;
    }
    out.text = file.text();
    return out;
}

TEST_F(CompMeshReportTest, ReportColumnsShowEachEntitysCoefficientsAndImages) {
    CompMesh m(nullptr, 0, 1);
    cubic_pair(m);
    ASSERT_EQ(m.nsides, 5);
    m.sideimage[2] = 4;
    m.useimage = 1;
    m.nodeimage.resize(m.nnodes, m.nnodes);
    m.nodeimage[3] = 1;
    // Legs: two lists filled by hand (a triangle mesh has none).
    m.legcoflist.Resize(2, 2);
    m.legcoflist[1].push(11);
    m.legcoflist[2].push(12);

    struct Case {
        char kind;
        int entity;
        std::string text;
        int width;
    };
    const Case cases[] = {
        // One cell list: the heading is 7 wide.
        {'c', 0, "| Coef ", 107},
        {'c', 2, "|      6", 100},
        // The node image comes first; the heading counts 9 + 7.
        {'n', 0, "|  image | Coef ", 116},
        {'n', 3, "|       1|      3", 100},
        // Two side lists: the heading is padded to 14.
        {'s', 0, "| image | Coef        ", 122},
        {'s', 2, "|     4 |      9     10", 100},
        {'l', 0, "|  Coef        ", 114},
        {'l', 1, "|     11      12 ", 100},
    };
    for (const Case& c : cases) {
        const Columns got = columns(m, c.kind, c.entity);
        EXPECT_EQ(got.text, c.text) << c.kind << c.entity;
        EXPECT_EQ(got.width, c.width) << c.kind << c.entity;
        if (c.kind == 'n') {
            // The node form reports what it printed, for the row's wrap.
            EXPECT_EQ(got.returned, static_cast<int>(got.text.size())) << c.entity;
        }
    }
}

TEST_F(CompMeshReportTest, WithoutImagesOrReconnectionOnlyTheCoefficientsShow) {
    CompMesh m(nullptr, 0, 0);
    cubic_pair(m);
    EXPECT_EQ(m.sideimage.length, 0);
    EXPECT_EQ(columns(m, 's', 0).text, "| Coef        ");
    EXPECT_EQ(columns(m, 's', 0).width, 114);
    EXPECT_EQ(columns(m, 's', 3).text, "|     11     12");
    EXPECT_EQ(columns(m, 'n', 0).text, "| Coef ");
    EXPECT_EQ(columns(m, 'n', 4).returned, 8);

    // While reconnecting, a 2-D cell also shows its reference area.
    m.reconnect_on = 1;
    m.more_cells(m.ncells, m.cellmax);
    m.refarea[1] = 0.25;
    const Columns head = columns(m, 'c', 0);
    EXPECT_EQ(head.text, "| Coef |  RefArea   ");
    EXPECT_EQ(head.width, 120);
    // The area by the default digit count, right-aligned in 10.
    EXPECT_EQ(columns(m, 'c', 1).text, "|      5 |   0.250000");
}

TEST_F(CompMeshReportTest, SelectedFunctionsAreNamedByKindEntityAndValue) {
    CompMesh m(nullptr, 0, 0);
    cubic_pair(m);
    LVector selected;
    // Node 1, side 2 and the cell of the cubic triangle.
    m.select_dofs(selected, (1 << 0) | (1 << 5) | (1 << 14), 3);
    MemoryFile file;
    m.print_selection(file.get(), 7, selected);
    selected.length = 0;
    m.print_selection(file.get(), 2, selected);
    EXPECT_EQ(file.text(), "Cell 7 N1a S2a S2b C1a\nCell 2 \n");

    m.select_dofs(selected, (1 << 2) | (1 << 4), 3);
    BStringVector names;
    names.append("kept");
    m.selection_names(names, selected);
    ASSERT_EQ(names.count, 4);
    const char* want[] = {"kept", "N3a", "S1a", "S1b"};
    for (int k = 1; k <= 4; ++k) EXPECT_STREQ(names[k].text, want[k - 1]) << k;
    names.release_all();
}

TEST_F(CompMeshReportTest, ArraySizesAreReportedInThreeLines) {
    CompMesh m(nullptr, 1, 1);
    mesh_testing::two_triangles(m, true);
    m.nodemax = 16;  // capacities as reported, whatever the growth rule gave
    m.cellmax = 8;
    MemoryFile file;
    m.print_sizes(file.get(), "T");
    EXPECT_EQ(file.text(),
              "SIZES(T): NODES(4,16) NCELLS(2,8) POS(4) NODEFLAGS(4) NODEKIND(4) KINDEX(4) "
              "CELLFLAGS(2) CELLREG(2) \n"
              "      NODIX(2) NABOR(2) SIDIX(2) LEGIX(0)\n"
              "      sideimage(5) SCALE(4) CELLMAT(2) SPLITNODE(2) MEASURE(2) \n");
}

TEST_F(CompMeshReportTest, OneCoefficientIsWrittenIntoEveryVectorThatHoldsIt) {
    DVector a, b, c;
    a.resize(5, 5);
    b.resize(2, 2);  // too short for coefficient 3
    c.resize(4, 4);
    std::vector<DVector*> list{&a, &b, &c};
    DVector values;
    values.resize(2, 2);  // no value for the third vector
    values[1] = 7;
    values[2] = 8;
    CompMesh::set_coefficient_values(list, 3, values);
    EXPECT_EQ(a[3], 7);
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(c[3], 0);
    CompMesh::set_coefficient_values(list, 0, values);  // no coefficient 0: nothing
    EXPECT_EQ(a[1], 0);
}

TEST_F(CompMeshReportTest, TheContactRecordStackPopsNewestFirst) {
    CompMesh m(nullptr, 0, 0);
    m.modlist_push(4, 2, 10, 30);
    m.modlist_push(5, 3, 11, 31);
    MemoryFile file;
    m.print_modlist(file.get());
    EXPECT_EQ(file.text(), "\nMODLIST\nCELL 4 SIDE 2 NODES (10,30)\nCELL 5 SIDE 3 NODES (11,31)\n");

    int cell = 0, side = 0, old_node = 0, copy = 0;
    EXPECT_EQ(m.modlist_pop_any(cell, side, old_node, copy), 2);
    EXPECT_EQ(std::vector<int>({cell, side, old_node, copy}), std::vector<int>({5, 3, 11, 31}));
    m.modlist_pop(cell, side, old_node, copy);
    EXPECT_EQ(std::vector<int>({cell, side, old_node, copy}), std::vector<int>({4, 2, 10, 30}));
    // Empty: pop-if-any says 0 and leaves the fields; pop gives zeros.
    EXPECT_EQ(m.modlist_pop_any(cell, side, old_node, copy), 0);
    EXPECT_EQ(cell, 4);
    m.modlist_pop(cell, side, old_node, copy);
    EXPECT_EQ(std::vector<int>({cell, side, old_node, copy}), std::vector<int>({0, 0, 0, 0}));

    m.modlist_push(1, 1, 2, 3);
    m.modlist_clear();
    EXPECT_EQ(m.modcell.length + m.modside.length + m.modnode0.length + m.modnode1.length, 0);
}

}  // namespace
