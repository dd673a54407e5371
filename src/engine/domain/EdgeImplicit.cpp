// The makers of "implicit" edges: a traced piece of the zero set (or a
// level set) of a user function between two joints.
#include <algorithm>
#include <cmath>

#include "domain/Edge.h"
#include "domain/Joint.h"
#include "domain/ProblemCurveEvaluator.h"
#include "expr/Differentiator.h"
#include "expr/Evaluator.h"
#include "expr/Modifier.h"
#include "expr/Simplifier.h"
#include "expr/Tree.h"
#include "domain/MeshTolerance.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"

namespace {

// Builds edges that follow a level set of a user function from one joint to another.
// make_implicit_edge looks for an existing edge first, then make_icurve prepares the function and
// its two derivatives, fixes the level, checks both ends and traces. segment_implicit_edge makes a
// shorter piece of a curve already prepared: it shares the source's trees and only traces again.
// The list owns the trees and the evaluator that its tracers use, so they must outlive the edges.
constexpr double parameter_end = 1000000;

/// Chords of the trace stray at most this fraction of its extent from the
/// curve: well inside the probes that find the regions beside an edge.
constexpr double chord_fraction = 1e-3;

/// Traces from start to end and brings the polyline close to the curve.
void trace_between(RKtrace& tracer, const DPoint2& start, const DPoint2& end) {
    tracer.integrate(start, end, 0, parameter_end);
    const DRect2& b = tracer.bounds;
    tracer.refine(chord_fraction * std::max(b.xmax - b.xmin, b.ymax - b.ymin));
}

double traced_length(const RKtrace& tracer) {
    // The arcs hold running lengths numbered from 1, so the last one is the whole length; an empty
    // trace has length 0.
    return tracer.arcs.length > 0 ? tracer.arcs[tracer.arcs.length] : 0.0;
}

}  // namespace

// Evaluates at the point last given to set_point, which must therefore be called first.
double ProblemCurveEvaluator::value(const Tree* tree) {
    BorrowedEvaluator evaluator(owner_);
    return evaluator->eval_root_p2(tree, x_, y_);
}

int32_t EdgeList::make_implicit_edge(int32_t j1, int32_t j2, const Tree* F, uint32_t options,
                                     MeshTolerance& tolerance, const char* name,
                                     PDEData** problem) {
    TRACE("Edge::make_implicit_edge");
    for (int32_t i = 1; i <= count; ++i) {
        Edge& e = *items[i];
        if (e.shape != edge_implicit || !Tree::same_tree(e.implicit.F, F)) continue;
        // The result carries the sign of joins, so callers must take the absolute value before
        // using it as an index.
        if (const int side = e.joins(j1, j2)) {
            e.add_name(name);
            return side * i;
        }
    }
    const int32_t n = new_edge(j1, j2, name);
    Edge& e = *items[n];
    e.flags |= edge_curve;
    e.shape = edge_implicit;
    // make_icurve reads this flag to choose the level, so it and the tracer's mode are set before
    // the call.
    e.implicit.evaluate_start = (options & 0x30) != 0;
    e.implicit.tracer.mode = static_cast<int32_t>(options & 0x0F);
    e.length = make_icurve(e.implicit, j1, j2, F, tolerance.gridlock, problem);
    // The box comes from the finished trace, and the bounds are widened by the box because the
    // curve can bulge beyond its two joints.
    e.update_box();
    tolerance.bounds.add_point2(e.box.xmin, e.box.ymin);
    tolerance.bounds.add_point2(e.box.xmax, e.box.ymax);
    tolerance.derive();
    tolerance.shortseg = std::min(tolerance.shortseg, e.length);
    return n;
}

// Returns the traced length. The joints themselves do not move: pushing onto the curve changes
// only the local end points, and a shift of more than t is an error reported at the joint's place
// in the text.
double EdgeList::make_icurve(ImplicitCurve& curve, int32_t j1, int32_t j2, const Tree* F, double t,
                             PDEData** problem) {
    TRACE("Edge::make_icurve");
    Modifier analyzer(problem, 0, 0);
    RKtrace& tracer = curve.tracer;
    tracer.set_dimension(3);
    // The list keeps every tree from the moment it exists, so an error on
    // the way frees nothing twice and loses nothing.
    Tree* expanded = analyzer.copy_params(Tree::copy(F));
    curve_trees.push_back(expanded);
    curve.F = expanded;
    Simplifier simplifier(analyzer);
    bool changed = false;
    // Each pass works on its own copy, so the expanded tree stays whole for curve.F and for the
    // derivatives that follow.
    curve.Fs = simplifier.simplify(Tree::copy(expanded), changed);
    curve_trees.push_back(curve.Fs);
    Differentiator differentiator(analyzer);
    curve.Fx = differentiator.differentiate(Tree::copy(expanded), 1);
    curve_trees.push_back(curve.Fx);
    curve.Fy = differentiator.differentiate(Tree::copy(expanded), 2);
    curve_trees.push_back(curve.Fy);

    // One evaluator serves all the implicit edges of this list and is made when the first one
    // needs it.
    if (!curve_evaluator) curve_evaluator = std::make_unique<ProblemCurveEvaluator>(thread);
    tracer.setfuntrees(curve.Fs, curve.Fx, curve.Fy);
    tracer.setevaluator(curve_evaluator.get());
    const Joint& J1 = *(*joints)[j1];
    const Joint& J2 = *(*joints)[j2];
    DPoint2 P1{J1.position.x, J1.position.y};
    DPoint2 P2{J2.position.x, J2.position.y};
    // One error scale for both coordinates: an edge along an axis must not
    // give the other coordinate a zero scale.
    const double scale = std::hypot(P1.x - P2.x, P1.y - P2.y);
    tracer.setscale(scale, scale);
    if (curve.evaluate_start) {
        curve_evaluator->set_point(P1.x, P1.y);
        // The level is whatever the function gives at the start, so the start needs no push or
        // check. For x*x + y*y - 1 and a start at (2, 0) the level is 3, and the trace follows the
        // circle of radius 2.
        tracer.level = curve_evaluator->value(curve.Fs);
    } else {
        tracer.level = 0;
        const DPoint2 was = P1;
        tracer.push_to_curve(P1.x, P1.y);
        if (std::hypot(P1.x - was.x, P1.y - was.y) > t) {
            Parse_Error(J1.where, "Start point is not on the curve.");
        }
    }
    if (!tracer.setflip(P1)) {
        Parse_Error(J1.where,
                    "Cannot follow curve from a singularity.\n(Function and its derivatives are "
                    "all zero)");
    }
    const DPoint2 was = P2;
    // The level must be settled by now, because the end point is pushed onto that same level set.
    tracer.push_to_curve(P2.x, P2.y);
    if (std::hypot(P2.x - was.x, P2.y - was.y) > t) {
        Parse_Error(J2.where, "End point is not on the curve.");
    }
    trace_between(tracer, P1, P2);
    return traced_length(tracer);
}

int32_t EdgeList::segment_implicit_edge(int32_t j1, int32_t j2, const Edge& source) {
    TRACE("Edge::segment_implicit_edge");
    for (int32_t i = 1; i <= count; ++i) {
        Edge& e = *items[i];
        // One function can be traced at several levels between the same joints, so the level has
        // to agree as well as the tree.
        if (e.shape != edge_implicit || e.implicit.tracer.level != source.implicit.tracer.level ||
            !Tree::same_tree(e.implicit.F, source.implicit.F)) {
            continue;
        }
        if (const int side = e.joins(j1, j2)) return side * i;
    }
    const int32_t n = new_edge(j1, j2, source.names);
    Edge& e = *items[n];
    e.flags |= edge_curve;
    e.shape = edge_implicit;
    e.length = segment_icurve(e.implicit, j1, j2, source.implicit);
    e.update_box();
    return n;
}

// The trees are shared and not copied. The level and settings come over with the tracer, while the
// trace itself is made anew between the new joints.
double EdgeList::segment_icurve(ImplicitCurve& K, int32_t start, int32_t end,
                                const ImplicitCurve& S) {
    TRACE("Edge::segment_icurve");
    K.tracer.set_dimension(3);
    K.F = S.F;
    K.Fs = S.Fs;
    K.Fx = S.Fx;
    K.Fy = S.Fy;
    K.evaluate_start = S.evaluate_start;
    K.second = S.second;
    K.tracer.copy(S.tracer, false);
    return remake_icurve(K, start, end);
}

// Traces again from the joints' current positions with the trees and level already in the tracer.
// Unlike make_icurve it neither pushes nor checks the ends, so the joints must already lie on the
// curve.
double EdgeList::remake_icurve(ImplicitCurve& curve, int32_t start, int32_t end) {
    TRACE("Edge::remake_icurve");
    const DPoint3& a = (*joints)[start]->position;
    const DPoint3& b = (*joints)[end]->position;
    curve.tracer.set_dimension(3);
    trace_between(curve.tracer, {a.x, a.y}, {b.x, b.y});
    return traced_length(curve.tracer);
}
