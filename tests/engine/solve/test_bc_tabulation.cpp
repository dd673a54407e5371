// The boundary-condition tabulation and the row mapping on the 4 x 4-node
// square: which sides, nodes and coefficients carry which condition, the
// entity flags, the coefficient activity of several regions, and the block
// counts of the system rows for linear and quadratic cells.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../domain/DomainTesting.h"
#include "../expr/EvalTestSupport.h"
#include "../mesh/MeshTesting.h"
#include "host/GlobalData.h"
#include "domain/Domain.h"
#include "domain/Periodic.h"
#include "domain/Region.h"
#include "expr/Equation.h"
#include "expr/Formulas.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "runtime/RTException.h"
#include "expr/BCSetList.h"
#include "solve/Loading.h"
#include "solve/Residual.h"

using namespace eval_testing;
using domain_testing::line_edge;

namespace {

// Holds a domain, a mesh and a condition table that the tests wire together by hand. A test builds
// the mesh, gives condition sets to domain edges, joints or faces, and then runs the tabulation or
// a mapping. The results land in problem_, where the bctables_valid and activemap_valid flags
// decide whether a later call redoes the work.
class Tabulation : public EvalFixture {
protected:
    // The basis tables are static and shared by the tests of the suite, so they are built once,
    // before the first mesh needs them.
    static void SetUpTestSuite() { BasisTable::build(); }
    void SetUp() override {
        EvalFixture::SetUp();
        d = std::make_unique<Domain>(&slot_, nullptr);
        d->dimension = 2;
        // Bottom, right, top, left edges of [0, 3]^2.
        line_edge(*d, 0, 0, 3, 0);
        line_edge(*d, 3, 0, 3, 3);
        line_edge(*d, 3, 3, 0, 3);
        line_edge(*d, 0, 3, 0, 0);
        const int r = d->regions.add(includereg, 0, 1);
        // Activity is held twice: here per region, read by the coefficient mapping, and in
        // problem_->varactive, read by the tabulation of sides. A test that changes one leaves the
        // other as it is.
        d->regions[r]->varactive.resize(3, 3);
        for (int v = 1; v <= 2; ++v) d->regions[r]->varactive[v] = 1;
        problem_->variable_count = 2;
        problem_->variables.resize(3);
        problem_->bc_table = &table;
        // Indexed by variable, then by region. The size leaves room for a region 2, which some
        // tests give to single cells or add to the domain.
        problem_->varactive.assign(3, std::vector<uint8_t>(3, 1));
        mesh = std::make_unique<CompMesh>(&slot_, 0, 0);
    }
    void TearDown() override {
        // The table is a member of this fixture while the problem belongs to the base, so the
        // pointer is cleared before the base tears down. The mesh goes before the domain it points
        // to.
        problem_->bc_table = nullptr;
        mesh.reset();
        d.reset();
        EvalFixture::TearDown();
    }
    /// The square's 18 triangles, the outer sides on edges 1-4, at the order.
    void build(int order) {
        mesh_testing::square_grid(*mesh, 4, true);
        // The order has to be set before the coefficients are built at the end, because it decides
        // their number: 16 nodes for order 1, and 16 nodes plus 33 sides, 49 in all, for order 2.
        mesh->set_basis(2, order, 0);
        mesh->domain = d.get();
        for (int s = 1; s <= mesh->nsides; ++s) {
            // A side with a second cell is internal and stays without an edge.
            if (mesh->sidecells(s, 2) != 0) continue;
            const int c = mesh->sidecells(s, 1);
            // k is the side's local number in its cell. Side k lies opposite node k, so the two
            // other nodes are its ends.
            int k = 0;
            for (int j = 1; j <= 3; ++j)
                if (mesh->sidix(c, j) == s) k = j;
            int a = 0, b = 0;
            for (int j = 1; j <= 3; ++j) {
                if (j == k) continue;
                (a == 0 ? a : b) = mesh->nodix(c, j);
            }
            const DPoint3 p = mesh->pos[a], q = mesh->pos[b];
            // Both ends must lie on the same line, since a corner belongs to two edges. The side
            // from (0,0) to (0,1) has one end at y = 0 but fails the first three tests and falls
            // to edge 4.
            const int edge = p.y == 0 && q.y == 0   ? 1
                             : p.x == 3 && q.x == 3 ? 2
                             : p.y == 3 && q.y == 3 ? 3
                                                    : 4;
            mesh->sbdid[s] = edge;
            mesh->sidekind[s] = static_cast<uint8_t>(EntityKind::Edge);
        }
        mesh->build_coefficients();
    }
    // Equal conditions share a record, so calling this again with the same arguments gives the
    // same index.
    int record(int kind, int v, double value) {
        return table.find_or_add(new Tree(value), kind, v, 0);
    }
    // Appends without looking for an equal record, so each call gives a new index.
    int point_record(int kind, int v) {
        const int p = table.append();
        table.set(p, new Tree(1.0), kind, v, 0);
        return p;
    }
    // Variable 1 takes r1 and variable 2 takes r2. With both 0 the result is set 0, no conditions.
    int set_of(int r1, int r2 = 0) {
        NVector tags;
        tags.resize(2, 2);
        tags[1] = static_cast<uint16_t>(r1);
        tags[2] = static_cast<uint16_t>(r2);
        return table.tags.find_or_add(tags);
    }
    void all_edges(int set) {
        for (int e = 1; e <= 4; ++e) d->edges[e]->bcset = set;
    }
    /// Rows of the variable set list as (id, bits of variables 1 and 2).
    std::vector<int> ids_of(const VariableSetList& l, int v) const {
        // A row can be listed for the other variable alone, so the variable's bit is tested before
        // the id is taken.
        std::vector<int> out;
        for (int r = 1; r <= l.rows; ++r)
            if (l.test(r, v)) out.push_back(l.ids[r]);
        return out;
    }
    int boundary_sides() const {
        int n = 0;
        for (int s = 1; s <= mesh->nsides; ++s) n += mesh->sbdid[s] > 0 ? 1 : 0;
        return n;
    }

    BCSetList table;
    std::unique_ptr<Domain> d;
    std::unique_ptr<CompMesh> mesh;
};

TEST_F(Tabulation, EntriesPackVariableAndIndexAndRefuseIndicesBeyondTwelveBits) {
    // The variable sits above the low 16 bits, so this entry is 3 * 65536 + 4095 = 200703. The
    // index is limited to 4095, the largest number of twelve bits.
    const int32_t e = Residual::pack_entry(3, 4095);
    EXPECT_EQ(Residual::entry_variable(e), 3);
    EXPECT_EQ(Residual::entry_bc(e), 4095);
    try {
        Residual::pack_entry(1, 4096);
        FAIL() << "an index of 4096 would read back as condition 0";
    } catch (const RTException& x) {
        EXPECT_NE(std::string(x.message.get()).find("4096"), std::string::npos) << x.message.get();
    }
}

TEST_F(Tabulation, ValueAndNaturalOnOneEdgeListTheSideOnceInEachTable) {
    build(1);
    // The value gets record 1 and the natural condition record 2, so the entries expected below
    // are 65537 for u and 131074 for v.
    const int u_val = record(bc_value, 1, 0), v_nat = record(bc_natural, 2, 1);
    d->edges[1]->bcset = set_of(u_val, v_nat);
    Residual::tabulate_bcs(*problem_, *mesh, false);
    // A reference to the problem's own tables, so the checks after the later calls see the new
    // contents.
    const BoundaryTables& t = problem_->bct;
    ASSERT_EQ(t.vbcsides.length, 3) << "three sides along the bottom";
    ASSERT_EQ(t.nbcsides.length, 3);
    for (int r = 1; r <= 3; ++r) {
        const int s = t.vbcsides[r];
        EXPECT_EQ(mesh->sbdid[s], 1);
        ASSERT_EQ(t.vbcsidemap[r].length, 1);
        EXPECT_EQ(t.vbcsidemap[r][1], 1 * 65536 + u_val);
        EXPECT_EQ(t.nbcsides[r], s);
        ASSERT_EQ(t.nbcsidemap[r].length, 1);
        EXPECT_EQ(t.nbcsidemap[r][1], 2 * 65536 + v_nat);
        // The mask picks out the condition bits, leaving any other side flags out of the
        // comparison.
        EXPECT_EQ(mesh->sideflags[s] & 0x3e, 0x06) << "VBC | NBC";
        EXPECT_EQ(mesh->cellflags[mesh->sidecells(s, 1)] & 0x82, 0x82) << "BOUNDING | BC";
    }
    // The bottom's four nodes carry u's value; v has none.
    EXPECT_EQ(ids_of(problem_->vbccofs, 1).size(), 4u);
    EXPECT_TRUE(ids_of(problem_->vbccofs, 2).empty());
    // Sides on the other edges bound their cells but carry no condition.
    for (int s = 1; s <= mesh->nsides; ++s) {
        // Skips internal sides (0) and the bottom (1).
        if (mesh->sbdid[s] < 2) continue;
        const int c = mesh->sidecells(s, 1);
        EXPECT_TRUE(mesh->cellflags[c] & CellFlags::BOUNDING);
        EXPECT_EQ(mesh->sideflags[s] & 0x3e, 0);
    }
    // While the tables are valid a second call changes nothing.
    d->edges[2]->bcset = set_of(u_val);
    Residual::tabulate_bcs(*problem_, *mesh, false);
    EXPECT_EQ(t.vbcsides.length, 3);
    // Changed conditions take effect once the flag is cleared: the right edge's three sides then
    // join the bottom's three.
    problem_->bctables_valid = 0;
    Residual::tabulate_bcs(*problem_, *mesh, false);
    EXPECT_EQ(t.vbcsides.length, 6);
}

TEST_F(Tabulation, AVariableInactiveInTheSidesCellsGetsNoEntryAndNoFlag) {
    build(1);
    d->edges[1]->bcset = set_of(0, record(bc_natural, 2, 1));
    // Variable 2 is switched off in region 1, the region of the bottom's cells, so its natural
    // condition finds no cell to act on.
    problem_->varactive[2][1] = 0;
    Residual::tabulate_bcs(*problem_, *mesh, false);
    EXPECT_EQ(problem_->bct.nbcsides.length, 0);
    for (int c = 1; c <= mesh->ncells; ++c) EXPECT_FALSE(mesh->cellflags[c] & CellFlags::BC);
    // On an internal side between regions, one active cell is enough.
    problem_->varactive[2].assign(3, 0);
    // Variable 2 now lives in region 2 alone.
    problem_->varactive[2][2] = 1;
    int inner = 0;
    for (int s = 1; s <= mesh->nsides && inner == 0; ++s)
        if (mesh->sidecells(s, 2) > 0) inner = s;
    // The side's second cell moves to region 2 and its first stays in region 1, where the variable
    // is inactive. The count of 1 below also relies on the moved cell having no bottom side, which
    // would be listed too.
    mesh->cellreg[mesh->sidecells(inner, 2)] = 2;
    mesh->sbdid[inner] = 1;
    problem_->bctables_valid = 0;
    Residual::tabulate_bcs(*problem_, *mesh, false);
    ASSERT_EQ(problem_->bct.nbcsides.length, 1);
    EXPECT_EQ(problem_->bct.nbcsides[1], inner);
    // The first cell is marked as well, although the variable is inactive there.
    EXPECT_TRUE(mesh->cellflags[mesh->sidecells(inner, 1)] & CellFlags::BC);
}

TEST_F(Tabulation, AValueMarksOnlyTheCoefficientsOfTheVariablesOrder) {
    build(2);
    // The mesh has quadratic coefficients, but variable 1 uses the nodes only. The boundary has 12
    // nodes and 12 sides, giving 12 coefficients for variable 1 and 24 for variable 2.
    problem_->variable(1).degree_class = 1;
    problem_->variable(2).degree_class = 2;
    const int u_val = record(bc_value, 1, 0), v_val = record(bc_value, 2, 0);
    all_edges(set_of(u_val, v_val));
    Residual::tabulate_bcs(*problem_, *mesh, true);
    EXPECT_EQ(ids_of(problem_->vbccofs, 1).size(), 12u) << "the boundary nodes only";
    EXPECT_EQ(ids_of(problem_->vbccofs, 2).size(), 24u) << "nodes and side coefficients";
    const NVector2& cofvbc = problem_->bct.cofvbc;
    int u_marked = 0, v_marked = 0;
    // The table stores the record index itself per variable and coefficient, with 0 where no value
    // applies.
    for (int c = 1; c <= mesh->meshdof; ++c) {
        u_marked += cofvbc[1][c] == u_val ? 1 : 0;
        v_marked += cofvbc[2][c] == v_val ? 1 : 0;
        // The low three bits of the flags hold the coefficient's kind, so they are masked before
        // the comparison.
        if ((mesh->ucofflags[c] & 7) == side_coefficient) {
            EXPECT_EQ(cofvbc[1][c], 0) << c;
        }
    }
    EXPECT_EQ(u_marked, 12);
    EXPECT_EQ(v_marked, 24);
}

TEST_F(Tabulation, APointLoadIsListedAtItsJointButFixesNoCoefficient) {
    build(1);
    struct Case {
        int kind;
        bool fixes;
    };
    for (const Case& c : {Case{bc_load_point, false}, Case{bc_value_point, true}}) {
        // The second pass replaces the joint's set, so the load of the first pass leaves nothing
        // behind and the list again has one node.
        d->joints[1]->bcset = set_of(point_record(c.kind, 1));
        mesh->nodekind[1] = static_cast<uint8_t>(EntityKind::Joint);
        // A node finds its condition through both its kind and its entity number, here joint 1.
        mesh->nbdid[1] = 1;
        problem_->bctables_valid = 0;
        Residual::tabulate_bcs(*problem_, *mesh, false);
        ASSERT_EQ(problem_->bct.pointbcnodes.length, 1) << c.kind;
        EXPECT_EQ(problem_->bct.pointbcnodes[1], 1);
        EXPECT_EQ(problem_->bct.pointbcmap[1].length, 2);
        EXPECT_EQ(problem_->bct.pointbcmap[1][1], 1);
        EXPECT_EQ(ids_of(problem_->vbccofs, 1).size(), c.fixes ? 1u : 0u) << c.kind;
    }
}

TEST_F(Tabulation, PeriodicPairsTakeTheMeanOfMasterAndImage) {
    struct Case {
        double factor, master, image;
    };
    // Master and image start at 1 and 3. With factor 1 both become (1 + 3) / 2 = 2. With factor -1
    // the image becomes (3 - 1) / 2 = 1 and the master its negative, -1.
    const Case cases[] = {{1, 2, 2}, {-1, -1, 1}};
    for (const Case& c : cases) {
        d->periodics.destruct();
        Periodic& P = *d->periodics[d->periodics.one_more()];
        P.weights.resize(2, 2);
        P.weights[1] = c.factor;
        P.weights[2] = 0;  // not mapped: left alone
        // Coefficient 1 is the master and 2 the image. The pair is set by hand, so the averaging
        // runs without a mesh or a tabulation.
        P.coefficient_pairs.set(1, 2);
        problem_->uset.resize(2, 0, false, nullptr);
        for (int v = 1; v <= 2; ++v) {
            problem_->uset.values[v].resize(2, 2);
            problem_->uset.values[v][1] = 1;
            problem_->uset.values[v][2] = 3;
        }
        Residual::periodic_consistency(*problem_, *d);
        EXPECT_EQ(problem_->uset.values[1][1], c.master) << c.factor;
        EXPECT_EQ(problem_->uset.values[1][2], c.image) << c.factor;
        EXPECT_EQ(problem_->uset.values[2][1], 1);
        EXPECT_EQ(problem_->uset.values[2][2], 3);
    }
}

TEST_F(Tabulation, AMovingMeshHoldsTheSideCoefficientsOfStraightSidesRigid) {
    build(2);
    // Marks variable 1 as a mesh mover. Variable 2 is left unmarked, so its bit must stay clear in
    // the listed rows.
    problem_->variable(1).move_coord = 1;
    problem_->moving_mesh = 1;
    mesh->sideflags[7] |= SideFlags::WARPED;
    Residual::tabulate_bcs(*problem_, *mesh, false);
    const VariableSetList& rigid = problem_->rigidcofs;
    // There is one row per side except the warped side 7: 33 - 1 = 32. The nodes are not held
    // rigid.
    EXPECT_EQ(rigid.rows, mesh->nsides - 1);
    for (int r = 1; r <= rigid.rows; ++r) {
        const int c = rigid.ids[r];
        EXPECT_EQ(mesh->ucofflags[c] & 7, side_coefficient);
        // For a side coefficient the index is the number of its side.
        EXPECT_NE(mesh->ucofindex[c], 7) << "a warped side moves with its bulge";
        EXPECT_TRUE(rigid.test(r, 1));
        EXPECT_FALSE(rigid.test(r, 2)) << "no mesh mover";
    }
}

TEST_F(Tabulation, AnExplicitConditionFixesTheSideAndItsNodesByItsFormula) {
    build(2);
    const int x = record(bc_explicit, 1, 4);
    d->edges[1]->bcset = set_of(x);
    // No tabulation is called first: the mapping does it, which is why the side table is filled
    // below.
    Loading::map_active_coefficients(*problem_, *mesh);
    const BoundaryTables& t = problem_->bct;
    ASSERT_EQ(t.xbcsides.length, 3);
    EXPECT_EQ(mesh->sideflags[t.xbcsides[1]] & SideFlags::XBC, SideFlags::XBC);
    int fixed = 0;
    for (int a = 1; a <= mesh->meshdof; ++a) {
        if (!t.explicit_coefficients[1].test(a)) continue;
        ++fixed;
        // An explicit coefficient is taken out of the active ones, so cofcount below drops by 7
        // for variable 1 and stays at 49 for variable 2.
        EXPECT_FALSE(t.active_coefficients[1].test(a));
        // The pointers are compared: the coefficient refers to the record's own tree, not to a
        // copy.
        EXPECT_EQ(t.explicit_eq[1][a], table[x].expression);
    }
    EXPECT_EQ(fixed, 3 + 4) << "three sides and the bottom's four nodes";
    EXPECT_EQ(t.cofcount[1], 49 - 7);
    EXPECT_EQ(t.cofcount[2], 49);
}

TEST_F(Tabulation, ADomainEdgeAddsLegsOnlyWhereItDiffersFromItsFaces) {
    // Takes the place of build(), so this test also has to set the domain, the coefficients and
    // the dimension itself.
    mesh_testing::two_tets(*mesh);
    mesh->domain = d.get();
    mesh->build_coefficients();
    d->dimension = 3;
    d->faces.add(face_sidewall);
    // The edge's list of faces is what its conditions are compared with. The face's own value adds
    // no coefficients here, as the first case expects 0, so the counts come from the leg.
    d->edges[1]->faces.push(1);
    const int leg = 1;
    mesh->lbdid[leg] = 1;
    mesh->legkind[leg] = static_cast<uint8_t>(EntityKind::Edge);
    const int u0 = record(bc_value, 1, 0), u1 = record(bc_value, 1, 1);
    const int v_nat = record(bc_natural, 2, 2);
    struct Case {
        // The first three are record indices with 0 for none. The rest are the expected numbers of
        // value legs, natural legs and coefficients fixed for variable 1.
        int edge_u, face_u, edge_v, legs_v, legs_n, cofs;
    };
    const Case cases[] = {
        {u0, u0, 0, 0, 0, 0},     // the face says the same: nothing for the leg
        {u1, u0, 0, 1, 0, 2},     // a different value: the leg and its two nodes
        {0, u0, v_nat, 0, 1, 0},  // a natural condition of v only
    };
    for (const Case& c : cases) {
        d->edges[1]->bcset = set_of(c.edge_u, c.edge_v);
        d->faces[1]->bcset = set_of(c.face_u);
        // Both sets change in each case, so the tables have to be rebuilt.
        problem_->bctables_valid = 0;
        Residual::tabulate_bcs(*problem_, *mesh, false);
        EXPECT_EQ(problem_->bct.vbclegs.length, c.legs_v) << c.edge_u;
        EXPECT_EQ(problem_->bct.nbclegs.length, c.legs_n) << c.edge_v;
        EXPECT_EQ(static_cast<int>(ids_of(problem_->vbccofs, 1).size()), c.cofs);
    }
    // Leg flags are only ever set: the value flag of the second case stays.
    EXPECT_EQ(mesh->legflags[leg] & (LegFlags::VBC | LegFlags::NBC), LegFlags::VBC | LegFlags::NBC);
}

TEST_F(Tabulation, ConstraintsMarkTheCellsOfTheirRegionsAndBoundaries) {
    build(1);
    Formulas formulas;
    // The formulas live on this test's stack while the problem belongs to the fixture, so the
    // pointer is taken back right after the tabulation.
    problem_->formulas = &formulas;
    formulas.equations.pde = &slot_;
    const int volume = formulas.equations.add(3), surface = formulas.equations.add(3);
    Equation& qv = formulas.equations.at(volume);
    qv.flag_vregions.resize(2, 2);
    qv.flag_vregions.clear_all();
    // The volume constraint covers region 2, which consists of cell 1 alone once its region is
    // changed below.
    qv.flag_vregions.set(2);
    Equation& qs = formulas.equations.at(surface);
    qs.flag_sregions.resize(1, 1);
    // The surface constraint needs both bits: region 1 for the cell and edge 3, the top, for the
    // side.
    qs.flag_sregions.set(1);
    qs.flag_edges.resize(4, 4);
    qs.flag_edges.clear_all();
    qs.flag_edges.set(3);
    problem_->constraint_equations = {volume, surface};
    mesh->cellreg[1] = 2;
    Residual::tabulate_bcs(*problem_, *mesh, false);
    problem_->formulas = nullptr;
    for (int c = 1; c <= mesh->ncells; ++c) {
        bool on_top = false;
        for (int k = 1; k <= 3; ++k) on_top |= mesh->sbdid[mesh->sidix(c, k)] == 3;
        // Cell 1 is marked through its region, the others only through a side on the top edge.
        EXPECT_EQ((mesh->cellflags[c] & CellFlags::CONST) != 0, c == 1 || on_top) << c;
    }
}

struct MappingCase {
    int order;
    // Expected interior, boundary and total row counts. Linear cells have 4 inner and 12 boundary
    // nodes. Quadratic cells add 21 inner and 12 boundary sides, giving 4 + 21 = 25 and 12 + 12 =
    // 24.
    int I, B, T;
};

class Mapping : public Tabulation, public testing::WithParamInterface<MappingCase> {};

TEST_P(Mapping, ValueOnEverySideMakesTheBoundaryRowsFollowTheInterior) {
    const MappingCase& c = GetParam();
    build(c.order);
    // With variable 2 left out, the rows are those of one variable and T equals the number of
    // coefficients.
    problem_->variable_count = 1;
    all_edges(set_of(record(bc_value, 1, 0)));
    problem_->all_active = 1;
    Loading::map_master(*problem_, *mesh);
    const MasterMatrix& m = problem_->master;
    EXPECT_EQ(m.I, c.I);
    EXPECT_EQ(m.B, c.B);
    EXPECT_EQ(m.G, 0);
    EXPECT_EQ(m.K, 0);
    EXPECT_EQ(m.T, c.T);
    // Every interior row precedes every boundary row.
    int first_b = 0, last_i = 0;
    for (int a = 1; a <= mesh->meshdof; ++a) {
        const int row = m.VCRowmap[1][a];
        // Row 0 means that a coefficient has no row. Here each one must have a row, fixed or not.
        ASSERT_GT(row, 0) << a;
        bool fixed = false;
        for (int r = 1; r <= problem_->vbccofs.rows; ++r) fixed |= problem_->vbccofs.ids[r] == a;
        if (fixed)
            first_b = first_b == 0 ? row : std::min(first_b, row);
        else
            last_i = std::max(last_i, row);
    }
    // Comparing the largest interior row with the smallest boundary row covers all pairs. Had no
    // coefficient been fixed, first_b would still be 0 and the check would fail.
    EXPECT_LT(last_i, first_b);
}

INSTANTIATE_TEST_SUITE_P(Orders, Mapping,
                         testing::Values(MappingCase{1, 4, 12, 16}, MappingCase{2, 25, 24, 49}));

TEST_F(Tabulation, RowsFollowEachVariablesConditionsDegreeAndGlobalActivity) {
    build(2);
    problem_->variable_count = 4;
    // Slot 0 is unused: variables 1 and 2 are fields and 3 and 4 are globals.
    problem_->variables.resize(5);
    problem_->variable(1).degree_class = 2;
    problem_->variable(2).degree_class = 1;
    problem_->variable(3).global = true;
    problem_->variable(4).global = true;
    // Counts the globals alone, from 1, so entry 2 belongs to variable 4. Its code 2 keeps it out
    // of the global rows, which leaves G at 1.
    problem_->gvaractive.assign(3, 1);
    problem_->gvaractive[2] = 2;  // the second global is explicit
    problem_->constraint_count = 1;
    problem_->all_active = 1;
    all_edges(set_of(record(bc_value, 1, 0)));
    // The switch is process-wide, so it is turned off again right after the call to keep other
    // tests from printing timings.
    process_switches().timing = true;
    Loading::map_master(*problem_, *mesh);
    process_switches().timing = false;
    EXPECT_NE(out_.text().find("Timing: Matrix Mapping="), std::string::npos);
    const MasterMatrix& m = problem_->master;
    EXPECT_EQ(m.B, 24) << "u's boundary nodes and sides";
    // Of u's 49 coefficients 24 are boundary rows, which leaves 25 inside. The linear v has no
    // condition and adds a row for each of the 16 nodes: 41 in all.
    EXPECT_EQ(m.I, 25 + 16) << "u inside, v at every node";
    EXPECT_EQ(m.G, 1);
    EXPECT_EQ(m.K, 1);
    int node_a = 0;
    for (int a = 1; a <= mesh->meshdof && node_a == 0; ++a)
        if (problem_->vbccofs.rows > 0 && problem_->vbccofs.ids[1] == a) node_a = a;
    ASSERT_GT(node_a, 0);
    EXPECT_GT(m.VCRowmap[1][node_a], m.I) << "a B row for u";
    EXPECT_LE(m.VCRowmap[2][node_a], m.I) << "an I row for v";
    for (int a = 1; a <= mesh->meshdof; ++a) {
        if ((mesh->ucofflags[a] & 7) == side_coefficient) {
            // v uses no side coefficients, so they have no row for it.
            EXPECT_EQ(m.VCRowmap[2][a], 0) << a;
        }
    }
}

TEST_F(Tabulation, ACoefficientOnTheBorderOfAnInactiveRegionStaysActive) {
    build(1);
    problem_->variable_count = 2;
    const int r2 = d->regions.add(includereg, 0, 1);
    d->regions[r2]->varactive.resize(3, 3);
    d->regions[r2]->varactive[1] = 1;
    // Variable 2 is inactive in the new region's own codes. problem_->varactive still holds ones
    // and does not decide this mapping.
    d->regions[r2]->varactive[2] = 0;
    // The left column of squares (cells 1, 2, 7, 8, 13, 14) is region 2.
    for (int c = 1; c <= mesh->ncells; ++c) {
        bool left = true;
        // A cell belongs to the left column when all three nodes have x <= 1. A cell to the right
        // can touch x = 1 but has a node beyond it.
        for (int j = 1; j <= 3; ++j) left &= mesh->pos[mesh->nodix(c, j)].x <= 1;
        if (left) mesh->cellreg[c] = r2;
    }
    Loading::map_active_coefficients(*problem_, *mesh);
    const BoundaryTables& t = problem_->bct;
    for (int node = 1; node <= mesh->nnodes; ++node) {
        const int a = mesh->nodecoflist[1][node];
        const double x = mesh->pos[node].x;
        EXPECT_TRUE(t.active_coefficients[1].test(a)) << node;
        // Nodes at x = 1 also belong to cells of region 1, and one active cell keeps a coefficient
        // active. The four nodes at x = 0 have none, so variable 2 counts 16 - 4 = 12.
        EXPECT_EQ(t.active_coefficients[2].test(a) != 0, x >= 1) << node;
        EXPECT_EQ(t.inactive_coefficients[2].test(a) != 0, x < 1) << node;
    }
    EXPECT_EQ(t.cofcount[1], 16);
    EXPECT_EQ(t.cofcount[2], 12);
    // An unknown activity code is reported and the mapping goes on.
    problem_->activemap_valid = 0;
    d->regions[r2]->varactive[2] = 7;
    Loading::map_active_coefficients(*problem_, *mesh);
    EXPECT_NE(out_.text().find("Var 2 Cof "), std::string::npos);
    EXPECT_NE(out_.text().find("ISNODECOF MISLABELED 7\n"), std::string::npos) << out_.text();
    EXPECT_EQ(problem_->activemap_valid, 1);
}

}  // namespace
