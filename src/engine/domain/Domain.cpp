/*
 * Sets up and tears down a domain and evaluates the surfaces its regions lie on. Construction
 * links the joints to their domain and the edges to the joints; destruction frees the surface
 * trees. Value and gradient queries look up a region's tree by number and evaluate it at the
 * point, and a region without a tree counts as the plane z = 0. The ratio of plane length to
 * surface length is built on the gradient query.
 */
#include "domain/Domain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "expr/Evaluator.h"
#include "expr/Tree.h"
#include "runtime/BStringVector.h"
#include "runtime/ParseError.h"
#include "runtime/RTException.h"
#include "runtime/TraceStack.h"

Domain::Domain() : thread(thread_index()) {
    joints.owner = this;
    edges.joints = &joints;
}

Domain::Domain(PDEData** run, const char* text) : Domain() {
    owner = run;
    if (text) name.assign(text);
}

void Domain::short_copy(const Domain& other) {
    dimension = other.dimension;
    min_spacing = other.min_spacing;
    max_cell = other.max_cell;
    aspect = other.aspect;
    regular_mesh = other.regular_mesh;
    curved_surface = other.curved_surface;
    feature_induction = other.feature_induction;
    zperiodic = other.zperiodic;
    tolerance = other.tolerance;
    // Counted from this domain's own names at the time of the call, so names added later are not
    // included.
    surface_count = sheetnames.count;
}

const char* Domain::default_coordinate_name(int k) {
    static const char* const defaults[] = {"", "X", "Y", "Z", "R", "PHI"};
    return k >= 1 && k <= 5 ? defaults[k] : "";
}

const char* Domain::coordinate_name(int k) const {
    if (coordinate_names && k >= 1 && k <= coordinate_names->count) {
        return (*coordinate_names)[k].c_str();
    }
    return default_coordinate_name(k);
}

Domain::~Domain() {
    // A tree may serve several regions; each is freed once.
    std::vector<Tree*> freed;
    // The freed list spans all three vectors, so a tree that turns up again in another vector is
    // still freed once.
    for (std::vector<Tree*>* list : {&sheetreg, &gradsheet, &curvsheet}) {
        for (Tree*& t : *list) {
            if (t && std::find(freed.begin(), freed.end(), t) == freed.end()) {
                freed.push_back(t);
                Free_Tree(&t);
            }
            t = nullptr;
        }
    }
    // Freed without a look at the list above, so this must be a tree of its own, not one the
    // vectors also hold.
    Free_Tree(&surface_expression);
}

const Tree* Domain::surface_of(int32_t r) const {
    return r > 0 && r < static_cast<int32_t>(sheetreg.size()) ? sheetreg[r] : nullptr;
}

const Tree* Domain::surface_gradient_of(int32_t r) const {
    return r > 0 && r < static_cast<int32_t>(gradsheet.size()) ? gradsheet[r] : nullptr;
}

namespace {

double value_at(const Tree* tree, const DPoint3& p, Evaluator& evaluator) {
    evaluator.locator->x = p.x;
    evaluator.locator->y = p.y;
    evaluator.locator->z = p.z;
    return evaluator.eval_root(tree);
}

}  // namespace

double Domain::surface_value(int32_t r, const DPoint3& p, Evaluator& evaluator) const {
    const Tree* F = surface_of(r);
    return F ? value_at(F, p, evaluator) : p.z;
}

DPoint3 Domain::surface_gradient(int32_t r, const DPoint3& p, Evaluator& evaluator) const {
    const Tree* g = surface_gradient_of(r);
    if (!g) return {0, 0, 1};
    if (g->op == TreeOp::vector) {
        // Component by component: the gradient of a surface is a literal
        // vector of scalar derivatives.
        DPoint3 out{0, 0, 0};
        double* parts[] = {&out.x, &out.y, &out.z};
        for (int k = 1; k <= g->nleaf && k <= 3; ++k)
            *parts[k - 1] = value_at(g->leaf(k), p, evaluator);
        return out;
    }
    DPoint3 out{0, 0, 0};
    evaluator.eval_vec_root(out, g, p);
    return out;
}

double Domain::threed_feature(const DPoint2& P, const DPoint2& t, int32_t r,
                              Evaluator& evaluator) const {
    TRACE("Domain::threed_feature");
    if (r == 0 || !surface_gradient_of(r)) return 1.0;
    // A tenth of t, turned by a right angle: t = (2, 0) gives (0, -0.2), so the retries lie 0.2 to
    // either side of P, across the measured direction.
    const DPoint2 side{0.1 * t.y, -0.1 * t.x};
    const DPoint2 tries[] = {P, {P.x + side.x, P.y + side.y}, {P.x - side.x, P.y - side.y}};
    DPoint3 g{0, 0, 0};
    bool found = false;
    for (const DPoint2& q : tries) {
        try {
            g = surface_gradient(r, {q.x, q.y, 0}, evaluator);
        } catch (const RTException&) {
            continue;
        }
        if (std::isfinite(g.x) && std::isfinite(g.y)) {
            found = true;
            break;
        }
    }
    if (!found) {
        char text[128];
        std::snprintf(text, sizeof text, "Surface function is not computable\nat (%g,%g)", P.x,
                      P.y);
        const Tree* F = surface_of(r);
        if (F) Parse_Error(F->where, text);
        Parse_Error(text);
    }
    const double d2 = t.x * t.x + t.y * t.y;
    if (!(d2 > 0)) return 1.0;
    // The slope along t is along / |t|, so e is 1 plus the slope squared. With g = (1, 0) and t =
    // (2, 0), along is 2, d2 is 4 and e is 2, a ratio of about 0.71. g.z takes no part, so the
    // formula fits a gradient whose z component is 1 or -1.
    const double along = g.x * t.x + g.y * t.y;
    const double e = along * along / d2 + 1;
    return std::max(0.01, 1 / std::sqrt(e));
}
