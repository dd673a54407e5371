#include "meshgen/NodeFront2d.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "expr/Evaluator.h"
#include "expr/Tree.h"
#include "mesh/CompMesh.h"
#include "meshgen/FrontMesh.h"
#include "runtime/RTException.h"
#include "runtime/TraceStack.h"

namespace {

DPoint3 sub(const DPoint3& a, const DPoint3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double dot(const DPoint3& a, const DPoint3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double norm(const DPoint3& a) {
    return std::sqrt(dot(a, a));
}
DPoint3 cross(const DPoint3& a, const DPoint3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Inline: the vertex data takes four per vertex.
inline DPoint3 unit(const DPoint3& a) {
    const double l = norm(a);
    return l == 0 ? a : DPoint3{a.x / l, a.y / l, a.z / l};
}

template <class V>
void fit(V& vector, const char* name, int n, int capacity) {
    vector.name = name;
    if (vector.length != n || vector.limit < capacity) vector.resize(n, capacity);
}

}  // namespace

NodeFront2d::NodeFront2d(PDEData** problem, CompMesh* target_mesh, Domain* problem_domain,
                         double maximum_cell, double aspect_limit)
    : NodeFront(problem, target_mesh, problem_domain, 1, 0, maximum_cell, aspect_limit),
      has_domain(problem_domain != nullptr) {
    // Flat coordinates equal (x, y) until a face mapping is set.
    set_mapping({0, 0, 1}, {0, 1, 0});
}

NodeFront2d::~NodeFront2d() {
    vnorm.release();
    protodir.release();
    vscale.release();
    vcosine.release();
    nearcells.Release(1);
    linkable.release();
}

void NodeFront2d::node_resize() {
    TraceScope trace("NodeFront2d::node_resize", thread);
    const int count = mesh->nnodes, capacity = std::max(mesh->nodemax, count);
    fit(mesh->parent, "parent", count, capacity);
    fit(protodir, "protodir", count, capacity);
    fit(vnorm, "vnorm", count, capacity);
    fit(vcosine, "vcosine", count, capacity);
    fit(vscale, "vscale", count, capacity);
    fit(linkable, "linkable", count, capacity);
}

namespace {

/// A leaf the evaluator turns into a number without looking anything up.
bool constant_leaf(const Tree* t) {
    return t != nullptr && t->valclass == ValueClass::Scalar &&
           (t->op == TreeOp::realzero || (t->op == TreeOp::realval && std::isfinite(t->val)));
}

}  // namespace

bool NodeFront2d::flat_surface() const {
    if (surface == nullptr || gradient == nullptr) return false;
    if (surface->op != TreeOp::coordop || surface->index != 3) return false;
    if (gradient->op != TreeOp::vector) return false;
    for (int k = 1; k <= gradient->nleaf && k <= 3; ++k) {
        if (!constant_leaf(gradient->leaf(k))) return false;
    }
    return true;
}

void NodeFront2d::to_surface(DPoint3& p, Evaluator& evaluator, double scale) {
    if (domain == nullptr || surface == nullptr || gradient == nullptr) return;
    if (p.z == 0 && (flat_ >= 0 ? flat_ != 0 : flat_surface())) {
        // The surface z = 0 with a constant gradient: the push finds the
        // point on it and leaves it, its last look at the point's place.
        evaluator.locator->x = p.x;
        evaluator.locator->y = p.y;
        evaluator.locator->z = p.z;
        return;
    }
    domain->push_to_surface(p, surface, gradient, evaluator, scale);
}

int NodeFront2d::new_frontnode(const DPoint3& point, Evaluator& evaluator, double scale) {
    TraceScope trace("NodeFront2d::new_frontnode", thread);
    DPoint3 p = point;
    to_surface(p, evaluator, scale);
    const int node = mesh->new_node(p, region);
    node_resize();
    return node;
}

void NodeFront2d::index_border(int r) {
    if (r < 1 || r > target->borderlists.count) return;
    if (border_indexes.size() <= static_cast<size_t>(r)) border_indexes.resize(r + 1);
    border_indexes[r].build(target->borderlists[r], target->pos.data, target->nnodes);
}

void NodeFront2d::drop_border_indexes() {
    border_indexes.clear();
}

namespace {

const LDVector no_border;

}  // namespace

bool NodeFront2d::fspace_feature2(double& h, const DPoint3& point, Evaluator& evaluator) {
    const bool listed = region >= 1 && region <= target->borderlists.count;
    const LDVector& border = listed ? target->borderlists[region] : no_border;
    const BorderIndex* index = listed && static_cast<size_t>(region) < border_indexes.size()
                                   ? &border_indexes[region]
                                   : nullptr;
    // The mean border distance matters only to the curvature limit.
    double d = 0;
    h = target->bspace_feature(point, border, features, evaluator, curvature_on ? &d : nullptr,
                               index);
    if (curvature_on && d > 0.55 * h) {
        if (!local_curvature_limit(h, point, evaluator)) return false;
    }
    h = std::min(h, size_cap * border_max);
    return true;
}

bool NodeFront2d::fixed_spacing(double& h) const {
    const bool listed = region >= 1 && region <= target->borderlists.count;
    if (!listed || curvature_on || static_cast<size_t>(region) >= border_indexes.size()) {
        return false;
    }
    // The conditions under which `CoreMesh::bspace_feature` answers with
    // the size limit at once, whatever the point.
    PDEData* pde = target->pdedata != nullptr ? *target->pdedata : nullptr;
    const double grow = pde != nullptr ? pde->GROW2D : 0;
    if (pde != nullptr && features.length != 0) return false;
    if (!border_indexes[region].holds_limit(target->borderlists[region], target->nnodes, grow,
                                            target->spacinglimit)) {
        return false;
    }
    h = std::min(target->spacinglimit, size_cap * border_max);
    return true;
}

bool NodeFront2d::surface_gradient(const DPoint3& point, Evaluator& evaluator, DPoint3& g) {
    g = {0, 0, 1};
    if (gradient == nullptr) return true;
    try {
        g = {0, 0, 0};
        if (gradient->op == TreeOp::vector) {
            // A literal vector of scalar derivatives, component by component.
            double* parts[] = {&g.x, &g.y, &g.z};
            for (int k = 1; k <= gradient->nleaf && k <= 3; ++k) {
                evaluator.locator->x = point.x;
                evaluator.locator->y = point.y;
                evaluator.locator->z = point.z;
                // A constant is its own value: no guarded evaluation needed.
                const Tree* leaf = gradient->leaf(k);
                *parts[k - 1] = constant_leaf(leaf)
                                    ? (leaf->op == TreeOp::realzero ? 0.0 : leaf->val)
                                    : evaluator.eval_root(leaf);
            }
        } else {
            evaluator.eval_vec_root(g, gradient, point);
        }
        if (!std::isfinite(g.x) || !std::isfinite(g.y) || !std::isfinite(g.z)) return false;
    } catch (const RTException&) {
        return false;
    }
    return true;
}

bool NodeFront2d::surface_normal(const DPoint3& point, Evaluator& evaluator, DPoint3& normal) {
    DPoint3 g{0, 0, 1};
    const bool ok = surface_gradient(point, evaluator, g);
    normal = ok ? unit(g) : DPoint3{0, 0, 1};
    return ok;
}

bool NodeFront2d::local_curvature_limit(double& h, const DPoint3& P, Evaluator& evaluator) {
    if (surface == nullptr) return true;  // the plane does not bend
    const double h0 = h;
    const double z0 = evaluator.eval_root_p2(surface, P.x, P.y);
    DPoint3 nrm{0, 0, 1};
    if (!surface_normal({P.x, P.y, -z0}, evaluator, nrm)) return false;
    const double delta = 0.01 * h0;
    double kmax = 0;
    for (int k = 0; k < 4; ++k) {
        const double theta = k * std::numbers::pi / 4;
        const double dx = std::cos(theta), dy = std::sin(theta);
        const double zm = evaluator.eval_root_p2(surface, P.x - delta * dx, P.y - delta * dy);
        const double zp = evaluator.eval_root_p2(surface, P.x + delta * dx, P.y + delta * dy);
        const double s = (zm - zp) / (2 * delta);
        const double kappa =
            std::fabs(2 * z0 - zm - zp) / (delta * delta) / std::pow(1 + s * s, 1.5);
        const double along = dx * nrm.x + dy * nrm.y;
        const double w = std::sqrt(along * along + nrm.z * nrm.z);
        kmax = std::max(kmax, kappa * w);
    }
    PDEData* pde = run != nullptr ? *run : nullptr;
    const double A = (pde != nullptr ? pde->GRIDARC : 0) * std::numbers::pi / 180;
    if (kmax > A / h0) h = std::min(h, A / kmax);
    return true;
}

bool NodeFront2d::on_plane() const {
    return domain == nullptr || surface == nullptr || gradient == nullptr ||
           (flat_ >= 0 ? flat_ != 0 : flat_surface());
}

double NodeFront2d::walk_limit(const DPoint3& P0, const DPoint3& t, double spacing) const {
    constexpr double unknown = 1e300;
    double fixed = 0;
    // Only a walk that stays on the plane with one spacing is bounded here.
    if (P0.z != 0 || t.z != 0 || !on_plane() || !fixed_spacing(fixed)) return unknown;
    if (!(spacing >= 0 && spacing < 1e300 && fixed > 0 && fixed < 1e300)) return unknown;
    if (!(std::fabs(dot(t, t) - 1) < 1e-6)) return unknown;
    // The first step is 0.05 spacing long; every later one 0.05 fixed and
    // counts 0.05, so fewer than 20 of them precede the last. The end lies
    // within the length of the steps; the margin is far above the rounding.
    return (0.05 * spacing + 1.05 * fixed) * 1.001;
}

double NodeFront2d::integrate_scale(const DPoint3& P0, const DPoint3& t, DPoint3& end,
                                    Evaluator& evaluator, double spacing) {
    DPoint3 c = P0;
    double hc = spacing, walked = 0;
    // Nothing the walk does changes the spacing's inputs: a spacing that is
    // the same everywhere is found once.
    double fixed = 0;
    const bool uniform = fixed_spacing(fixed);
    if (uniform && on_plane()) {
        // One spacing on the plane: a point with z = 0 needs no push and
        // nothing looks at the point's place during the walk, so only the
        // last point is left as the evaluator's place, as the push would.
        // Anything else is pushed, under the trace, as below.
        std::optional<TraceScope> trace;
        bool placed = true;
        auto place = [&](const DPoint3& p) {
            if (placed) return;
            placed = true;
            if (domain == nullptr || surface == nullptr || gradient == nullptr) return;
            evaluator.locator->x = p.x;
            evaluator.locator->y = p.y;
            evaluator.locator->z = p.z;
        };
        DPoint3 last = c;
        for (;;) {
            const double s = 0.05 * hc, hq = fixed;
            DPoint3 q{c.x + s * t.x, c.y + s * t.y, c.z + s * t.z};
            if (q.z == 0) {
                placed = false;
                last = q;
            } else {
                place(last);
                if (!trace) trace.emplace("NodeFront2d::integrate_scale", thread);
                to_surface(q, evaluator, hq);
            }
            walked += norm(sub(q, c)) / ((hc + hq) / 2);
            if (walked >= 1) {
                place(q);
                end = q;
                return norm(sub(q, P0));
            }
            c = q;
            hc = hq;
        }
    }
    TraceScope trace("NodeFront2d::integrate_scale", thread);
    for (;;) {
        double s = 0.05 * hc, hq = fixed;
        DPoint3 q{c.x + s * t.x, c.y + s * t.y, c.z + s * t.z};
        if (!uniform && !fspace_feature2(hq, q, evaluator)) {
            // Halve the step until the spacing can be computed; a spacing that
            // fails everywhere near c gives up at c after 50 halvings.
            bool found = false;
            for (int k = 0; k < 50 && !found; ++k) {
                s *= 0.5;
                q = {c.x + s * t.x, c.y + s * t.y, c.z + s * t.z};
                found = fspace_feature2(hq, q, evaluator);
            }
            end = found ? q : c;
            return norm(sub(end, P0));
        }
        to_surface(q, evaluator, hq);
        walked += norm(sub(q, c)) / ((hc + hq) / 2);
        if (walked >= 1) {
            end = q;
            return norm(sub(q, P0));
        }
        c = q;
        hc = hq;
    }
}

bool NodeFront2d::vertex_nabors(int P, int& A, int& B) const {
    A = B = 0;
    const LVector& cells = mesh->nodecells[P];
    for (int k = 1; k <= cells.length; ++k) {
        const int c = cells[k];
        if (mesh->nodix(c, 2) == P) A = mesh->nodix(c, 1);
        if (mesh->nodix(c, 1) == P) B = mesh->nodix(c, 2);
    }
    return A != 0 && B != 0;
}

void NodeFront2d::vertex_data(int P, Evaluator& evaluator) {
    // A vertex whose data is recomputed is one a step has touched.
    if (front_index.active()) touched_.push_back(P);
    if (P < 1 || P > mesh->nnodes || !(mesh->nodeflags[P] & NodeFlags::LIVE)) return;
    int A = 0, B = 0;
    if (!vertex_nabors(P, A, B)) return;
    if (P > vcosine.length) node_resize();
    if (mesh->is_image_pair(A, B)) {
        vcosine[P] = -1;
        offer(P);
        return;
    }
    const DPoint3& pp = mesh->pos[P];
    const DPoint3 a = unit(sub(mesh->pos[A], pp));
    const DPoint3 b = unit(sub(mesh->pos[B], pp));
    vcosine[P] = dot(a, b);
    if (dot(cross(b, a), n) < -1e-9) {
        vcosine[P] = -2;  // reflex: the front turns away from the region
        return;
    }
    const DPoint3& pa = mesh->pos[A];
    const DPoint3& pb = mesh->pos[B];
    const DPoint3 M{(pa.x + pb.x) / 2, (pa.y + pb.y) / 2, (pa.z + pb.z) / 2};
    double h = 0;
    if (!fixed_spacing(h)) fspace_feature2(h, M, evaluator);
    double sa = 1e37, sb = 1e37;
    if (mesh->usenodescale && A <= mesh->nodescale.length) sa = mesh->nodescale[A];
    if (mesh->usenodescale && B <= mesh->nodescale.length) sb = mesh->nodescale[B];
    vscale[P] = std::min({sa, sb, h});
    DPoint3 normal{0, 0, 0};
    if (!surface_normal(M, evaluator, normal)) normal = {0, 0, 0};
    vnorm[P] = normal;
    protodir[P] = unit(cross(normal, unit(sub(b, a))));
    linkable[P] = 1;
    offer(P);
}
