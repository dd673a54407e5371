// The coordinate metric: systems and coordinate names, the operators it
// registers for scripts, metric trees, unit-vector derivatives and point
// conversion.

#include <cmath>
#include <string>
#include <vector>

#include "AnalyzerTestSupport.h"
#include "expr/CoordMetric.h"
#include "expr/ScriptSymbols.h"

namespace {

class CoordinateMetric : public AnalyzerFixture {
public:
    // GoogleTest creates a new fixture for each test, so the table starts empty and names
    // registered by one test cannot conflict with those of another.
    PDESymTable symbols_;
    CoordMetric& metric_ = problem_.metric;

    void SetUp() override {
        AnalyzerFixture::SetUp();
        // The printers read the problem's own coordinate names.
        pool_.names = &problem_;
    }

    /// Sets the system with the user names and builds it.
    void build_system(const char* system, const std::vector<std::string>& user = {}) {
        std::vector<BString> names;
        for (const std::string& u : user) names.emplace_back(u.c_str());
        // A null system skips set_system, which leaves the metric to fall back on its default when
        // it is built.
        if (system) {
            // set_system returns the dimension, and 0 means that the name is unknown. A failed
            // assertion leaves this helper only: build_coords is skipped, but the calling test
            // goes on.
            ASSERT_GT(metric_.set_system(system, int(names.size()), names.data()), 0);
        }
        metric_.build_coords(symbols_, int(names.size()), names.data());
    }

    IDRecord* entry(const char* name) { return find_name(symbols_, BString(name)); }

    // The coordinate list is counted from 1, unlike the expected arrays in the tests, which are
    // read at k - 1.
    std::string coordinate_name(int k) { return problem_.coordinate_list[k].c_str(); }
};

// A derivative operator and the coordinate numbers it differentiates by, in the order of its name.
// DYX has 2 and 1, and a first derivative has 0 as its second number.
struct Operator {
    const char* name;
    int c1;
    int c2;
};

TEST_F(CoordinateMetric, DefaultSystemIsCartesian2) {
    build_system(nullptr);
    EXPECT_EQ(metric_.system, 2);
    EXPECT_EQ(metric_.dimension, 2);
    EXPECT_EQ(metric_.built, 1);
    ASSERT_EQ(problem_.coordinate_list.count, 10);
    const char* expected[] = {"X", "Y", "Z", "R", "PHI", "T", "", "", "", ""};
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(coordinate_name(k), expected[k - 1]) << k;

    for (int k = 1; k <= 2; ++k) {
        IDRecord* c = entry(expected[k - 1]);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->kind, IDKind::Coordinate);
        EXPECT_EQ(c->index, k);
    }
    // The list holds a name for Z, but the system has two dimensions, so Z is not registered as a
    // coordinate and has no derivatives either.
    EXPECT_EQ(entry("Z"), nullptr);
    const Operator derivatives[] = {{"DX", 1, 0},  {"DY", 2, 0},  {"DXX", 1, 1},
                                    {"DXY", 1, 2}, {"DYX", 2, 1}, {"DYY", 2, 2},
                                    {"DT", 6, 0},  {"@DL", 7, 0}, {"@DLL", 7, 7}};
    for (const Operator& d : derivatives) {
        IDRecord* r = entry(d.name);
        ASSERT_NE(r, nullptr) << d.name;
        EXPECT_EQ(r->kind, IDKind::DifferentialOp) << d.name;
        EXPECT_EQ(r->index, op_code(TreeOp::deriv)) << d.name;
        EXPECT_EQ(r->selector, d.c1) << d.name;
        EXPECT_EQ(r->selector2, d.c2) << d.name;
        EXPECT_EQ(r->arg_counts, 1) << d.name;
        EXPECT_EQ(r->list_form, 0) << d.name;
    }
    for (const char* absent : {"DZ", "DXZ", "DR"}) EXPECT_EQ(entry(absent), nullptr) << absent;

    struct Selector {
        const char* name;
        TreeOp op;
    };
    // Component selectors do not follow the dimension: ZCOMP and ZZCOMP exist here even though Z
    // is not a coordinate.
    for (const Selector& s :
         {Selector{"XCOMP", TreeOp::vxcomp}, Selector{"ZCOMP", TreeOp::vzcomp},
          Selector{"XYCOMP", TreeOp::txycomp}, Selector{"ZZCOMP", TreeOp::tzzcomp}}) {
        IDRecord* r = entry(s.name);
        ASSERT_NE(r, nullptr) << s.name;
        EXPECT_EQ(r->kind, IDKind::Function) << s.name;
        EXPECT_EQ(r->index, op_code(s.op)) << s.name;
        EXPECT_EQ(r->arg_counts, 7) << s.name;
        EXPECT_EQ(r->list_form, 1) << s.name;
        EXPECT_EQ(r->math_flag, 0) << s.name;
    }
}

TEST_F(CoordinateMetric, SystemTable) {
    struct Case {
        const char* name;
        int code, dimension, family, variant;
        const char* names[5];
    };
    // Several names share one code: CYLINDER2 and XCYLINDER are both 5, YCYLINDER and YCYLINDER2
    // both 6. In the two-dimensional cylinders the variant decides whether Z or R comes first,
    // while the three-dimensional ones keep X, Y and Z as their coordinates.
    const Case cases[] = {
        {"CARTESIAN1", 1, 1, 1, 0, {"X", "Y", "Z", "R", "PHI"}},
        {"CARTESIAN3", 3, 3, 1, 0, {"X", "Y", "Z", "R", "PHI"}},
        {"CYLINDER1", 4, 1, 2, 1, {"R", "PHI", "Z", "R", "PHI"}},
        {"CYLINDER2", 5, 2, 2, 1, {"Z", "R", "PHI", "R", "PHI"}},
        {"XCYLINDER", 5, 2, 2, 1, {"Z", "R", "PHI", "R", "PHI"}},
        {"YCYLINDER", 6, 2, 2, 2, {"R", "Z", "PHI", "R", "PHI"}},
        {"YCYLINDER2", 6, 2, 2, 2, {"R", "Z", "PHI", "R", "PHI"}},
        {"CYLINDER3", 7, 3, 2, 1, {"X", "Y", "Z", "R", "PHI"}},
        {"XCYLINDER3", 7, 3, 2, 1, {"X", "Y", "Z", "R", "PHI"}},
        {"YCYLINDER3", 8, 3, 2, 2, {"X", "Y", "Z", "R", "PHI"}},
        {"SPHERE1", 9, 1, 3, 0, {"R", "THETA", "PHI", "R", "PHI"}},
        {"SPHERE3", 11, 3, 3, 0, {"R", "THETA", "PHI", "R", "PHI"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(metric_.set_system(c.name, 0, nullptr), c.dimension) << c.name;
        EXPECT_EQ(metric_.system, c.code) << c.name;
        EXPECT_EQ(metric_.family, c.family) << c.name;
        EXPECT_EQ(metric_.variant, c.variant) << c.name;
        for (int k = 1; k <= 5; ++k) EXPECT_EQ(coordinate_name(k), c.names[k - 1]) << c.name;
    }
    // Names are matched with their case, so "cartesian2" is as unknown as "POLAR".
    for (const char* unknown : {"POLAR", "cartesian2", ""}) {
        EXPECT_EQ(metric_.set_system(unknown, 0, nullptr), 0) << unknown;
        EXPECT_EQ(metric_.dimension, 0);
        // 11 is the code left by SPHERE3, the last row of the table above, so this check depends
        // on the order of the rows.
        EXPECT_EQ(metric_.system, 11) << "only the dimension is cleared";
    }
}

TEST_F(CoordinateMetric, UserNamesReplaceTheFirstEntries) {
    // Two user names for three coordinates: the third keeps its default name Z.
    build_system("CARTESIAN3", {"A", "B"});
    EXPECT_EQ(coordinate_name(1), "A");
    EXPECT_EQ(coordinate_name(2), "B");
    EXPECT_EQ(coordinate_name(3), "Z");
    for (const char* name : {"A", "B", "Z"}) EXPECT_EQ(entry(name)->kind, IDKind::Coordinate);
    // Operator names are joined from the names in use, so the user's A and B appear in them and
    // mix with the remaining Z.
    for (const Operator& d :
         {Operator{"DAB", 1, 2}, Operator{"DZB", 3, 2}, Operator{"DBZ", 2, 3}}) {
        ASSERT_NE(entry(d.name), nullptr) << d.name;
        EXPECT_EQ(entry(d.name)->selector, d.c1);
        EXPECT_EQ(entry(d.name)->selector2, d.c2);
    }
    // ACOMP and XCOMP select the same component, because the plain selectors are added beside
    // those made from the user names.
    EXPECT_EQ(entry("ACOMP")->index, op_code(TreeOp::vxcomp));
    EXPECT_EQ(entry("XCOMP")->index, op_code(TreeOp::vxcomp)) << "plain selectors stay available";
}

TEST_F(CoordinateMetric, RepeatedDefaultNameIsRenamed) {
    // The user gives the name Z to coordinate 1, which is also the default name of coordinate 3.
    // The default gives way and becomes C3, even though this system has just two dimensions.
    build_system("CARTESIAN2", {"Z", "Y"});
    EXPECT_EQ(coordinate_name(1), "Z");
    EXPECT_EQ(coordinate_name(3), "C3");
    EXPECT_EQ(entry("C3COMP")->index, op_code(TreeOp::vzcomp));
    EXPECT_EQ(entry("ZCOMP")->index, op_code(TreeOp::vxcomp)) << "Z names coordinate 1";
    // The selector joins the names of coordinates 1 and 3, Z and C3, and therefore means the
    // tensor's XZ component.
    EXPECT_EQ(entry("ZC3COMP")->index, op_code(TreeOp::txzcomp));
    EXPECT_EQ(entry("XCOMP")->index, op_code(TreeOp::vxcomp));
}

TEST_F(CoordinateMetric, CylindersIn3DAddRAndPhi) {
    struct Case {
        const char* system;
        const char* axis_derivatives[4];  // (4, v), (v, 4), (v, 5), (5, v)
        int v;
    };
    // v is the number of the coordinate that is paired with R and PHI: X, number 1, for CYLINDER3
    // and Y, number 2, for YCYLINDER3.
    for (const Case& c : {Case{"CYLINDER3", {"DRX", "DXR", "DXPHI", "DPHIX"}, 1},
                          Case{"YCYLINDER3", {"DRY", "DYR", "DYPHI", "DPHIY"}, 2}}) {
        SCOPED_TRACE(c.system);
        // Each pass needs its own symbol table and metric, since both systems register R, PHI and
        // Z and a second registration would conflict.
        PDESymTable table;
        CoordMetric fresh;
        // The new metric still points at the fixture's problem, which is why coordinate_name can
        // read the names it sets.
        fresh.problem = &slot_;
        std::vector<BString> ignored = {BString("A")};
        fresh.set_system(c.system, 1, ignored.data());
        fresh.build_coords(table, 1, ignored.data());
        EXPECT_EQ(coordinate_name(1), "X") << "user names are ignored";
        EXPECT_EQ(find_name(table, BString("R"))->index, 4);
        EXPECT_EQ(find_name(table, BString("PHI"))->index, 5);
        const Operator fixed[] = {{"DR", 4, 0},    {"DPHI", 5, 0},  {"DRR", 4, 4},
                                  {"DRPHI", 4, 5}, {"DPHIR", 5, 4}, {"DPHIPHI", 5, 5},
                                  {"DZ", 3, 0},    {"DZZ", 3, 3}};
        for (const Operator& d : fixed) {
            IDRecord* r = find_name(table, BString(d.name));
            ASSERT_NE(r, nullptr) << d.name;
            EXPECT_EQ(r->selector, d.c1) << d.name;
            EXPECT_EQ(r->selector2, d.c2) << d.name;
        }
        const int pairs[4][2] = {{4, c.v}, {c.v, 4}, {c.v, 5}, {5, c.v}};
        for (int k = 0; k < 4; ++k) {
            IDRecord* r = find_name(table, BString(c.axis_derivatives[k]));
            ASSERT_NE(r, nullptr) << c.axis_derivatives[k];
            EXPECT_EQ(r->selector, pairs[k][0]);
            EXPECT_EQ(r->selector2, pairs[k][1]);
        }
        // These comparisons are between pointers: the factors are one and the same node. A change
        // made through one of them would show in the others, and the node must be freed once.
        EXPECT_EQ(fresh.volume, fresh.h1) << "one shared constant";
        EXPECT_EQ(fresh.h123, fresh.h1);
    }
}

TEST_F(CoordinateMetric, MetricTreesBySystem) {
    struct Case {
        const char* system;
        const char* h[8];  // h1 h2 h3 h12 h13 h23 h123 volume
    };
    // As the infix printer writes them, with the problem's coordinate names.
    const Case cases[] = {
        {"CARTESIAN1", {" 1", " 1", " 1", " 1", " 1", " 1", " 1", " 1"}},
        {"CYLINDER1", {" 1", "R", " 1", "R", " 1", "R", "R", "R"}},
        {"XCYLINDER", {" 1", " 1", "R", " 1", "R", "R", "R", " 6.28319*R"}},
        {"YCYLINDER", {" 1", " 1", "R", " 1", "R", "R", "R", " 6.28319*R"}},
        {"SPHERE1", {" 1", "Sqr(R)", " 1", "Sqr(R)", " 1", "Sqr(R)", "Sqr(R)", "Sqr(R)"}},
        {"SPHERE2",
         {" 1", "R", "R*Sin(THETA)", "R", "R*Sin(THETA)", "Sqr(R)*Sin(THETA)", "Sqr(R)*Sin(THETA)",
          "Sqr(R)*Sin(THETA)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        PDEData problem;
        PDEData* slot = &problem;
        // The printer looks up coordinate names through this pointer, so it must follow the local
        // problem while its trees are printed.
        pool_.names = &problem;
        PDESymTable table;
        problem.metric.problem = &slot;
        CoordMetric& m = problem.metric;
        m.set_system(c.system, 0, nullptr);
        m.build_coords(table, 0, nullptr);
        const Tree* trees[] = {m.h1, m.h2, m.h3, m.h12, m.h13, m.h23, m.h123, m.volume};
        for (int k = 0; k < 8; ++k) EXPECT_EQ(infix(trees[k]), c.h[k]) << "field " << k;
        if (std::string(c.system) == "XCYLINDER") {
            EXPECT_EQ(m.h3->op, TreeOp::coordop);
            EXPECT_EQ(m.h3->index, 2) << "R is coordinate 2";
            // The printed text shows the constant with six digits, so the full value of 2 pi is
            // checked on the node itself.
            EXPECT_EQ(m.volume->left->val, 6.283185307179586);
        }
        // The local problem ends with this pass, so the pointer goes back to the fixture's problem
        // first.
        pool_.names = &problem_;
    }
}

TEST_F(CoordinateMetric, UnitVectorDerivatives) {
    struct Case {
        const char* system;
        uint8_t varies[3];
        /// D[j][i] that are not null, as "j i infix".
        std::vector<std::string> moving;
    };
    // D[j][i] is the change of unit vector j along coordinate i. In XCYLINDER the coordinates are
    // Z, R and PHI, so "2 3 vector( 0, 0, 1)" says that e_R turns towards e_PHI as PHI grows, and
    // "3 3" says that e_PHI turns towards -e_R.
    const Case cases[] = {
        {"CARTESIAN2", {0, 0, 0}, {}},
        {"CARTESIAN3", {0, 0, 0}, {}},
        {"YCYLINDER3", {0, 0, 0}, {}},
        // Axisymmetric: e_R and e_PHI turn with PHI.
        {"XCYLINDER", {0, 0, 1}, {"2 3 vector( 0, 0, 1)", "3 3 vector( 0, -1, 0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        PDEData problem;
        PDEData* slot = &problem;
        pool_.names = &problem;
        PDESymTable table;
        problem.metric.problem = &slot;
        CoordMetric& m = problem.metric;
        m.set_system(c.system, 0, nullptr);
        m.build_coords(table, 0, nullptr);
        std::vector<std::string> moving;
        for (int j = 1; j <= 3; ++j) {
            for (int i = 1; i <= 3; ++i) {
                ASSERT_NE(m.D[j][i], nullptr);
                // An unchanging unit vector is stored as a nullvector node, not as a null pointer,
                // so the operator has to be tested.
                if (m.D[j][i]->op != TreeOp::nullvector) {
                    moving.push_back(std::to_string(j) + " " + std::to_string(i) + " " +
                                     infix(m.D[j][i]));
                }
            }
        }
        // The list was filled with j in the outer loop, so the expected strings must be sorted by
        // unit vector first and then by coordinate.
        EXPECT_EQ(moving, c.moving);
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(m.varies[i], c.varies[i - 1]) << i;
        pool_.names = &problem_;
    }
}

TEST_F(CoordinateMetric, SphericalUnitVectorsTurnAlongTheta) {
    build_system("SPHERE2");
    // varies is indexed by the direction of the derivative and not by the unit vector: nothing
    // turns along R, but two vectors turn along THETA.
    EXPECT_EQ(metric_.varies[1], 0);
    EXPECT_EQ(metric_.varies[2], 1);
    // d e_R / d THETA = e_THETA, d e_THETA / d THETA = -e_R.
    EXPECT_EQ(infix(metric_.D[1][2]), "vector( 0, 1, 0)");
    EXPECT_EQ(infix(metric_.D[2][2]), "vector( -1, 0, 0)");
}

TEST_F(CoordinateMetric, TimeIsRegisteredOnce) {
    build_system("CARTESIAN1");
    // Building the coordinates registers DT but not T itself; default_names adds T and sets this
    // flag.
    EXPECT_EQ(metric_.time_registered, 0);
    metric_.default_names(symbols_);
    EXPECT_EQ(entry("T")->kind, IDKind::Coordinate);
    EXPECT_EQ(entry("T")->index, 6);
    EXPECT_EQ(metric_.time_registered, 1);
    metric_.default_names(symbols_);  // a second time would be a name conflict

    PDEData problem;
    PDEData* slot = &problem;
    problem.metric.problem = &slot;
    PDESymTable table;
    problem.metric.set_system("CARTESIAN1", 0, nullptr);
    // The time name is replaced after set_system and before build_coords, which forms the time
    // derivative from whatever name it finds, so the operator becomes DTAU.
    problem.coordinate_list[6].assign("TAU");
    problem.metric.build_coords(table, 0, nullptr);
    ASSERT_NE(find_name(table, BString("DTAU")), nullptr);
    table.clear();  // the time derivative again, now from the time name
    problem.metric.default_names(table);
    EXPECT_EQ(find_name(table, BString("TAU"))->index, 6);
    EXPECT_EQ(find_name(table, BString("DTAU"))->selector, 6);
}

TEST_F(CoordinateMetric, NameConflictIsReportedByTheSymbolTable) {
    // Y is taken before the coordinates are built, so registering coordinate 2 is what fails.
    add_builtin(symbols_, "Y", 1.0);
    metric_.set_system("CARTESIAN2", 0, nullptr);
    try {
        metric_.build_coords(symbols_, 0, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const RTException& e) {
        // Only the part of the message that names the coordinate is compared, which leaves the
        // rest of the wording free.
        EXPECT_NE(message_of(e).find("Coordinate name 'Y' Conflicts"), std::string::npos)
            << message_of(e);
    }
}

TEST_F(CoordinateMetric, PointConversionRoundTrips) {
    // The points have positive, negative and zero components, so the angle falls in different
    // quadrants. None lies on the X or Y axis, where the radius is 0 and the angle has no definite
    // value.
    const DPoint3 points[] = {{1.0, 2.0, 3.0},   {-0.5, 0.25, -4.0}, {3.0, -2.0, 0.5},
                              {0.0, -1e-3, 2.0}, {7.0, 0.0, -1.0},   {-2.0, -3.0, -5.0}};
    for (const char* system : {"XCYLINDER", "YCYLINDER", "CYLINDER3", "YCYLINDER3"}) {
        // set_system is enough here: the conversion needs the system but not the trees or symbols
        // that build_coords makes.
        metric_.set_system(system, 0, nullptr);
        for (const DPoint3& p : points) {
            const DPoint3 n = metric_.to_native(p);
            // The angle is held in z and must lie from 0 up to, but not including, 2 pi. In
            // XCYLINDER the point (7, 0, -1) therefore has the angle 3 pi / 2 and not -pi / 2.
            EXPECT_GE(n.z, 0.0) << system;
            EXPECT_LT(n.z, 2 * M_PI) << system;
            const DPoint3 back = metric_.to_cartesian(n);
            // A few roundings of cos, sin and sqrt on values of order 10.
            EXPECT_NEAR(back.x, p.x, 1e-12) << system;
            EXPECT_NEAR(back.y, p.y, 1e-12) << system;
            EXPECT_NEAR(back.z, p.z, 1e-12) << system;
        }
    }
    metric_.set_system("XCYLINDER", 0, nullptr);
    // XCYLINDER turns about X, so x is kept, the radius is sqrt(0 + 4) = 2, and the angle from Y
    // towards Z is pi / 2.
    const DPoint3 n = metric_.to_native({1.0, 0.0, 2.0});
    EXPECT_DOUBLE_EQ(n.y, 2.0);
    EXPECT_DOUBLE_EQ(n.z, M_PI / 2);

    for (const char* system : {"SPHERE2", "SPHERE3"}) {
        metric_.set_system(system, 0, nullptr);
        // The radius comes first in the result: sqrt(0 + 9 + 16) = 5.
        const DPoint3 s = metric_.to_native({0.0, 3.0, 4.0});
        EXPECT_DOUBLE_EQ(s.x, 5.0);
        const DPoint3 same = metric_.to_cartesian({1.0, 2.0, 3.0});
        EXPECT_EQ(same.x, 1.0);
        EXPECT_EQ(same.y, 2.0);
        EXPECT_EQ(same.z, 3.0);
    }
    metric_.set_system("CARTESIAN3", 0, nullptr);
    // Cartesian systems have no separate native form, so the point comes back with the same
    // values.
    const DPoint3 c = metric_.to_native({1.0, 2.0, 3.0});
    EXPECT_EQ(c.x, 1.0);
    EXPECT_EQ(c.z, 3.0);
}

}  // namespace
