// The element basis table: the eleven records and their codes, the point
// tables and reference points built at start-up, selection, printing and the
// position check.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ContainerTesting.h"
#include "containers/DofCodePrinter.h"
#include "expr/BasisNames.h"
#include "mesh/BasisTable.h"

namespace {

using T = BasisTable;

// The table is static state shared by the whole suite, built once before the first test and
// released after the last. A test that disturbs it must put it back itself, as the last two tests
// do.
class BasisTableTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
    static void TearDownTestSuite() { BasisTable::release(); }
};

/// Entity counts of a cell: nodes, sides (faces in 3-D), legs.
struct Cell {
    // A triangle's edges count as sides, so legs are non-zero for the tetrahedron alone.
    int nodes, sides, legs;
};
// Indexed by dimension. Row 0 is all zero so that no_basis, with Ndof 0, satisfies the same sum as
// the others. For tet20 the sum is 1*4 nodes + 1*4 faces + 2*6 legs + 0 = 20.
constexpr Cell cells[4] = {{0, 0, 0}, {2, 0, 0}, {3, 3, 0}, {4, 4, 6}};

struct RecordCase {
    const char* name;
    int dim, ord, ndof;
    int nlin;
    float bfactor;
};

// Indexed by id; the counts per entity are checked against Ndof below rather
// than restated.
const RecordCase records[BasisTable::count] = {
    {"no_basis", 0, 0, 0, 0, 0.0f}, {"line2", 1, 1, 2, 1, 1.0f},   {"line3", 1, 2, 3, 2, 2.0f},
    {"line4", 1, 3, 4, 3, 3.0f},    {"tri3", 2, 1, 3, 1, 2.0f},    {"tri6", 2, 2, 6, 4, 2.0f},
    {"tri9", 2, 3, 9, 9, 4.6f},     {"tri10", 2, 3, 10, 9, 4.6f},  {"tet4", 3, 1, 4, 1, 2.0f},
    {"tet10", 3, 2, 10, 8, 1.4f},   {"tet20", 3, 3, 20, 23, 4.6f},
};

// Checks the plain fields against the list above, then decodes the code list and counts it again
// per entity kind, so a record whose counts and codes disagree fails even when Ndof itself is
// right.
TEST_F(BasisTableTest, EveryRecordCountsItsFunctionsAndCodesThem) {
    for (int id = 0; id < BasisTable::count; ++id) {
        const Basis& b = T::records[id];
        const RecordCase& want = records[id];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(b.id, id);
        EXPECT_STREQ(b.name, want.name);
        EXPECT_STREQ(basis_name(id), want.name);
        EXPECT_EQ(b.Dim, want.dim);
        EXPECT_EQ(b.Ord, want.ord);
        EXPECT_EQ(b.Ndof, want.ndof);
        EXPECT_EQ(b.Nlin, want.nlin);
        // Single precision is part of the record: 4.6f is not the double 4.6.
        EXPECT_EQ(b.bfactor, want.bfactor);
        const Cell& c = cells[b.Dim];
        EXPECT_EQ(b.Nodec * c.nodes + b.Sidec * c.sides + b.Legc * c.legs + b.Cellc, b.Ndof);
        // The code list of no_basis is null, so the loop must leave here before the scan below
        // dereferences it.
        if (id == 0) {
            EXPECT_EQ(b.codes, nullptr);
            continue;
        }
        // The list ends with a 0. Counting up to it, without using Ndof, shows both that the
        // terminator is there and that it sits right behind the last function.
        int n = 0;
        while (b.codes[n] >= 1) ++n;
        EXPECT_EQ(n, b.Ndof) << "codes before the 0";
        // Slots for kinds 1 to 4, with 0 unused. The range checks in the loop are ASSERTs because
        // a kind of 5 to 7 would index past this array.
        int per_kind[5] = {};
        for (int f = 0; f < n; ++f) {
            const DofCode code = b.codes[f];
            // Bits 0-2 hold the kind, 3-5 the entity and 8-9 the degree. For 0x78A that gives kind
            // 2, entity 1 and degree 3, with the orientation bit 0x400 set.
            const int kind = code & 7, entity = (code >> 3) & 7, degree = (code >> 8) & 3;
            ASSERT_GE(kind, 1);
            ASSERT_LE(kind, 4);
            ++per_kind[kind];
            // Lower degrees are allowed: a cubic element keeps its linear vertex functions, and
            // tet20 has quadratic leg functions too.
            EXPECT_LE(degree, b.Ord) << f;
            if (kind == 1) {
                // 0x141 is 256 + 64 + 1: degree 1, number 1, kind 1. Adding 8 per entity gives
                // 0x149 for node 1.
                EXPECT_EQ(code, 0x141 + 8 * entity) << f;
                EXPECT_EQ(entity, f + 1) << "vertex functions come first";
            }
            // Only the cubic functions of triangle sides and tetrahedron legs
            // follow their entity's orientation (not the tet20 faces).
            const bool edge = (kind == 2 && b.Dim == 2) || kind == 3;
            // line4's second interior function, 0x38C, is cubic too, but its kind is 4, so it must
            // not carry the bit.
            EXPECT_EQ((code & 0x400) != 0, degree == 3 && edge) << f;
        }
        // For tri10 the four counts are 3, 6, 0 and 1.
        EXPECT_EQ(per_kind[1], b.Nodec * c.nodes);
        EXPECT_EQ(per_kind[2], b.Sidec * c.sides);
        EXPECT_EQ(per_kind[3], b.Legc * c.legs);
        EXPECT_EQ(per_kind[4], b.Cellc);
    }
    // Building installed the decoded form as the containers' code printer.
    EXPECT_EQ(printed([](FILE* f) { print_dof_code(f, 0x78A); }), "(S1,s2,o3)A");
    // Valid ids run from 0 to 10, so these two lie just outside either end.
    EXPECT_EQ(basis_name(11), nullptr);
    EXPECT_EQ(basis_name(-1), nullptr);
    // Widened to double, 4.6f is about 4.5999999, so it differs from the double literal.
    EXPECT_NE(T::records[10].bfactor, 4.6);
}

TEST_F(BasisTableTest, CodesOfTheHigherFunctions) {
    // Pins single functions, since the test above fixes how many codes a kind has but not their
    // order. The function number is one-based and the code array zero-based. Function 16 of tet20,
    // 0x7B3, reads as kind 3, entity 6, number 2, degree 3, oriented.
    const struct {
        int id, function;
        DofCode code;
    } cases[] = {
        {2, 3, 0x24C},   {3, 4, 0x38C},   {5, 4, 0x24A},   {5, 6, 0x25A},  {6, 7, 0x78A},
        {6, 9, 0x79A},   {7, 10, 0x34C},  {9, 5, 0x24B},   {9, 10, 0x273}, {10, 11, 0x78B},
        {10, 16, 0x7B3}, {10, 17, 0x34A}, {10, 20, 0x362},
    };
    for (const auto& c : cases) EXPECT_EQ(T::records[c.id].codes[c.function - 1], c.code) << c.id;
}

TEST_F(BasisTableTest, SelectionByDimensionAndOrder) {
    EXPECT_EQ(T::basis_select[2][3], 7);
    for (int dim = 0; dim <= 3; ++dim) {
        for (int ord = 0; ord <= 3; ++ord) {
            const int id = T::basis_select[dim][ord];
            // Records 6 and 7 share dimension 2 and order 3, so the two checks below could not
            // tell them apart.
            EXPECT_NE(id, 6) << dim << ord;
            // If either index is 0 the choice must be record 0, the one record whose dimension and
            // order are both 0.
            EXPECT_EQ(T::records[id].Dim, ord == 0 ? 0 : dim) << dim << ord;
            EXPECT_EQ(T::records[id].Ord, dim == 0 ? 0 : ord) << dim << ord;
        }
    }
    for (int dim = 1; dim <= 3; ++dim) {
        // Compares addresses: the pointers must refer into the record array, not to copies.
        EXPECT_EQ(T::linear_basis[dim], &T::records[T::basis_select[dim][1]]);
        EXPECT_EQ(T::quadratic_basis[dim], &T::records[T::basis_select[dim][2]]);
    }
}

TEST_F(BasisTableTest, PrintsARecord) {
    const std::string text = printed([](FILE* f) { T::records[5].print(f, "pre"); });
    EXPECT_EQ(text,
              "pre BASIS 5 tri6\n"
              "Dim=2 Ord=2 Nlin=4 Ndof=6 Nodec=1 Sidec=1 Legc=0 Cellc=0\n"
              "0 (N1,s1,o1) \n"
              "1 (N2,s1,o1) \n"
              "2 (N3,s1,o1) \n"
              "3 (S1,s1,o2) \n"
              "4 (S2,s1,o2) \n"
              "5 (S3,s1,o2) \n"
              "\n");
    // With no code list, printing stops after the counts and the blank line.
    EXPECT_EQ(printed([](FILE* f) { T::records[0].print(f, ">"); }),
              "> BASIS 0 no_basis\n"
              "Dim=0 Ord=0 Nlin=0 Ndof=0 Nodec=0 Sidec=0 Legc=0 Cellc=0\n\n");
}

/// Coordinate k (1-4) of a point.
double coord(const LocalPoint& p, int k) {
    // Slot 0 is padding, so that k matches the one-based node numbers.
    const double L[5] = {0, p.P, p.Q, p.R, p.S};
    return L[k];
}

// Exact comparison, weight included: it is meant for points that should be copies of one another
// or come from the same arithmetic.
bool same(const LocalPoint& a, const LocalPoint& b) {
    return a.P == b.P && a.Q == b.Q && a.R == b.R && a.S == b.S && a.weight == b.weight;
}

TEST_F(BasisTableTest, LastCoordinateIsTheResidueOfTheOthers) {
    // The point tables are one-based like the functions, so [9] is the ninth point of tri9.
    const LocalPoint& p9 = (*T::records[6].nodepoints)[9];
    EXPECT_EQ(p9.P, 1.0 / 3.0);
    EXPECT_EQ(p9.Q, 2.0 / 3.0);
    // The point lies on side 3, where R is 0 in exact arithmetic. The rounding of 1 - 1/3 - 2/3
    // remains because R is found by subtraction; a stored 0 would fail here.
    EXPECT_EQ(p9.R, 1.1102230246251565e-16);
    const LocalPoint& p10 = (*T::records[7].nodepoints)[10];
    EXPECT_EQ(p10.R, 1 - 1.0 / 3.0 - 1.0 / 3.0);
    // line4's interior point lies nearer node 2.
    EXPECT_EQ((*T::records[3].nodepoints)[4].P, 1.0 / 3.0);
    EXPECT_EQ((*T::records[3].nodepoints)[4].Q, 1 - 1.0 / 3.0);
    for (int id = 1; id < BasisTable::count; ++id) {
        const Basis& b = T::records[id];
        ASSERT_EQ(b.nodepoints->count, b.Ndof);
        ASSERT_EQ(b.altpoints->count, b.Ndof);
        for (int f = 1; f <= b.Ndof; ++f) {
            for (const PointTable* t : {b.nodepoints, b.altpoints}) {
                const LocalPoint& p = (*t)[f];
                // Subtracts in coordinate order, since another order could round differently and
                // break the exact comparison. In two dimensions this gives 1 - P - Q, to be
                // compared with R, and S must then be 0.
                double last = 1;
                for (int k = 1; k <= b.Dim; ++k) last -= coord(p, k);
                EXPECT_EQ(coord(p, b.Dim + 1), last) << b.name << " " << f;
                for (int k = b.Dim + 2; k <= 4; ++k) EXPECT_EQ(coord(p, k), 0.0);
                EXPECT_EQ(p.weight, 0.0);
            }
        }
    }
}

TEST_F(BasisTableTest, AltpointsReverseOnlyTheOrientedCubicPoints) {
    const struct { int id, first, last; } reversed[] = {{6, 7, 9}, {7, 7, 9}, {10, 11, 16}};
    for (int id = 1; id < BasisTable::count; ++id) {
        const Basis& b = T::records[id];
        // These defaults suit the records missing from the list: every f exceeds -1, so all their
        // points must be identical in both tables.
        int first = 0, last = -1;
        for (const auto& r : reversed) {
            if (r.id == id) first = r.first, last = r.last;
        }
        for (int f = 1; f <= b.Ndof; ++f) {
            const LocalPoint& n = (*b.nodepoints)[f];
            const LocalPoint& a = (*b.altpoints)[f];
            if (f < first || f > last) {
                EXPECT_TRUE(same(n, a)) << b.name << " " << f;
                continue;
            }
            // Entity (i, j): 1/3 at i and 2/3 at j, swapped in altpoints.
            const int entity = (b.codes[f - 1] >> 3) & 7;
            // Indexed by entity number. Triangle sides and the first three tetrahedron legs share
            // rows 1 to 3, so one table serves both.
            static constexpr int pair_nodes[7][2] = {{0, 0}, {2, 3}, {3, 1}, {1, 2},
                                                     {4, 1}, {4, 2}, {4, 3}};
            const int i = pair_nodes[entity][0], j = pair_nodes[entity][1];
            // One of the two may be the last coordinate, the residue of 1
            // minus the others: within one unit in the last place (1.1e-16).
            const double ulp = 1.2e-16;
            // For tri9's function 9, entity 3 gives nodes (1, 2): P = 1/3 and Q = 2/3 here, and
            // the reverse in altpoints. For tet20's function 16 the pair is (4, 3), so the residue
            // S is the one near 1/3.
            EXPECT_NEAR(coord(n, i), 1.0 / 3.0, ulp) << b.name << " " << f;
            EXPECT_NEAR(coord(n, j), 2.0 / 3.0, ulp) << b.name << " " << f;
            EXPECT_NEAR(coord(a, i), 2.0 / 3.0, ulp) << b.name << " " << f;
            EXPECT_NEAR(coord(a, j), 1.0 / 3.0, ulp) << b.name << " " << f;
        }
    }
}

TEST_F(BasisTableTest, ReferencePoints) {
    for (int k = 1; k <= 4; ++k) {
        for (int m = 1; m <= 4; ++m) EXPECT_EQ(coord(T::ref_vertices[k], m), k == m ? 1.0 : 0.0);
    }
    // Legs (2,3), (3,1), (1,2), (4,1), (4,2), (4,3); the first three are the
    // triangle's sides.
    const double leg_mid[7][4] = {{},
                                  {0, .5, .5, 0},
                                  {.5, 0, .5, 0},
                                  {.5, .5, 0, 0},
                                  {.5, 0, 0, .5},
                                  {0, .5, 0, .5},
                                  {0, 0, .5, .5}};
    for (int k = 1; k <= 6; ++k) {
        for (int m = 1; m <= 4; ++m)
            EXPECT_EQ(coord(T::ref_leg_midpoints[k], m), leg_mid[k][m - 1]);
    }
    for (int k = 1; k <= 3; ++k)
        EXPECT_TRUE(same(T::ref_side_midpoints[k], T::ref_leg_midpoints[k]));
    // Face f lies opposite vertex f, so its own coordinate is 0. Face 4 is the exception: S is the
    // residue, and three subtractions of 1/3 leave about 1.1e-16.
    for (int f = 1; f <= 4; ++f) {
        EXPECT_EQ(coord(T::ref_face_centroids[f], f),
                  f == 4 ? 1 - 1.0 / 3 - 1.0 / 3 - 1.0 / 3 : 0.0);
        // Stops at 3 because S is a residue on the first three faces as well, and may miss 1/3 by
        // a rounding error.
        for (int m = 1; m <= 3; ++m) {
            if (m != f) {
                EXPECT_EQ(coord(T::ref_face_centroids[f], m), 1.0 / 3.0);
            }
        }
    }
    EXPECT_TRUE(same(T::ref_line_midpoints[1], T::line_centre));
    EXPECT_TRUE(same(T::ref_centroids[1], T::line_centre));
    EXPECT_TRUE(same(T::ref_centroids[2], T::tri_centre));
    EXPECT_TRUE(same(T::ref_centroids[3], T::tet_centre));
    EXPECT_EQ(T::tri_centre.R, 1 - 1.0 / 3.0 - 1.0 / 3.0);
    // The tet20 face points are the face centroids.
    for (int f = 1; f <= 4; ++f) {
        EXPECT_TRUE(same((*T::records[10].nodepoints)[16 + f], T::ref_face_centroids[f]));
    }
}

TEST_F(BasisTableTest, ARecordOutOfPlaceIsRefusedBeforeAnythingChanges) {
    // Record 1 comes before the one spoiled below, so work done record by record ahead of the
    // check would show up here.
    PointTable* const before = T::records[1].nodepoints;
    T::records[3].id = 4;
    const std::string build = error_message([] { BasisTable::build(); });
    const std::string release = error_message([] { BasisTable::release(); });
    // Restored before anything is checked, because a failing ASSERT returns at once and would
    // leave the shared table spoiled for later tests.
    T::records[3].id = 3;
    EXPECT_NE(build.find("Basis Table mismatch"), std::string::npos) << build;
    EXPECT_NE(release.find("Basis Table mismatch"), std::string::npos) << release;
    EXPECT_EQ(T::records[1].nodepoints, before);
    // The last record, beyond the spoiled one, must have kept its table too.
    ASSERT_NE(T::records[10].altpoints, nullptr);
    EXPECT_EQ(T::records[10].altpoints->count, 20);
}

TEST_F(BasisTableTest, ReleaseFreesThePointTablesAndBuildRestoresThem) {
    BasisTable::release();
    for (int id = 0; id < BasisTable::count; ++id) {
        EXPECT_EQ(T::records[id].nodepoints, nullptr);
        EXPECT_EQ(T::records[id].altpoints, nullptr);
    }
    // Also leaves the table built for whichever test or tear-down runs next.
    BasisTable::build();
    BasisTable::build();  // a second build reuses the tables
    EXPECT_EQ((*T::records[6].nodepoints)[9].R, 1.1102230246251565e-16);
}

}  // namespace
