// Side and leg numbering from the cells, boundary marking from the domain,
// and the node-to-domain lookups (common edge, face, boundary; region test).

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "../domain/DomainTesting.h"
#include "MeshTesting.h"
#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "mesh/MeshRefineLink.h"
#include "expr/MeshRunLink.h"

using namespace mesh_testing;

namespace {

constexpr uint8_t Joint = static_cast<uint8_t>(EntityKind::Joint);
constexpr uint8_t EdgeK = static_cast<uint8_t>(EntityKind::Edge);
constexpr uint8_t FaceK = static_cast<uint8_t>(EntityKind::Face);
constexpr uint8_t Exterior = static_cast<uint8_t>(EntityKind::Exterior);

void set_kind(CoreMesh& m, int node, uint8_t kind, int id) {
    m.nodekind[node] = kind;
    m.nbdid[node] = id;
}

TEST(SideLists, SharedSideHasBothCellsAndBoundarySidesOne) {
    TestMesh m;
    two_triangles(m);
    m.build_side_lists(true);
    EXPECT_EQ(m.nsides, 5);
    EXPECT_EQ(m.validsides, 1);
    EXPECT_EQ(m.validsiderefs, 1);
    // Cell 1 = (1,2,3) meets cell 2 = (1,3,4) across its side 2 (3,1),
    // which is side 3 (1,3) of cell 2.
    const int shared = m.sidix(1, 2);
    EXPECT_EQ(m.sidix(2, 3), shared);
    EXPECT_EQ(m.sidecells(shared, 1), 1);
    EXPECT_EQ(m.sidecells(shared, 2), 2);
    for (int c = 1; c <= 2; ++c) {
        for (int k = 1; k <= 3; ++k) {
            const int s = m.sidix(c, k);
            if (s == shared) continue;
            EXPECT_EQ(m.sidecells(s, 1), c);
            EXPECT_EQ(m.sidecells(s, 2), 0);
        }
    }
    // The reference node of a new side is the node at local 2, 3, 1.
    const int local_of_side[4] = {0, 2, 3, 1};
    for (int c = 1; c <= 2; ++c) {
        for (int k = 1; k <= 3; ++k) {
            const int s = m.sidix(c, k);
            if (m.sidecells(s, 1) != c) continue;
            EXPECT_EQ(m.srefnode[s], m.nodix(c, local_of_side[k])) << c << "," << k;
        }
    }
}

TEST(SideLists, PeriodicLinkGivesEachCellItsOwnSide) {
    TestMesh m;
    two_triangles(m);
    m.nabor(1, 2) = -2;
    m.nabor(2, 3) = -1;
    m.build_side_lists(false);
    EXPECT_EQ(m.nsides, 6);
    EXPECT_NE(m.sidix(1, 2), m.sidix(2, 3));
    EXPECT_EQ(m.sidecells(m.sidix(1, 2), 2), 0);
    EXPECT_EQ(m.sidecells(m.sidix(2, 3), 1), 2);
    EXPECT_EQ(m.validsiderefs, 0);
}

std::vector<int> bflag_cells;

TEST(LegLists, FiveTetrahedraRoundOneLeg) {
    TestMesh m;
    m.set_basis(3, 1, 0);
    m.new_node({0, 0, -1}, 0);
    m.new_node({0, 0, 1}, 0);
    for (int k = 0; k < 5; ++k) {
        const double a = 2 * std::numbers::pi * k / 5;
        m.new_node({std::cos(a), std::sin(a), 0}, 0);
    }
    for (int k = 0; k < 5; ++k) m.make_cell3(1, 2, 3 + k, 3 + (k + 1) % 5, 1);
    // A sixth, dead cell still reaches the boundary-flag fix.
    const int dead = m.make_cell3(1, 2, 3, 5, 1);
    m.cellflags[dead] &= static_cast<uint16_t>(~CellFlags::LIVE);
    bflag_cells.clear();
    mesh_refine_link().fix_bflag3 = [](CoreMesh&, int cell) { bflag_cells.push_back(cell); };
    m.build_leg_lists(true);
    mesh_refine_link().fix_bflag3 = nullptr;

    EXPECT_EQ(m.nlegs, 16);          // the axis, 5 + 5 spokes, 5 ring legs
    const int axis = m.legix(1, 3);  // local leg 3 joins local nodes 1 and 2
    for (int c = 1; c <= 5; ++c) EXPECT_EQ(m.legix(c, 3), axis);
    EXPECT_EQ(cells_of(m.legcells[axis]), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(m.lrefnode[axis], 1);
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(m.legix(dead, k), 0);
    EXPECT_EQ(bflag_cells, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // Every other leg is shared by exactly the cells holding both its nodes.
    for (int l = 1; l <= m.nlegs; ++l) {
        const int n = m.legcells[l].length;
        EXPECT_TRUE(l == axis ? n == 5 : (n == 1 || n == 2)) << l;
    }
}

/// Two triangles whose diagonal 1-3 lies on domain edge 1 between joints 1
/// and 2: an interface edge, so both cells touch it.
struct CurvedCase {
    int order, gorder;
    uint8_t curveall;
    bool edge_curve;
    bool warped;
};

class CurvedSides : public ::testing::TestWithParam<CurvedCase> {};

TEST_P(CurvedSides, MarksTheSideAndBothCells) {
    const CurvedCase& c = GetParam();
    Domain d;
    const int j1 = domain_testing::joint(d, 0, 0), j2 = domain_testing::joint(d, 1, 1);
    Edge& e = domain_testing::line_between(d, j1, j2);
    if (c.edge_curve) e.flags |= edge_curve;
    d.joints[j1]->edges.push(e.number);
    d.joints[j2]->edges.push(e.number);

    TestMesh m;
    two_triangles(m);
    m.set_basis(2, c.order, c.gorder);
    m.curveall = c.curveall;
    m.domain = &d;
    set_kind(m, 1, Joint, j1);
    set_kind(m, 3, Joint, j2);
    m.build_side_lists(false);

    const int s = m.sidix(1, 2);
    EXPECT_EQ(m.sidix(2, 3), s);
    EXPECT_EQ(m.sidekind[s], EdgeK);
    EXPECT_EQ(m.sbdid[s], e.number);
    for (int cell = 1; cell <= 2; ++cell) {
        EXPECT_TRUE(m.cellflags[cell] & CellFlags::BOUNDING) << cell;
        EXPECT_EQ(bool(m.cellflags[cell] & CellFlags::WARPED), c.warped) << cell;
    }
    EXPECT_EQ(bool(m.sideflags[s] & SideFlags::WARPED), c.warped);
    for (int k : {1, 3}) EXPECT_EQ(m.sidekind[m.sidix(1, k)], 0) << k;
}

INSTANTIATE_TEST_SUITE_P(Table, CurvedSides,
                         ::testing::Values(CurvedCase{2, 2, 0, true, true},    // tri6, curved edge
                                           CurvedCase{2, 2, 0, false, false},  // straight edge
                                           CurvedCase{2, 2, 1, false, true},   // every cell curved
                                           CurvedCase{2, 1, 1, true, false},   // tri3 geometry
                                           CurvedCase{1, 0, 1, true, false}    // order 1
                                           ));

TEST(SideLists, EdgeTagsEqualTheCommonEdgeOfEverySide) {
    // Nodes of every kind at random over three joints and four edges, two of
    // them between the same joints: each side carries the common edge of
    // its ends as a plain pass over the cells in order leaves it (the later
    // cell's answer wins), and only such cells are bounding.
    Domain d;
    for (int k = 0; k < 3; ++k) domain_testing::joint(d, k, 0);
    for (const auto& [a, b] : {std::pair{1, 2}, {2, 3}, {1, 2}, {3, 1}}) {
        const int e = domain_testing::add_edge(d, a, b).number;
        d.joints[a]->edges.push(e);
        d.joints[b]->edges.push(e);
    }
    const uint8_t kinds[] = {0, Joint, EdgeK, FaceK, Exterior, 5};
    std::mt19937 rng(3);
    for (int round = 0; round < 2; ++round) {
        TestMesh m;
        square_grid(m, 9);
        m.domain = &d;
        for (int n = 1; n <= m.nnodes; ++n) {
            set_kind(m, n, kinds[rng() % 6], 1 + static_cast<int>(rng() % 4));
        }
        m.build_side_lists(false);
        std::vector<int> tag(m.nsides + 1, 0);
        std::vector<bool> bounding(m.ncells + 1, false);
        for (int c = 1; c <= m.ncells; ++c) {
            for (int k = 1; k <= 3; ++k) {
                const int e = m.common_edge(m.nodix(c, MeshLocal::tri_side[k][0]),
                                            m.nodix(c, MeshLocal::tri_side[k][1]));
                if (e <= 0) continue;
                tag[m.sidix(c, k)] = e;
                bounding[c] = true;
                if (m.nabor(c, k) > 0) bounding[m.nabor(c, k)] = true;
            }
        }
        int tagged = 0;
        for (int s = 1; s <= m.nsides; ++s) {
            EXPECT_EQ(m.sidekind[s], tag[s] > 0 ? EdgeK : 0) << "side " << s;
            EXPECT_EQ(m.sbdid[s], tag[s]) << "side " << s;
            tagged += tag[s] > 0;
        }
        for (int c = 1; c <= m.ncells; ++c) {
            EXPECT_EQ(bool(m.cellflags[c] & CellFlags::BOUNDING), bounding[c]) << "cell " << c;
        }
        EXPECT_GT(tagged, 2);
    }
}

TEST(SideLists, OneDimensionalJointEnds) {
    Domain d;
    TestMesh m;
    m.set_basis(1, 1, 0);
    for (int k = 0; k < 3; ++k) m.new_node({double(k), 0, 0}, 0);
    m.make_cell1(1, 2, 1);
    m.make_cell1(2, 3, 1);
    set_kind(m, 1, Joint, 5);
    set_kind(m, 3, Joint, 7);
    m.domain = &d;
    m.resolve_nabors1();
    m.build_side_lists(false);
    EXPECT_EQ(m.nsides, 3);
    // Side 1 of a line cell is its end at local node 2, side 2 at node 1.
    EXPECT_EQ(m.sidekind[m.sidix(2, 1)], Joint);
    EXPECT_EQ(m.sbdid[m.sidix(2, 1)], 7);
    EXPECT_EQ(m.sidekind[m.sidix(1, 2)], Joint);
    EXPECT_EQ(m.sbdid[m.sidix(1, 2)], 5);
    EXPECT_EQ(m.sidix(1, 1), m.sidix(2, 2));
    EXPECT_EQ(m.sidekind[m.sidix(1, 1)], 0);
    EXPECT_TRUE(m.cellflags[1] & CellFlags::BOUNDING);
    EXPECT_TRUE(m.cellflags[2] & CellFlags::BOUNDING);
}

struct FaceCurveCase {
    int order, gorder;
    uint8_t curveall;
    bool warped;
};

class CurvedFaces : public ::testing::TestWithParam<FaceCurveCase> {};

TEST_P(CurvedFaces, TaggedFaceOfOneCell) {
    const FaceCurveCase& c = GetParam();
    Domain d;
    d.faces.add(face_surface);
    d.faces[1]->curve = 1;
    TestMesh m;
    m.set_basis(3, 1, 0);
    const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    for (const DPoint3& q : p) m.new_node(q, 0);
    m.make_cell3(1, 2, 3, 4, 1);
    m.make_cell3(2, 3, 4, 5, 1);
    m.resolve_nabors3(0);
    m.set_basis(3, c.order, c.gorder);
    m.curveall = c.curveall;
    m.usetags = 1;
    m.more_cells(m.ncells, m.cellmax);
    m.sbdid_tags(1, 4) = 1;  // the outer face (1,2,3) of cell 1
    m.domain = &d;
    m.build_side_lists(false);
    const int s = m.sidix(1, 4);
    EXPECT_EQ(m.sbdid[s], 1);
    EXPECT_EQ(m.sidekind[s], FaceK);
    EXPECT_TRUE(m.cellflags[1] & CellFlags::BOUNDING);
    EXPECT_EQ(bool(m.cellflags[1] & CellFlags::WARPED), c.warped);
    EXPECT_EQ(bool(m.sideflags[s] & SideFlags::WARPED), c.warped);
    // The neighbour across the shared face is never marked from here.
    EXPECT_FALSE(m.cellflags[2] & (CellFlags::BOUNDING | CellFlags::WARPED));
}

INSTANTIATE_TEST_SUITE_P(Table, CurvedFaces,
                         ::testing::Values(FaceCurveCase{2, 2, 0, true},   // tet10
                                           FaceCurveCase{2, 1, 0, false},  // tet4
                                           FaceCurveCase{2, 1, 1, true},   // every cell curved
                                           FaceCurveCase{1, 0, 1, false}   // order 1
                                           ));

TEST(SideLists, IdentifierKeptWithoutTags) {
    Domain d;
    d.faces.add(face_sidewall);
    TestMesh m;
    two_tets(m);
    m.domain = &d;
    const int s = m.sidix(2, 1);
    m.sbdid[s] = 1;
    m.infer_sbdid(2);
    EXPECT_EQ(m.sbdid[s], 1);
    EXPECT_EQ(m.sidekind[s], FaceK);
    EXPECT_TRUE(m.cellflags[2] & CellFlags::BOUNDING);
}

TEST(CellInRegion, SelectorsOnLiveAndDeadCells) {
    TestMesh m;
    two_triangles(m);
    for (int c = 1; c <= 2; ++c) {
        m.cellreg[c] = 2;
        m.cellmat[c] = 3;
    }
    m.cellflags[2] &= static_cast<uint16_t>(~CellFlags::LIVE);
    const struct {
        int selector;
        bool live_answer;
    } cases[] = {{0, true}, {2, true}, {5, false}, {-3, true}, {-4, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(m.cell_in_region(1, c.selector), c.live_answer) << c.selector;
        EXPECT_FALSE(m.cell_in_region(2, c.selector)) << c.selector;
    }
}

TEST(CommonEdge, WithoutDomainByEdgeIdentifier) {
    TestMesh m;
    two_triangles(m);
    set_kind(m, 1, EdgeK, 4);
    set_kind(m, 2, EdgeK, 4);
    set_kind(m, 3, EdgeK, 5);
    set_kind(m, 4, Joint, 4);
    EXPECT_EQ(m.common_edge(1, 2), 4);
    EXPECT_EQ(m.common_edge(1, 3), 0);
    EXPECT_EQ(m.common_edge(1, 4), 0);
    EXPECT_EQ(m.common_face_of_pair(1, 2), 0);
}

/// Two tetrahedra sharing the face (2,3,4) over a domain of two regions and
/// three surface faces; the run's description holds one sheet domain.
class CommonFace : public ::testing::Test {
protected:
    /// A sheet domain whose region search answers one fixed region and
    /// records the points it was asked about.
    class SheetDomain : public Domain {
    public:
        int answer = 0;
        mutable std::vector<DPoint3> asked;
        int32_t find_region(const DPoint3& p) const override {
            asked.push_back(p);
            return answer;
        }
    };

    static const DomainSpec* spec_of_run;

    void SetUp() override {
        m.set_basis(3, 1, 0);
        const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
        for (const DPoint3& q : p) m.new_node(q, 0);
        m.make_cell3(1, 2, 3, 4, 1);
        m.make_cell3(2, 3, 4, 5, 2);
        m.resolve_nabors3(0);
        m.domain = &d;
        m.pdedata = &run;
        for (int r = 1; r <= 2; ++r) d.regions.add(includereg, 0, 1);
        for (int f = 1; f <= 3; ++f) d.faces.add(face_surface);
        for (int f = 1; f <= 3; ++f) {
            d.faces[f]->layer = 1;
            d.faces[f]->base = 10 + f;
            d.faces[f]->lreg = 1;
        }
        for (int k = 0; k < 3; ++k) domain_testing::joint(d, 0, 0);
        domain_testing::add_edge(d, 1, 2);
        d.joints[1]->faces.push2(1, 2);
        d.edges[1]->faces.push2(1, 2);
        spec.sheet_domains.add();
        delete spec.sheet_domains.items[1];
        sheet = new SheetDomain();
        spec.sheet_domains.items[1] = sheet;
        sheet->regions.add(includereg, 12, 1);
        spec_of_run = &spec;
    }
    void TearDown() override { mesh_run_link().domain_spec = nullptr; }

    // Held through pointers: the fixture's destructor must not throw.
    std::unique_ptr<Domain> d_ = std::make_unique<Domain>();
    std::unique_ptr<DomainSpec> spec_ = std::make_unique<DomainSpec>();
    std::unique_ptr<PDEData> problem_ = std::make_unique<PDEData>();
    std::unique_ptr<TestMesh> m_ = std::make_unique<TestMesh>();
    Domain& d = *d_;
    DomainSpec& spec = *spec_;
    SheetDomain* sheet = nullptr;
    PDEData* run = problem_.get();
    TestMesh& m = *m_;
};

const DomainSpec* CommonFace::spec_of_run = nullptr;

TEST_F(CommonFace, RegionInterfaceDecidesWhateverTheKinds) {
    d.regions[1]->faces.push2(3, -7);
    d.regions[2]->faces.push2(7, 9);
    for (int n = 1; n <= 5; ++n) set_kind(m, n, Exterior, 0);
    EXPECT_EQ(m.common_face(2, 3, 4, 1), 7);
    EXPECT_EQ(m.common_face(4, 3, 2, 1), 7);
    EXPECT_EQ(m.common_face(2, 4, 3, 2), 7);
    // Not across the interface: nothing links exterior nodes to a face.
    EXPECT_EQ(m.common_face(1, 2, 3, 1), 0);
}

TEST_F(CommonFace, IntersectionOfTheNodesFaces) {
    set_kind(m, 1, Joint, 1);
    set_kind(m, 2, EdgeK, 1);
    set_kind(m, 3, FaceK, 2);
    EXPECT_EQ(m.common_face(1, 2, 3, 1), 2);
    set_kind(m, 3, FaceK, 3);  // a face neither the joint nor the edge lists
    EXPECT_EQ(m.common_face(1, 2, 3, 1), 0);
    set_kind(m, 3, static_cast<uint8_t>(EntityKind::Interior), 0);
    EXPECT_EQ(m.common_face(1, 2, 3, 1), 0);
}

TEST_F(CommonFace, SurfaceRegionsTellFacesApart) {
    set_kind(m, 1, Joint, 1);
    set_kind(m, 2, EdgeK, 1);
    set_kind(m, 3, EdgeK, 1);
    mesh_run_link().domain_spec = [](const PDEData&) { return spec_of_run; };
    sheet->answer = 1;  // region 1 of the sheet continues region 12: Bface 12 is face 2
    EXPECT_EQ(m.common_face(1, 2, 3, 1), 2);
    ASSERT_EQ(sheet->asked.size(), 1u);
    EXPECT_DOUBLE_EQ(sheet->asked[0].x, 0.5);
    EXPECT_DOUBLE_EQ(sheet->asked[0].y, 0.5);
    // Only the rotation that starts at the joint asks: here the second one,
    // (2,3,1), about the midpoint of nodes 3 = (0,1,0) and 1 = (0,0,0).
    sheet->asked.clear();
    set_kind(m, 1, EdgeK, 1);
    set_kind(m, 2, Joint, 1);
    EXPECT_EQ(m.common_face(1, 2, 3, 1), 2);
    ASSERT_EQ(sheet->asked.size(), 1u);
    EXPECT_DOUBLE_EQ(sheet->asked[0].x, 0.0);
    EXPECT_DOUBLE_EQ(sheet->asked[0].y, 0.5);
    EXPECT_DOUBLE_EQ(sheet->asked[0].z, 0.0);
}

TEST_F(CommonFace, AmbiguityIsReportedWithoutLineEnd) {
    set_kind(m, 1, Joint, 1);
    set_kind(m, 2, EdgeK, 1);
    set_kind(m, 3, EdgeK, 1);
    const struct {
        bool with_spec;
        int sheet_region;
    } cases[] = {{false, 1}, {true, 0}, {true, 1}};
    for (const auto& c : cases) {
        const DomainSpec* (*spec_link)(const PDEData&) = [](const PDEData&) { return spec_of_run; };
        mesh_run_link().domain_spec = c.with_spec ? spec_link : nullptr;
        sheet->answer = c.sheet_region;
        // With the sheet region's base matching no candidate.
        sheet->regions[1]->base = c.with_spec && c.sheet_region ? 99 : 12;
        OutputCapture out;
        EXPECT_EQ(m.common_face(1, 2, 3, 1), -1);
        EXPECT_EQ(out.text(), "Ambiguous Common_Face (1,2,3)");
    }
}

TEST(CommonBoundary, AllNodesOnOneFace) {
    Domain d;
    for (int k = 0; k < 2; ++k) domain_testing::joint(d, 0, 0);
    domain_testing::add_edge(d, 1, 2);
    d.joints[1]->faces.push2(1, 2);
    d.edges[1]->faces.push(1);
    TestMesh m;
    two_triangles(m);
    m.domain = &d;
    LVector nodes;
    nodes.push3(1, 2, 3);
    set_kind(m, 1, FaceK, 1);
    set_kind(m, 2, EdgeK, 1);
    set_kind(m, 3, Joint, 1);
    EXPECT_EQ(m.common_boundary(nodes), 1);
    set_kind(m, 1, FaceK, 2);  // the edge does not list face 2
    EXPECT_EQ(m.common_boundary(nodes), 0);
    set_kind(m, 1, Exterior, 0);  // no face node at all
    EXPECT_EQ(m.common_boundary(nodes), 0);
    set_kind(m, 1, static_cast<uint8_t>(EntityKind::Interior), 0);
    EXPECT_EQ(m.common_boundary(nodes), 0);
    EXPECT_EQ(m.common_boundary(LVector()), 0);
}

}  // namespace
