// Item selection and integrals on the 4 x 4 unit square split at x = 0.5
// into regions "left" and "right", with a FEATURE line at x = 0.25 inside
// the left region: area, boundary and line integrals, the selector errors,
// the empty-set question, boundary positions and the 3-D face selection.

#include <cmath>
#include <cstring>

#include "../control/ControlTesting.h"
#include "../domain/DomainTesting.h"
#include "FitTestSupport.h"
#include "domain/DomainSpec.h"
#include "domain/Face.h"
#include "mesh/MeshEntities.h"
#include "expr/MeshRunLink.h"

using namespace fit_testing;

namespace {

const DomainSpec* the_domain = nullptr;

/// Domain edges: 1-2 the bottom (left, right half), 3 the right side, 4-5
/// the top (right, left half), 6 the left side, 7 the interface x = 0.5,
/// 8 the feature x = 0.25. Loops: 1 "interface" (edge 7), 2 "rightside"
/// (edge 3), 3 the feature's (edge 8). Regions: 1 "left", 2 "right", 3 the
/// FEATURE "feat".
int edge_of(const DPoint3& a, const DPoint3& b) {
    const double mx = (a.x + b.x) / 2;
    if (a.y == 0 && b.y == 0) return mx < 0.5 ? 1 : 2;
    if (a.x == 1 && b.x == 1) return 3;
    if (a.y == 1 && b.y == 1) return mx > 0.5 ? 4 : 5;
    if (a.x == 0 && b.x == 0) return 6;
    if (a.x == 0.5 && b.x == 0.5) return 7;
    if (a.x == 0.25 && b.x == 0.25) return 8;
    return 0;
}

class Integrals : public SquareFixture {
public:
    void SetUp() override {
        SquareFixture::SetUp();
        split_regions();
        using namespace domain_testing;
        const double ends[8][4] = {{0, 0, 0.5, 0},   {0.5, 0, 1, 0},    {1, 0, 1, 1},
                                   {1, 1, 0.5, 1},   {0.5, 1, 0, 1},    {0, 1, 0, 0},
                                   {0.5, 0, 0.5, 1}, {0.25, 0, 0.25, 1}};
        const int sides[8][2] = {{1, 0}, {2, 0}, {2, 0}, {2, 0}, {1, 0}, {1, 0}, {1, 2}, {1, 1}};
        for (int k = 0; k < 8; ++k) {
            Edge& e = line_edge(domain_, ends[k][0], ends[k][1], ends[k][2], ends[k][3]);
            e.left_region = sides[k][0];
            e.right_region = sides[k][1];
        }
        const char* names[3] = {"left", "right", "feat"};
        for (int r = 0; r < 3; ++r) {
            const int k = domain_.regions.add(r == 2 ? featurereg : includereg, 0, 1);
            domain_.regions[k]->name.assign(names[r]);
        }
        const int loops[3] = {7, 3, 8};
        const char* loop_names[3] = {"interface", "rightside", ""};
        for (int l = 0; l < 3; ++l) {
            const int k = domain_.loops.new_loop();
            domain_.loops[k]->edges.push(loops[l]);
            domain_.loops[k]->name.assign(loop_names[l]);
        }
        domain_.regions[3]->loops.push(3);
        domain_.sheetnames.append("top");
        domain_.layernames.append("slab");
        the_domain = &domain_;
        mesh_run_link().domain_spec = [](const PDEData&) { return the_domain; };
        // Boundary ids of the sides: the domain edge they lie on.
        for (int s = 1; s <= mesh_.nsides; ++s) {
            const int c = mesh_.sidecells(s, 1);
            for (int k = 1; k <= 3; ++k) {
                if (mesh_.sidix(c, k) != s) continue;
                mesh_.sbdid[s] = edge_of(mesh_.pos[mesh_.nodix(c, MeshLocal::tri_side[k][0])],
                                         mesh_.pos[mesh_.nodix(c, MeshLocal::tri_side[k][1])]);
            }
        }
    }
    void TearDown() override {
        mesh_run_link().domain_spec = nullptr;
        the_domain = nullptr;
        SquareFixture::TearDown();
    }
    FitItem& item(TreeOp op, const char* argument, std::initializer_list<const char*> names) {
        FitItem& it = add(op, argument);
        if (it.argument) place(it.argument);
        it.where = TextLoc(&script_file(), 3, 1, 3, 2);
        for (const char* n : names) it.selector_names.append(n);
        return it;
    }
    double validate(FitItem& it) {
        BorrowedEvaluator e(ctx_->index);
        e->problem = &slot_;
        Fit::validate_fit(it, *problem_, *e);
        EXPECT_TRUE(it.valid);
        return it.value;
    }
    DomainSpec domain_;
};

// Sums of seven-point rules over cells and three-point rules over sides,
// exact for these polynomials: rounding only.
constexpr double tol = 1e-12;

TEST_F(Integrals, AreaIntegralsOverTheSelectedRegions) {
    struct Case {
        const char* argument;
        std::vector<const char*> names;
        uint8_t kind;
        uint32_t number;
        double value;
    } cases[] = {
        {"1", {}, 0, 0, 1},
        {"x", {}, 0, 0, 0.5},
        {"1", {"ALL"}, 0, 0, 1},
        {"1", {}, 'R', 2, 0.5},
        {"x", {"right"}, 0, 0, 0.375},
        // A FEATURE is not a region to integrate over.
        {"1", {"left"}, 0, 0, 0.5},
    };
    for (const Case& c : cases) {
        FitItem& it = item(TreeOp::volint, c.argument, {});
        for (const char* n : c.names) it.selector_names.append(n);
        it.selector_kind = c.kind;
        it.selector_number = c.number;
        it.select_regions();
        EXPECT_NEAR(validate(it), c.value, tol) << c.argument << " " << c.number;
    }
}

TEST_F(Integrals, BoundaryAndLineIntegrals) {
    struct Case {
        const char* what;
        Tree* argument;
        std::vector<const char*> names;
        double value;
    } cases[] = {
        // The interface counts half from each side: the normals cancel.
        {"normal flux", make(TreeOp::vncomp, ValueClass::Scalar, Reader("x").read()), {}, 2},
        {"length of the interface", nullptr, {"interface"}, 1},
        // Inside one region: each side half.
        {"length of the feature", nullptr, {"feat"}, 1},
        {"right side from its region", nullptr, {"right", "rightside"}, 1},
    };
    // NORMAL(vector(x, y)): the vector node in place of the operand.
    Tree* flux = cases[0].argument;
    Free_Tree(flux->left);
    flux->left = new Tree(Reader("x").read(), Reader("y").read(), nullptr);
    flux->left->nleaf = 2;
    flux->left->valclass = ValueClass::Vector;
    for (const Case& c : cases) {
        FitItem& it = item(TreeOp::bdryint, nullptr, {});
        it.argument = c.argument ? c.argument : Reader("1").read();
        place(it.argument);
        for (const char* n : c.names) it.selector_names.append(n);
        it.select_edges2();
        EXPECT_NEAR(validate(it), c.value, tol) << c.what;
    }
}

TEST_F(Integrals, SelectorErrorsIn2D) {
    struct Case {
        const char* name;
        const char* error;
    } cases[] = {
        {"top", "Surface specification is legal only in 3D"},
        {"slab", "Layer specification is legal only in 3D"},
    };
    for (const Case& c : cases) {
        FitItem& it = item(TreeOp::bdryint, "1", {c.name});
        EXPECT_EQ(error_of([&] { it.select_edges2(); }), c.error);
    }
}

TEST_F(Integrals, AnEmptyRegionSetAsksWhetherToGoOn) {
    DialogRecorder front;
    problem_->no_dialogs = false;
    for (int choice : {1, 2}) {
        front.choice = choice;
        FitItem& it = item(TreeOp::volint, "1", {});
        it.selector_kind = 'R';
        it.selector_number = 9;
        if (choice == 2) {
            EXPECT_EQ(error_of([&] { it.select_regions(); }),
                      "No Evaluation Regions Found for volint");
            continue;
        }
        it.select_regions();
        EXPECT_EQ(validate(it), 0);
    }
    ASSERT_EQ(front.calls().size(), 2u);
    EXPECT_EQ(front.calls()[0].message, "No Evaluation Regions Found for volint");
    // A silent run continues without asking.
    problem_->no_dialogs = true;
    FitItem& quiet = item(TreeOp::volint, "1", {});
    quiet.selector_kind = 'R';
    quiet.selector_number = 9;
    quiet.select_regions();
    EXPECT_EQ(front.calls().size(), 2u);
}

TEST_F(Integrals, BoundaryPositionsAlongAPath) {
    DialogRecorder front;
    problem_->no_dialogs = false;
    FitItem& it = item(TreeOp::bxposop, nullptr, {"rightside"});
    it.select_edges2();
    BorrowedEvaluator e(ctx_->index);
    e->problem = &slot_;
    EXPECT_NEAR(Fit::boundary_position(it, *e, 1, {0.2, 0.3, 0}), 1, tol);
    EXPECT_EQ(Fit::boundary_position(it, *e, 1, {0.2, 1.5, 0}), 0);
    // YBOUNDARY of the bottom edges at x = 0.7.
    FitItem& bottom = item(TreeOp::byposop, nullptr, {});
    bottom.select_edges2();
    EXPECT_NEAR(Fit::boundary_position(bottom, *e, 2, {0.7, 0.5, 0}), 0, tol);
    EXPECT_TRUE(front.calls().empty());
    // Curved cells warn once per item.
    for (int c = 1; c <= mesh_.ncells; ++c) mesh_.cellflags[c] |= CellFlags::WARPED;
    for (int k = 0; k < 2; ++k) Fit::boundary_position(it, *e, 1, {0.2, 0.3, 0});
    ASSERT_EQ(front.calls().size(), 1u);
    EXPECT_EQ(front.calls()[0].message,
              "XBOUNDARY may be inexact in curved cells.\nCell curvature is ignored.");
    EXPECT_EQ(it.warnings, 1u);
}

// EDGE_DISTANCE of y along the right side, forwards and against the edge's
// direction: the running integral by mesh side, from the first joint or the
// second.
TEST_F(Integrals, EdgeDistanceRunsAlongThePath) {
    // Edge 3 runs from node 5 at (1, 0) to node 25 at (1, 1).
    evaluator_hooks().edge_nodes = [](PDEData&, int edge, int& first, int& second) {
        if (edge != 3) return false;
        first = 5;
        second = 25;
        return true;
    };
    const int reversed = domain_.loops.new_loop();
    domain_.loops[reversed]->edges.push(-3);
    domain_.loops[reversed]->name.assign("downwards");
    struct Case {
        const char* path;
        double running[4];
    } cases[] = {
        {"rightside", {0.03125, 0.125, 0.28125, 0.5}},
        {"downwards", {0.21875, 0.375, 0.46875, 0.5}},
    };
    for (const Case& c : cases) {
        FitItem& it = item(TreeOp::Edgedistop, "y", {c.path});
        it.select_edges2();
        EXPECT_NEAR(validate(it), 0.5, tol) << c.path;
        ASSERT_EQ(it.path_values.length, 4) << c.path;
        ASSERT_EQ(it.path_codes.length, 4);
        for (int k = 1; k <= 4; ++k) {
            EXPECT_NEAR(it.path_values[k], c.running[k - 1], tol) << c.path << " " << k;
            const int cell = it.path_codes[k] / 256, side = it.path_codes[k] % 256;
            EXPECT_EQ(mesh_.sbdid[mesh_.sidix(cell, side)], 3);
        }
    }
}

/// Three 3-D faces over two stacked regions: a surface face between them on
/// surface 2 "mid", and the bottom and top faces.
class FaceSelection : public Integrals {
public:
    void SetUp() override {
        Integrals::SetUp();
        problem_->dimension = 3;
        domain_.sheetnames.append("mid");
        struct F {
            int surface, below, above;
        } faces[] = {{2, 1, 2}, {1, 0, 1}, {3, 2, 0}};
        for (const F& f : faces) {
            Face* face = new Face();
            face->kind = face_surface;
            face->layer = f.surface;
            face->lreg = f.below;
            face->rreg = f.above;
            push_face(face);
        }
    }
    void push_face(Face* face) {
        FaceList& list = domain_.faces;
        if (list.count + 1 > list.capacity) {
            Face** bigger = new Face*[list.capacity + 16 + 1]();
            for (int k = 1; k <= list.count; ++k) bigger[k] = list.items[k];
            delete[] list.items;
            list.items = bigger;
            list.capacity += 16;
        }
        face->number = ++list.count;
        list.items[list.count] = face;
    }
};

TEST_F(FaceSelection, TheSideBetweenTwoRegionsChoosesTheEvaluationRegion) {
    struct Case {
        std::vector<const char*> names;
        int region;
    } cases[] = {{{"mid", "LOWER"}, 1}, {{"mid", "UPPER"}, 2}, {{"mid"}, 2}};
    for (const Case& c : cases) {
        FitItem& it = item(TreeOp::surfint, "1", {});
        for (const char* n : c.names) it.selector_names.append(n);
        it.select_faces();
        EXPECT_EQ(it.face_set.count(), 1);
        EXPECT_TRUE(it.face_set.test(1));
        EXPECT_EQ(it.region_set.count(), 1) << c.names.size();
        EXPECT_TRUE(it.region_set.test(c.region)) << c.names.size();
    }
    // Without selectors: the domain's boundary faces, evaluated inside.
    FitItem& outer = item(TreeOp::surfint, "1", {});
    outer.select_faces();
    EXPECT_EQ(outer.face_set.count(), 2);
    EXPECT_TRUE(outer.region_set.test(1) && outer.region_set.test(2));
}

TEST_F(FaceSelection, SelectorErrorsIn3D) {
    FitItem& misspelt = item(TreeOp::surfint, "1", {"mdi"});
    EXPECT_EQ(error_of([&] { misspelt.select_faces(); }), "The Selector \"mdi\" is Undefined");
    FitItem& no_path = item(TreeOp::bdryint, "1", {});
    EXPECT_EQ(error_of([&] { no_path.select_edges3(); }),
              "No Boundary Specified for Boundary integral");
    FitItem& layered = item(TreeOp::bdryint, "1", {"interface", "slab"});
    EXPECT_EQ(error_of([&] { layered.select_edges3(); }),
              "Boundary Integral does not accept a Layer specification");
}

}  // namespace

namespace {

/// Two tetrahedra of region 1 sharing the face (2, 3, 4): every outer face
/// has boundary id 1, the shared face id 2, and the shared leg from
/// (1,0,0) to (0,1,0) lies on domain edge 7.
class TetIntegrals : public FitMeshFixture {
public:
    void SetUp() override {
        EvalFixture::SetUp();
        mesh_testing::two_tets(mesh_);
        for (int s = 1; s <= mesh_.nsides; ++s) mesh_.sbdid[s] = mesh_.sidecells(s, 2) ? 2 : 1;
        mesh_.lbdid.resize(mesh_.nlegs, mesh_.nlegs);
        mesh_.legkind.resize(mesh_.nlegs, mesh_.nlegs);
        for (int l = 1; l <= mesh_.nlegs; ++l) mesh_.lbdid[l] = 0, mesh_.legkind[l] = 0;
        for (int c = 1; c <= 2; ++c) {
            for (int k = 1; k <= 6; ++k) {
                const int a = mesh_.nodix(c, MeshLocal::tet_leg[k][0]);
                const int b = mesh_.nodix(c, MeshLocal::tet_leg[k][1]);
                if ((a == 2 && b == 3) || (a == 3 && b == 2)) {
                    mesh_.lbdid[mesh_.legix(c, k)] = 7;
                    mesh_.legkind[mesh_.legix(c, k)] = 2;
                }
            }
        }
        bind_mesh();
        problem_->dimension = 3;
        problem_->volume_rule.select(3, 5);
        problem_->side_rule.select(2, 7);
        problem_->leg_rule.select(1, 3);
        pool_->attach(&slot_);
    }
    FitItem& add(const char* text) {
        FitItem& it = *fits_.item(fits_.new_item());
        it.argument = Reader(text).read();
        it.owner = &slot_;
        it.region_set.resize(1, 1);
        it.region_set.set(1);
        return it;
    }
};

TEST_F(TetIntegrals, FacesAndEdgeLegs) {
    BorrowedEvaluator e(ctx_->index);
    e->problem = &slot_;
    // The shared face, met from both cells, counts once: area sqrt(3)/2.
    FitItem& shared = add("1");
    shared.face_set.resize(2, 2);
    shared.face_set.set(2);
    EXPECT_NEAR(Fit::surface_integral(shared, *problem_, *e), std::sqrt(3.0) / 2, 1e-12);
    // The leg on edge 7 belongs to both cells and counts once, fully.
    FitItem& edge = add("1 + x");
    edge.boundary_set.resize(7, 7);
    edge.boundary_set.set(7);
    EXPECT_NEAR(Fit::boundary_integral3(edge, *problem_, *e), 1.5 * std::sqrt(2.0), 1e-12);
    // ZBOUNDARY of the shared face x + y + z = 1; none past its edge.
    EXPECT_NEAR(Fit::boundary_position(shared, *e, 3, {0.2, 0.3, 0}), 0.5, 1e-12);
    EXPECT_EQ(Fit::boundary_position(shared, *e, 3, {0.8, 0.3, 0}), 0);
}

}  // namespace
