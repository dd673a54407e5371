// The surface functions of a domain (F = Z - height per region, with its
// gradient and curvature) and the projection of points onto surfaces and
// onto the edges of an extruded domain.
#include <algorithm>
#include <cmath>
#include <memory>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/DomainSpec.h"
#include "expr/Classifier.h"
#include "expr/Differentiator.h"
#include "expr/Evaluator.h"
#include "expr/Modifier.h"
#include "expr/Simplifier.h"
#include "expr/Tree.h"
#include "expr/TreeScope.h"
#include "runtime/ParseError.h"
#include "runtime/RTException.h"
#include "runtime/TraceStack.h"
#include "expr/Parameter.h"
#include "toolkit/RanTable.h"

namespace {

/// Frees every region's surface trees, each shared tree once, and sizes the
/// lists for n regions.
void reset_surfaces(Domain& d, int32_t n) {
    // One tree may stand in several regions or lists. Remembering the pointers already freed keeps
    // such a tree from being freed twice.
    std::vector<Tree*> freed;
    for (std::vector<Tree*>* list : {&d.sheetreg, &d.gradsheet, &d.curvsheet}) {
        for (Tree*& t : *list) {
            if (t && std::find(freed.begin(), freed.end(), t) == freed.end()) {
                freed.push_back(t);
                Free_Tree(&t);
            }
            t = nullptr;
        }
        // Regions count from 1, so three regions need four slots and slot 0 stays empty.
        list->assign(static_cast<size_t>(n) + 1, nullptr);
    }
    d.tablesurfaces.assign(static_cast<size_t>(n) + 1, 0);
}

/// The tree at p; `axis` ('x', 'y' or 0) is the axis of an axial
/// extrusion, whose surfaces are written with R and PHI.
double value_at(const Tree* tree, const DPoint3& p, Evaluator& evaluator, int axis = 0) {
    // The point is handed over through the evaluator's own locator, which still holds it after the
    // call.
    Locator& at = *evaluator.locator;
    at.x = p.x;
    at.y = p.y;
    at.z = p.z;
    if (axis) Locator::axial_coords(p, axis, at.axial_r, at.axial_phi);
    return evaluator.eval_root(tree);
}

/// The gradient tree at p: a literal vector component by component, any
/// other form (the spline-surface gradient) as a vector value.
DPoint3 vector_at(const Tree* g, const DPoint3& p, Evaluator& evaluator, int axis = 0) {
    // Components the vector does not have stay 0, and leaves past the third are ignored.
    DPoint3 out{0, 0, 0};
    if (g->op == TreeOp::vector) {
        double* parts[] = {&out.x, &out.y, &out.z};
        for (int k = 1; k <= g->nleaf && k <= 3; ++k)
            *parts[k - 1] = value_at(g->leaf(k), p, evaluator, axis);
        return out;
    }
    evaluator.eval_vec_root(out, g, p);
    return out;
}

bool finite(const DPoint3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

}  // namespace

// Gives every region the third coordinate itself as its surface function, which is the plane at
// height 0. The gradient is derived from that tree and the curvature from the gradient, so the
// three steps must keep their order.
void Domain::phoney_sheets() {
    TRACE("Domain::phoney_sheets");
    Modifier analyzer(owner, 0, 0);
    Differentiator differentiator(analyzer);
    Classifier classifier(analyzer);
    const int32_t n = regions.count;
    reset_surfaces(*this, n);
    for (int32_t i = 1; i <= n; ++i) {
        sheetreg[i] = Tree::CoordTag(3);
        gradsheet[i] = differentiator.gradient3(sheetreg[i]);
        curvsheet[i] = differentiator.gradient3(gradsheet[i]);
        classifier.classify_value(gradsheet[i]);
    }
}

// Merges the parameters the expression uses into the run's reference list, then refuses any that
// vary by layer. Without a run or its definitions nothing is recorded or checked.
void Domain::surface_references(const Tree* expression) const {
    PDEData* run = problem();
    if (!run || !run->definitions || !expression) return;
    Parameter& table = *run->definitions;
    std::vector<uint16_t> used;
    table.add_reference(expression, used);
    for (uint16_t p : used) {
        // The binary search needs the list sorted, and inserting at the found place keeps it
        // sorted and free of duplicates: 7 goes into {2, 5, 9} before the 9, while 5 is left
        // alone.
        auto at = std::lower_bound(table.references.begin(), table.references.end(), p);
        if (at == table.references.end() || *at != p) table.references.insert(at, p);
    }
    for (uint16_t p : used) {
        if (p >= 1 && p <= table.count && table.record(p).layered) {
            Parse_Error(expression->where, "Layer-dependent surface definition is illegal");
        }
    }
}

// Builds the three trees of region i from its own copy of the expression: F first, the gradient G
// from F, the curvature K from G. The slots must already be sized for i, as reset_surfaces does.
// The region is set on the analyzer first because the simplifier, classifier and differentiator
// all work through it.
void Domain::region_surface(int32_t i, const Tree* expression, Modifier& analyzer) {
    TRACE("Domain::region_surface");
    PDEData* run = problem();
    analyzer.region = i;
    Simplifier simplifier(analyzer);
    Classifier classifier(analyzer);
    Differentiator differentiator(analyzer);
    // Each tree goes to its slot as soon as it exists, so an error on the way
    // leaves it to the domain to free.
    Tree*& F = sheetreg[i];
    Tree*& G = gradsheet[i];
    Tree*& K = curvsheet[i];
    Free_Tree(&F);
    Free_Tree(&G);
    Free_Tree(&K);
    {
        // The simplifier consumes and rebuilds the tree: one it stops in (a
        // quotient by zero) is in pieces, which the scope frees; the slot
        // gets only a whole tree.
        TreeScope pieces;
        Tree* t = analyzer.copy_params(Tree::copy(expression));
        bool changed = false;
        t = simplifier.simplify(t, changed);
        F = t;
    }
    classifier.classify_rhs(F);
    if (const TableReference* ref = analyzer.find_table_ref(F)) {
        tablesurfaces[i] = 1;
        surface_source_table = ref->table;
    }
    G = differentiator.gradient3(F);
    K = differentiator.gradient3(G);
    // The test is on the form of the tree: any leaf that is not a literal zero counts as
    // curvature. The flag is only ever raised here, so one curved region marks the whole domain.
    for (int k = 1; k <= K->nleaf; ++k) {
        if (K->leaf(k) && K->leaf(k)->op != TreeOp::realzero) curved_surface = 1;
    }
    if (run && run->CSE) {
        for (Tree* t : {F, G, K}) {
            Tree::mark_common(t, t);
            Tree::link_common(t, run->common_table);
        }
    }
    // The trees are classified again, after common subexpressions have been marked and linked.
    for (Tree* t : {F, G, K}) classifier.classify_rhs(t);
}

// Applies the first surface function to every region of the domain, and does nothing when there is
// none. The lists are resized and the parameters checked before the first region_surface call,
// which indexes those lists.
void Domain::sheet_fun_2d() {
    TRACE("Domain::sheet_fun_2d");
    if (sheetfuns.count < 1 || !sheetfuns[1]) return;
    const Tree* expression = sheetfuns[1];
    sheet_number = 1;
    surface_name.assign(sheetnames.count >= 1 ? sheetnames[1].c_str() : "");
    layer_name.assign(layernames.count >= 1 ? layernames[1].c_str() : "");
    Free_Tree(&surface_expression);
    surface_expression = Tree::copy(expression);
    const auto* spec = dynamic_cast<const DomainSpec*>(this);
    // The locations count from 1 too, so entry 1 exists only when the size is above 1. Otherwise
    // the expression's own position serves.
    surface_where = spec && spec->sheetlocs.size() > 1 ? spec->sheetlocs[1] : expression->where;
    const int32_t n = regions.count;
    reset_surfaces(*this, n);
    surface_references(expression);
    Modifier analyzer(owner, 0, 0);
    for (int32_t i = 1; i <= n; ++i) region_surface(i, expression, analyzer);
    // Starting from n > 0 keeps a domain without regions from passing as one made wholly of
    // tables.
    bool all_tables = n > 0;
    for (int32_t i = 1; i <= n; ++i) all_tables = all_tables && tablesurfaces[i];
    PDEData* run = problem();
    if (all_tables && run) regular_mesh = run->REGULAR_MESH;
}

// Moves X along the gradient direction to where F is zero: it steps out on both sides until F
// changes sign, then bisects. The length s sets the scale of the first step and of the final
// tolerance. The result is the last value of F computed, 0 for an exact hit.
double Domain::push_to_surface(DPoint3& X, const Tree* F, const Tree* G, Evaluator& evaluator,
                               double s) {
    TRACE("Domain::push_to_surface");
    if (!G || (G->op != TreeOp::vector && G->op != TreeOp::cubicg)) {
        if (F) Parse_Error(F->where, "Bad Gradient");
        Parse_Error("Bad Gradient");
    }
    const DPoint3 X0 = X;
    const double c = 0.001 * s;
    double d = c;
    // A gradient that cannot be computed at the point is sought at jittered
    // points ever farther off; a hundred failures give up with the error.
    PDEData* run = problem();
    const int axis = run ? run->axis : 0;
    thread_local RanTable fallback;
    RanTable& random = run && run->random ? *run->random : fallback;
    DPoint3 g{0, 0, 0};
    for (int attempt = 1;; ++attempt) {
        try {
            g = vector_at(G, X, evaluator, axis);
            if (finite(g)) break;
        } catch (const RTException&) {
            if (attempt >= 100) throw;
        }
        if (attempt >= 100) Parse_Error(F ? F->where : G->where, "Bad Gradient");
        // The draws are taken in the order z, y, x, so reordering them would change the points a
        // given random sequence yields. Each jitter starts from X0, so the offsets do not add up.
        const double rz = random.ranf(), ry = random.ranf(), rx = random.ranf();
        X = {X0.x + d * rx, X0.y + d * ry, X0.z + d * rz};
        d += c;
    }
    const double len = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
    // With a unit vector, d is a true distance. A zero gradient is left as it is, and the trials
    // then stay at X0.
    if (len != 0) g = {g.x / len, g.y / len, g.z / len};
    const double m = value_at(F, X0, evaluator, axis);
    if (m == 0) return 0;
    bool bracket = false;
    double o = m;
    for (int trial = 1; trial <= 13; ++trial) {
        X = {X0.x + d * g.x, X0.y + d * g.y, X0.z + d * g.z};
        o = value_at(F, X, evaluator, axis);
        if (o == 0) return o;
        if ((o < 0) != (m < 0)) {
            bracket = true;
            break;
        }
        // Alternates sides while doubling the reach. With s = 1 and no jitter the trials lie at
        // 0.001, -0.002, 0.004 and so on, up to 4.096 on the thirteenth.
        d = -2 * d;
    }
    // No sign change was found. For F = Z - height, taking F off z puts the point on the surface
    // directly above or below the last trial point. The value returned is the one from before this
    // shift.
    if (!bracket) {
        o = value_at(F, X, evaluator, axis);
        X.z -= o;
        return o;
    }
    // F is below zero at one end and above zero at the other, and each halving keeps it so. X0
    // takes the end that matches the sign of m.
    DPoint3 negative = m < 0 ? X0 : X;
    DPoint3 positive = m < 0 ? X : X0;
    for (int step = 1; step <= 40; ++step) {
        X = {0.5 * (negative.x + positive.x), 0.5 * (negative.y + positive.y),
             0.5 * (negative.z + positive.z)};
        o = value_at(F, X, evaluator, axis);
        if (o == 0) break;
        if (o < 0) {
            negative = X;
        } else {
            positive = X;
        }
        const double gap = std::sqrt((negative.x - positive.x) * (negative.x - positive.x) +
                                     (negative.y - positive.y) * (negative.y - positive.y) +
                                     (negative.z - positive.z) * (negative.z - positive.z));
        // A bracket found on the first trial is 0.001 s wide and passes this test after 14
        // halvings, well inside the limit of 40.
        if (gap <= 1e-7 * s) break;
    }
    return o;
}

// Puts X on an extruded edge in two moves: x and y onto the base edge in the specification domain,
// then z onto a surface face that holds the edge. When no such face is found it returns false,
// though x and y may have moved by then.
bool Domain::lift_to_edge(int32_t e, DPoint3& X, Evaluator& evaluator) {
    TRACE("Domain::lift_to_edge");
    if (e < 1 || e > edges.count) return false;
    Edge& E = *edges[e];
    if (E.shape == edge_vline) return false;
    PDEData* run = problem();
    if (run && run->AXIALEXTRUSION) return false;
    Domain* spec = run && run->spec_domain ? run->spec_domain : nullptr;
    if (spec && E.base.length >= 1 && E.base[1] >= 1 && E.base[1] <= spec->edges.count) {
        DPoint2 p{X.x, X.y};
        spec->edges[E.base[1]]->project_point(p);
        X.x = p.x;
        X.y = p.y;
    }
    const Face* surface = nullptr;
    for (int k = 1; k <= E.faces.length; ++k) {
        const int32_t f = E.faces[k];
        if (f < 1 || f > faces.count) continue;
        const Face& face = *faces[f];
        // The loop runs on after a match, so the last suitable face is the one used.
        if (face.alive && face.kind == face_surface && face.F && face.gradient) surface = &face;
    }
    if (!surface) return false;
    const double value = value_at(surface->F, X, evaluator);
    const DPoint3 g = vector_at(surface->gradient, X, evaluator);
    // One Newton step in z alone, which keeps x and y on the base edge. It is exact where F is
    // linear in z: F = Z - 2 at z = 5 gives 3 with slope 1, so z becomes 2. A zero slope leaves z
    // unchanged.
    if (g.z != 0) X.z -= value / g.z;
    // The moved point may lie outside the old bounds, so they are widened to take it in.
    tolerance.bounds.add_dpoint3(X);
    return true;
}
