// Boundary paths: START and TO points become joints, LINE, SPLINE, ARC and
// CURVE segments become edges filed in the path's loop and the open label
// loops; also LINE LIST, FILLET and BEVEL, LABEL and ENDLABEL, NODE POINT
// and the end of a path.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "domain/DomainSpec.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "expr/Parameter.h"
#include "script/ParseValue.h"
#include "expr/ScriptSymbols.h"
#include "script/ActionHelpers.h"
#include "expr/BCSetList.h"

namespace {

constexpr double pi = std::numbers::pi;
/// A continued arc may not sweep more than this (radians).
constexpr double longest_continued_arc = 3.14;
/// More pieces than this means the ANGLE is not a drawing.
constexpr int most_arc_pieces = 100000;

const char* const bad_arc = "BAD ARC SPECIFICATION";

DomainSpec& domain_of(PDEParserData& data) {
    return data.run().domain_spec();
}

// The sign of an edge number gives the direction in which a path walks the edge, and the magnitude
// is its index: 7 and -7 reach the same Edge. Number 0 stands for "no edge" and must be refused
// before it gets here.
Edge& edge_of(DomainSpec& domain, int32_t signed_edge) {
    return *domain.edges[signed_edge < 0 ? -signed_edge : signed_edge];
}

/// The joint a signed edge ends at.
int32_t end_joint(DomainSpec& domain, int32_t signed_edge) {
    // With edge 7 running from j1 = 3 to j2 = 5, walking 7 ends at joint 5 and walking -7 ends at
    // joint 3.
    const Edge& e = edge_of(domain, signed_edge);
    return signed_edge > 0 ? e.j2 : e.j1;
}

// The mirror of end_joint. bevlet uses it to confirm that a loop's first edge leaves from the
// corner being cut.
int32_t start_joint(DomainSpec& domain, int32_t signed_edge) {
    const Edge& e = edge_of(domain, signed_edge);
    return signed_edge > 0 ? e.j1 : e.j2;
}

// The point actions call this first, because they need only the evaluated coordinates; a
// Parse_Error raised further down then finds the trees already freed.
void drop(ParseValue& value) {
    Free_Tree(&value.tree);
    Free_Tree(&value.tree2);
}

/// An arc edge from the pen; "BAD ARC SPECIFICATION" when none can be made.
int32_t arc_from_pen(PDEParserData& data, int32_t end, int32_t third, int kind, double cx,
                     double cy, double radius, double angle, const TextLoc& where) {
    DomainSpec& domain = domain_of(data);
    // The arc begins at the pen joint. Callers pass 0 for whatever their kind of arc does not use,
    // such as the end joint for an angle or the radius for a known centre.
    const int32_t e =
        domain.edges.make_arc_edge(data.pen_joint, end, third, kind, cx, cy, radius, angle,
                                   domain.tolerance, where, data.path_label.c_str());
    if (e == 0) Parse_Error(where, bad_arc);
    return e;
}

/// Files an arc edge and moves the pen to its end.
void file_arc(PDEParserData& data, int32_t e, const TextLoc& where) {
    data.log_seg(e, where);
    // The end is read through the sign of e, so an edge walked backwards leaves the pen at its j1.
    // This has to follow the filing, as the next segment starts from the new pen.
    data.pen_joint = end_joint(domain_of(data), e);
}

/// An arc from the pen to `end` around the centre, refused when it sweeps
/// more than the continuation allows.
int32_t continue_arc(PDEParserData& data, int32_t end, double cx, double cy, double tilt,
                     const TextLoc& where) {
    // The sweep is known only once the edge exists, so the edge is made first, tested, and filed
    // only if it passes. The absolute value covers both directions, and since 3.14 is just below
    // pi, an exact half circle is refused.
    const int32_t e = arc_from_pen(data, end, 0, arc_two_point_center, cx, cy, 0, tilt, where);
    if (std::fabs(edge_of(domain_of(data), e).arc.sweep) > longest_continued_arc) {
        Parse_Error(where, bad_arc);
    }
    file_arc(data, e, where);
    return e;
}

/// The value of a constant element tree of an array or matrix.
double element_value(PDEParserData& data, const Tree* element, const TextLoc& where) {
    // The element tree belongs to the array or matrix definition, so the evaluation is given a
    // copy to work on.
    Tree* copy = Tree::copy(element);
    return script_actions::finite_geometry(data.constize(copy, where, false), where);
}

}  // namespace

// ---------------------------------------------------------------------------
// Joints and the filing of edges.

void PDEParserData::check_joint(const double* point, const TextLoc& where) {
    // The radius is the second coordinate in system 5 and the first in system 6. The point (3, -1)
    // is therefore refused in system 5 and accepted in system 6; a radius of exactly 0 passes in
    // both.
    const int system = run().problem_data().metric.system;
    if ((system == 5 && point[1] < 0) || (system == 6 && point[0] < 0)) {
        Parse_Error(where, "Negative Radius is Illegal in Cylindrical Geometry.");
    }
}

// Turns a point into a joint number under the domain's tolerance. The joint's `where` is
// overwritten on each call, so when add_checked answers with a joint that already exists, later
// messages point at the latest mention of it.
int32_t PDEParserData::path_joint(const double* point, const TextLoc& where) {
    DomainSpec& domain = domain_of(*this);
    const DPoint3 p{point[0], point[1], point[2]};
    const int32_t j =
        domain.joints.add_checked(p, domain.tolerance, static_cast<uint8_t>(rotational));
    domain.joints[j]->where = where;
    return j;
}

// Files one edge, given with its direction sign, in the current loop and in the open label loops,
// and notes those loops on the edge itself. The loops store the signed number, while flags,
// location and maps go on the Edge shared by both directions. The conditions are handled last by
// log_seg_bcs.
void PDEParserData::log_seg(int32_t edge, const TextLoc& where) {
    TRACE("PDEParserData::log_seg");
    DomainSpec& domain = domain_of(*this);
    Edge& e = edge_of(domain, edge);
    // A current loop of 0 means none is open, as after node_point.
    if (current_loop) {
        domain.loops.set_edge(current_loop, edge);
        e.bloops.push_unique(current_loop);
    }
    // label_loops and label_active run in step, entry k of both describing one label. A closed
    // label keeps its slot and is passed over here.
    for (size_t k = 0; k < label_loops.size(); ++k) {
        if (!label_active[k]) continue;
        domain.loops.set_edge(label_loops[k], edge);
        e.bloops.push_unique(label_loops[k]);
    }
    if (in_feature) e.flags |= edge_feature;
    e.where = where;
    // The map is attached to both end joints as well as to the edge. segment_end sets current_map
    // back to 0, so a map covers one segment only.
    if (current_map) {
        e.add_pmaster(current_map);
        domain.joints[e.j1]->add_pmaster(current_map);
        domain.joints[e.j2]->add_pmaster(current_map);
    }
    log_seg_bcs(edge, where);
}

// ---------------------------------------------------------------------------
// START, TO and the end of a path.

void PDEParserActions::path_start(PDEParserData& data, ParseValue* v, bool named) {
    TRACE("PDEParserActions::path_start");
    // A name pushes the point one symbol to the right: v[2] is then the name and v[3] the point.
    ParseValue& point = v[named ? 3 : 2];
    drop(point);
    if (point.value_kind == 3 && point.point[2] != 0) {
        Parse_Error(point.loc, "Region definitions must be 2d!\n(in projection plane)");
    }
    DomainSpec& domain = domain_of(data);
    // The loop is opened before the joint is made; from here on log_seg files edges in it.
    data.current_loop = domain.loops.new_loop();
    data.check_joint(point.point, point.loc);
    const int32_t j = data.path_joint(point.point, point.loc);
    // Pen and first joint start out equal. The pen then moves with the segments, while first_joint
    // stays put for to_close and for the closing corner test in bevlet.
    data.first_joint = data.pen_joint = j;
    v[1].integer = j;
    // Layer, surface, side and label still describe the previous path and would otherwise carry
    // over into this one.
    data.current_layer = 0;
    data.current_surface = 0;
    data.bc_side = 0;
    data.path_label.assign("");
    Loop& loop = *domain.loops[data.current_loop];
    // Inside a feature the region's name is the default for both path and loop. A name written in
    // the statement is assigned further down and so replaces it.
    if (data.in_feature && data.current_region >= 1) {
        data.path_label.assign(domain.regions[data.current_region]->name);
        loop.name.assign(data.path_label);
    }
    PDEData& problem = data.run().problem_data();
    // Variables are numbered from 1, and global ones are passed over.
    for (int c = 1; c <= problem.variable_count; ++c) {
        if (!problem.variable(c).global) data.setbc(c, 0, point.loc);
    }
    if (named) {
        data.path_label.assign(v[2].text);
        loop.name.assign(v[2].text);
    }
}

// Leaves the joint number in v[1].integer, where the segment actions look for their target. The
// pen is not moved here, because the segment still needs it as its starting joint.
void PDEParserActions::to_point(PDEParserData& data, ParseValue* v) {
    ParseValue& point = v[2];
    drop(point);
    data.check_joint(point.point, point.loc);
    v[1].integer = data.path_joint(point.point, point.loc);
    std::copy(point.point, point.point + 3, v[1].point);
    v[1].value_kind = point.value_kind;
}

void PDEParserActions::to_close(PDEParserData& data, ParseValue* v) {
    if (data.run().problem_data().dimension == 1) {
        Parse_Error(v[1].loc, "1D Layout should not retrace to start.");
    }
    // The first joint travels in the same field that to_point uses, so a segment action treats
    // closing the path like a TO to any other joint.
    v[1].integer = data.first_joint;
}

void PDEParserActions::segment_end(PDEParserData& data, ParseValue* v) {
    drop(v[2]);  // a CURVE's equation has served all its pieces
    // Layer, surface, map and side apply to the segment just ended and must not leak into the next
    // one.
    data.current_layer = 0;
    data.current_surface = 0;
    data.current_map = 0;
    data.bc_side = 0;
}

void PDEParserActions::loop_end(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::loop_end");
    drop(v[2]);
    DomainSpec& domain = domain_of(data);
    // The loop is entered in a region only when a loop is open and the region number lies within 1
    // to regions.count; push_unique keeps it from being entered twice.
    if (data.current_loop && data.current_region >= 1 &&
        data.current_region <= domain.regions.count) {
        domain.regions[data.current_region]->loops.push_unique(data.current_loop);
    }
    // The pen now stands on the last joint of the path, which no following segment will visit to
    // apply its point conditions.
    data.apply_pointbcs(data.pen_joint);
    // Only the flags are cleared. The names stay in `labels`, so start_loopalias still refuses to
    // open one of them again.
    std::fill(data.label_active.begin(), data.label_active.end(), 0);
}

void PDEParserActions::node_point(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::node_point");
    ParseValue& point = v[3];
    drop(point);
    data.check_joint(point.point, point.loc);
    const int32_t j = data.path_joint(point.point, point.loc);
    // The kind of the point chooses between the two fixed-point flags; the flag is added to those
    // the joint already has.
    domain_of(data).joints[j]->flags |= point.value_kind == 3 ? joint_fixpoint3 : joint_fixpoint;
    data.first_joint = j;
    // With no current loop, a later log_seg would not file edges in the loop of the path before.
    // pen_joint is left as it was, which is why the joint number is also handed on in
    // v[1].integer.
    data.current_loop = 0;
    v[1].integer = j;
    v[1].value_kind = point.value_kind;
}

void PDEParserActions::fixed_point(PDEParserData&, ParseValue* v) {
    drop(v[3]);
    Parse_Error(v[1].loc, "FIXED POINT has been renamed NODE POINT");
}

// Uses the joint node_point left in v[1], not the pen, since a node point does not move the pen.
void PDEParserActions::node_point_bcs(PDEParserData& data, ParseValue* v) {
    data.apply_pointbcs(v[1].integer);
}

// ---------------------------------------------------------------------------
// LINE and SPLINE.

void PDEParserActions::segment_name(PDEParserData& data, ParseValue* v) {
    // Point conditions gathered so far belong to the joint the pen is on, so they are applied
    // before the new segment moves it away.
    data.apply_pointbcs(data.pen_joint);
    data.spline_mode = v[1].text.compare_nocase("SPLINE") == 0;
}

namespace {

/// One TO of a LINE or SPLINE run.
void line_to(PDEParserData& data, ParseValue* v, const ParseValue& to, bool first) {
    DomainSpec& domain = domain_of(data);
    // The pen joint opens the list, so a spline of n edges has n + 1 joints: pen 4 followed by TO
    // 7 and TO 9 gives joints 4, 7, 9 and two edges.
    if (first && data.spline_mode) {
        data.spline_joints.resize(0, -1);
        data.spline_edges.resize(0, -1);
        data.spline_joints.push(data.pen_joint);
    }
    const int32_t target = to.integer;
    // A TO that lands on the pen's own joint adds no edge, which avoids one of zero length. The
    // test comes after the lists are restarted, so a skipped first point still leaves them ready
    // for the next.
    if (target == data.pen_joint) return;
    int32_t e = 0;
    if (data.spline_mode) {
        // Only the end joints are given to a spline edge at this stage; line_end shapes the run
        // once all its joints are known.
        e = domain.edges.new_edge(data.pen_joint, target, data.path_label.c_str());
        data.spline_joints.push(target);
        data.spline_edges.push(e);
        v[1].integer = e;
        domain.curved_boundary = true;
    } else {
        e = domain.edges.make_line_edge(data.pen_joint, target, domain.tolerance,
                                        data.path_label.c_str());
        v[1].integer = e;
    }
    data.log_seg(e, to.loc);
    data.pen_joint = target;
}

}  // namespace

void PDEParserActions::line_first_point(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::line_first_point");
    // line_to can return without making an edge, and the record would then keep an integer from
    // earlier use.
    v[1].integer = 0;
    line_to(data, v, v[2], true);
}

void PDEParserActions::line_next_point(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::line_next_point");
    line_to(data, v, v[2], false);
}

// Shapes the whole spline run in one call, then empties the lists and leaves spline mode. Until
// the mode is reset, bevlet refuses a FILLET or BEVEL.
void PDEParserActions::line_end(PDEParserData& data, ParseValue*) {
    if (!data.spline_mode) return;
    data.run().make_spline_edges(data.spline_joints, data.spline_edges);
    data.spline_joints.resize(0, -1);
    data.spline_edges.resize(0, -1);
    data.spline_mode = false;
}

void PDEParserActions::line_list(PDEParserData& data, ParseValue* v, bool matrix) {
    TRACE("PDEParserActions::line_list");
    // The matrix form has its name at v[4] and ends at v[5]; the array form has names at v[4] and
    // v[6] and ends at v[7]. The location covers the whole clause for use in messages.
    TextLoc where = v[1].loc;
    where.extend_to(v[matrix ? 5 : 7].loc);
    if (matrix) {
        data.bdrymatrix(v[4], where);
    } else {
        data.bdryarray(v[4], v[6], where);
    }
}

namespace {

/// The points of a LINE LIST, after the pen, as line edges.
void list_points(PDEParserData& data, const std::vector<double>& xs, const std::vector<double>& ys,
                 const TextLoc& where) {
    DomainSpec& domain = domain_of(data);
    // All points enter the bounds and the tolerance is derived again before the first joint is
    // made, because add_checked is given that tolerance. Doing it point by point would judge early
    // joints by a different tolerance from later ones.
    for (size_t k = 0; k < xs.size(); ++k) {
        domain.tolerance.bounds.add_point2(xs[k], ys[k]);
    }
    domain.tolerance.derive();
    if (data.spline_mode) {
        data.spline_joints.resize(0, -1);
        data.spline_edges.resize(0, -1);
        data.spline_joints.push(data.pen_joint);
    }
    for (size_t k = 0; k < xs.size(); ++k) {
        const double p[3] = {xs[k], ys[k], 0};
        data.check_joint(p, where);
        const int32_t j = domain.joints.add_checked({p[0], p[1], 0}, domain.tolerance,
                                                    static_cast<uint8_t>(data.rotational));
        // A list that begins where the pen already stands adds no edge for that first point. The
        // same holds for a point repeated directly after itself.
        if (j == data.pen_joint) continue;
        domain.joints[j]->where = where;
        const int32_t e = domain.edges.make_line_edge(data.pen_joint, j, domain.tolerance,
                                                      data.path_label.c_str());
        data.log_seg(e, where);
        if (data.spline_mode) {
            data.spline_joints.push(j);
            data.spline_edges.push(e);
        }
        data.pen_joint = j;
    }
}

}  // namespace

// Resolves both names and compares the lengths before evaluating anything, then pairs the values
// by position: x list (0, 1) and y list (5, 6) give the points (0, 5) and (1, 6).
void PDEParserData::bdryarray(ParseValue& xs, ParseValue& ys, const TextLoc& where) {
    TRACE("PDEParserData::bdryarray");
    PDEData& problem = run().problem_data();
    const treeVECTOR* lists[2] = {nullptr, nullptr};
    ParseValue* names[2] = {&xs, &ys};
    for (int k = 0; k < 2; ++k) {
        const IDRecord* name = names[k]->ident;
        if (!name || name->kind != ArrayName || !problem.definitions) {
            Parse_Error(names[k]->loc, "Array Required");
        }
        lists[k] = problem.definitions->elements_in(name->index, 0);
        if (!lists[k]) Parse_Error(names[k]->loc, "Array Required");
    }
    if (lists[0]->count != lists[1]->count) Parse_Error(ys.loc, "ARRAY lengths don't match");
    std::vector<double> values[2];
    for (int k = 0; k < 2; ++k) {
        // Tree lists count from 1 and the vectors from 0, so element i ends up at i - 1.
        for (int32_t i = 1; i <= lists[k]->count; ++i) {
            values[k].push_back(element_value(*this, (*lists[k])[i], names[k]->loc));
        }
    }
    list_points(*this, values[0], values[1], where);
}

// Row 1 holds the x values and row 2 the y values, one point per column. Rows (0, 1, 2) and (5, 5,
// 6) give (0, 5), (1, 5) and (2, 6).
void PDEParserData::bdrymatrix(ParseValue& matrix, const TextLoc& where) {
    TRACE("PDEParserData::bdrymatrix");
    PDEData& problem = run().problem_data();
    const IDRecord* name = matrix.ident;
    if (!name || name->kind != MatrixName || !problem.definitions) {
        Parse_Error(matrix.loc, "Matrix Required");
    }
    const treeVECTOR2D* rows = problem.definitions->rows_in(name->index, 0);
    if (!rows) Parse_Error(matrix.loc, "Matrix Required");
    if (rows->count != 2) Parse_Error(matrix.loc, "Position Matrix must have two rows");
    const treeVECTOR& xr = (*rows)[1];
    const treeVECTOR& yr = (*rows)[2];
    if (xr.count != yr.count) Parse_Error(matrix.loc, "Position Matrix must have two rows");
    std::vector<double> xs, ys;
    for (int32_t i = 1; i <= xr.count; ++i) {
        xs.push_back(element_value(*this, xr[i], matrix.loc));
        ys.push_back(element_value(*this, yr[i], matrix.loc));
    }
    list_points(*this, xs, ys, where);
}

// ---------------------------------------------------------------------------
// ARC.

void PDEParserActions::arc_center_spec(PDEParserData& data, ParseValue* v, int tilt_at) {
    ParseValue& center = v[3];
    drop(center);
    std::copy(center.point, center.point + 3, v[1].point);
    // tilt_at is the position of the tilt among the symbols, with 0 meaning that none was written.
    v[1].real = tilt_at ? v[tilt_at].real : 0.0;
    // Zero says that no arc has been made yet, which tells arc_continue to use the centre stored
    // in v[1].point.
    v[1].integer = 0;
    domain_of(data).curved_boundary = true;
}

// The radius goes into v[1].real, the field that holds the tilt in the centre form. arc_radius_to
// uses it once and then clears it.
void PDEParserActions::arc_radius_spec(PDEParserData& data, ParseValue* v) {
    v[1].real = v[3].real;
    v[1].integer = 0;
    domain_of(data).curved_boundary = true;
}

void PDEParserActions::pass_const_value(PDEParserData& data, ParseValue* v) {
    // The location is copied first, because stageize is handed the record itself.
    const TextLoc where = v[2].loc;
    v[1].real = script_actions::finite_geometry(data.stageize(v[2]), where);
}

// Cuts the sweep into n equal arcs about the centre in v[1].point, each small enough for the
// ARCBREAK limit. The sign of the angle carries through a / n to the pieces and so sets their
// direction.
void PDEParserActions::arc_angle(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::arc_angle");
    const TextLoc where = v[3].loc;
    const double angle = script_actions::finite_geometry(data.stageize(v[3]), where);
    // An angle of 0 draws nothing; the pen and v[1] stay as they were.
    if (angle == 0) return;
    // ARC ANGLE is always read in degrees.
    const double a = angle * pi / 180;
    double limit = data.run().problem_data().ARCBREAK;
    // Written as a negated comparison so that a NaN is refused along with 0 and negative values,
    // before the limit is used as a divisor.
    if (!(limit > 0)) Parse_Error(where, bad_arc);
    limit *= pi;
    const double pieces = std::ceil(std::fabs(a) / limit);
    // Tested while still a double, since a huge or infinite count could not be converted to int.
    if (!(pieces <= most_arc_pieces)) Parse_Error(where, bad_arc);
    // Division and ceil can round to one piece too many or too few, so the two loops settle n as
    // the smallest count whose pieces fit. With ARCBREAK 0.5 and 270 degrees, the sweep is 4.712
    // and the limit 1.571, which gives n = 3.
    int n = std::max(1, static_cast<int>(pieces));
    while (n > 1 && std::fabs(a) / (n - 1) <= limit) --n;
    while (std::fabs(a) / n > limit) ++n;
    // file_arc moves the pen, so each piece starts where the one before ended. v[1].integer
    // finishes as the last piece, from which arc_continue reads the centre.
    for (int k = 0; k < n; ++k) {
        const int32_t e = arc_from_pen(data, 0, 0, arc_point_center_angle, v[1].point[0],
                                       v[1].point[1], 0, a / n, where);
        file_arc(data, e, where);
        v[1].integer = e;
    }
}

void PDEParserActions::arc_center_to(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::arc_center_to");
    const int32_t end = v[2].integer;
    // A target equal to the pen makes no arc, and v[1].integer keeps its value, so the stored
    // centre still serves a following TO.
    if (end == data.pen_joint) return;
    const int32_t e = arc_from_pen(data, end, 0, arc_two_point_center, v[1].point[0], v[1].point[1],
                                   0, v[1].real, v[2].loc);
    file_arc(data, e, v[2].loc);
    v[1].integer = e;
}

void PDEParserActions::arc_radius_to(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::arc_radius_to");
    const int32_t e =
        arc_from_pen(data, v[2].integer, 0, arc_two_point_radius, 0, 0, v[1].real, 0, v[2].loc);
    file_arc(data, e, v[2].loc);
    v[1].integer = e;
    // The field still held the radius, which arc_continue would pass on as a tilt.
    v[1].real = 0;  // what continues this arc has no tilt
}

// Draws the arc in two edges: the first runs from the pen to v[2], with v[3] fixing the circle,
// and the second goes on to v[3] around the centre found for the first.
void PDEParserActions::arc_three_point(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::arc_three_point");
    DomainSpec& domain = domain_of(data);
    domain.curved_boundary = true;
    // The kind is qualified because inside this class the bare name arc_three_point means the
    // member function.
    const int32_t e = arc_from_pen(data, v[2].integer, v[3].integer, ArcSpecKind::arc_three_point,
                                   0, 0, 0, 0, v[2].loc);
    file_arc(data, e, v[2].loc);
    v[1].integer = e;
    v[1].real = 0;
    const Edge& first = edge_of(domain, e);
    // The pen is now at the end of the first edge; if that is also the last point, nothing is left
    // to draw.
    if (v[3].integer == data.pen_joint) return;
    v[1].integer = continue_arc(data, v[3].integer, first.arc.cx, first.arc.cy, 0, v[3].loc);
}

void PDEParserActions::arc_continue(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::arc_continue");
    const int32_t end = v[2].integer;
    if (end == data.pen_joint) return;
    DomainSpec& domain = domain_of(data);
    double cx = v[1].point[0], cy = v[1].point[1];
    // The radius and three-point forms never store a centre in v[1].point, so once an arc exists
    // the centre comes from its edge. The stored point serves only before the first arc.
    if (v[1].integer != 0) {
        const Edge& previous = edge_of(domain, v[1].integer);
        cx = previous.arc.cx;
        cy = previous.arc.cy;
    }
    v[1].integer = continue_arc(data, end, cx, cy, v[1].real, v[2].loc);
}

// ---------------------------------------------------------------------------
// CURVE.

void PDEParserActions::curve_equation(PDEParserData&, ParseValue* v, bool adapt) {
    // One form hands over a single tree with code 16. The other builds left side minus right side
    // with code 32, so the curve is where the difference is zero. The source pointers are nulled
    // because the tree has a new holder.
    if (adapt) {
        v[1].tree = v[4].tree;
        v[4].tree = nullptr;
        v[1].integer = 16;
        return;
    }
    Tree* difference = new Tree(TreeOp::subop, v[3].loc);
    difference->left = v[3].tree;
    difference->right = v[4].tree;
    v[3].tree = v[4].tree = nullptr;
    v[1].tree = difference;
    v[1].integer = 32;
}

// Passes the direction bits up to the place where curve_segment merges them with the equation's
// code.
void PDEParserActions::curve_by(PDEParserData&, ParseValue* v) {
    v[1].integer = v[3].integer;
}

// Matches the name against the first two coordinates, ignoring case, and encodes axis and sign as
// one bit: +first is 1, -first is 2, +second is 4 and -second is 8.
void PDEParserActions::curve_direction(PDEParserData& data, ParseValue* v, bool minus) {
    const IDRecord* name = v[2].ident;
    ScriptRun& r = data.run();
    int axis = 0;
    for (int k = 1; k <= 2; ++k) {
        const BString* coordinate = r.coordinate_name(k);
        if (name && coordinate && name->name.compare_nocase(*coordinate) == 0) axis = k;
    }
    if (axis == 0) Parse_Error(v[2].loc, "Coordinate name required");
    v[1].integer = (axis == 1 ? 1 : 4) << (minus ? 1 : 0);
}

void PDEParserActions::curve_segment(PDEParserData& data, ParseValue* v, bool first) {
    TRACE("PDEParserActions::curve_segment");
    const ParseValue& to = v[first ? 3 : 2];
    // Direction bits 1 to 8 do not overlap the codes 16 and 32: an equation with 32 and a
    // direction of 8 gives 40. The result stays in v[1], so later TO points of the curve use it
    // too.
    if (first) v[1].integer |= v[2].integer;
    const int32_t end = to.integer;
    if (end == data.pen_joint) {
        Parse_Error(to.loc, "Starting and ending a curve at the same point is ambiguous.");
    }
    ScriptRun& r = data.run();
    DomainSpec& domain = domain_of(data);
    // Remembered so that a newly made edge, whose number exceeds the old count, can be told from
    // an existing one. Only a new edge is cut into pieces.
    const int32_t before = domain.edges.count;
    const int32_t e = r.implicit_edge(data.pen_joint, end, v[1].tree,
                                      static_cast<uint32_t>(v[1].integer), data.path_label.c_str());
    if (e == 0) Parse_Error(to.loc, bad_arc);
    if (e > 0 && e > before) {
        // A new trace is cut into pieces that turn at most a quarter turn.
        const RKtrace& trace = domain.edges[e]->implicit.tracer;
        const int32_t last = trace.turning.length;
        const double x = last > 0 ? trace.turning[last] : 0.0;
        // For a total turning of 4 radians, 2 * 4 / pi + 1 is 3.55, so n = 3 and a piece turns by
        // about 1.33, less than a quarter turn. A turning of 1 gives n = 1 and no cut.
        const int n = static_cast<int>(std::trunc(2 * x / pi + 1));
        int32_t from = data.pen_joint;
        int32_t at = 1;
        // Makes the n - 1 inner cuts, at turnings 1.33 and 2.67 in that example. The wanted
        // turning rises with k, so `at` goes on from the previous cut instead of starting again.
        for (int k = 1; k < n && last > 0; ++k) {
            const double wanted = k * x / n;
            while (at < last && trace.turning[at] < wanted) ++at;
            const DPoint2 p = trace.points[at];
            const int32_t j =
                domain.joints.add({p.x, p.y, 0}, static_cast<uint8_t>(data.rotational));
            domain.joints[j]->where = to.loc;
            // The pieces are filed in walking order from the pen, and the original edge is filed
            // after them as the last piece.
            data.log_seg(r.implicit_segment(from, j, e), to.loc);
            from = j;
        }
        // Once pieces have been cut off, the original edge has to start at the last cut and not at
        // the pen. This precedes its filing, because log_seg reads the edge's joints.
        if (from != data.pen_joint) r.retrace_implicit(e, from);
    }
    data.log_seg(e, to.loc);
    data.pen_joint = end;
    domain.curved_boundary = true;
}

// ---------------------------------------------------------------------------
// FILLET and BEVEL.

void PDEParserData::bevlet(uint32_t kind, double size, const TextLoc& where) {
    TRACE("PDEParserData::bevlet");
    if (spline_mode) Parse_Error(where, "Illegal in Spline");
    DomainSpec& domain = domain_of(*this);
    const int32_t P = pen_joint;
    // The corner is split into two joints at one spot: P keeps the arriving edge and Q takes the
    // leaving one, with the fillet or bevel edge between them. If the path arrives at P = 5 and Q
    // is 9, the new edge runs 5 to 9 and the next segment starts at 9.
    const int32_t Q = domain.joints.copy_joint(*domain.joints[P]);
    // Back at the first joint, the leaving edge already exists, so it has to be moved from P to Q
    // here. At other corners it is still to be drawn and will start at Q through the pen.
    if (P == first_joint) {
        int attached = 0;
        for (int32_t i = 1; i <= domain.edges.count; ++i) {
            const Edge& e = *domain.edges[i];
            if (e.is(edge_alive) && (e.j1 == P || e.j2 == P)) ++attached;
        }
        // Moving one edge is only unambiguous when the joint has exactly one edge arriving and one
        // leaving.
        if (attached != 2) {
            domain.joints[P]->print_joint(current_context()->out, &domain);
            Parse_Error(where,
                        "Fillet or Bevel can be applied\nonly to joints with two attached edges");
        }
        const Loop* loop = current_loop ? domain.loops[current_loop] : nullptr;
        const int32_t first = loop && loop->edges.length > 0 ? loop->edges[1] : 0;
        if (first == 0 || start_joint(domain, first) != P) {
            Parse_Error(where, "Joint List inconsistency at Fillet");
        }
        // The sign tells which end of the edge lies on P: j1 when the loop walks it forwards, j2
        // when it walks it backwards.
        Edge& rewired = edge_of(domain, first);
        (first > 0 ? rewired.j1 : rewired.j2) = Q;
    }
    const int32_t e = domain.edges.new_edge(P, Q, path_label.c_str());
    log_seg(e, where);
    Edge& cut = *domain.edges[e];
    cut.flags |= kind;
    cut.fillet_size = size;
    pen_joint = Q;
    Joint& joint = *domain.joints[P];
    BCSetList& bcs = run().bc_table();
    // A bcset of 0 means the corner has no point conditions yet and simply takes the current ones.
    // Otherwise the joint's set is copied into mergbcid and merged there, so the stored set, which
    // other joints may share through find_or_add, is not altered.
    if (joint.bcset != 0) {
        mergbcid = bcs.tags[joint.bcset];
        const int32_t conflict = bcs.tags.merge_into(mergbcid, curbcid[1]);
        if (conflict) domain.bc_conflict(conflict, where);
        joint.bcset = bcs.tags.find_or_add(mergbcid);
    } else {
        joint.bcset = bcs.tags.find_or_add(curbcid[1]);
    }
}

void PDEParserActions::fillet(PDEParserData& data, ParseValue* v) {
    const TextLoc where = v[1].loc;
    const TextLoc at = v[2].loc;
    const double size = script_actions::finite_geometry(data.stageize(v[2]), at);
    // A fillet rounds the corner, so the domain is marked as having a curved boundary; the bevel
    // action leaves that mark alone.
    domain_of(data).curved_boundary = true;
    data.bevlet(edge_fillet, size, where);
}

void PDEParserActions::bevel(PDEParserData& data, ParseValue* v) {
    const TextLoc where = v[1].loc;
    const TextLoc at = v[2].loc;
    const double size = script_actions::finite_geometry(data.stageize(v[2]), at);
    data.bevlet(edge_bevel, size, where);
}

// ---------------------------------------------------------------------------
// LABEL and ENDLABEL.

void PDEParserData::start_loopalias(const BString& name) {
    // The name search ignores case. A new label gets its own loop, and its entries are appended to
    // three lists that must stay the same length.
    if (labels.find_nocase(name) != 0) Parse_Error("Duplicate Label");
    DomainSpec& domain = domain_of(*this);
    const int32_t loop = domain.loops.new_loop();
    domain.loops[loop]->name.assign(name);
    labels.append(name);
    label_loops.push_back(static_cast<int16_t>(loop));
    label_active.push_back(1);
}

void PDEParserData::end_loopalias(const BString& name) {
    const int k = labels.find_nocase(name);
    if (k == 0) Parse_Error("Label does not exist");
    // `labels` counts from 1 and the vectors from 0, hence k - 1. The slot is switched off and not
    // removed, since removal would shift the slots of later labels.
    label_active[static_cast<size_t>(k - 1)] = 0;
}

void PDEParserActions::label_start(PDEParserData& data, ParseValue* v) {
    data.start_loopalias(v[3].text);
}

void PDEParserActions::label_end(PDEParserData& data, ParseValue* v) {
    data.end_loopalias(v[3].text);
}
