// Periodic maps: each mapping expression becomes an affine transform with its
// inverse, and every master joint, edge and face is paired with its image;
// chains of maps are resolved back to their roots.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "expr/Classifier.h"
#include "expr/Evaluator.h"
#include "expr/Modifier.h"
#include "expr/Tree.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"

namespace {

// Turns periodic mapping expressions into matrices and pairs the parts of the domain that those
// maps carry onto each other. The matrices must be ready before any pairing, since joints are
// matched by moving them with warp_to. Pairing then builds upwards: periodic_faces first runs
// periodic_edges, which first runs periodic_joints, and each level looks up the pairs stored in
// the Periodic entries by the level below. Joints and edges finally go through resolve_chains,
// which starts from masters that are no image and records for each image it reaches its master and
// the map used.
const char* const review_hint = "\nClick 'Controls|Domain Review' to examine domain.";
const char* const mismatch = "Periodic Boundaries Don't Match\n";

// The format must take exactly six doubles. Text beyond the buffer is cut off by snprintf.
std::string format(const char* f, double a, double b, double c, double d, double e, double g) {
    char text[256];
    std::snprintf(text, sizeof text, f, a, b, c, d, e, g);
    return text;
}

double distance3(const DPoint3& a, const DPoint3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

// The middle is taken at half the arc length, so e.length must be set before this is called.
DPoint3 edge_middle(Edge& e) {
    DPoint3 p;
    e.point_at3(e.length / 2, p);
    return p;
}

/// The resolution of chains: roots (masters never images) are resolved;
/// passes over the pairs resolve b from a resolved a until nothing changes.
/// `set` records b's master and map.
template <typename Set>
void resolve_chains(const PeriodicList& maps, PairList Periodic::*pairs,
                    const std::vector<uint8_t>& is_master, const std::vector<uint8_t>& is_image,
                    NVector& roots, Set set) {
    // Slot 0 stays unused because joints and edges are numbered from 1; the callers size their
    // flags as count + 1 for the same reason.
    std::vector<uint8_t> resolved(is_master.size(), 0);
    roots.length = 0;
    for (size_t k = 1; k < is_master.size(); ++k) {
        // Members of a closed ring of maps are all images, so none of them becomes a root here,
        // and the ring is not entered unless a root leads into it.
        if (is_master[k] && !is_image[k]) {
            roots.push(static_cast<int32_t>(k));
            resolved[k] = 1;
        }
    }
    // Several passes may be needed because maps are read in list order. If map 1 pairs 2 with 3
    // and map 2 pairs 1 with 2, the first pass resolves 2 from 1 and the second resolves 3 from 2.
    // A pass that changes something resolves at least one more entry, so the loop ends.
    for (bool changed = true; changed;) {
        changed = false;
        for (int m = 1; m <= maps.count; ++m) {
            const PairList& list = maps[m]->*pairs;
            for (int k = 1; k <= list.count; ++k) {
                const int32_t a = list[k].first, b = list[k].second;
                // A number below 1 marks a pair without a partner and must not be used as an
                // index. An entry already resolved keeps its first master, even if another map
                // also leads to it.
                if (a < 1 || b < 1 || !resolved[a] || resolved[b]) continue;
                resolved[b] = 1;
                set(b, a, m);
                changed = true;
            }
        }
    }
}

}  // namespace

// Finds each affine matrix by evaluating the map at the origin and at unit steps along the axes.
// Four points fix an affine map in space, so the expression has to be affine for the matrix to
// represent it.
void Domain::get_periodic_transforms(int d, Evaluator& evaluator) {
    TRACE("Domain::get_periodic_transforms");
    if (periodics.count == 0) return;
    PDEData* run = problem();
    Modifier analyzer(owner, 0, run ? run->stage : 0);
    Classifier classifier(analyzer);
    // The map is sampled at free points, outside any cell.
    evaluator.locator = &evaluator.element.locator;
    auto sample = [&](const Tree* map, double x, double y, double z) {
        evaluator.locator->x = x;
        evaluator.locator->y = y;
        evaluator.locator->z = z;
        DPoint3 out{0, 0, 0};
        evaluator.eval_vec(out, map);
        return out;
    };
    for (int m = 1; m <= periodics.count; ++m) {
        Periodic& P = *periodics[m];
        if (!P.map) continue;
        P.map = analyzer.copy_params(P.map);
        classifier.classify_value(P.map);
        // The matrix starts with ones for y and z, so coordinates that the dimension d does not
        // use pass through unchanged and do not make the matrix singular.
        DTransform& T = P.warp_to;
        for (auto& row : T.m)
            for (double& v : row) v = 0;
        T.m[1][1] = 1;
        T.m[2][2] = 1;
        // The image of the origin is the shift, kept in column 3. For the map (x+2, y) it is (2,
        // 0).
        const DPoint3 f0 = sample(P.map, 0, 0, 0);
        T.m[0][3] = f0.x;
        if (d >= 2) T.m[1][3] = f0.y;
        if (d == 3) T.m[2][3] = f0.z;
        // The change from the origin's image over a unit step gives a column of the matrix. For
        // (x+2, y) the image of (1, 0) is (3, 0), so the x column is (1, 0).
        const DPoint3 f1 = sample(P.map, 1, 0, 0);
        T.m[0][0] = f1.x - f0.x;
        if (d >= 2) T.m[1][0] = f1.y - f0.y;
        if (d == 3) T.m[2][0] = f1.z - f0.z;
        const DPoint3 f2 = sample(P.map, 0, 1, 0);
        T.m[0][1] = f2.x - f0.x;
        if (d >= 2) T.m[1][1] = f2.y - f0.y;
        if (d == 3) T.m[2][1] = f2.z - f0.z;
        // The z column is sampled only for a vector map with three components in 3D. Otherwise it
        // stays (0, 0, 1), so z keeps its own scale.
        if (d == 3 && P.map->op == TreeOp::vector && P.map->nleaf == 3) {
            const DPoint3 f3 = sample(P.map, 0, 0, 1);
            T.m[0][2] = f3.x - f0.x;
            T.m[1][2] = f3.y - f0.y;
            T.m[2][2] = f3.z - f0.z;
        }
        // The inverse is stored beside the forward map. A map such as (y, y) fails here: its x
        // column is zero, so different points share one image.
        if (!DTransform::invert(P.warp_from, T)) {
            Parse_Error(P.map,
                        "Periodic Boundary Transformation is Singular\nTransformations must be "
                        "invertible");
        }
    }
}

// Moves joint i by map m and searches for a joint within fuzz of the result. The moved position is
// left in out even when nothing matches, and the caller prints it in its error. Joint i itself is
// not excluded, so a joint that the map leaves in place can match itself.
int32_t Domain::periodic_joint(int32_t i, int32_t m, DPoint3& out) const {
    out = joints[i]->position;
    if (m < 1 || m > periodics.count) return 0;
    periodics[m]->warp_to.apply(out, joints[i]->position);
    for (int32_t k = 1; k <= joints.count; ++k) {
        if (distance3(joints[k]->position, out) <= tolerance.fuzz) return k;
    }
    return 0;
}

void Domain::periodic_joints(const char*) {
    TRACE("Domain::periodic_joints");
    // Old pairs are dropped first, so that running the pairing again does not mix in results from
    // an earlier run.
    for (int m = 1; m <= periodics.count; ++m) periodics[m]->joint_pairs.release();
    std::vector<uint8_t> is_master(joints.count + 1, 0), is_image(joints.count + 1, 0);
    for (int32_t i = 1; i <= joints.count; ++i) {
        Joint& J = *joints[i];
        // A joint can be a master under several maps, up to one for each dimension, because a
        // corner may lie on more than one periodic boundary.
        for (int s = 1; s <= dimension && s <= 3; ++s) {
            const int32_t m = J.pmaster(s);
            if (m < 1 || m > periodics.count) continue;
            DPoint3 image;
            const int32_t k = periodic_joint(i, m, image);
            if (k == 0) {
                const std::string text =
                    format("No Matching Periodic point (%g,%g,%g)=>(%g,%g,%g)", J.position.x,
                           J.position.y, J.position.z, image.x, image.y, image.z);
                mark_error(J.position, text.c_str(), J.where);
            }
            periodics[m]->joint_pairs.set(i, k);
            is_image[k] = 1;
            is_master[i] = 1;
        }
    }
    // The links are cleared before the chains are resolved, since resolve_chains writes only to
    // the images it reaches and would leave stale masters on the others.
    for (int32_t i = 1; i <= joints.count; ++i) joints[i]->pimage = joints[i]->pimage2 = 0;
    resolve_chains(periodics, &Periodic::joint_pairs, is_master, is_image, periodics.resolved[0],
                   [this](int32_t b, int32_t a, int32_t m) {
                       joints[b]->pimage = a;
                       joints[b]->pimage2 = m;
                   });
}

// Finds the image of an edge through the images of its end joints, then checks the shape and,
// where needed, the middle and the arc centre. The joints must therefore be paired first.
void Domain::periodic_edges(const char* label) {
    TRACE("Domain::periodic_edges");
    periodic_joints(label);
    for (int m = 1; m <= periodics.count; ++m) periodics[m]->edge_pairs.release();
    std::vector<uint8_t> is_master(edges.count + 1, 0), is_image(edges.count + 1, 0);
    if (dimension >= 2) {
        for (int32_t i = 1; i <= edges.count; ++i) {
            Edge& E = *edges[i];
            // An edge has one master map in 2D and up to two in 3D.
            for (int s = 1; s <= dimension - 1 && s <= 2; ++s) {
                const int32_t m = s == 1 ? E.pmaster1 : E.pmaster2;
                if (m < 1 || m > periodics.count) continue;
                Periodic& P = *periodics[m];
                const int32_t a = P.joint_pairs.lookup(E.j1), b = P.joint_pairs.lookup(E.j2);
                if (a == 0 || b == 0) {
                    // Names the end without an image: the second if the first was found, otherwise
                    // the first.
                    const int32_t lost = a ? E.j2 : E.j1;
                    show_mark(joints[lost]->position, "X", "No Periodic Image of point");
                    Parse_Error(E.where, mismatch, "No Periodic Image of point");
                }
                int32_t q = 0;
                for (int32_t k = 1; k <= edges.count && q == 0; ++k) {
                    Edge& Q = *edges[k];
                    if (Q.joins(a, b) == 0) continue;
                    // An edge with a region on both sides lies inside the domain and cannot serve
                    // as a periodic boundary, unless the domain is periodic in z.
                    if (Q.left_region != 0 && Q.right_region != 0 && !zperiodic) {
                        mark_error(edge_middle(Q), "Periodic Image is an interior edge.", Q.where);
                    }
                    // In 3D different edges can join the same two joints, so the middle of E is
                    // moved by the map and must land on the middle of Q.
                    if (dimension == 3) {
                        DPoint3 mid;
                        P.warp_to.apply(mid, edge_middle(E));
                        if (distance3(mid, edge_middle(Q)) > tolerance.fuzz) continue;
                    }
                    if (Q.shape != E.shape) continue;
                    q = k;
                }
                if (q == 0) Parse_Error(E.where, mismatch, "No Matching Periodic Boundary.");
                // Equal end joints and shape do not fix an arc, because arcs of different radius
                // can share their ends. The moved centre must also fall on the centre of the
                // image.
                if (E.shape == edge_arc || E.shape == edge_erc) {
                    const DPoint3 centre{E.arc.cx, E.arc.cy, E.arc.cz};
                    DPoint3 image;
                    P.warp_to.apply(image, centre);
                    const Edge& Q = *edges[q];
                    const DPoint3 other{Q.arc.cx, Q.arc.cy, Q.arc.cz};
                    if (distance3(image, other) > tolerance.fuzz) {
                        if (FILE* out = current_context(thread)->out) {
                            std::fprintf(out,
                                         "ARC CENTER (%g,%g,%g) MAPS TO (%g,%g,%g) IMAGE CENTER "
                                         "IS (%g,%g,%g)\n",
                                         centre.x, centre.y, centre.z, image.x, image.y, image.z,
                                         other.x, other.y, other.z);
                        }
                        Parse_Error(E.where, "Periodic Arc Centers Don't Match", review_hint);
                    }
                }
                P.edge_pairs.set(i, q);
                is_master[i] = 1;
                is_image[q] = 1;
            }
        }
    }
    for (int32_t i = 1; i <= edges.count; ++i) edges[i]->pimage = edges[i]->pimage2 = 0;
    resolve_chains(periodics, &Periodic::edge_pairs, is_master, is_image, periodics.resolved[1],
                   [this](int32_t b, int32_t a, int32_t m) {
                       edges[b]->pimage = a;
                       edges[b]->pimage2 = m;
                       edges[b]->flags |= edge_periodic;
                   });
}

// Moves the boundary of a face edge by edge through edge_pairs, then looks for the face whose
// loops consist of those image edges.
void Domain::periodic_faces(const char* label) {
    TRACE("Domain::periodic_faces");
    periodic_edges(label);
    for (int m = 1; m <= periodics.count; ++m) periodics[m]->face_pairs.release();
    for (int32_t i = 1; i <= faces.count; ++i) {
        Face& F = *faces[i];
        const int32_t m = F.pmaster;
        if (m < 1 || m > periodics.count) continue;
        const PairList& edge_pairs = periodics[m]->edge_pairs;
        std::vector<LVector> images(F.loops.length + 1);
        int32_t last_edge = 0;
        for (int k = 1; k <= F.loops.length; ++k) {
            const int32_t l = F.loops[k];
            if (l < 1 || l > loops.count) continue;
            const LVector& es = loops[l]->edges;
            for (int j = 1; j <= es.length; ++j) {
                // Pairs are stored by plain edge number, so the direction sign is dropped before
                // the lookup.
                const int32_t e = es[j] < 0 ? -es[j] : es[j];
                last_edge = e;
                const int32_t image = edge_pairs.lookup(e);
                if (image == 0) {
                    Parse_Error(edges[e]->where, mismatch, "No Matching Face.", review_hint);
                }
                images[k].push(image);
            }
        }
        int32_t found = 0;
        // Loops are compared by position, but the edges within a loop may come in any order and
        // direction. Images 7, 8, 9 match a loop listing -8, 9, 7.
        for (int32_t r = 1; r <= faces.count && found == 0; ++r) {
            const Face& R = *faces[r];
            if (R.loops.length != F.loops.length) continue;
            bool same = true;
            for (int k = 1; k <= R.loops.length && same; ++k) {
                const int32_t l = R.loops[k];
                if (l < 1 || l > loops.count) {
                    same = false;
                    break;
                }
                const LVector& es = loops[l]->edges;
                if (es.length != images[k].length) same = false;
                for (int j = 1; j <= es.length && same; ++j) {
                    if (images[k].find(es[j] < 0 ? -es[j] : es[j]) == 0) same = false;
                }
            }
            if (same) found = r;
        }
        if (found == 0) {
            // The last edge visited supplies the place for the error message; a face without
            // usable loops falls back to a default location.
            const TextLoc where = last_edge ? edges[last_edge]->where : TextLoc();
            Parse_Error(where, mismatch, "No Matching Face.", review_hint);
        }
        periodics[m]->face_pairs.set(i, found);
        // The link is written directly here, with no pass over chains as for joints and edges.
        faces[found]->pimage = i;
        faces[found]->pimage2 = m;
    }
}
