/*
 * Turns a coordinate-system name into the coordinate names, scale factors and unit-vector
 * derivatives of that system, and maps points between native and Cartesian form. set_system writes
 * the names into the problem's coordinate list, so a problem must be attached first. build_coords
 * then registers names, derivative operators and component selectors in a symbol table and ends by
 * building the metric trees and, from them, the unit-vector derivatives. default_names adds the
 * time coordinate. The metric fields are borrowed pointers, often several to one tree; the store
 * owns the trees.
 */
#include "expr/CoordMetric.h"

#include <cmath>
#include <cstring>

#include "control/PDEData.h"
#include "expr/Modifier.h"
#include "expr/Simplifier.h"
#include "expr/Tree.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/ErrorEntries.h"
#include "expr/ScriptSymbols.h"
#include "toolkit/mathfn.h"

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr int name_slots = 10;

/// One row of the system table.
struct SystemRow {
    const char* name;
    int code;
    int dimension;
    // 1 is Cartesian, 2 cylindrical and 3 spherical; set_system also uses it as the row of its
    // name table.
    int family;
    // For cylinders, the Cartesian direction of the axis: 1 for X, 2 for Y. build_coords uses it
    // as a coordinate number for the 3-D cylinders.
    int variant;
};

// Names may share a code: CYLINDER2, XCYLINDER and XCYLINDER2 all mean 5. The switches below test
// these codes directly, so a row cannot be renumbered alone.
constexpr SystemRow systems[] = {
    {"CARTESIAN1", 1, 1, 1, 0}, {"CARTESIAN2", 2, 2, 1, 0}, {"CARTESIAN3", 3, 3, 1, 0},
    {"CYLINDER1", 4, 1, 2, 1},  {"CYLINDER2", 5, 2, 2, 1},  {"XCYLINDER", 5, 2, 2, 1},
    {"XCYLINDER2", 5, 2, 2, 1}, {"YCYLINDER", 6, 2, 2, 2},  {"YCYLINDER2", 6, 2, 2, 2},
    {"CYLINDER3", 7, 3, 2, 1},  {"XCYLINDER3", 7, 3, 2, 1}, {"YCYLINDER3", 8, 3, 2, 2},
    {"SPHERE1", 9, 1, 3, 0},    {"SPHERE2", 10, 2, 3, 0},   {"SPHERE3", 11, 3, 3, 0},
};

// Links the operands in without copying, so the new node takes them over. A tree held by the store
// must be copied first, or it would have two owners.
Tree* product(Tree* a, Tree* b) {
    Tree* t = new Tree(TreeOp::mulop);
    t->left = a;
    t->right = b;
    return t;
}

Tree* quotient(Tree* a, Tree* b) {
    Tree* t = new Tree(TreeOp::divop);
    t->left = a;
    t->right = b;
    return t;
}

/// ∂c(f) over a copy of f.
Tree* along(int c, const Tree* f) {
    Tree* t = Tree::wrap(Tree::copy(f), TreeOp::deriv);
    t->dc1 = static_cast<uint8_t>(c);
    return t;
}

Tree* zero() {
    return new Tree(TreeOp::realzero);
}

}  // namespace

CoordMetric::Store::~Store() {
    for (Tree*& t : trees) Free_Tree(&t);
}

// Takes ownership of the tree. The scan stops a tree that is handed in again from being listed,
// and so freed, twice.
Tree* CoordMetric::Store::keep(Tree* tree) {
    for (Tree* t : trees) {
        if (t == tree) return tree;
    }
    trees.push_back(tree);
    return tree;
}

// Only resets the borrowed pointers, because the trees belong to the store. The problem is dropped
// too and must be set again before names are needed.
void CoordMetric::init() {
    problem = nullptr;
    built = time_registered = 0;
    dimension = family = system = variant = 0;
    h1 = h2 = h3 = h12 = h13 = h23 = h123 = volume = nullptr;
    for (auto& row : D) {
        for (Tree*& t : row) t = nullptr;
    }
    for (uint8_t& v : varies) v = 0;
}

BStringVector& CoordMetric::names() const {
    PDEData* p = problem ? *problem : nullptr;
    if (!p) Exec_Error("Coordinate metric without a problem");
    return p->coordinate_list;
}

// Returns the dimension, or 0 when the name is not in the table; the match is exact, including
// case. A failed call changes nothing but the dimension.
int CoordMetric::set_system(const char* name, int n, const BString* user_names) {
    const SystemRow* row = nullptr;
    for (const SystemRow& r : systems) {
        if (name && std::strcmp(name, r.name) == 0) row = &r;
    }
    if (!row) {
        dimension = 0;
        return 0;
    }
    BStringVector& list = names();
    if (list.limit < name_slots) list.resize(name_slots, name_slots);
    list.resize(name_slots, list.limit);
    static const char* const defaults[] = {"X", "Y", "Z", "R", "PHI", "T"};
    // Slots count from 1. Slots 4 and 5 keep the radius and angle names for the 3-D cylinders, and
    // slot 6 the time name.
    for (int k = 1; k <= name_slots; ++k) list[k].assign(k <= 6 ? defaults[k - 1] : "");
    static const char* const family_names[4][3] = {
        {"X", "Y", "Z"}, {"X", "Y", "Z"}, {"R", "PHI", "Z"}, {"R", "THETA", "PHI"}};
    const char* const* first = family_names[row->family];
    if (row->code == 5 || row->code == 6) {
        static const char* const x_axis[] = {"Z", "R", "PHI"};
        static const char* const y_axis[] = {"R", "Z", "PHI"};
        first = row->code == 5 ? x_axis : y_axis;
    } else if (row->code == 7 || row->code == 8) {
        first = family_names[1];
    }
    for (int k = 1; k <= 3; ++k) list[k].assign(first[k - 1]);
    // The 3-D cylinders are meshed in X, Y, Z and keep those names. Elsewhere user names replace
    // at most the first three slots.
    if (row->code != 7 && row->code != 8 && user_names) {
        for (int k = 1; k <= n && k <= 3; ++k) list[k].assign(user_names[k - 1]);
    }
    dimension = row->dimension;
    family = row->family;
    system = row->code;
    variant = row->variant;
    return dimension;
}

void CoordMetric::derivative_name(BString& out, int c1, int c2) const {
    const BStringVector& list = names();
    out.assign("D");
    out.append(list[c1]);
    // With the names X and Y, the pair 1, 2 gives DXY; a second index of 0 means a first
    // derivative, such as DX.
    if (c2) out.append(list[c2]);
}

void CoordMetric::add_derivative(SymTable& table, int c1, int c2) {
    BString name;
    derivative_name(name, c1, c2);
    add_operator(table, name.c_str(), op_code(TreeOp::deriv), c1, c2, 1, 0, 0, DifferentialOp);
}

void CoordMetric::build_coords(SymTable& table, int n, const BString* user_names) {
    // Without a chosen system the problem is treated as two-dimensional Cartesian.
    if (system == 0) set_system("CARTESIAN2", n, user_names);
    BStringVector& list = names();
    const int deriv = op_code(TreeOp::deriv);

    add_coordinate(table, list[1].c_str(), 1);
    add_derivative(table, 1, 0);
    add_derivative(table, 1, 1);
    if (dimension > 1) {
        add_coordinate(table, list[2].c_str(), 2);
        add_derivative(table, 2, 0);
        add_derivative(table, 1, 2);
        add_derivative(table, 2, 1);
        add_derivative(table, 2, 2);
        add_operator(table, "@DL", deriv, 7, 0, 1, 0, 0, DifferentialOp);
        add_operator(table, "@DLL", deriv, 7, 7, 1, 0, 0, DifferentialOp);
    }
    if (dimension > 2) {
        add_coordinate(table, list[3].c_str(), 3);
        static const int pairs[][2] = {{3, 0}, {1, 3}, {3, 1}, {2, 3}, {3, 2}, {3, 3}};
        for (const auto& p : pairs) add_derivative(table, p[0], p[1]);
    }
    // Radius and angle join X, Y, Z as extra coordinates. `v` is the axial one, so with default
    // names system 7 gets DRX and DXR, and system 8 gets DRY and DYR.
    if (system == 7 || system == 8) {
        add_coordinate(table, list[4].c_str(), 4);
        add_coordinate(table, list[5].c_str(), 5);
        const int v = variant;
        const int pairs[][2] = {{4, 0}, {5, 0}, {4, 4}, {4, v}, {v, 4},
                                {4, 5}, {5, 4}, {v, 5}, {5, v}, {5, 5}};
        for (const auto& p : pairs) add_derivative(table, p[0], p[1]);
    }

    time_registered = 0;
    // A user name that repeats an earlier one leaves the later default entry
    // unusable; it gets a neutral name so its selectors stay distinct.
    for (int k = n + 1; k <= 3; ++k) {
        // If the user names just one coordinate, Y, in CARTESIAN1, the list reads Y, Y, Z; slot 2
        // becomes C2 and the selectors are YCOMP, C2COMP and ZCOMP.
        for (int j = 1; j < k; ++j) {
            if (list[k].compare(list[j]) == 0) {
                char text[8];
                std::snprintf(text, sizeof text, "C%d", k);
                list[k].assign(text);
                break;
            }
        }
    }

    BString name;
    for (int i = 1; i <= 3; ++i) {
        name.assign(list[i]);
        name.append("COMP");
        add_operator(table, name.c_str(), 166 + i, 0, 0, 7, 1, 0, Function);
    }
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            name.assign(list[i]);
            name.append(list[j]);
            name.append("COMP");
            // Codes run row by row from 174 to 182: i = 2, j = 3 gives 174 + 3 + 2 = 179.
            add_operator(table, name.c_str(), 174 + 3 * (i - 1) + (j - 1), 0, 0, 7, 1, 0, Function);
        }
    }
    static const char* const plain[] = {"XCOMP", "YCOMP", "ZCOMP"};
    for (int i = 0; i < 3; ++i) {
        // A name registered above wins. With Z, R, PHI, ZCOMP already selects component 1 and must
        // not be redefined as component 3.
        if (!find_name(table, BString(plain[i]))) {
            add_operator(table, plain[i], 167 + i, 0, 0, 7, 1, 0, Function);
        }
    }
    add_derivative(table, 6, 0);

    built = 1;
    // The metric comes first, because the unit derivatives are built from h1, h2 and h3.
    build_metric();
    build_unit_derivatives();
}

void CoordMetric::default_names(SymTable& table) {
    if (time_registered) return;
    const BStringVector& list = names();
    add_coordinate(table, list[6].c_str(), 6);
    // build_coords has already registered the derivative for the default name T, so only a changed
    // time name needs a new one.
    if (list[6].compare("T") != 0) add_derivative(table, 6, 0);
    time_registered = 1;
}

Tree* CoordMetric::coordinate(int k) const {
    return new Tree(TreeOp::coordop, k, &names()[k]);
}

void CoordMetric::build_metric() {
    auto keep = [this](Tree* t) { return store_.keep(t); };
    switch (system) {
        case 4: {
            Tree* one = keep(new Tree(1.0));
            Tree* r = keep(coordinate(1));
            h1 = h3 = h13 = one;
            h2 = h12 = h23 = h123 = volume = r;
            break;
        }
        case 5:
        case 6: {
            Tree* one = keep(new Tree(1.0));
            Tree* r = keep(coordinate(system == 5 ? 2 : 1));
            h1 = h2 = h12 = one;
            h3 = h13 = h23 = h123 = r;
            // The volume factor is the full circumference 2πr. It uses a fresh coordinate node,
            // because `r` already belongs to the store.
            volume = keep(product(new Tree(two_pi), coordinate(system == 5 ? 2 : 1)));
            break;
        }
        case 9: {
            Tree* one = keep(new Tree(1.0));
            Tree* r2 = keep(Tree::wrap(coordinate(1), TreeOp::square));
            h1 = h3 = h13 = one;
            // The one-dimensional sphere puts the whole r² into h2 and leaves h3 at 1, so that the
            // combined factor h123 is still r².
            h2 = h12 = h23 = h123 = volume = r2;
            break;
        }
        case 10:
        case 11: {
            h1 = keep(new Tree(1.0));
            h2 = h12 = keep(coordinate(1));
            h3 = h13 = keep(product(coordinate(1), Tree::wrap(coordinate(2), TreeOp::sinop)));
            // h2 · h3 = r · r sin θ = r² sin θ, and since h1 is 1 the same tree serves as h23,
            // h123 and volume.
            h23 = h123 = volume = keep(product(Tree::wrap(coordinate(1), TreeOp::square),
                                               Tree::wrap(coordinate(2), TreeOp::sinop)));
            break;
        }
        default: {
            // Cartesian systems and the 3-D cylinders, meshed in X, Y, Z.
            Tree* one = keep(new Tree(1.0));
            h1 = h2 = h3 = h12 = h13 = h23 = h123 = volume = one;
            break;
        }
    }
}

void CoordMetric::build_unit_derivatives() {
    Tree* h[4] = {nullptr, h1, h2, h3};
    // ∂a(h[b]) / h[c], negated when asked.
    auto term = [&h](int a, int b, int c, bool negate) {
        // Both scale factors are copied because each quotient is later simplified and owned on its
        // own.
        Tree* t = quotient(along(a, h[b]), Tree::copy(h[c]));
        return negate ? Tree::wrap(t, TreeOp::negateop) : t;
    };
    auto vec = [](Tree* x, Tree* y, Tree* z) { return new Tree(x, y, z); };
    Tree* raw[4][4] = {};
    // raw[j][i] is the derivative of unit vector j along coordinate i, before division by the
    // scale factor of i. For code 5, where only h3 = r varies, raw[2][3] reduces to (0, 0, 1) and
    // raw[3][3] to (0, -1, 0).
    raw[1][1] = vec(zero(), term(2, 1, 2, true), term(3, 1, 3, true));
    raw[1][2] = vec(zero(), term(1, 2, 1, false), zero());
    raw[1][3] = vec(zero(), zero(), term(1, 3, 1, false));
    raw[2][1] = vec(term(2, 1, 2, false), zero(), zero());
    raw[2][2] = vec(term(1, 2, 1, true), zero(), term(3, 2, 3, true));
    raw[2][3] = vec(zero(), zero(), term(2, 3, 2, false));
    raw[3][1] = vec(term(3, 1, 3, false), zero(), zero());
    raw[3][2] = vec(zero(), term(3, 2, 3, false), zero());
    raw[3][3] = vec(term(1, 3, 1, true), term(2, 3, 2, true), zero());

    Modifier analyzer(problem, 0, 0);
    Simplifier simplifier(analyzer);
    for (int i = 1; i <= 3; ++i) varies[i] = 0;
    for (int j = 1; j <= 3; ++j) {
        for (int i = 1; i <= 3; ++i) {
            bool changed = false;
            Tree* t = raw[j][i];
            // Detaches the tree from the array before simplifying, so that the cleanup below frees
            // it once through `t` and the remaining ones through `raw`.
            raw[j][i] = nullptr;
            try {
                t = simplifier.simplify(t, changed);
            } catch (...) {
                Free_Tree(&t);
                for (auto& row : raw) {
                    for (Tree*& r : row) Free_Tree(&r);
                }
                throw;
            }
            D[j][i] = store_.keep(t);
            // Marks coordinate i as one along which some unit vector turns; only a result reduced
            // to nullvector counts as constant.
            if (!t || t->op != TreeOp::nullvector) varies[i] = 1;
        }
    }
}

// The component order follows the system: for code 5 the point (1, 3, 4) becomes axis position 1,
// radius 5 and the angle of (3, 4). Spheres measure their polar angle from the Y axis. Other
// systems return the point unchanged.
DPoint3 CoordMetric::to_native(const DPoint3& p) const {
    switch (system) {
        case 5:
        case 7:
            return {p.x, std::sqrt(p.y * p.y + p.z * p.z), mathfn::atan2pi(p.z, p.y)};
        case 6:
        case 8:
            return {std::sqrt(p.x * p.x + p.z * p.z), p.y, mathfn::atan2pi(p.z, p.x)};
        case 10:
        case 11:
            return {std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z),
                    mathfn::atan2pi(std::sqrt(p.x * p.x + p.z * p.z), p.y),
                    mathfn::atan2pi(p.z, p.x)};
        default:
            return p;
    }
}

// Reverses to_native for the cylinders, with the angle in radians as std::cos expects: for code 6
// a radius of 5, height 1 and angle 0 give (5, 1, 0).
DPoint3 CoordMetric::to_cartesian(const DPoint3& p) const {
    switch (system) {
        case 5:
        case 7:
            return {p.x, p.y * std::cos(p.z), p.y * std::sin(p.z)};
        case 6:
        case 8:
            return {p.x * std::cos(p.z), p.y, p.x * std::sin(p.z)};
        default:
            return p;
    }
}
