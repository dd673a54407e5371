// Joints and regions: numbering, copies, periodic masters and images, and
// their debug records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DomainTesting.h"
#include "expr/CoordMetric.h"
#include "expr/Tree.h"
#include "runtime/BStringVector.h"

using namespace domain_testing;
using testing::HasSubstr;

// Exercises the joint and region lists: how records are numbered, how far a copy goes, how a joint
// finds its periodic partners and when a near point reuses an existing joint. Records count from
// 1, and a search that finds nothing returns 0. Partner lookups go from a joint through its
// pmaster numbers into the domain's periodic records, so the tests that need partners fill
// d.periodics first.
TEST(RegionList, AddNumbersFromOneAndGrows32AtATime) {
    RegionList list;
    struct Case {
        int base;
        int expected_base;
    };
    // A base of 0 or below makes the region its own base: 0 gives 1 for the first region, -4 gives
    // 2 for the second. A positive base is kept as given, even 7 when only four regions exist.
    const Case cases[] = {{0, 1}, {-4, 2}, {1, 1}, {7, 7}};
    for (const Case& c : cases) {
        const int n = list.add(excludereg, c.base, 2);
        EXPECT_EQ(list[n]->base, c.expected_base) << "base " << c.base;
        EXPECT_EQ(list[n]->layer, 2);
        EXPECT_EQ(list[n]->kind, excludereg);
        EXPECT_EQ(list[n]->tag, 0);
    }
    EXPECT_EQ(list.capacity, 32);
    // Four regions exist, so the loop starts at 5; the 33rd no longer fits in 32 slots and brings
    // the capacity to 64.
    for (int k = 5; k <= 33; ++k) EXPECT_EQ(list.add(includereg, 0, 1), k);
    EXPECT_EQ(list.capacity, 64);
    EXPECT_EQ(list[4]->base, 7);  // moved with the array
}

TEST(RegionList, CopyLeavesOutNameMaterialVoidSwitchesAndExplicitTrees) {
    RegionList list;
    Region& r = *list[list.add(featurereg, 0, 3)];
    r.name.assign("core");
    r.tag = 9;
    r.mat = 4;
    r.layervoid = 1;
    r.split = r.swap = 1;
    r.box = {0, 1, 2, 3, 4, 5};
    r.loops.push2(1, -2);
    r.faces.push(6);
    r.spaces.push(8);
    r.varactive.push(1);
    r.explicit_trees.push(new Tree(1.0));
    r.where.line = 12;

    const Region& c = *list[list.copy_region(r)];
    EXPECT_EQ(c.number, 2);
    // The copy gets number 2 but keeps the base of its source, 1, rather than becoming its own
    // base.
    EXPECT_EQ(c.base, 1);
    EXPECT_EQ(c.kind, featurereg);
    EXPECT_EQ(c.layer, 3);
    EXPECT_EQ(c.tag, 9);
    EXPECT_EQ(c.box.zmax, 5);
    EXPECT_EQ(c.loops, r.loops);
    EXPECT_EQ(c.faces, r.faces);
    EXPECT_EQ(c.spaces.length, 1);
    EXPECT_EQ(c.varactive.length, 1);
    EXPECT_EQ(c.where.line, 12);
    EXPECT_EQ(c.name.length, 0);
    EXPECT_EQ(c.mat, 0);
    EXPECT_EQ(c.layervoid, 0);
    EXPECT_EQ(c.split + c.swap, 0);
    EXPECT_EQ(c.explicit_trees.count, 0);
}

TEST(Region, PrintWritesTheHeaderAndTheListsPresent) {
    Domain d;
    d.dimension = 2;
    Region& r = *d.regions[d.regions.add(includereg, 0, 1)];
    EXPECT_EQ(printed([&](FILE* f) { r.print(f, &d); }),
              "2D Region    1 Tag=0, Layer=1, Base Region=1 includereg\n");
    r.name.assign("outer");
    r.loops.push2(1, 2);
    // The region list prints the title as given, so the caller supplies the line end. The name and
    // the loops appear only when present.
    EXPECT_EQ(printed([&](FILE* f) { d.regions.print(f, "REGIONS\n", &d); }),
              "REGIONS\n2D Region    1 Tag=0, Layer=1, Base Region=1 includereg, name=outer\n"
              "               Loops:      1      2\n");
}

TEST(JointList, FindsTheLowestMatchAndMatchesAxisByAxis) {
    Domain d;
    EXPECT_EQ(joint(d, 0, 0), 1);
    EXPECT_EQ(joint(d, 1, 1), 2);
    EXPECT_EQ(joint(d, 1.0005, 1), 3);
    d.joints[2]->alive = 0;  // dead joints still match
    // Joint 2 is 0.0004 away and joint 3 only 0.0001, yet 2 is returned: the lowest number wins,
    // not the nearest joint.
    EXPECT_EQ(d.joints.find_within({1.0004, 1, 0}, 0.001, 0.001, 0.001), 2);
    EXPECT_EQ(d.joints.find_within({1.0004, 1.01, 0}, 0.001, 0.001, 0.001), 0);
    // The y difference of 0.01 passes the y tolerance of 0.1, and a z tolerance of 0 still accepts
    // equal z values.
    EXPECT_EQ(d.joints.find_within({1.0004, 1.01, 0}, 0.001, 0.1, 0), 2);
    EXPECT_EQ(d.joints.find_within({5, 5, 0}, 1, 1, 1), 0);
    const Joint& j = *d.joints[3];
    EXPECT_EQ(j.number, 3);
    EXPECT_EQ(j.base, 3);
    EXPECT_EQ(j.alive, 1);
    EXPECT_EQ(j.own.x, 1.0005);
    for (int k = 4; k <= 40; ++k) EXPECT_EQ(joint(d, k, 0), k);
    EXPECT_EQ(d.joints.capacity, 64);
}

TEST(Joint, AddPmasterKeepsThreeDistinctRecords) {
    Domain d;
    Joint& j = *d.joints[joint(d, 0, 0)];
    j.where.line = 7;
    // Zeros and repeats are ignored, so the eight calls leave 2, 5 and 9 in the order they first
    // came.
    for (int p : {0, 2, 2, 5, 2, 9, 5, 0}) j.add_pmaster(p);
    EXPECT_EQ(j.pmaster(1), 2);
    EXPECT_EQ(j.pmaster(2), 5);
    EXPECT_EQ(j.pmaster(3), 9);
    // Only slots 1 to 3 exist; the indices 4 and 0 read as 0.
    EXPECT_EQ(j.pmaster(4), 0);
    EXPECT_EQ(j.pmaster(0), 0);
    try {
        j.add_pmaster(11);
        ADD_FAILURE() << "no error";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, stop_parse);
        EXPECT_THAT(e.message.get(), HasSubstr("Too Many Periodic Images"));
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->line, 7);
    }
    EXPECT_EQ(j.pmaster3, 9);
}

TEST(Joint, ImageTestsLookAtThePimageBeforeThePeriodicRecords) {
    Domain d;
    for (int k = 1; k <= 4; ++k) joint(d, k, 0);
    const int p1 = d.periodics.one_more();
    const int p2 = d.periodics.one_more();
    d.periodics[p1]->joint_pairs.set(4, 2);  // 4 is a master, its partner 2
    d.periodics[p2]->joint_pairs.set(4, 3);
    Joint& j = *d.joints[4];
    j.add_pmaster(p1);
    j.add_pmaster(p2);
    j.pimage = 3;
    j.pimage2 = p2;

    EXPECT_EQ(j.is_image_of(3, &d), 1);  // the pimage
    EXPECT_EQ(j.is_image_of(2, &d), 1);  // the partner in a record
    EXPECT_EQ(j.is_image_of(1, &d), 0);
    // Without a domain the answer is 0 even for the pimage.
    EXPECT_EQ(j.is_image_of(3, nullptr), 0);
    // 2 is a partner, but 3 is the pimage: the pimage test decides first.
    EXPECT_EQ(j.image_side(2, 3, &d), -1);
    // The result is 1 when the first number is the image and -1 when the second is. Joint 1 is no
    // image of joint 4, so in the next two calls 2 alone decides the sign.
    EXPECT_EQ(j.image_side(3, 2, &d), 1);
    EXPECT_EQ(j.image_side(2, 1, &d), 1);
    EXPECT_EQ(j.image_side(1, 2, &d), -1);
    EXPECT_EQ(j.image_side(1, 1, &d), 0);
    EXPECT_EQ(j.image_side(3, 2, nullptr), 0);
    // A dead joint has no images: both tests give 0 though pimage is still 3.
    j.alive = 0;
    EXPECT_EQ(j.image_side(3, 2, &d), 0);
    EXPECT_EQ(j.is_image_of(3, &d), 0);
}

TEST(JointList, CopyJointLeavesOutTheListsAndTheSpacing) {
    Domain d;
    Joint& j = *d.joints[d.joints.add({1, 2, 3}, 'x')];
    j.own = {1, 5, 0.5};
    j.where.line = 4;
    j.bcset = 6;
    j.base = 1;
    j.pmaster2 = 3;
    j.pimage = 8;
    j.pimage2 = 2;
    j.flags = joint_fillet | joint_spline;
    j.alive = 0;
    j.edges.push(1);
    j.sheets.push(1);
    j.spacing = 0.25;
    // The copy takes a new number but keeps base 1 and even the dead state.
    const Joint& c = *d.joints[d.joints.copy_joint(j)];
    EXPECT_EQ(c.number, 2);
    EXPECT_EQ(c.base, 1);
    EXPECT_EQ(c.coordinate_kind, 'x');
    EXPECT_EQ(c.position.z, 3);
    EXPECT_EQ(c.own.y, 5);
    EXPECT_EQ(c.where.line, 4);
    EXPECT_EQ(c.bcset, 6);
    EXPECT_EQ(c.pmaster2, 3);
    EXPECT_EQ(c.pimage, 8);
    EXPECT_EQ(c.pimage2, 2);
    EXPECT_EQ(c.flags, j.flags);
    EXPECT_EQ(c.alive, 0);
    EXPECT_EQ(c.edges.length + c.sheets.length, 0);
    EXPECT_EQ(c.spacing, 0);
}

TEST(Joint, PrintJointWritesPositionPartnersFlagsAndLists) {
    BStringVector vars;
    vars.append("u");
    vars.append("v");
    Domain d;
    d.dimension = 2;
    d.variable_names = &vars;
    joint(d, 0, 0);
    Joint& j = *d.joints[joint(d, 1.5, -2)];
    const int p = d.periodics.one_more();
    Periodic& rec = *d.periodics[p];
    // Joint 2 is the master and joint 1 its partner in record 1, which prints as pmaster=1(1). The
    // map below swaps the two variables with weight 1, hence u:v v:u.
    rec.joint_pairs.set(2, 1);
    rec.variable_map.create(2, 2);
    rec.variable_map[1] = 2;
    rec.variable_map[2] = 1;
    rec.weights.create(2, 2);
    rec.weights.fill(1);
    j.add_pmaster(p);
    j.add_pmaster(5);  // no such record: not printed
    j.flags = joint_bevel | joint_fixpoint3;
    j.edges.push2(1, 3);
    j.regions.push(1);

    BString x, y, zero;
    x.from_double(1.5);
    y.from_double(-2);
    zero.from_double(0);
    const std::string position =
        " (X,Y,Z)=(" + std::string(x.c_str()) + "," + y.c_str() + "," + zero.c_str() + ")";
    EXPECT_EQ(printed([&](FILE* f) { j.print_joint(f, &d); }),
              "2D Joint    2" + position +
                  " base=2 BCSET=0 pmaster=1(1) u:v v:u bevel fixpoint3\n              "
                  "Edges=(1 3 ) Regions=(1 )\n");
    // A dead joint prints its number, position and base, then DEAD; BCSET, partners, flags and
    // lists are left out although they are still stored.
    j.alive = 0;
    EXPECT_EQ(printed([&](FILE* f) { j.print_joint(f, &d); }),
              "2D Joint    2" + position + " base=2  DEAD\n");

    // A joint in cylindrical coordinates shows its own coordinates too.
    Joint& c = *d.joints[d.joints.add({0, 0, 0}, 'y')];
    c.alive = 0;
    const std::string text = printed([&](FILE* f) { c.print_joint(f, &d); });
    EXPECT_THAT(text, HasSubstr(") (R,Y,PHI)=("));
}

TEST(JointList, AddCheckedReusesANearJointOnlyWithMatchingOn) {
    Domain d;
    MeshTolerance& tol = d.tolerance;
    EXPECT_EQ(d.feature_induction, 2);  // matching is on when the domain is made
    EXPECT_EQ(d.joints.add_checked({0, 0, 0}, tol, 0), 1);
    EXPECT_EQ(d.joints.add_checked({2, 0, 0}, tol, 0), 2);
    // The box now spans 2: fuzz and the per-axis tolerances are 1e-6.
    EXPECT_DOUBLE_EQ(tol.bounds.max.x, 2);
    EXPECT_DOUBLE_EQ(tol.fuzz, 1e-6);
    EXPECT_DOUBLE_EQ(tol.xtol, 1e-6);
    // Half a tolerance off in x and y is still joint 2; the call at 5e-6, five tolerances off,
    // adds joint 3.
    EXPECT_EQ(d.joints.add_checked({2 + 5e-7, -5e-7, 0}, tol, 0), 2);
    EXPECT_EQ(d.joints.count, 2);
    EXPECT_EQ(d.joints.add_checked({2 + 5e-6, 0, 0}, tol, 0), 3);

    d.feature_induction = 0;  // off: a joint is added even on an existing one
    EXPECT_EQ(d.joints.add_checked({2, 0, 0}, tol, 'x'), 4);
    EXPECT_EQ(d.joints[4]->coordinate_kind, 'x');
    // Growing the box derives the tolerances again: S = 1000 gives 1e-4.
    EXPECT_EQ(d.joints.add_checked({0, 1000, 0}, tol, 0), 5);
    EXPECT_NEAR(tol.fuzz, 1e-4, 1e-18);
    // The setting 1 matches as well. The next point is 1e-5 from joint 5: too far under the first
    // tolerance of 1e-6, near enough under the present 1e-4.
    d.feature_induction = 1;
    EXPECT_EQ(d.joints.add_checked({1e-5, 1000, 0}, tol, 0), 5);
}

TEST(Joint, ToCartesianConvertsOnlyJointsGivenInCylindricalCoordinates) {
    Domain d;
    CoordMetric metric;
    metric.system = 7;  // the cylinder about the x axis: (x, r, phi)
    // Phi is in radians. Radius 2 at a quarter turn gives y = 2 cos(pi/2) = 0 and z = 2 sin(pi/2)
    // = 2, with x unchanged.
    Joint& cyl = *d.joints[d.joints.add({1, 2, pi / 2}, 'x')];
    // Kind 0 marks a joint not given in cylindrical coordinates, so the same three numbers stay as
    // they are.
    Joint& plain = *d.joints[d.joints.add({1, 2, pi / 2}, 0)];
    cyl.to_cartesian(metric);
    plain.to_cartesian(metric);
    EXPECT_NEAR(cyl.position.x, 1, 1e-15);
    EXPECT_NEAR(cyl.position.y, 0, 1e-15);
    EXPECT_NEAR(cyl.position.z, 2, 1e-15);
    EXPECT_EQ(cyl.own.y, 2);  // the own coordinates stay as given
    EXPECT_EQ(plain.position.y, 2);
}
