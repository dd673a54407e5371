// The computational mesh's coefficient numbering: the whole-mesh numbering
// rule, the growth of the per-coefficient vectors, the storage operations
// that keep the numbering current under random edits and compression, and
// the loading of a cell with its orientation factors and coefficient map.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "LocatorTesting.h"
#include "MeshTesting.h"
#include "mesh/Basis.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/Locator.h"
#include "expr/MeshRunLink.h"

namespace {

using locator_testing::error_message;
using mesh_testing::cells_of;
using Row = std::vector<int>;

class CompMeshTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
};

bool live_coefficient(const CompMesh& m, int k) {
    return k >= 1 && k <= m.meshdof && static_cast<int16_t>(m.ucofflags[k]) > 0;
}

/// Each live entity holds one distinct live coefficient per list of its
/// kind, owned by it; every vector has length `meshdof`.
void expect_numbering(const CompMesh& m) {
    std::set<int> seen;
    auto family = [&](const LVector2& lists, int count, auto live, int kind, const char* name) {
        for (int c = 1; c <= lists.count; ++c) {
            for (int e = 1; e <= count; ++e) {
                if (!live(e)) continue;
                const int k = lists[c][e];
                ASSERT_TRUE(live_coefficient(m, k)) << name << " " << e << " list " << c;
                EXPECT_TRUE(seen.insert(k).second) << name << " " << e << " shares " << k;
                EXPECT_EQ(m.ucofflags[k] & 7, kind) << name << " " << e;
                EXPECT_EQ((m.ucofflags[k] >> 6) & 3, c) << name << " " << e;
                EXPECT_EQ(m.ucofindex[k], e) << name << " " << e;
            }
        }
    };
    family(
        m.nodecoflist, m.nnodes, [&](int e) { return m.nodeflags[e] & NodeFlags::LIVE; }, 1,
        "node");
    family(
        m.cellcoflist, m.ncells, [&](int e) { return m.cellflags[e] & CellFlags::LIVE; }, 4,
        "cell");
    family(
        m.sidecoflist, m.nsides, [&](int e) { return m.sideflags[e] & SideFlags::LIVE; }, 2,
        "side");
    int live = 0;
    for (int k = 1; k <= m.meshdof; ++k) live += live_coefficient(m, k) ? 1 : 0;
    EXPECT_EQ(live, static_cast<int>(seen.size()));
    EXPECT_EQ(m.ucofflags.length, m.meshdof);
    EXPECT_EQ(m.ucofindex.length, m.meshdof);
    for (const DVector* u : m.ucoflist) EXPECT_EQ(u->length, m.meshdof);
}

TEST_F(CompMeshTest, LinearTrianglesNumberTheLiveNodesInNodeOrder) {
    CompMesh m(nullptr, 0, 0);
    mesh_testing::grid3(m);
    m.expunge(3);  // takes node 3 with it
    DVector u;
    m.ucoflist.push_back(&u);
    m.build_coefficients();
    EXPECT_EQ(m.meshdof, 8);
    EXPECT_EQ(cells_of(m.nodecoflist[1]), (Row{1, 2, 0, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(m.cellcoflist.count, 0);
    EXPECT_EQ(m.sidecoflist.count, 0);
    EXPECT_EQ(m.legcoflist.count, 0);
    EXPECT_EQ(m.dof_limit, 16384);
    EXPECT_EQ(u.length, 8);
    EXPECT_EQ(u.limit, 16384);
    expect_numbering(m);
}

TEST_F(CompMeshTest, QuadraticTrianglesAddOneCoefficientPerLiveSideAfterTheNodes) {
    CompMesh m(nullptr, 0, 0);
    mesh_testing::grid3(m, true);
    m.set_basis(2, 2, 0);
    m.build_coefficients();
    ASSERT_EQ(m.nsides, 16);
    EXPECT_EQ(m.meshdof, 9 + 16);
    for (int s = 1; s <= m.nsides; ++s) EXPECT_EQ(m.sidecoflist[1][s], 9 + s);
    // Degree class of a side value comes from the basis's code.
    EXPECT_EQ(m.ucofflags[10] & 0x300, m.basis->codes[3] & 0x300);
    expect_numbering(m);
    // A second call numbers nothing again.
    m.nodeflags[1] &= static_cast<uint8_t>(~NodeFlags::LIVE);
    m.build_coefficients();
    EXPECT_EQ(m.meshdof, 25);
    EXPECT_EQ(m.nodecoflist[1][1], 1);
}

TEST_F(CompMeshTest, TheCoefficientVectorsGrowInWholeStepsThatDoubleAfterThirtyTwo) {
    CompMesh m(nullptr, 0, 0);
    m.set_basis(2, 1, 0);
    DVector u;
    m.ucoflist.push_back(&u);
    m.new_coeff(1, 1, 1);
    EXPECT_EQ(m.dof_limit, 16384);
    while (m.meshdof < 16384) m.new_coeff(1, 1, 1);
    EXPECT_EQ(m.dof_limit, 16384);
    m.new_coeff(1, 1, 1);
    EXPECT_EQ(m.dof_limit, 32768);
    EXPECT_EQ(m.dof_step, 16384);
    EXPECT_EQ(u.length, 16385);
    EXPECT_EQ(u[16385], 0.0);
    // One step past 32 steps doubles the step.
    m.meshdof = m.dof_limit = 32 * 16384;
    m.new_coeff(1, 1, 1);
    EXPECT_EQ(m.dof_limit, 33 * 16384);
    EXPECT_EQ(m.dof_step, 32768);
    EXPECT_EQ(m.ucofflags.length, m.meshdof);
}

TEST_F(CompMeshTest, RandomEditsAndCompressionKeepOneLiveCoefficientPerEntity) {
    for (unsigned seed : {3u, 11u}) {
        CompMesh m(nullptr, 0, 0);
        mesh_testing::square_grid(m, 5, true);
        m.set_basis(2, 2, 0);
        DVector u;
        m.ucoflist.push_back(&u);
        m.build_coefficients();
        std::mt19937 random(seed);
        for (int n = 0; n < 30; ++n) {
            switch (random() % 4) {
                case 0: {
                    const int c = 1 + static_cast<int>(random() % m.ncells);
                    if (m.cellflags[c] & CellFlags::LIVE) m.expunge(c);
                    break;
                }
                case 1:
                    m.new_node({double(n), -1, 0}, 0);
                    break;
                case 2:
                    m.new_side(0, 0);
                    break;
                default: {
                    // Move the last node into a fresh slot and vacate it.
                    const int from = m.nnodes;
                    if (!(m.nodeflags[from] & NodeFlags::LIVE)) break;
                    const int to = m.new_node({0, 0, 0}, 0);
                    m.delete_node(to);
                    m.nodeflags[to] |= NodeFlags::LIVE;
                    m.copy_node(to, from);
                    m.nodeflags[from] &= static_cast<uint8_t>(~NodeFlags::LIVE);
                    break;
                }
            }
        }
        expect_numbering(m);
        m.mesh_compress();
        expect_numbering(m);
    }
}

TEST_F(CompMeshTest, ACopiedCellLeavesItsSourceWithoutCoefficients) {
    CompMesh m(nullptr, 0, 0);
    mesh_testing::two_triangles(m);
    m.set_basis(2, 3, 0);  // the cubic basis holds a cell value
    m.validsides = 0;
    m.build_coefficients();
    ASSERT_EQ(m.cellcoflist.count, 1);
    const int k = m.cellcoflist[1][2];
    m.copy_cell(1, 2);
    EXPECT_EQ(m.cellcoflist[1][1], k);
    EXPECT_EQ(m.cellcoflist[1][2], 0);
    EXPECT_EQ(m.ucofindex[k], 1);
    m.delete_cell(2);
    EXPECT_TRUE(live_coefficient(m, k));
}

TEST_F(CompMeshTest, LoadElementSetsOrientationFactorsFromTheReferenceNodes) {
    const double f = cubic_factor;
    {
        CompMesh m(nullptr, 0, 0);
        mesh_testing::two_triangles(m, true);
        m.load_element(m.element, 1);
        for (int k = 1; k <= 6; ++k) EXPECT_EQ(m.element.orient[k], f);
        EXPECT_EQ(m.element.cell, 1);

        m.validsiderefs = 1;
        m.srefnode.resize(m.nsides, m.sidemax);
        // Cell 1 = (1, 2, 3): sides (2,3), (3,1), (1,2) have first nodes 2, 3, 1.
        m.srefnode[m.sidix(1, 1)] = 2;
        m.srefnode[m.sidix(1, 2)] = 1;
        m.srefnode[m.sidix(1, 3)] = 1;
        m.load_element(m.element, 1);
        EXPECT_EQ(m.element.orient[1], f);
        EXPECT_EQ(m.element.orient[2], -f);
        EXPECT_EQ(m.element.orient[3], f);
    }
    {
        CompMesh m(nullptr, 0, 0);
        mesh_testing::two_tets(m);
        m.validlegrefs = 1;
        m.lrefnode.resize(m.nlegs, m.legmax);
        // Cell 1 = (1, 2, 3, 4); leg k's first node is 2, 3, 1, 4, 4, 4.
        const int first[] = {0, 2, 3, 1, 4, 4, 4};
        for (int k = 1; k <= 6; ++k) m.lrefnode[m.legix(1, k)] = first[k];
        m.lrefnode[m.legix(1, 4)] = 1;
        m.load_element(m.element, 1);
        for (int k = 1; k <= 6; ++k) EXPECT_EQ(m.element.orient[k], k == 4 ? -f : f) << k;
        // Valid side references take precedence: the legs are not read.
        m.validsiderefs = 1;
        m.srefnode.resize(m.nsides, m.sidemax);
        for (int k = 1; k <= 3; ++k) {
            m.srefnode[m.sidix(1, k)] = m.nodix(1, MeshLocal::tri_side[k][0]);
        }
        m.load_element(m.element, 1);
        for (int k = 1; k <= 6; ++k) EXPECT_EQ(m.element.orient[k], f) << k;
    }
}

TEST_F(CompMeshTest, LoadElementMapsTheLocalFunctionsToTheirCoefficients) {
    CompMesh m(nullptr, 0, 0);
    mesh_testing::two_triangles(m, true);
    m.set_basis(2, 2, 0);
    // Before numbering the map is left alone and nothing is raised.
    EXPECT_EQ(error_message([&] { m.load_element(m.element, 2); }), "");
    m.build_coefficients();
    m.element.slices_source = &m;
    m.load_element(m.element, 2);
    Row expect;
    for (int k = 1; k <= 3; ++k) expect.push_back(m.nodix(2, k));
    for (int k = 1; k <= 3; ++k) expect.push_back(m.sidecoflist[1][m.sidix(2, k)]);
    EXPECT_EQ(Row(m.element.ecofix.data + 1, m.element.ecofix.data + 7), expect);
    EXPECT_EQ(m.element.slices_source, nullptr);

    // A basis whose code list ends early no longer fits the numbering.
    Basis short_basis = *m.basis;
    const DofCode codes[] = {m.basis->codes[0], m.basis->codes[1], 0};
    short_basis.codes = codes;
    m.basis = &short_basis;
    m.element.basis = &short_basis;
    EXPECT_NE(
        error_message([&] { m.load_element(m.element, 1); }).find("Coefficient list mismatch"),
        std::string::npos);
}

TEST_F(CompMeshTest, DofPointUsesTheReversedPointWhereTheSideDisagrees) {
    CompMesh m(nullptr, 0, 0);
    mesh_testing::two_triangles(m, true);
    m.set_basis(2, 3, 0);
    m.build_coefficients();
    m.validsiderefs = 1;
    m.srefnode.resize(m.nsides, m.sidemax);
    for (int k = 1; k <= 3; ++k) m.srefnode[m.sidix(1, k)] = m.nodix(1, MeshLocal::tri_side[k][0]);
    m.srefnode[m.sidix(1, 2)] = m.nodix(1, 1);  // side 2 disagrees
    const Basis& b = *m.basis;
    int checked = 0;
    for (int a = 1; a <= b.Ndof; ++a) {
        const DofCode code = b.codes[a - 1];
        uint8_t alternate = 9;
        const LocalPoint& p = m.dof_point(a, 1, nullptr, &alternate);
        const bool reversed = (code & 0x400) && (code & 7) == 2 && ((code >> 3) & 7) == 2;
        EXPECT_EQ(alternate, reversed ? 1 : 0) << a;
        EXPECT_EQ(&p, reversed ? &(*b.altpoints)[a] : &(*b.nodepoints)[a]) << a;
        checked += reversed;
    }
    EXPECT_GT(checked, 0);

    // An orientation-dependent code on a node is not a side or leg.
    Basis odd = b;
    std::vector<DofCode> codes(b.codes, b.codes + b.Ndof + 1);
    codes[0] |= 0x400;
    odd.codes = codes.data();
    EXPECT_NE(error_message([&] {
                  m.dof_point(1, 1, &odd, nullptr);
              }).find("Bad alternate coefficient type"),
              std::string::npos);
}

TEST_F(CompMeshTest, SelectDofsByEntityMaskAndDegree) {
    CompMesh m(nullptr, 0, 0);
    m.set_basis(2, 3, 0);
    LVector out;
    const Basis& b = *m.basis;
    EXPECT_EQ(m.select_dofs(out, 0, 3), 0);
    ASSERT_EQ(m.select_dofs(out, 16384, 3), b.Cellc);
    EXPECT_EQ(b.codes[out[1] - 1] & 7, 4);
    EXPECT_EQ(m.select_dofs(out, 0x7, 3), 3);  // the three vertices
    EXPECT_EQ(cells_of(out), (Row{1, 2, 3}));
    EXPECT_EQ(m.select_dofs(out, 0x7fff, 3), b.Ndof);
}

TEST_F(CompMeshTest, SetBasisTakesTheDefaultOrderForOrderZero) {
    MeshRunLink saved = mesh_run_link();
    mesh_run_link().default_order = [] { return 3; };
    struct Case {
        int order, gorder, want_order, want_gorder;
    };
    for (const Case& c : {Case{0, 0, 3, 2}, Case{2, 0, 2, 2}, Case{1, 0, 1, 1}, Case{3, -1, 3, 2},
                          Case{3, 1, 3, 1}}) {
        CompMesh m(nullptr, 0, 0);
        m.set_basis(2, c.order, c.gorder);
        EXPECT_EQ(m.order, c.want_order) << c.order << "," << c.gorder;
        EXPECT_EQ(m.gorder, c.want_gorder) << c.order << "," << c.gorder;
    }
    mesh_run_link() = saved;
}

TEST_F(CompMeshTest, WithoutARunAPauseEndsTheCallersRun) {
    CompMesh m(nullptr, 0, 0);
    m.set_basis(2, 1, 0);
    EXPECT_NE(
        error_message([&] { m.pause_quit("Bad Nodecell Patch", 0); }).find("Bad Nodecell Patch"),
        std::string::npos);
    m.test_interrupt();  // no run: nothing to poll
}

}  // namespace

namespace {

/// The value of list c of an entity's coefficient in a solution vector.
double value_of(const DVector& u, const LVector2& lists, int c, int e) {
    const int k = lists[c][e];
    return k > 0 ? u[k] : -1;
}

TEST_F(CompMeshTest, ConvertingTheOrderCarriesTheSharedValues) {
    // Linear to quadratic: every node value stays, every side starts at 0.
    CompMesh m(nullptr, 0, 0);
    mesh_testing::grid3(m, true);
    m.expunge(8);
    DVector u;
    m.ucoflist.push_back(&u);
    m.build_coefficients();
    for (int n = 1; n <= m.nnodes; ++n) {
        if (m.nodecoflist[1][n] > 0) u[m.nodecoflist[1][n]] = 10.0 + n;
    }
    const Basis* linear = m.basis;
    m.set_basis(2, 2, 0);
    m.convert_coefficients(*linear, *m.basis);
    expect_numbering(m);
    for (int n = 1; n <= m.nnodes; ++n) {
        if (m.nodeflags[n] & NodeFlags::LIVE) {
            EXPECT_EQ(value_of(u, m.nodecoflist, 1, n), 10.0 + n);
        }
    }
    ASSERT_EQ(m.sidecoflist.count, 1);
    int sides = 0;
    for (int s = 1; s <= m.nsides; ++s) {
        if (!(m.sideflags[s] & SideFlags::LIVE)) continue;
        EXPECT_EQ(value_of(u, m.sidecoflist, 1, s), 0.0) << s;
        ++sides;
    }
    EXPECT_EQ(m.meshdof, 9 + sides);  // the expunged cell took two outer sides, no node

    // Cubic to quadratic: the cell values and second side values are dropped.
    CompMesh c(nullptr, 0, 0);
    mesh_testing::two_triangles(c, true);
    c.set_basis(2, 3, 0);
    DVector w;
    c.ucoflist.push_back(&w);
    c.build_coefficients();
    ASSERT_EQ(c.sidecoflist.count, 2);
    for (int k = 1; k <= c.meshdof; ++k) w[k] = k;
    std::vector<double> first(c.nsides + 1);
    for (int s = 1; s <= c.nsides; ++s) first[s] = value_of(w, c.sidecoflist, 1, s);
    const Basis* cubic = c.basis;
    c.set_basis(2, 2, 0);
    c.convert_coefficients(*cubic, *c.basis);
    EXPECT_EQ(c.cellcoflist.count, 0);
    EXPECT_EQ(c.sidecoflist.count, 1);
    EXPECT_EQ(c.meshdof, 4 + 5);
    for (int s = 1; s <= c.nsides; ++s) EXPECT_EQ(value_of(w, c.sidecoflist, 1, s), first[s]);
    expect_numbering(c);
}

}  // namespace

namespace {

/// A quadratic field the tri6 basis holds exactly.
double quadratic(double x, double y) {
    return 1.0 + 2.0 * x - 0.5 * y + 0.75 * x * x - 1.25 * x * y + 0.3 * y * y;
}

TEST_F(CompMeshTest, PowerBasisCoefficientsReproduceAQuadraticFieldOnStraightCells) {
    CompMesh m(nullptr, 0, 0);
    mesh_testing::grid3(m, true);
    m.set_basis(2, 2, 0);
    m.build_coefficients();
    for (int c = 1; c <= m.ncells; ++c) m.cellmat[c] = 1;
    // Nodal input: the field at each coefficient's point (nodes, side midpoints).
    DVector2 in;
    in.Resize(2, 2);
    in[1].resize(m.meshdof, m.meshdof);
    in[2].resize(1, 1);  // a vector of length 1 carries no field
    for (int n = 1; n <= m.nnodes; ++n) {
        in[1][m.nodecoflist[1][n]] = quadratic(m.pos[n].x, m.pos[n].y);
    }
    for (int c = 1; c <= m.ncells; ++c) {
        for (int k = 1; k <= 3; ++k) {
            const DPoint3& a = m.pos[m.nodix(c, MeshLocal::tri_side[k][0])];
            const DPoint3& b = m.pos[m.nodix(c, MeshLocal::tri_side[k][1])];
            in[1][m.sidecoflist[1][m.sidix(c, k)]] =
                quadratic(0.5 * (a.x + b.x), 0.5 * (a.y + b.y));
        }
    }
    ElementContext e;
    // Entity by entity, and a cell at a time (a continuous field gives every
    // shared entity the same values from each of its cells).
    for (auto convert :
         {&CompMesh::convert_to_power_basis, &CompMesh::convert_to_power_basis_by_cell}) {
        DVector2 out;  // fresh: nothing left by the other variant
        (m.*convert)(e, out, in, 1);
        ASSERT_EQ(out.count, 2);
        ASSERT_EQ(out[1].length, m.meshdof);
        // Evaluate the coefficients at interior points of every cell; rounding
        // of a 6 x 6 solve on O(1) values stays far below 1e-12.
        const double local[][3] = {{0.2, 0.3, 0.5}, {0.6, 0.1, 0.3}, {1.0 / 3, 1.0 / 3, 1.0 / 3}};
        for (int c = 1; c <= m.ncells; ++c) {
            m.load_element(e, c);
            e.gather_tslice(out[1], m.ndof);
            for (const auto& p : local) {
                Locator at;
                at.orient = e.orient;
                at.P = p[0];
                at.Q = p[1];
                at.R = p[2];
                DVector v;
                m.basis->values(at, v);
                double field = 0, x = 0, y = 0;
                for (int i = 1; i <= m.ndof; ++i) field += v[i] * e.tslice[i];
                for (int k = 1; k <= 3; ++k) {
                    x += p[k - 1] * m.pos[m.nodix(c, k)].x;
                    y += p[k - 1] * m.pos[m.nodix(c, k)].y;
                }
                EXPECT_NEAR(field, quadratic(x, y), 1e-12) << "cell " << c;
            }
        }

        // A material no cell has only shapes the output.
        DVector2 none;
        (m.*convert)(e, none, in, 7);
        EXPECT_EQ(none.count, 2);
        EXPECT_EQ(none[1].length, m.meshdof);
        for (int k = 1; k <= m.meshdof; ++k) EXPECT_EQ(none[1][k], 0.0) << k;
    }
}

}  // namespace

namespace {

/// The conversion into power-basis coefficients the plain way: every live
/// cell of the material loaded into a context of its own (so nothing
/// factored for one cell serves another), its newly reached nodes, sides
/// and legs selected, and every field row solved in turn.
void plain_power_basis(CompMesh& m, DVector2& out, const DVector2& in, int material) {
    out.Resize_like(in);
    std::vector<char> node_done(m.nnodes + 1, 0), side_done(m.nsides + 1, 0),
        leg_done(m.nlegs + 1, 0);
    const int n = m.basis->Ndof;
    DVector nslice(n, n);
    LVector select;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        if (material > 0 && m.cellmat[c] != material) continue;
        ElementContext e;
        m.load_element(e, c);
        int mask = 1 << 14;
        for (int k = 1; k <= m.nvert; ++k) {
            const int node = m.nodix(c, k);
            if (node > 0 && !node_done[node]) node_done[node] = 1, mask |= 1 << (k - 1);
        }
        for (int k = 1; m.dim >= 2 && m.validsides && k <= m.nvert; ++k) {
            const int s = m.sidix(c, k);
            if (s > 0 && !side_done[s]) side_done[s] = 1, mask |= 1 << (k + 3);
        }
        for (int k = 1; m.dim == 3 && m.validlegs && k <= 6; ++k) {
            const int l = m.legix(c, k);
            if (l > 0 && !leg_done[l]) leg_done[l] = 1, mask |= 1 << (k + 7);
        }
        m.select_dofs(select, mask, 3);
        for (int r = 1; r <= in.count; ++r) {
            if (in[r].length <= 1) continue;
            for (int i = 1; i <= n; ++i) nslice[i] = in[r][e.ecofix[i]];
            e.gather_tslice(out[r], n);
            e.setup_element_system(nslice, select);
            e.scatter_tslice(out[r], n);
        }
    }
}

bool same_rows(const DVector2& a, const DVector2& b) {
    if (a.count != b.count) return false;
    for (int r = 1; r <= a.count; ++r) {
        if (a[r].length != b[r].length) return false;
        if (a[r].length > 0 &&
            std::memcmp(a[r].data + 1, b[r].data + 1, sizeof(double) * a[r].length) != 0)
            return false;
    }
    return true;
}

struct PowerCase {
    const char* name;
    int dim, order;
};

// One context converts cell after cell, material after material: the
// factorization it keeps from cell to cell and the cells it passes over must
// leave the same bits as the plain per-cell conversion, also with the cubic
// side functions' orientation changing from cell to cell.
TEST_F(CompMeshTest, PowerBasisConversionGivesTheSameBitsAsThePlainPerCellConversion) {
    const PowerCase cases[] = {{"tri P1", 2, 1}, {"tri P2", 2, 2}, {"tri P3", 2, 3},
                               {"tet P1", 3, 1}, {"tet P2", 3, 2}, {"tet P3", 3, 3}};
    for (const PowerCase& pc : cases) {
        SCOPED_TRACE(pc.name);
        CompMesh m(nullptr, 0, 0);
        std::mt19937 rng(99 + pc.order);
        std::uniform_int_distribution<int> coin(0, 1);
        if (pc.dim == 2) {
            mesh_testing::square_grid(m, 5, true);
            m.validsiderefs = 1;
            m.srefnode.resize(m.nsides, m.sidemax);
            for (int c = 1; c <= m.ncells; ++c) {
                for (int k = 1; k <= 3; ++k) {
                    m.srefnode[m.sidix(c, k)] = m.nodix(c, MeshLocal::tri_side[k][coin(rng)]);
                }
            }
        } else {
            mesh_testing::two_tets(m);
            m.validlegrefs = 1;
            m.lrefnode.resize(m.nlegs, m.legmax);
            for (int c = 1; c <= m.ncells; ++c) {
                for (int k = 1; k <= 6; ++k) {
                    m.lrefnode[m.legix(c, k)] = m.nodix(c, MeshLocal::tet_leg[k][coin(rng)]);
                }
            }
        }
        m.set_basis(pc.dim, pc.order, 0);
        m.build_coefficients();
        for (int c = 1; c <= m.ncells; ++c) m.cellmat[c] = 1 + c % 2;
        std::uniform_real_distribution<double> value(-2, 2);
        DVector2 in;
        in.Resize(3, 3);
        for (int r : {1, 3}) {
            in[r].resize(m.meshdof, m.meshdof);
            for (int k = 1; k <= m.meshdof; ++k) in[r][k] = value(rng);
        }
        in[2].resize(1, 1);  // a global: no field
        ElementContext e;
        for (int material : {1, 2, 0, 1}) {
            DVector2 want, got;
            plain_power_basis(m, want, in, material);
            m.convert_to_power_basis(e, got, in, material);
            EXPECT_TRUE(same_rows(got, want)) << "material " << material;
        }
    }
}

/// The two triangles with a quadratic basis and one unknown, u.
void quadratic_pair(CompMesh& m, DVector& u) {
    mesh_testing::two_triangles(m, true);
    m.set_basis(2, 2, 0);
    m.ucoflist.push_back(&u);
    m.ucofnum.resize(1, 1);
    m.ucofnum[1] = static_cast<uint8_t>(m.ndof);
    m.build_coefficients();
}

/// The elements of both cells, with the unknowns' slices gathered.
void load_both_cells(CompMesh& m, ElementContextVector& elements) {
    elements.resize(2, 2);
    for (int j = 1; j <= 2; ++j) {
        m.load_element(elements[j], j);
        elements[j].gather_active_slices(m.ucoflist, m.ucofnum);
    }
}

TEST_F(CompMeshTest, InterpolateSplitRestoresAQuadraticFieldFromTheOldCells) {
    CompMesh m(nullptr, 0, 0);
    DVector u;
    quadratic_pair(m, u);
    // The field's coefficients, through the conversion from point values.
    DVector2 in, out;
    in.Resize(1, 1);
    in[1].resize(m.meshdof, m.meshdof);
    for (int n = 1; n <= m.nnodes; ++n) {
        in[1][m.nodecoflist[1][n]] = quadratic(m.pos[n].x, m.pos[n].y);
    }
    for (int c = 1; c <= m.ncells; ++c) {
        for (int k = 1; k <= 3; ++k) {
            const DPoint3& a = m.pos[m.nodix(c, MeshLocal::tri_side[k][0])];
            const DPoint3& b = m.pos[m.nodix(c, MeshLocal::tri_side[k][1])];
            in[1][m.sidecoflist[1][m.sidix(c, k)]] =
                quadratic(0.5 * (a.x + b.x), 0.5 * (a.y + b.y));
        }
    }
    ElementContext work;
    m.convert_to_power_basis(work, out, in, 0);
    u = out[1];
    const std::vector<double> exact(u.data + 1, u.data + 1 + u.length);

    ElementContextVector old;
    load_both_cells(m, old);
    LVector cells, masks;
    cells.push(1);
    masks.push(0x70);  // the three sides of cell 1
    DVector Alist;
    for (int k : {0, 2}) {
        for (int s = 1; s <= 3; ++s) u[m.sidecoflist[1][m.sidix(1, s)]] = 0;
        const int inside = m.interpolate_split(cells, masks, Alist, old, k);
        // Searching cell 2 alone, two of cell 1's side midpoints lie 0.5
        // outside it; the field, a polynomial, still extrapolates exactly.
        EXPECT_EQ(inside, k == 0 ? 1 : 0);
        EXPECT_DOUBLE_EQ(Alist[1], 0.5);
        for (int i = 1; i <= u.length; ++i) EXPECT_NEAR(u[i], exact[i - 1], 1e-12) << i;
    }
}

// Lists that would send the search outside its vectors are refused with
// an internal error that names the operation.
TEST_F(CompMeshTest, InterpolateSplitRefusesListsItCannotRead) {
    CompMesh m(nullptr, 0, 0);
    DVector u;
    quadratic_pair(m, u);
    ElementContextVector two, none;
    load_both_cells(m, two);
    LVector one_cell, one_mask, far_cell, no_masks;
    one_cell.push(1);
    one_mask.push(0x70);
    far_cell.push(9);
    DVector Alist;
    struct Case {
        const char* what;
        const LVector& cells;
        const LVector& masks;
        ElementContextVector& old;
        int k;
    } cases[] = {
        {"no old cells", one_cell, one_mask, none, 0},
        {"an old context past the list", one_cell, one_mask, two, 3},
        {"a negative old context", one_cell, one_mask, two, -1},
        {"a cell without a mask", one_cell, no_masks, two, 0},
        {"a cell past the mesh", far_cell, one_mask, two, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        try {
            m.interpolate_split(c.cells, c.masks, Alist, c.old, c.k);
        } catch (const RTException& x) {
            message = x.message.get() ? x.message.get() : "";
        }
        EXPECT_NE(message.find("CompMesh::interpolate_split"), std::string::npos) << message;
    }
}

TEST_F(CompMeshTest, ElementListsHoldTheLoadedCellsWithTheirGatheredValues) {
    CompMesh m(nullptr, 0, 0);
    EXPECT_EQ(m.elementlist.length, 4);
    mesh_testing::two_triangles(m, true);
    m.set_basis(2, 1, 0);
    // Rebinding follows the basis: the listed contexts take its function count.
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(m.elementlist[k].NCOF, 3) << k;
    m.set_basis(2, 2, 0);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(m.elementlist[k].NCOF, 6) << k;
    DVector u;
    m.ucoflist.push_back(&u);
    m.ucofnum.resize(1, 1);
    m.ucofnum[1] = static_cast<uint8_t>(m.ndof);
    m.build_coefficients();
    for (int k = 1; k <= m.meshdof; ++k) u[k] = 10.0 * k;

    // Each context holds its cell, its coefficient map and the values there.
    auto expect_loaded = [&](ElementContextVector& list, const Row& cells) {
        ASSERT_EQ(list.length, static_cast<int>(cells.size()));
        for (int j = 1; j <= list.length; ++j) {
            ElementContext& e = list[j];
            EXPECT_EQ(e.cell, cells[j - 1]);
            EXPECT_EQ(e.slices_source, &m.ucoflist);
            for (int i = 1; i <= 6; ++i) EXPECT_EQ(e.cslices[1][i], 10.0 * e.ecofix[i]) << i;
        }
    };
    ElementContextVector list;
    LVector cells;
    cells.push(2);
    cells.push(1);
    cells.push(2);
    m.load_element_list(cells, list);
    expect_loaded(list, {2, 1, 2});
    m.load_element1(1, list);  // empties first
    expect_loaded(list, {1});
    m.load_element2(2, 1, list);
    expect_loaded(list, {2, 1});
    m.append_element_list(cells, list);  // keeps what is there
    expect_loaded(list, {2, 1, 2, 1, 2});
    m.add_element(1, m.elementlist);
    EXPECT_EQ(m.elementlist.length, 5);
    EXPECT_EQ(m.elementlist[5].cell, 1);
}

TEST_F(CompMeshTest, CopyMeshTakesTheEntitiesAndTheirDataButNotTheNumbering) {
    CompMesh src(nullptr, 1, 1);
    src.moving = 1;
    mesh_testing::two_triangles(src, true);
    src.set_basis(2, 2, 0);
    src.build_coefficients();
    for (int n = 1; n <= src.nnodes; ++n) {
        src.nodevel[n] = DPoint3{1.0 * n, 2.0 * n, 0};
        src.nodescale[n] = 0.5 * n;
    }
    for (int c = 1; c <= src.ncells; ++c) src.measure[c] = 3.0 * c;
    src.splitnode[2].push(4);
    src.sideimage[1] = src.nsides;
    src.useimage = 1;
    src.nodeimage.resize(src.nnodes, src.nnodes);
    for (int n = 1; n <= src.nnodes; ++n) src.nodeimage[n] = src.nnodes + 1 - n;
    src.jnodelist.Resize(2, 2);
    src.jnodelist[2].push(3);
    src.curveall = 1;

    CompMesh m(nullptr, 0, 0);
    m.copy_mesh(src, 0);
    EXPECT_EQ(m.nnodes, src.nnodes);
    EXPECT_EQ(m.ncells, src.ncells);
    EXPECT_EQ(m.nsides, src.nsides);
    EXPECT_EQ(m.gbasis, src.gbasis);
    for (int n = 1; n <= m.nnodes; ++n) {
        EXPECT_EQ(m.nodevel[n].x, 1.0 * n);
        EXPECT_EQ(m.nodevel[n].y, 2.0 * n);
        EXPECT_EQ(m.nodescale[n], 0.5 * n);
        EXPECT_EQ(m.nodeimage[n], m.nnodes + 1 - n);
    }
    for (int c = 1; c <= m.ncells; ++c) EXPECT_EQ(m.measure[c], 3.0 * c);
    ASSERT_EQ(m.splitnode[2].length, 1);
    EXPECT_EQ(m.splitnode[2][1], 4);
    EXPECT_EQ(m.sideimage[1], m.nsides);
    ASSERT_EQ(m.jnodelist.count, 2);
    EXPECT_EQ(cells_of(m.jnodelist[2]), std::vector<int>{3});
    EXPECT_EQ(Row({m.curveall, m.usenodescale, m.useimage, m.boundaryimages, m.moving}),
              Row({1, 1, 1, 1, 1}));
    // The copy is numbered afresh, never shares the source's coefficients.
    EXPECT_EQ(m.meshdof, 0);
    EXPECT_EQ(m.nodecoflist.count, 0);
    EXPECT_EQ(m.coeffs_built, 0);
    // The copy owns its data: changing it leaves the source alone.
    m.measure[1] = -1;
    m.jnodelist[2][1] = 9;
    EXPECT_EQ(src.measure[1], 3.0);
    EXPECT_EQ(src.jnodelist[2][1], 3);
}

TEST_F(CompMeshTest, ClearingTheBoundaryListsEmptiesOnlyTheRebuiltOnes) {
    CompMesh m(nullptr, 0, 0);
    LVector2* lists[] = {&m.jnodelist, &m.enodelist, &m.fnodelist,
                         &m.esidelist, &m.fsidelist, &m.fleglist};
    for (LVector2* l : lists) {
        l->Resize(3, 3);
        (*l)[1].push(7);
    }
    m.clear_boundary_lists();
    EXPECT_EQ(Row({m.jnodelist.count, m.enodelist.count, m.fnodelist.count, m.esidelist.count,
                   m.fsidelist.count, m.fleglist.count}),
              Row({3, 0, 0, 0, 3, 3}));
}

TEST_F(CompMeshTest, CoefficientReportListsEveryCoefficientWithItsOwner) {
    CompMesh m(nullptr, 0, 0);
    mesh_testing::two_triangles(m);
    m.build_coefficients();
    m.new_node(DPoint3{2, 0, 0}, 0);  // coefficient 5, freed again below
    m.new_node(DPoint3{2, 1, 0}, 0);  // coefficient 6
    m.delete_node(5);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    m.print_coefficients(f);
    std::rewind(f);
    std::string text;
    for (int ch; (ch = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(ch));
    std::fclose(f);
    // The freed node keeps no coefficient; its freed coefficient shows as
    // "NULL*" with no owner.
    EXPECT_EQ(text,
              "NODECOF(1)\n"
              "        NODECOF[1]\n"
              "    1 |       1      2      3      4      0      6\n"
              "CELLCOF(0)SIDECOF(0)LEGCOF(0)\n"
              " 6 COEFFICIENTS\n"
              "      1: Node       1.1        2: Node       2.1        3: Node       3.1  "
              "      4: Node       4.1        5: NULL*      0.0  \n"
              "      6: Node       6.1  ");
}

/// A computational mesh whose audit records its calls.
class AuditedMesh : public CompMesh {
public:
    AuditedMesh() : CompMesh(nullptr, 0, 0) {}
    struct Call {
        std::string label;
        int flags, verbosity;
    };
    std::vector<Call> calls;
    const char* check_mesh(const char* label, int flags, int verbosity) override {
        calls.push_back({label, flags, verbosity});
        return nullptr;
    }
};

TEST_F(CompMeshTest, CopyMeshAuditsTheCopyOnlyWhenAskedTo) {
    CompMesh src(nullptr, 0, 0);
    mesh_testing::two_triangles(src, true);
    AuditedMesh m;
    m.debug_level = 2;
    m.copy_mesh(src, 0);
    EXPECT_TRUE(m.calls.empty());
    m.copy_mesh(src, 0x13f);
    ASSERT_EQ(m.calls.size(), 1u);
    EXPECT_EQ(m.calls[0].label, "MESH COPY");
    EXPECT_EQ(m.calls[0].flags, 0x13f);
    EXPECT_EQ(m.calls[0].verbosity, 2);  // the copy's own debug level
    EXPECT_EQ(m.ncells, 2);              // audited after the copy
}

TEST_F(CompMeshTest, SetBasisRebindsTheRunsElementContext) {
    static ElementContext run_context;
    static ElementContext* offered = nullptr;
    static int asked = 0;
    MeshRunLink saved = mesh_run_link();
    mesh_run_link().run_element = [](PDEData&) {
        ++asked;
        return offered;
    };
    int storage = 0;
    PDEData* problem = reinterpret_cast<PDEData*>(&storage);
    {
        CompMesh m(&problem, 0, 0);
        offered = nullptr;  // the run has made no context yet
        m.set_basis(2, 2, 0);
        EXPECT_EQ(asked, 1);
        offered = &run_context;
        m.set_basis(2, 3, 0);
        EXPECT_EQ(run_context.mesh, &m);
        EXPECT_EQ(run_context.NCOF, 10);
        m.set_basis(2, 1, 0);
        EXPECT_EQ(run_context.NCOF, 3);
    }
    {
        CompMesh m(nullptr, 0, 0);  // no run: nothing to ask
        m.set_basis(2, 2, 0);
        EXPECT_EQ(asked, 3);
        EXPECT_EQ(run_context.NCOF, 3);
    }
    mesh_run_link() = saved;
}

TEST_F(CompMeshTest, ReconnectionMembersFollowTheEntitiesOnlyWhileReconnecting) {
    {
        CompMesh m(nullptr, 0, 0);
        mesh_testing::two_triangles(m, true);
        EXPECT_EQ(m.refarea.length + m.circles.I + m.revalcells.length, 0);
        m.reconnect_on = 1;
        m.more_cells(m.ncells, m.cellmax);
        ASSERT_EQ(m.refarea.length, 2);
        EXPECT_EQ(m.circles.I, 2);
        EXPECT_EQ(m.circles.J, 16);
        EXPECT_EQ(m.xcircles.I, 2);
        EXPECT_EQ(Row({m.revalcells.length, m.revallinks.length, m.relinkedcells.length}),
                  Row({2, 2, 2}));
        EXPECT_EQ(m.spheres.I + m.revalnodes.length, 0);  // 3-D members stay empty
        m.refarea[2] = 0.5;
        m.circles(2, 16) = 3;
        m.xcircles(2, 1) = 4;
        m.revalcells.set(2);
        // Moving cell 2 down carries its area (the source's becomes 0) and
        // its circle record.
        m.copy_cell(1, 2);
        EXPECT_EQ(m.refarea[1], 0.5);
        EXPECT_EQ(m.refarea[2], 0);
        EXPECT_EQ(m.circles(1, 16), 3);
        // A new cell in a reused slot starts clear.
        m.ncells = 1;
        const int c = m.new_cell(1);
        ASSERT_EQ(c, 2);
        EXPECT_EQ(m.circles(2, 16), 0);
        EXPECT_EQ(m.xcircles(2, 1), 0);
        EXPECT_EQ(m.revalcells.test(2), 0);
    }
    {
        CompMesh m(nullptr, 0, 0);
        m.reconnect_on = 1;
        mesh_testing::two_tets(m);
        EXPECT_EQ(m.spheres.I, 2);
        EXPECT_EQ(m.spheres.J, 25);
        EXPECT_EQ(m.refarea.length + m.circles.I, 0);
        EXPECT_EQ(Row({m.revalnodes.length, m.relinkednodes.length, m.relinkedlegs.length}),
                  Row({5, 5, 9}));
        m.spheres(2, 25) = 7;
        m.copy_cell(1, 2);
        EXPECT_EQ(m.spheres(1, 25), 7);
    }
}

/// The coefficients of the cell's local functions on the masked entities,
/// as the assembly finds them through the cell's coefficient map.
std::multiset<int> masked_coefficients(CompMesh& m, int cell, int mask) {
    m.load_element(m.element, cell);
    LVector selected;
    m.select_dofs(selected, mask, 3);
    std::multiset<int> out;
    for (int i = 1; i <= selected.length; ++i) out.insert(m.element.ecofix[selected[i]]);
    return out;
}

std::multiset<int> as_set(const LVector& v) {
    return std::multiset<int>(v.data + 1, v.data + 1 + v.length);
}

TEST_F(CompMeshTest, SideAndLegDofsListTheNodesThenTheEntitysOwnCoefficients) {
    CompMesh m(nullptr, 0, 0);
    mesh_testing::two_triangles(m, true);
    m.set_basis(2, 3, 0);
    m.build_coefficients();
    // Nodes 1-4 hold 1-4, the cells 5 and 6, side s the pair (5 + 2s, 6 + 2s).
    // Cell 2 = (1, 3, 4): side 2 runs from node 4 to node 1.
    LVector out;
    m.side_dofs(out, 2, 2);
    const int s = m.sidix(2, 2);
    EXPECT_EQ(cells_of(out), (Row{4, 1, 5 + 2 * s, 6 + 2 * s}));
    // Every side holds exactly the values of the functions on it.
    for (int c = 1; c <= m.ncells; ++c) {
        for (int k = 1; k <= 3; ++k) {
            m.side_dofs(out, c, k);
            EXPECT_EQ(as_set(out), masked_coefficients(m, c, m.side_mask(k))) << c << "," << k;
        }
    }

    // 3-D, cubic: three nodes, the face, then two values on each of its legs.
    CompMesh t(nullptr, 0, 0);
    mesh_testing::two_tets(t);
    t.set_basis(3, 3, 0);
    t.build_coefficients();
    for (int c = 1; c <= t.ncells; ++c) {
        for (int k = 1; k <= 4; ++k) {
            t.side_dofs(out, c, k);
            ASSERT_EQ(out.length, 3 + 1 + 6);
            int a = 0, b = 0, d = 0;
            t.face_nodes(c, k, a, b, d);
            int l1 = 0, l2 = 0, l3 = 0;
            t.face_legs(c, k, l1, l2, l3);
            EXPECT_EQ(cells_of(out),
                      (Row{t.nodecoflist[1][a], t.nodecoflist[1][b], t.nodecoflist[1][d],
                           t.sidecoflist[1][t.sidix(c, k)], t.legcoflist[1][l1],
                           t.legcoflist[2][l1], t.legcoflist[1][l2], t.legcoflist[2][l2],
                           t.legcoflist[1][l3], t.legcoflist[2][l3]}))
                << c << "," << k;
            EXPECT_EQ(as_set(out), masked_coefficients(t, c, t.side_mask(k))) << c << "," << k;
        }
        for (int k = 1; k <= 6; ++k) {
            t.leg_dofs(out, c, k);
            int a = 0, b = 0;
            t.leg_nodes(c, k, a, b);
            const int l = t.legix(c, k);
            EXPECT_EQ(cells_of(out), (Row{t.nodecoflist[1][a], t.nodecoflist[1][b],
                                          t.legcoflist[1][l], t.legcoflist[2][l]}))
                << c << "," << k;
            EXPECT_EQ(as_set(out), masked_coefficients(t, c, CoreMesh::leg_mask(k)))
                << c << "," << k;
        }
    }
}

TEST_F(CompMeshTest, SideDofsOfALineCellTakeNoNodesOfAnEarlierSide) {
    CompMesh m(nullptr, 0, 0);
    m.set_basis(1, 1, 0);
    m.new_node(DPoint3{0, 0, 0}, 0);
    m.new_node(DPoint3{1, 0, 0}, 0);
    m.make_cell1(1, 2, 1);
    m.build_coefficients();
    m.snodes.push(1);  // as a side query of another mesh would leave it
    m.snodes.push(2);
    LVector out;
    out.push(99);
    m.side_dofs(out, 1, 1);
    EXPECT_EQ(out.length, 0);
}

}  // namespace
