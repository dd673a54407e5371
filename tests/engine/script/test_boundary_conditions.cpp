// Boundary-condition statements read from whole scripts: the BC records and
// tag sets they leave on edges and joints, vector and complex values, point
// conditions, named BC groups, periodic maps with their MAP items, mesh
// spacing, and the messages of each at their place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptReading.h"

namespace {

/// "VARIABLES\n  <variables>\nBOUNDARIES\n  REGION 1\n    <path>\nEND\n":
/// the path is on line 5 and starts in column 5.
std::string in_path(const char* variables, const char* path) {
    // The four blanks put the path's first character in column 5, so an expected column is 5 plus
    // the offset in the path. In "START(0,0) FREEZE(u)" the u is at offset 18, which gives column
    // 23.
    return std::string("VARIABLES\n  ") + variables + "\nBOUNDARIES\n  REGION 1\n    " + path +
           "\nEND\n";
}

// An empty script means that path_case builds the text from the label, so such a row needs a
// branch there. The two numbers are the line and column of the reported place. In the last row the
// conflict is reported at the TO that completes the shared side, not at the VALUE, and u is
// variable 2 because w is declared first.
const ErrorCase refused_cases[] = {
    {"value_before_start",
     "VARIABLES\n  u\nDEFINITIONS\n  k = 0\nBOUNDARIES\n  REGION 1\n    k = 1 VALUE(u) = "
     "0\nEND\n",
     "Boundary conditions must be placed\ninside the boundary path\n(after START)", 7, 11},
    {"one_dimension",
     "COORDINATES\n  CARTESIAN1\nVARIABLES\n  u\nBOUNDARIES\n  REGION 1\n    START(0) VALUE(u) = "
     "0 LINE TO (1)\nEND\n",
     "1D scripts support only POINT boundary conditions.\nDid you omit the POINT qualifier?", 7,
     14},
    {"freeze_of_a_fixed_variable", "", "Variable is not a Mesh Mover", 5, 23},
    {"velocity_of_a_fixed_variable", "", "Variable is not a Mesh Mover", 5, 25},
    {"bc_equation", "", "This function is not currently supported.", 5, 16},
    {"time_derivative_of_a_fixed_variable", "", "Illegal Symbol", 5, 16},
    {"space_derivative_of_a_mover", "", "Illegal Symbol", 5, 16},
    {"vector_needs_a_vector", "", "Vector value required", 5, 27},
    {"complex_needs_a_complex", "", "Complex value required", 5, 27},
    {"scalar_needs_a_scalar", "", "Scalar value required", 5, 27},
    {"array_as_a_whole", "", "Cannot generate BC for this variable type", 5, 16},
    {"element_of_a_plain_variable", "", "Variable Array name required", 5, 22},
    {"parameter_is_no_variable", "", "The name of a VARIABLE is required", 5, 22},
    {"group_before_its_header", "", "Undefined BC Group Name", 5, 23},
    {"map_given_twice", "", "Duplicate Periodic Map", 5, 48},
    {"shared_side_with_two_values",
     "VARIABLES\n  w u\nBOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO "
     "(1,1) TO CLOSE\n  REGION 2\n    START(1,0) VALUE(u) = 1 LINE TO (0,0) TO (0,-1) TO "
     "CLOSE\nEND\n",
     "Domain Boundary Condition Conflict!\nMore than one definition of the BC\nfor variable 2 at "
     "a point or on a boundary.",
     7, 34},
};

/// The cases whose script is a path of region 1, by label.
std::string path_case(const std::string& label) {
    if (label == "freeze_of_a_fixed_variable") {
        return in_path("u", "START(0,0) FREEZE(u) LINE TO (1,0)");
    }
    if (label == "velocity_of_a_fixed_variable") {
        return in_path("u", "START(0,0) VELOCITY(u) = 1 LINE TO (1,0)");
    }
    if (label == "bc_equation") return in_path("u", "START(0,0) BC(u) u = 0 LINE TO (1,0)");
    if (label == "time_derivative_of_a_fixed_variable") {
        return in_path("u", "START(0,0) DT(u) = 1 LINE TO (1,0)");
    }
    if (label == "space_derivative_of_a_mover") {
        // A mover accepts DT, which MeshMoversTakeVelocityAndFreeze reads back as a velocity, but
        // a space derivative is refused even for a mover.
        return in_path("xm = MOVE(x)", "START(0,0) DX(xm) = 1 LINE TO (1,0)");
    }
    if (label == "vector_needs_a_vector") {
        return in_path("v = VECTOR(vx, vy)", "START(0,0) VALUE(v) = 1 LINE TO (1,0)");
    }
    if (label == "complex_needs_a_complex") {
        return in_path("z = COMPLEX(zr, zi)", "START(0,0) VALUE(z) = 1 LINE TO (1,0)");
    }
    if (label == "scalar_needs_a_scalar") {
        // The reverse of the two cases above: a plain variable is given a vector. All three are
        // reported at the value, in column 27.
        return in_path("u", "START(0,0) VALUE(u) = VECTOR(1,0) LINE TO (1,0)");
    }
    if (label == "array_as_a_whole") {
        // The whole array is refused at the start of the VALUE statement, column 16, whereas the
        // element of a plain variable below is refused at the name inside the parentheses, column
        // 22.
        return in_path("a = ARRAY[2]", "START(0,0) VALUE(a) = 0 LINE TO (1,0)");
    }
    if (label == "element_of_a_plain_variable") {
        return in_path("u", "START(0,0) VALUE(u[1]) = 0 LINE TO (1,0)");
    }
    if (label == "parameter_is_no_variable") {
        return "DEFINITIONS\n  p = 1\n" + in_path("u", "START(0,0) VALUE(p) = 0 LINE TO (1,0)");
    }
    if (label == "group_before_its_header") {
        return in_path("u", "START(0,0) USE BC 'walls' LINE TO (1,0)");
    }
    if (label == "map_given_twice") {
        // The second MAP(u) is the duplicate, and the expected column 48 is that of its u.
        return in_path("u", "START(0,0) PERIODIC(x+1, y) MAP(u) = u MAP(u) = -u LINE TO (1,0)");
    }
    // Reached only by a label that has no branch; rows with a script of their own never call this
    // function.
    return "";
}

class RefusedInPath : public ScriptReading, public testing::WithParamInterface<ErrorCase> {};

TEST_P(RefusedInPath, AtTheirPlace) {
    const ErrorCase& c = GetParam();
    std::string text = c.script[0] ? std::string(c.script) : path_case(c.label);
    // The DEFINITIONS lines of a case shift its path down.
    const int shift = text.rfind("DEFINITIONS", 0) == 0 ? 2 : 0;
    RTException e = refuse(text);
    EXPECT_EQ(message_of(e), c.message);
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, c.line + shift);
    EXPECT_EQ(e.location->column, c.column);
}

INSTANTIATE_TEST_SUITE_P(BoundaryConditions, RefusedInPath, testing::ValuesIn(refused_cases),
                         error_case_name);

/// Scripts whose records are looked at.
class BCScripts : public ScriptReading {
protected:
    DomainSpec& d = run.domain;
    BCSetList& bcs = run.bcs;

    /// The BC record variable c has in tag set s; null when none.
    const BCRecord* in_set(int s, int c) {
        if (s == 0) return nullptr;
        // Index 0 means "nothing" twice over: tag set 0 is an edge or joint without conditions,
        // and record 0 a variable without one in that set. Real records count from 1.
        const int k = bcs.tags[s][c];
        return k == 0 ? nullptr : &bcs[k];
    }
    /// "kind/variable/side:tree" of the record, or "none".
    std::string record(const BCRecord* r) {
        if (!r) return "none";
        return std::to_string(r->kind) + "/" + std::to_string(r->variable) + "/" +
               std::to_string(r->level) + ":" + shape(r->expression);
    }
    std::string edge_bc(int e, int c) { return record(in_set(d.edges[e]->bcset, c)); }
    std::string joint_bc(int j, int c) { return record(in_set(d.joints[j]->bcset, c)); }
    /// The joint at (x, y); 0 when there is none.
    int joint_at(double x, double y) { return d.joints.find_within({x, y, 0}, 1e-9, 1e-9, 1e-9); }
};

TEST_F(BCScripts, PathBCsHoldForTheLaterSegmentsUntilTheNextStart) {
    accept(in_path("u w",
                   "START(0,0) VALUE(u) = 0 LINE TO (1,0) NATURAL(u) = 2 NATURAL(w) = 3 LINE TO "
                   "(1,1) NOBC(w) LINE TO CLOSE\n    START(2,0) LINE TO (3,0)"));
    // Three edges come from the first path, its closing side included, and the fourth from the
    // second START.
    ASSERT_EQ(d.edges.count, 4);
    // Read as kind 2, variable 1, side 0 and the tree 0: the VALUE(u) = 0 given before the first
    // segment.
    EXPECT_EQ(edge_bc(1, 1), "2/1/0:0");
    EXPECT_EQ(edge_bc(1, 2), "none");
    // A set holds one record per variable, so NATURAL(u) has taken the place of the earlier
    // VALUE(u).
    EXPECT_EQ(edge_bc(2, 1), "1/1/0:2");
    EXPECT_EQ(edge_bc(2, 2), "1/2/0:3");
    // NOBC(w) drops the condition of w alone; u keeps its natural condition on the closing side.
    EXPECT_EQ(edge_bc(3, 1), "1/1/0:2");
    EXPECT_EQ(edge_bc(3, 2), "none");
    EXPECT_EQ(d.edges[4]->bcset, 0);  // START cleared the path's conditions
}

TEST_F(BCScripts, SharedSidesMergeAndEqualValuesShareOneRecord) {
    // The side (0,0)-(1,0): a value from region 1, a natural condition and
    // an equal value from region 2.
    accept(
        "VARIABLES\n  u w\nBOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 VALUE(w) = 5 "
        "LINE TO (1,0) NOBC(u) NOBC(w) LINE TO (1,1) TO CLOSE\n  REGION 2\n    START(1,0) "
        "NATURAL(u) = 7 VALUE(w) = 5 LINE TO (0,0) TO (0,-1) TO CLOSE\nEND\n");
    // Region 2 runs from (1,0) to (0,0), which is edge 1 in the other direction. Its NATURAL(u) =
    // 7 gives way to the value already there, while two different values would be refused, as in
    // shared_side_with_two_values.
    EXPECT_EQ(edge_bc(1, 1), "2/1/0:0");
    EXPECT_EQ(edge_bc(1, 2), "2/2/0:5");
    int values_of_w = 0;
    for (int k = 1; k <= bcs.count; ++k) values_of_w += bcs[k].variable == 2 ? 1 : 0;
    // Both regions ask for VALUE(w) = 5, yet the list holds a single record for variable 2.
    EXPECT_EQ(values_of_w, 1);
}

TEST_F(BCScripts, VectorAndComplexValuesMakeOneRecordPerPart) {
    accept(in_path("v = VECTOR(vx, vy) z = COMPLEX(zr, zi)",
                   "START(0,0) VALUE(v) = VECTOR(1, 2) NATURAL(z) = COMPLEX(3, 4) LINE TO (1,0)"));
    ASSERT_EQ(d.edges.count, 1);
    // The parts are filed under the component variables, vx as 1 and vy as 2. Each record wraps
    // the whole value in a component operator, and the missing third component is filled with 0.
    EXPECT_EQ(edge_bc(1, 1), "2/1/0:vxcomp(vector(1,2,0))");
    EXPECT_EQ(edge_bc(1, 2), "2/2/0:vycomp(vector(1,2,0))");
    // zr and zi follow the two vector components, so they are variables 3 and 4.
    EXPECT_EQ(edge_bc(1, 3), "1/3/0:realpart(complexval(3,4))");
    EXPECT_EQ(edge_bc(1, 4), "1/4/0:imagpart(complexval(3,4))");
}

TEST_F(BCScripts, PointBCsLandOnTheJointUnderThePenAndAreNeverShared) {
    accept(
        "VARIABLES\n  u\nBOUNDARIES\n  REGION 1\n    START(0,0) LINE TO (1,0) POINT VALUE(u) = 0 "
        "LINE TO (1,1) TO CLOSE\n  REGION 2\n    START(2,0) LINE TO (1,0) POINT LOAD(u) = 4 "
        "POINT VALUE(u) = 0 LINE TO (2,1) TO CLOSE\n  REGION 3\n    START(5,0) LINE TO (6,0) "
        "TO (6,1) POINT CONTACT(u) = 1\nEND\n");
    const int j = joint_at(1, 0);
    ASSERT_NE(j, 0);
    // The later set at (1,0) replaces the earlier; its value is a new record.
    EXPECT_EQ(joint_bc(j, 1), "6/1/3:0");
    EXPECT_NE(bcs.tags[d.joints[j]->bcset][1], 1);
    EXPECT_EQ(bcs[1].kind, bc_value_point);
    // The four POINT statements make four records, even though VALUE(u) = 0 occurs twice with the
    // same expression; edge conditions would have shared it.
    EXPECT_EQ(bcs.count, 3 + 1);
    // The path's end takes the last point BC: the joint (6,1).
    EXPECT_EQ(joint_bc(joint_at(6, 1), 1), "3/1/3:1");
    EXPECT_TRUE(run.pde.contact_given);
    // Point conditions wait until their joint is settled, so none may be left over once the paths
    // have ended.
    EXPECT_EQ(data.pending_point_bcs, 0);
}

TEST_F(BCScripts, OneDimensionalPathsTakePointConditionsAtTheirEnds) {
    accept(
        "COORDINATES\n  CARTESIAN1\nVARIABLES\n  u\nBOUNDARIES\n  REGION 1\n    START(0) POINT "
        "VALUE(u) = 2 LINE TO (1) POINT LOAD(u) = 3\nEND\n");
    // The condition given straight after START belongs to the start joint, and the one after the
    // segment to its end joint. The edge between them gets no set.
    EXPECT_EQ(joint_bc(joint_at(0, 0), 1), "6/1/3:2");
    EXPECT_EQ(joint_bc(joint_at(1, 0), 1), "7/1/3:3");
    EXPECT_EQ(d.edges[1]->bcset, 0);
}

TEST_F(BCScripts, GroupsAppendUnderRepeatedHeadersAndApplyInOrder) {
    accept(
        "VARIABLES\n  u w\nBOUNDARY CONDITIONS\n  'walls': VALUE(u) = 1 NOBC(w)\n  'other': "
        "NATURAL(u) = 9\n  'walls': VALUE(u) = 2 NATURAL(w) = 3\nBOUNDARIES\n  REGION 1\n    "
        "START(0,0) NATURAL(w) = 8 USE BC 'WALLS' LINE TO (1,0)\nEND\n");
    // Three headers make two groups, because the second 'walls' adds to the first.
    ASSERT_EQ(data.bc_group_names.count, 2);
    // The kinds of 'walls' in the order given: VALUE is 2, NOBC is 0, then VALUE and NATURAL (1)
    // from the repeated header.
    EXPECT_EQ(data.bc_group_kinds[0], (std::vector<int32_t>{2, 0, 2, 1}));
    // USE BC finds 'walls' from 'WALLS' and replays its items in order. For u the later value 2
    // wins over 1. For w, NOBC removes the path's natural 8, and the group's own natural 3 is then
    // set.
    EXPECT_EQ(edge_bc(1, 1), "2/1/0:2");
    EXPECT_EQ(edge_bc(1, 2), "1/2/0:3");
    EXPECT_FALSE(data.bc_group_mode);  // the mode ends with its section
    // A header that differs only in case is another group.
    EXPECT_EQ(data.bc_group_names.find(BString("WALLS")), 0);
}

TEST_F(BCScripts, PeriodicMapsCarryTheirFactorsAndEndWithTheirSegment) {
    accept(
        "VARIABLES\n  u w s t\nDEFINITIONS\n  k = 2\nBOUNDARIES\n  REGION 1\n    START(0,0) "
        "VALUE(u) = 1 LINE TO (1,0) ANTIPERIODIC(x-1) MAP(u) = -1 MAP(w) = 2 MAP(s) = k LINE TO "
        "(1,1) LINE TO (0,1)\nEND\n");
    ASSERT_EQ(d.periodics.count, 1);
    const Periodic& p = *d.periodics[1];
    // ANTIPERIODIC was given x-1 only, so the second component is filled with the plain y
    // coordinate.
    EXPECT_EQ(shape(p.map), "vector(subop(coordop#1,1),coordop#2)");
    EXPECT_EQ(p.map->nleaf, 2);
    EXPECT_EQ(p.point_record, 0);
    const double factors[] = {-1, 1, 2, -1};  // t keeps the antiperiodic sign
    for (int c = 1; c <= 4; ++c) {
        EXPECT_EQ(p.variable_map[c], c);
        // Variables and weights count from 1 but the factors array from 0, hence c - 1.
        EXPECT_EQ(p.weights[c], factors[c - 1]) << "variable " << c;
    }
    // Only the segment after the map is its master; the map reset the path's BCs.
    EXPECT_EQ(d.edges[2]->pmaster1, 1);
    EXPECT_EQ(d.edges[3]->pmaster1, 0);
    EXPECT_EQ(d.edges[2]->bcset, 0);
    EXPECT_NE(d.edges[1]->bcset, 0);
    EXPECT_EQ(data.current_map, 0);
}

TEST_F(BCScripts, AMapToAnotherVariableAndAPointMap) {
    // The point map belongs to the joint at (1,0), and the second PERIODIC to the segment that
    // follows. The MAP item comes after the second and applies to it.
    accept(in_path("u w",
                   "START(0,0) LINE TO (1,0) POINT PERIODIC(x+2) PERIODIC(x, y+1) MAP(u) = -w "
                   "LINE TO (1,1)"));
    ASSERT_EQ(d.periodics.count, 2);
    const Periodic& point = *d.periodics[1];
    EXPECT_EQ(point.point_record, 1);
    EXPECT_EQ(shape(point.map), "vector(addop(coordop#1,2),coordop#2)");
    ASSERT_EQ(point.joint_pairs.count, 1);
    // The pair names joint 2, where the pen stood; its partner is still 0 after the parse.
    EXPECT_EQ(point.joint_pairs[1].first, 2);
    EXPECT_EQ(point.joint_pairs[1].second, 0);
    EXPECT_EQ(d.joints[2]->pmaster1, 1);
    const Periodic& segment = *d.periodics[2];
    // MAP(u) = -w sends variable 1 to variable 2 with factor -1. w has no item of its own and
    // keeps the +1 of a plain periodic map.
    EXPECT_EQ(segment.variable_map[1], 2);
    EXPECT_EQ(segment.weights[1], -1);
    EXPECT_EQ(segment.weights[2], 1);
    // The point map left the segment map in charge of the next segment.
    EXPECT_EQ(d.edges[2]->pmaster1, 2);
}

TEST_F(BCScripts, MeshSpacingsAttachWhereTheyAreGiven) {
    accept(
        "VARIABLES\n  u\nDEFINITIONS\n  MESH_SPACING = 0.5\nBOUNDARIES\n  REGION 1\n    "
        "MESH_SPACING = 0.2\n    START(0,0) LINE TO (1,0) MESH_DENSITY = 4 LINE TO (1,1)\n  REGION "
        "2\n    START(5,5) LINE TO (6,5)\nEND\n");
    const auto& list = run.pde.spacing_list;
    // Entry 0 is unused, and the three records follow in script order: the global 0.5, region 1's
    // own 0.2 and the density on the path.
    ASSERT_EQ(list.size(), 4u);  // record k at entry k
    EXPECT_EQ(shape(list[3].tree), "recipop(4)");
    // A density is stored as the spacing that is its reciprocal, so 4 becomes 1/4 = 0.25.
    EXPECT_EQ(list[3].value, 0.25);
    EXPECT_EQ(list[3].region, 1);
    EXPECT_EQ(list[3].loop, 1);
    EXPECT_EQ(list[2].value, 0.2);
    EXPECT_EQ(d.global_spacing, 1);
    // Region 1 inherits the global spacing and has its own; region 2 only inherits.
    EXPECT_EQ(d.regspaces[1], (std::vector<int32_t>{2}));
    ASSERT_EQ(d.regions[1]->spaces.length, 2);
    EXPECT_EQ(d.regions[1]->spaces[2], 2);
    ASSERT_EQ(d.regions[2]->spaces.length, 1);
    EXPECT_EQ(d.regions[2]->spaces[1], 1);
    // The density holds from the segment after it on.
    EXPECT_EQ(d.edges[1]->spaces.length, 0);
    ASSERT_EQ(d.edges[2]->spaces.length, 1);
    EXPECT_EQ(d.edges[2]->spaces[1], 3);
}

TEST_F(BCScripts, MeshMoversTakeVelocityAndFreeze) {
    accept(
        "VARIABLES\n  u xm = MOVE(x)\nBOUNDARIES\n  REGION 1\n    START(0,0) VELOCITY(xm) = 1 "
        "CONTACT(u) = 2 LINE TO (1,0) FREEZE(xm) EXPLICIT(u) = 3 LINE TO (1,1) DT(xm) = 4 LINE "
        "TO (0,1)\nEND\n");
    EXPECT_EQ(edge_bc(1, 2), "4/2/0:1");
    EXPECT_EQ(edge_bc(1, 1), "3/1/0:2");
    // FREEZE takes no value in the script; its record carries the tree 0.
    EXPECT_EQ(edge_bc(2, 2), "12/2/0:0");
    EXPECT_EQ(edge_bc(2, 1), "5/1/0:3");
    EXPECT_EQ(edge_bc(3, 2), "4/2/0:4");  // the time derivative of a mover is its velocity
    // The flag is set on the mover xm, which is variable 2, and not on u, although u has
    // conditions on the same edges.
    EXPECT_EQ(run.pde.variable(2).velocity_bc, 1);
    EXPECT_EQ(run.pde.variable(1).velocity_bc, 0);
    EXPECT_TRUE(run.pde.contact_given);
    EXPECT_TRUE(run.pde.explicit_given);
}

}  // namespace
