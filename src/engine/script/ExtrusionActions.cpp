// The EXTRUSION and ROTATION sections: surfaces z = f(x, y) (or planes at
// angles about the axis of a rotational system) listed bottom to top with
// the layers between them, the periodic extrusion, the lone SURFACE of a
// surface problem, the surface functions PLANE, SPHERE and CYLINDER, and the
// LAYER and SURFACE headers of the BOUNDARIES section with VOID, MERGE and
// ALIGN_MESH.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "domain/DomainSpec.h"
#include "expr/Tree.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "script/ParseValue.h"
#include "toolkit/DPlane.h"
#include "script/ActionHelpers.h"

using script_actions::grow;
using script_actions::take;

namespace {

constexpr double two_pi = 2 * std::numbers::pi;
/// Rotation angles up to a little past a full turn are rounding, not error.
constexpr double largest_angle = 1.001 * two_pi;
/// An angle past this closes the turn.
constexpr double full_turn = 0.999 * two_pi;
/// No step between rotation surfaces may reach this.
constexpr double widest_step = 0.9 * std::numbers::pi;

Tree* coordinate_leaf(PDEParserData& data, int axis, const TextLoc& where) {
    Tree* t = new Tree(TreeOp::coordop, axis, data.run().coordinate_name(axis));
    t->where = where;
    return t;
}

Tree* node(TreeOp op, Tree* left, Tree* right, const TextLoc& where) {
    Tree* t = new Tree(op, where);
    t->left = left;
    t->right = right;
    return t;
}

Tree* unary(TreeOp op, Tree* operand, const TextLoc& where) {
    Tree* t = new Tree(op, where);
    t->left = operand;
    return t;
}

Tree* number(double value, const TextLoc& where) {
    return new Tree(where, value);
}

/// Where a value stands: its tree's own place (a record after a comma
/// starts at the comma), else the record's.
TextLoc place_of(const ParseValue& value) {
    return value.tree && value.tree->where.file ? value.tree->where : value.loc;
}

/// z - value: the surface function F with F = 0 on the surface.
Tree* surface_function(PDEParserData& data, Tree* value, const TextLoc& where) {
    return node(TreeOp::subop, coordinate_leaf(data, 3, where), value, where);
}

/// A surface of the long or compact form with the value at `value`; in a
/// rotational system the value is an angle (unmarked: degrees).
int make_surface(PDEParserData& data, ParseValue& value, const BString& name) {
    const TextLoc where = place_of(value);
    if (!data.rotational) {
        return data.addsheet(surface_function(data, take(value), where), name, where);
    }
    data.convert_angle(value, TreeFlags::RADIANS, TreeFlags::DEGREES);
    Tree* angle = take(value);
    Tree* function = surface_function(data, Tree::copy(angle), where);
    return data.add_rotation_surface(function, angle, name, where);
}

DPoint3 point_of(const ParseValue& value) {
    return {value.point[0], value.point[1], value.point[2]};
}

/// Appends the current region to a per-layer list of the selected layer;
/// nothing outside a region or a LAYER header.
void list_in_layer(PDEParserData& data, std::vector<DomainSpec::NumberList>& lists) {
    if (data.current_layer < 1 || data.current_region < 1) return;
    const size_t layer = static_cast<size_t>(data.current_layer);
    grow(lists, layer + 1);
    lists[layer].push_back(data.current_region);
}

}  // namespace

// ---------------------------------------------------------------------------
// Surfaces and layers.

void PDEParserData::extrux(int sign, const ParseValue& keyword) {
    TRACE("PDEParserData::extrux");
    build_coords();
    ScriptRun& r = run();
    DomainSpec& domain = r.domain_spec();
    if (r.problem_data().dimension != 3) Parse_Error(keyword.loc, "Illegal in 2D Geometry");
    domain.sheetfuns.release(true);
    domain.sheetnames.release_all();
    domain.layernames.release_all();
    domain.sheetlocs.clear();
    domain.axiangle.clear();
    domain.dimension = 3;
    domain.void_regions.clear();
    domain.align_regions.clear();
    domain.merged_regions.clear();
    if (sign == 0) return;
    const TextLoc& where = keyword.loc;
    Tree* z = node(TreeOp::subop, coordinate_leaf(*this, 3, where),
                   new Tree(TreeOp::realzero, where), where);
    const int map = new_periodic(coordinate_leaf(*this, 1, where), coordinate_leaf(*this, 2, where),
                                 z, where, sign);
    domain.periodics[map]->extrusion_periodic = 1;
    domain.zperiodic = map;
}

int PDEParserData::addsheet(Tree* function, const BString& name, const TextLoc& where) {
    ScriptRun& r = run();
    DomainSpec& domain = r.domain_spec();
    // Every surface below has a layer name entry before the next is added.
    while (domain.layernames.count < domain.sheetfuns.count) domain.layernames.append("");
    if (r.stage_dependent(function)) r.problem_data().staged_geometry = true;
    domain.sheetfuns.push(function);
    domain.sheetnames.append(name);
    // Surface s's place at entry s.
    domain.sheetlocs.resize(static_cast<size_t>(domain.sheetfuns.count) + 1);
    domain.sheetlocs.back() = where;
    domain.surfaces_given = true;
    return domain.sheetfuns.count;
}

void PDEParserData::addlayer(const BString& name) {
    run().domain_spec().layernames.append(name);
}

int PDEParserData::add_rotation_surface(Tree* function, Tree* angle, const BString& name,
                                        const TextLoc& where) {
    TRACE("PDEParserData::add_rotation_surface");
    ScriptRun& r = run();
    function = r.simplify(function);
    double b = 0;
    try {
        b = constize(angle, where, false);
        if (b > largest_angle) {
            Parse_Error(where,
                        "Angle too large.\nProvide angle in radians or use a RADIANS conversion.");
        }
    } catch (...) {
        Free_Tree(&function);
        throw;
    }
    DomainSpec& domain = r.domain_spec();
    const double c = domain.axiangle.empty() ? 0.0 : domain.axiangle.back();
    const double d = domain.axiangle.empty() ? b : b - c;
    if (d >= std::numbers::pi) {
        // Steps of a turn's half or more are split evenly.
        const int n = static_cast<int>(std::trunc(d / widest_step));
        for (int i = 1; i <= n; ++i) {
            const double a = c + d * i / (n + 1);
            domain.axiangle.push_back(a);
            const std::string fake = "fake" + std::to_string(i);
            addsheet(surface_function(*this, number(a, where), where), BString(fake.c_str()),
                     where);
            const BStringVector& layers = domain.layernames;
            addlayer(layers.count > 0 ? BString(layers[layers.count]) : BString(""));
        }
    }
    domain.axiangle.push_back(b);
    const int s = addsheet(function, name, where);
    if (b > full_turn) r.problem_data().full_revolution_surface = s;
    return s;
}

// ---------------------------------------------------------------------------
// Section actions.

void PDEParserActions::extrusion_keyword(PDEParserData& data, ParseValue* v) {
    data.build_coords();
    if (data.rotational) Parse_Error(v[1].loc, "XCYLINDER3 or YCYLINDER3 require ROTATION");
}

void PDEParserActions::rotation_keyword(PDEParserData& data, ParseValue* v) {
    data.build_coords();
    if (!data.rotational) {
        Parse_Error(v[1].loc, "Rotation allowed only in XCYLINDER3 or YCYLINDER3");
    }
}

void PDEParserActions::extrusion_start(PDEParserData& data, ParseValue* v, int sign) {
    data.extrux(sign, v[sign == 0 ? 1 : 2]);
}

void PDEParserActions::extrusion_tag(PDEParserData& data, ParseValue*) {
    data.current_map = 0;
}

void PDEParserActions::extrusion_value(PDEParserData& data, ParseValue* v, int form) {
    TRACE("PDEParserActions::extrusion_value");
    // Forms: id = value; , value; 'name' value. The name of the compact
    // form names the surface and the layer above it, unchecked.
    const BString name(form == 3 ? v[2].text : BString(""));
    ParseValue& value = v[form == 1 ? 4 : form == 2 ? 2 : 3];
    make_surface(data, value, name);
    data.addlayer(name);
}

void PDEParserActions::surface_statement(PDEParserData& data, ParseValue* v, bool named) {
    TRACE("PDEParserActions::surface_statement");
    const BString name(named ? v[2].text : BString(""));
    if (named) data.uniquename(name, v[2].loc);
    make_surface(data, v[named ? 5 : 4], name);
}

void PDEParserActions::layer_name(PDEParserData& data, ParseValue* v) {
    data.uniquename(v[2].text, v[2].loc);
    data.addlayer(v[2].text);
}

void PDEParserActions::extrusion_end(PDEParserData& data, ParseValue*) {
    DomainSpec& domain = data.run().domain_spec();
    const size_t surfaces = static_cast<size_t>(domain.sheetfuns.count) + 1;
    for (auto* lists : {&domain.void_regions, &domain.align_regions, &domain.merged_regions}) {
        grow(*lists, surfaces);
    }
    domain.rotation_domain = data.rotational != 0;
    if (data.rotational) domain.curved_boundary = true;
    // A rotation turns the base plane about the system's axis: the domain
    // takes the axis letter as its axial flag, and its sidewalls are curved.
    domain.axial = static_cast<uint8_t>(data.rotational);
    if (data.rotational) domain.curved_surface = 1;
}

void PDEParserActions::lone_surface(PDEParserData& data, ParseValue*) {
    PDEData& problem = data.run().problem_data();
    problem.surface_problem = true;
    problem.CURVEGRID = 1;
    problem.CURVEALL = 1;
}

// ---------------------------------------------------------------------------
// Surface functions.

void PDEParserActions::plane_surface(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::plane_surface");
    for (int k : {3, 5, 7}) Free_Tree(&v[k].tree);
    DPlane plane;
    const bool valid = DPlane::from_points(plane, point_of(v[3]), point_of(v[5]), point_of(v[7]));
    const double nz = plane.N.z;
    // A plane that is not a height over the base plane has no z = f(x, y);
    // a normal this close to horizontal gives no usable one either.
    if (!valid || !(std::fabs(nz) > 1e-12)) {
        Parse_Error(v[1].loc,
                    "PLANE Declaration is Invalid.\nPlane is vertical or points are co-linear.");
    }
    const TextLoc& at = v[1].loc;
    Tree* x = node(TreeOp::mulop, coordinate_leaf(data, 1, at), number(-plane.N.x / nz, at), at);
    Tree* y = node(TreeOp::mulop, coordinate_leaf(data, 2, at), number(-plane.N.y / nz, at), at);
    v[1].tree = node(TreeOp::addop, node(TreeOp::addop, number(plane.D0 / nz, at), x, at), y, at);
}

void PDEParserActions::sphere_surface(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::sphere_surface");
    Free_Tree(&v[3].tree);
    const TextLoc radius_at = place_of(v[4]);
    const double r = data.stageize(v[4]);
    if (r == 0) Parse_Error(radius_at, "SPHERE declaration is Invalid.\nRadius is zero.");
    const DPoint3 c = point_of(v[3]);
    const TextLoc& at = v[1].loc;
    auto offset = [&](int axis, double centre) {
        return unary(TreeOp::square,
                     node(TreeOp::subop, coordinate_leaf(data, axis, at), number(centre, at), at),
                     at);
    };
    // The upper half: cz + sqrt(max(r^2 - ((x - cx)^2 + (y - cy)^2), 0)).
    Tree* distance = node(TreeOp::addop, offset(1, c.x), offset(2, c.y), at);
    Tree* height = node(TreeOp::maxop, node(TreeOp::subop, number(r * r, at), distance, at),
                        new Tree(TreeOp::realzero, at), at);
    v[1].tree = node(TreeOp::addop, number(c.z, at), unary(TreeOp::sqrt, height, at), at);
    data.run().domain_spec().curved_boundary = true;
}

void PDEParserActions::cylinder_surface(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::cylinder_surface");
    Free_Tree(&v[3].tree);
    Free_Tree(&v[5].tree);
    const TextLoc radius_at = place_of(v[6]);
    const double r = data.stageize(v[6]);
    if (r == 0) Parse_Error(radius_at, "CYLINDER declaration is Invalid.\nRadius is zero.");
    data.run().domain_spec().curved_boundary = true;
    const DPoint3 p1 = point_of(v[3]), p2 = point_of(v[5]);
    const double dx = p2.x - p1.x, dy = p2.y - p1.y, dz = p2.z - p1.z;
    const double h = std::sqrt(dx * dx + dy * dy);
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The height over the base plane needs an axis that leaves the vertical.
    if (!(h > 1e-12 * length)) {
        Parse_Error(v[3].loc, "CYLINDER declaration is Invalid.\nAxis is vertical.");
    }
    double s = std::fabs(dz) / h;
    if (p1.z > p2.z) s = -s;
    double t = length / h;
    if (r < 0) t = -t;
    const TextLoc& at = v[3].loc;
    Tree* cylinder = new Tree(TreeOp::cylspec, at);
    cylinder->left = new Tree(p1, &at);
    cylinder->right = new Tree(DPoint3{dx / h, dy / h, 0}, &at);
    cylinder->extra = new Tree(DPoint3{r, s, t}, &at);
    v[1].tree = cylinder;
}

// ---------------------------------------------------------------------------
// LAYER and SURFACE headers, VOID, MERGE and ALIGN_MESH.

void PDEParserActions::layer_select(PDEParserData& data, ParseValue* v, bool named) {
    TRACE("PDEParserActions::layer_select");
    DomainSpec& domain = data.run().domain_spec();
    // S counts the declared surface names: 0 without an extrusion.
    const int S = domain.sheetnames.count;
    int layer = 0;
    if (named) {
        layer = v[2].text.length > 0 ? domain.layernames.find_nocase(v[2].text) : 0;
        if (layer == 0) Parse_Error(v[2].loc, "Unknown Layer Name");
    } else {
        layer = v[2].integer;
        if (layer < 1 || layer >= S) Parse_Error(v[2].loc, "Bad Layer Number");
    }
    data.current_layer = layer;
    data.current_surface = 0;
    data.bc_side = 1;
    if (data.current_region >= 1 &&
        static_cast<size_t>(data.current_region) < domain.layermap.size()) {
        auto& bits = domain.layermap[static_cast<size_t>(data.current_region)];
        grow(bits, static_cast<size_t>(layer) + 1);
        bits[static_cast<size_t>(layer)] = true;
    }
}

void PDEParserActions::surface_select(PDEParserData& data, ParseValue* v, bool named) {
    TRACE("PDEParserActions::surface_select");
    DomainSpec& domain = data.run().domain_spec();
    const int S = domain.sheetnames.count;
    int surface = 0;
    if (named) {
        surface = v[2].text.length > 0 ? domain.sheetnames.find_nocase(v[2].text) : 0;
        if (surface == 0) Parse_Error(v[2].loc, "Unknown Surface Name");
    } else {
        surface = v[2].integer;
        if (surface < 1 || surface > S) Parse_Error(v[2].loc, "Bad Layer Number");
    }
    data.current_surface = surface;
    data.current_layer = 0;
    data.bc_side = data.current_loop ? 2 : 1;
    if (data.current_region >= 1 &&
        static_cast<size_t>(data.current_region) < domain.sheetmap.size()) {
        auto& bits = domain.sheetmap[static_cast<size_t>(data.current_region)];
        grow(bits, static_cast<size_t>(surface) + 1);
        bits[static_cast<size_t>(surface)] = true;
    }
}

void PDEParserActions::layer_void(PDEParserData& data, ParseValue*) {
    list_in_layer(data, data.run().domain_spec().void_regions);
}

void PDEParserActions::layer_merge(PDEParserData& data, ParseValue*) {
    if (data.current_layer < 1 || data.current_region < 1) return;
    DomainSpec& domain = data.run().domain_spec();
    list_in_layer(data, domain.merged_regions);
    list_in_layer(data, domain.void_regions);
    domain.merge_given = true;
}

void PDEParserActions::align_mesh(PDEParserData& data, ParseValue*) {
    list_in_layer(data, data.run().domain_spec().align_regions);
}
