// The 3-D front of one region: entering the bounding faces, splitting
// non-manifold nodes, and the passes that fill the region.

#include "meshgen/NodeFront3d.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "containers/LDVector.h"
#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "domain/Face.h"
#include "domain/Joint.h"
#include "domain/Region.h"
#include "expr/Evaluator.h"
#include "mesh/CompMesh.h"
#include "mesh/DebugMesh.h"
#include "expr/MeshRunLink.h"
#include "meshgen/FrontMesh.h"
#include "runtime/ParseError.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "toolkit/PointAlgebra.h"

using namespace point_algebra;

namespace {

// Fills a 3-D region from its bounding triangles inwards. activate_face copies the triangles of
// each face into the front mesh, with f.parent tying every front node to its target node, and
// bifurcate then pairs back-to-back faces and clones nodes where several fans meet. growfront3
// sets up border scales and search boxes and repeats linkup, which alternates do_tacos and
// do_advances, under loosening limits while active_nodes stays above zero. border_nodes and
// feature_nodes are gathered during activation and renumbered in bifurcate, so the steps must keep
// this order. relax_hooks3 works on the target mesh alone.
bool live_face(const FrontMesh& f, int face) {
    return face >= 1 && face <= f.ncells && (f.cellflags[face] & CellFlags::LIVE);
}

// May be null, for want of a context or of an output, so each caller tests the result before
// printing.
FILE* debug_file() {
    ThreadContext* context = current_context();
    return context != nullptr ? context->out : nullptr;
}

/// Whether the face runs through the three nodes in the opposite turn.
bool opposite(const FrontMesh& f, int h, int g) {
    const int a = f.nodix(h, 1), b = f.nodix(h, 2), c = f.nodix(h, 3);
    // Tries the three places where node a may stand in g and expects the other two in swapped
    // order. Face (1,2,3) is opposite to (1,3,2) and to (2,1,3), but not to (2,3,1), which is the
    // same turn.
    for (int r = 0; r < 3; ++r) {
        if (f.nodix(g, r + 1) == a && f.nodix(g, (r + 2) % 3 + 1) == b &&
            f.nodix(g, (r + 1) % 3 + 1) == c) {
            return true;
        }
    }
    return false;
}

/// The first of a mesh's nodes 1..count that `boundary_node` (by kind and
/// boundary number) or `make_node` (by position alone) would find, from an
/// index built once per entered face instead of a scan of every node per
/// face node; a node found nowhere is made as those make it. Only for a
/// count of at least 1: the nodes searched are then those the face found,
/// whatever it adds.
class EarlierNodes {
public:
    // Nothing is indexed here; each table is built at its first use. Nodes 1..count must keep
    // their position, kind and boundary number while the object is in use, because the tables are
    // not refreshed.
    EarlierNodes(CoreMesh& mesh, int count) : mesh_(mesh), count_(count) {}

    int boundary_node(const DPoint3& P, int bdid, const DPoint3& tol, EntityKind kind) {
        // The tables only stand in for a search limited to the first count nodes. Any other count
        // goes to the mesh's own search.
        if (count_ < 1 || count_ > mesh_.nnodes) {
            return kind == EntityKind::Joint  ? mesh_.joint_node(P, bdid, tol, count_)
                   : kind == EntityKind::Edge ? mesh_.edge_node(P, bdid, tol, count_)
                                              : mesh_.face_node(P, bdid, tol, count_);
        }
        const uint8_t code = static_cast<uint8_t>(kind);
        if (!filed_) {
            filed_ = true;
            // Nodes are filed in rising order, so the first one within the tolerance is also the
            // lowest-numbered, as a plain scan would find it.
            for (int k = 1; k <= count_; ++k)
                by_entity_[key(mesh_.nodekind[k], mesh_.nbdid[k])].push_back(k);
        }
        if (const auto at = by_entity_.find(key(code, bdid)); at != by_entity_.end()) {
            for (const int k : at->second) {
                const DPoint3& p = mesh_.pos[k];
                if (std::fabs(p.x - P.x) < tol.x && std::fabs(p.y - P.y) < tol.y &&
                    std::fabs(p.z - P.z) < tol.z) {
                    return k;
                }
            }
        }
        // The new node gets its kind and number here but is not filed, so later lookups for the
        // same face do not return it.
        const int n = mesh_.new_node(P, 0);
        mesh_.nodekind[n] = code;
        mesh_.nbdid[n] = bdid;
        return n;
    }

    int make_node(const DPoint3& P, double tol) {
        // Writing the test as !(tol > 0) also catches a NaN tolerance. Such values cannot bound a
        // window in the sorted list, so the mesh's own search deals with them.
        if (count_ < 1 || count_ > mesh_.nnodes || !(tol > 0) || !std::isfinite(tol) ||
            !std::isfinite(P.x)) {
            return mesh_.make_node(P, count_, tol);
        }
        if (by_x_.empty()) {
            by_x_.reserve(count_);
            for (int k = 1; k <= count_; ++k) by_x_.push_back({mesh_.pos[k].x, k});
            std::sort(by_x_.begin(), by_x_.end());
        }
        // A window a little wider than the test, which decides.
        const double margin = 1e-9 * (tol + std::fabs(P.x));
        // With x = 2 and a tolerance of 0.1 the window runs from 1.9 to 2.1, widened by about 2e-9
        // against rounding. The 0 in the pair sorts before every node number, so a node exactly at
        // the lower bound is included.
        auto it = std::lower_bound(by_x_.begin(), by_x_.end(),
                                   std::pair<double, int>{P.x - tol - margin, 0});
        int first = 0;
        for (; it != by_x_.end() && it->first <= P.x + tol + margin; ++it) {
            const int k = it->second;
            // The window is ordered by x and not by number, so it is read to its end and the
            // lowest matching number is kept.
            if (first != 0 && k > first) continue;
            const DPoint3& p = mesh_.pos[k];
            if (std::fabs(p.x - P.x) < tol && std::fabs(p.y - P.y) < tol &&
                std::fabs(p.z - P.z) < tol) {
                first = k;
            }
        }
        // A NaN coordinate of a node matches nothing, as in the scan.
        return first != 0 ? first : mesh_.new_node(P, 0);
    }

private:
    static uint64_t key(uint8_t code, int bdid) {
        // The kind fills the upper half and the boundary number the lower. The cast to 32 unsigned
        // bits keeps a negative number from spilling into the kind.
        return (uint64_t(code) << 32) | static_cast<uint32_t>(bdid);
    }
    CoreMesh& mesh_;
    int count_;
    // A flag of its own for the table by kind and number; the list by x is known to be built once
    // it is no longer empty.
    bool filed_ = false;
    std::unordered_map<uint64_t, std::vector<int>> by_entity_;
    std::vector<std::pair<double, int>> by_x_;
};

// Makes the set at least n long while keeping the marks it has; the added bits start clear. A set
// that is already long enough is left as it is.
void grow_bits(BitVector& bits, int n) {
    if (bits.length >= n) return;
    BitVector grown;
    grown.resize(n, n);
    grown.clear_all();
    for (int k = 1; k <= bits.length; ++k) {
        if (bits.test(k)) grown.set(k);
    }
    bits = grown;
}

}  // namespace

NodeFront3d::NodeFront3d(PDEData** problem, CompMesh* target_mesh, Domain* problem_domain,
                         int box_mode, double maximum_cell, double aspect_limit)
    : NodeFront(problem, target_mesh, problem_domain, 4, box_mode, maximum_cell, aspect_limit) {
    TRACE("NodeFront3d::construct");
    active_nodes = 0;
    mesh->set_basis(2, 1, 1);
}

NodeFront3d::~NodeFront3d() noexcept(false) {
    feature_nodes.release();
    border_nodes = BitVector();
}

// The reference belongs to the front mesh or, without spacing work there, to the calling thread,
// so it must not be handed to another thread.
Evaluator& NodeFront3d::work_area() {
    if (mesh->spacing_work != nullptr) return *mesh->spacing_work;
    thread_local Evaluator empty;
    return empty;
}

// Enters the cells of surface mesh M as front faces tagged t. With r below 1 all live cells are
// taken, and their nodes are found or made in both front and target. With r of at least 1 only
// that region's cells are taken, and their nodes must already have target nodes in M.nodeassign.
void NodeFront3d::activate_face(CompMesh& M, int r, int t, bool reversed) {
    TRACE("NodeFront3d::activate_face");
    FrontMesh& f = *mesh;
    CompMesh& T = *target;
    // Maps a node of M to its front node, with 0 for one not met yet, so each is looked up once
    // however many cells share it.
    LVector fnodemap;
    fnodemap.resize(M.nnodes, M.nnodes);
    for (int k = 1; k <= M.nnodes; ++k) fnodemap[k] = 0;
    LVector newcells;
    // The counts are taken before anything is added. Once earlier faces have supplied nodes, the
    // lookups see only those, and two nodes of this face are not merged with one another.
    const int front_count = f.nnodes, target_count = T.nnodes;
    EarlierNodes front_nodes(f, front_count), target_nodes(T, target_count);
    if (r >= 1) {
        // The first sheet entered is kept in sheet_tag_b, and any later one goes to sheet_tag_a.
        // bifurcate treats the two differently: it passes over faces of the second tag and may
        // remove pairs of the first.
        if (f.sheet_tag_b == 0) {
            f.sheet_tag_b = t;
        } else {
            f.sheet_tag_a = t;
        }
    }
    const int face_level =
        domain != nullptr && t >= 1 && t <= domain->faces.count ? domain->faces[t]->layer : 0;
    auto feature_edge = [&](int e) {
        if (domain == nullptr || e < 1 || e > domain->edges.count) return false;
        const Edge& edge = *domain->edges[e];
        // A feature edge counts only on a face of its own layer; with another layer's faces its
        // nodes are treated as ordinary ones.
        return (edge.flags & edge_feature) != 0 && edge.layer == face_level;
    };
    auto spacing = [&](int q) { return M.nodescale.length >= q ? M.nodescale[q] : max_cell; };
    for (int c = 1; c <= M.ncells; ++c) {
        if (!(M.cellflags[c] & CellFlags::LIVE)) continue;
        if (r >= 1 && M.cellreg[c] != r) continue;
        const int face = f.new_cell(t);
        newcells.push(face);
        f.cell_resize();
        f.facetag[face] = t;
        for (int k = 1; k <= 3; ++k) {
            const int q = M.nodix(c, k);
            if (fnodemap[q] == 0) {
                const DPoint3& P = M.pos[q];
                // The tolerance is a tenth of the shorter of the two sides that meet at q in the
                // first cell reaching it. Sides of 0.5 and 0.2 give 0.02, which is well short of
                // either neighbour.
                const double e1 = distance(P, M.pos[M.nodix(c, k % 3 + 1)]);
                const double e2 = distance(P, M.pos[M.nodix(c, (k + 1) % 3 + 1)]);
                const double d = 0.1 * std::min(e1, e2);
                const DPoint3 tol{d, d, d};
                const int bdid = M.nbdid[q];
                const auto kind = static_cast<EntityKind>(M.nodekind[q]);
                int N = 0, TN = 0;
                // Nodes of a plain face are matched by kind, boundary number and position, so
                // nodes on a joint or edge shared with an earlier face are reused and the faces
                // join up.
                if (r < 1) {
                    if (kind == EntityKind::Joint) {
                        N = front_nodes.boundary_node(P, bdid, tol, EntityKind::Joint);
                        TN = target_nodes.boundary_node(P, bdid, tol, EntityKind::Joint);
                        if (domain != nullptr && bdid >= 1 && bdid <= domain->joints.count) {
                            // One feature edge at the joint is enough to list its node, hence the
                            // break.
                            const LVector& edges = domain->joints[bdid]->edges;
                            for (int i = 1; i <= edges.length; ++i) {
                                if (feature_edge(edges[i])) {
                                    feature_nodes.push_unique(N);
                                    break;
                                }
                            }
                        }
                    } else if (kind == EntityKind::Edge) {
                        N = front_nodes.boundary_node(P, bdid, tol, EntityKind::Edge);
                        TN = target_nodes.boundary_node(P, bdid, tol, EntityKind::Edge);
                        if (feature_edge(bdid)) feature_nodes.push_unique(N);
                    } else {
                        N = front_nodes.boundary_node(P, t, tol, EntityKind::Face);
                        TN = target_nodes.boundary_node(P, t, tol, EntityKind::Face);
                    }
                } else {
                    // A sheet's nodes were given target nodes beforehand. One without a valid
                    // number cannot be tied to the volume and is an error.
                    TN = q <= M.nodeassign.length ? M.nodeassign[q] : 0;
                    if (TN < 1 || TN > T.nnodes) {
                        Exec_Error("Sheet node without a volume node in activate_face");
                    }
                    // Kind, boundary number and position come from the target node here and not
                    // from M, so that front and target agree exactly.
                    const auto tkind = static_cast<EntityKind>(T.nodekind[TN]);
                    if (tkind == EntityKind::Joint) {
                        N = front_nodes.boundary_node(T.pos[TN], T.nbdid[TN], tol,
                                                      EntityKind::Joint);
                    } else if (tkind == EntityKind::Edge) {
                        N = front_nodes.boundary_node(T.pos[TN], T.nbdid[TN], tol,
                                                      EntityKind::Edge);
                    } else {
                        N = front_nodes.make_node(T.pos[TN], d);
                        // A number above front_count means the node was just made and still needs
                        // its kind and face. A node found among the earlier ones keeps what it
                        // has.
                        if (N > front_count) {
                            f.nodekind[N] = static_cast<uint8_t>(EntityKind::Face);
                            f.nbdid[N] = t;
                        }
                    }
                }
                f.node_resize();
                const double s = spacing(q);
                f.nodescale[N] = s;
                if (T.usenodescale) T.nodescale[TN] = s;
                // The set is indexed by target node and may be shorter than the target after nodes
                // were added, so it is lengthened before the mark is set.
                grow_bits(border_nodes, T.nnodes);
                border_nodes.set(TN);
                f.parent[N] = TN;
                fnodemap[q] = N;
            }
            const int N = fnodemap[q];
            // 4 - k turns the slots 1, 2, 3 into 3, 2, 1, which reverses the turn of the face so
            // that it faces the other side.
            f.nodix(face, reversed ? 4 - k : k) = N;
            f.new_nodecell(N, face);
        }
    }
    if (r >= 1) {
        // Facing cells are looked for only after the whole sheet has been entered, when the node
        // lists are complete.
        for (int k = 1; k <= newcells.length; ++k) {
            const int face = newcells[k];
            if (live_face(f, face)) f.check_facing_cells(f.nodix(face, 1), f.facetag);
        }
        T.facepairs.append(f.facepairs);
    }
}

// Walks round node e from face to face across shared sides and moves the faces passed from
// remaining to fan. Returns how many faces are left over, or 0 when the walk does not close, which
// tells split_fans to stop cloning.
int NodeFront3d::group_nodecells(LVector& fan, LVector& remaining, const LVector& matches, int e) {
    FrontMesh& f = *mesh;
    fan.length = 0;
    if (remaining.length == 0) return 0;
    int current = remaining[1];
    // The walk is closed when it comes back to the node that follows e in the first face. For
    // faces (e,1,2), (e,2,3), (e,3,1) the stop is 1, and the far nodes met are 2, 3 and then 1.
    const int stop = f.nodix(current, f.node_index(current, e) % 3 + 1);
    for (;;) {
        remaining.remove_value(current);
        fan.push(current);
        const int k = f.node_index(current, e);
        const int l = f.nodix(current, (k + 1) % 3 + 1);
        if (l == stop) return remaining.length;
        // The back-to-back partner is passed over, as stepping onto it would fold the fan flat.
        // With an empty match list the partner is 0 and no face is ruled out.
        const int partner = current <= matches.length ? matches[current] : 0;
        int next = 0;
        double best = 1e300;
        for (int i = 1; i <= remaining.length; ++i) {
            const int g = remaining[i];
            // The next face must contain the side from e to l in that direction, the reverse of
            // how the current face runs it.
            if (g == partner || f.directed_side_index(g, e, l) == 0) continue;
            if (next == 0) {
                next = g;
                continue;
            }
            // Several faces on the edge: the one closest round the edge.
            const DPoint3 axis = sub(f.pos[l], f.pos[e]);
            // The first candidate's angle is worked out only when a second one turns up, so the
            // usual case of a single continuation costs no angle.
            if (best == 1e300) best = f.face_planes[current].dihedral(f.face_planes[next], axis);
            const double a = f.face_planes[current].dihedral(f.face_planes[g], axis);
            if (a < best) {
                best = a;
                next = g;
            }
        }
        if (next == 0) {
            if (FILE* out = debug_file()) {
                std::fprintf(out, "NO MATCHING CELL FOR NODE %d!\n", e);
                std::fprintf(out, "Assume hanging edge and don't clone node!\n");
            }
            // Returning 0 although faces remain leaves all of them on e, so the node stays whole.
            return 0;
        }
        current = next;
    }
}

// Gives every fan but the last a node of its own. With three fans at e the loop runs twice and
// makes two clones, and the third fan keeps e.
void NodeFront3d::split_fans(int e, const LVector& matches) {
    FrontMesh& f = *mesh;
    LVector remaining, fan;
    // A copy, because the loop below takes faces out of the node's own list while the rest is
    // still being grouped.
    remaining = f.nodecells[e];
    while (group_nodecells(fan, remaining, matches, e) > 0) {
        const int c = f.new_node(f.pos[e], f.nbdid[e]);
        f.nodekind[c] = static_cast<uint8_t>(EntityKind::Interior);
        f.node_resize();
        // Clones share the parent of e, so several front nodes may stand for one target node. They
        // are filed as interior although they keep the boundary number of e.
        f.parent[c] = f.parent[e];
        f.nodescale[c] = f.nodescale[e];
        for (int k = 1; k <= fan.length; ++k) {
            f.replace_node(fan[k], e, c);
            f.remove_nodecell(e, fan[k]);
            f.new_nodecell(c, fan[k]);
        }
    }
}

// Takes two back-to-back faces out of the front, together with the nodes that no other face uses.
void NodeFront3d::vaporize(int g, int h) {
    FrontMesh& f = *mesh;
    for (const int face : {g, h}) {
        for (int k = 1; k <= 3; ++k) {
            const int n = f.nodix(face, k);
            f.remove_nodecell(n, face);
            // The two faces share their nodes, so a node still has h when g is taken off and is
            // judged when h goes. It survives if any further face uses it.
            if (f.nodecells[n].length > 0) continue;
            f.nodeflags[n] &= static_cast<uint8_t>(~NodeFlags::LIVE);
            // Only a parent whose front node is gone, so that no live front
            // node is left without one after the compression.
            const int p = f.parent[n];
            if (p >= 1 && p <= target->nnodes && target->nodecells[p].length == 0) {
                target->nodeflags[p] &= static_cast<uint8_t>(~NodeFlags::LIVE);
            }
        }
    }
    f.cellflags[g] &= static_cast<uint16_t>(~CellFlags::LIVE);
    f.cellflags[h] &= static_cast<uint16_t>(~CellFlags::LIVE);
}

// Prepares the front so that the faces round each node form a single closed fan where such fans
// can be told apart. Back-to-back faces are paired first, pairs on the first sheet are removed if
// asked for, and then the nodes are split.
void NodeFront3d::bifurcate(bool vaporize_sheets) {
    TRACE("NodeFront3d::bifurcate");
    FrontMesh& f = *mesh;
    f.node_resize();
    f.cell_resize();
    // group_nodecells compares face planes when several faces meet on a side, so the face data is
    // brought up to date before any node is split.
    for (int c = 1; c <= f.ncells; ++c) f.face_data(c);
    LVector matches;
    matches.resize(f.ncells, f.ncells);
    for (int c = 1; c <= f.ncells; ++c) matches[c] = 0;
    BitVector marked;
    marked.resize(f.nnodes, f.nnodes);
    marked.clear_all();
    int vaporized = 0;
    LVector list;
    for (int h = 1; h <= f.ncells; ++h) {
        if (!live_face(f, h) || f.facetag[h] == f.sheet_tag_a) continue;
        bool gone = false;
        for (int k = 1; k <= 3 && !gone; ++k) {
            // A face with the same three nodes shares every side, so it turns up among the common
            // cells of the first side already and again at the others.
            f.common_cells(list, f.nodix(h, k % 3 + 1), f.nodix(h, (k + 1) % 3 + 1));
            for (int i = 1; i <= list.length && !gone; ++i) {
                const int g = list[i];
                if (g == h || !live_face(f, g) || !opposite(f, h, g)) continue;
                // A face may have one partner only. Meeting the same partner again over another
                // side passes, while a third face on the same nodes is an error.
                if ((matches[h] != 0 && matches[h] != g) || (matches[g] != 0 && matches[g] != h)) {
                    char message[160];
                    std::snprintf(message, sizeof message,
                                  "Error Bifurcating Cell %d Match %d\nand Cell %d Match %d", h,
                                  matches[h], g, matches[g]);
                    if (DebugMesh::views_shown()) {
                        DebugMesh view(run);
                        view.show_taco(f, f.nodix(h, 1), f.nodix(h, 2), f.nodix(h, 3),
                                       f.nodix(g, 1), message, true, 0);
                    }
                    Parse_Error(message);
                }
                matches[h] = g;
                matches[g] = h;
                if (f.facetag[h] == f.sheet_tag_b && vaporize_sheets) {
                    // Both faces are dead after this, so g is skipped when the outer loop reaches
                    // it, and the nodes of the pair are not marked on its account.
                    vaporize(h, g);
                    ++vaporized;
                    gone = true;
                }
            }
        }
        if (!gone) {
            for (int k = 1; k <= 3; ++k) marked.set(f.nodix(h, k));
        }
    }
    // The count is fixed before the splitting, so clones, which already carry a single fan, are
    // not visited.
    const int nodes = f.nnodes;
    for (int e = 1; e <= nodes; ++e) {
        if (marked.test(e) && (f.nodeflags[e] & NodeFlags::LIVE)) split_fans(e, matches);
    }
    // Removed faces leave gaps that the compression closes. Node numbers kept outside the meshes
    // must then be translated: feature_nodes by the front's table, and the border list,
    // border_nodes and f.parent by the target's.
    if (vaporized > 0) {
        f.front_compress3();
        for (int k = 1; k <= feature_nodes.length; ++k) {
            const int n = feature_nodes[k];
            feature_nodes[k] = n <= f.noderemap.length ? f.noderemap[n] : 0;
        }
        feature_nodes.remove_value(0);
        CompMesh& T = *target;
        T.node_compress();
        if (region >= 1 && region <= T.borderlists.count) {
            LDVector& border = T.borderlists[region];
            LDVector kept;
            for (int i = 1; i <= border.length; ++i) {
                const int n = border.index[i];
                // A border node that was dropped gets no new number and leaves the list; the
                // others keep their scale under the new number.
                const int m = n >= 1 && n <= T.noderemap.length ? T.noderemap[n] : 0;
                if (m >= 1) kept.push(m, border.value[i]);
            }
            border = kept;
        }
        // Filled separately from the old set, so that a mark set under a new number cannot be read
        // as an old one.
        BitVector renumbered;
        renumbered.resize(T.nnodes, T.nnodes);
        renumbered.clear_all();
        for (int n = 1; n <= border_nodes.length && n <= T.noderemap.length; ++n) {
            if (border_nodes.test(n) && T.noderemap[n] >= 1) renumbered.set(T.noderemap[n]);
        }
        border_nodes = renumbered;
        for (int n = 1; n <= f.nnodes; ++n) {
            const int p = f.parent[n];
            const int m = p >= 1 && p <= T.noderemap.length ? T.noderemap[p] : 0;
            // A live front node whose target node is gone is only noted in the output, and its
            // parent becomes 0.
            if (m < 1 && (f.nodeflags[n] & NodeFlags::LIVE)) {
                if (FILE* out = debug_file()) std::fprintf(out, "Lost Parent %d(%d)\n", n, p);
            }
            f.parent[n] = m;
        }
    }
    // Feature nodes are walked once more with an empty match list. Back-to-back faces may now
    // follow each other, so the choice rests on the angle alone.
    LVector none;
    for (int k = 1; k <= feature_nodes.length; ++k) {
        const int e = feature_nodes[k];
        if (e >= 1 && e <= f.nnodes && (f.nodeflags[e] & NodeFlags::LIVE)) split_fans(e, none);
    }
}

// Turns the marks left by activate_face into the region's border list, with each node's scale or,
// failing that, the largest cell size. With nothing marked or no valid region the existing list
// stays as it is.
void NodeFront3d::build_border_scales(int r) {
    CompMesh& T = *target;
    bool any = false;
    for (int n = 1; n <= border_nodes.length && !any; ++n) any = border_nodes.test(n) != 0;
    if (!any || r < 1) return;
    if (T.borderlists.count < r) T.borderlists.Resize(r, r);
    LDVector& border = T.borderlists[r];
    border.length = 0;
    for (int n = 1; n <= border_nodes.length; ++n) {
        if (border_nodes.test(n)) {
            border.push(n, T.usenodescale && n <= T.nodescale.length ? T.nodescale[n] : max_cell);
        }
    }
}

// Lays the search boxes over the region's own box, or over the live front nodes when there is no
// such region.
void NodeFront3d::build_border_boxes(int r) {
    CompMesh& T = *target;
    FrontMesh& f = *mesh;
    double size = T.build_border_boxes(r);
    DRect3 box{};
    if (domain != nullptr && r >= 1 && r <= domain->regions.count) {
        box = domain->regions[r]->box;
    } else {
        box.clear();
        for (int n = 1; n <= f.nnodes; ++n) {
            if (f.nodeflags[n] & NodeFlags::LIVE) box.include(f.pos[n]);
        }
    }
    // When no usable size comes from the target, an eighth of the longest side is taken: a box of
    // 4 by 2 by 1 gives 0.5. A box without extent gives 1, so the size stays positive.
    if (!(size > 0)) {
        const double extent =
            std::max({box.xmax - box.xmin, box.ymax - box.ymin, box.zmax - box.zmin});
        size = extent > 0 ? extent / 8 : 1;
    }
    f.build_boxes(box, 2, size);
}

// Keeps picking the linkable node with the smallest product of solid angle and scale and tries to
// advance there, until none is left. Returns the number of successful advances. linkup must have
// set linkable and the vertex data beforehand.
int NodeFront3d::do_advances(bool& tunnels) {
    TRACE("NodeFront3d::do_advances");
    MeshTimingClock clock;
    FrontMesh& f = *mesh;
    int count = 0;
    // The linkable nodes in order: a node once not linkable stays so for the
    // pass, so each selection reads only those left (and the nodes made since
    // the last), in the order of a scan of every node.
    std::vector<int> candidates;
    int entered = 0;
    for (int selection = 0;; ++selection) {
        const int limit = std::min<int>(f.nnodes, f.linkable.length);
        // Only nodes numbered above those already entered are read, so the candidates stay in
        // rising order and none is listed twice.
        for (int n = entered + 1; n <= limit; ++n) {
            if (f.linkable[n]) candidates.push_back(n);
        }
        entered = std::max(entered, limit);
        int best = 0;
        double least = 1e300;
        size_t kept = 0;
        for (size_t c = 0; c < candidates.size(); ++c) {
            const int n = candidates[c];
            if (n <= f.linkable.length && !f.linkable[n]) continue;
            // The list is packed in place while it is read; kept does not run ahead of c, so no
            // unread entry is overwritten.
            candidates[kept++] = n;
            // A dead node keeps its place in the list but cannot be chosen.
            if (n > limit || !(f.nodeflags[n] & NodeFlags::LIVE)) continue;
            const double s = f.solidang[n] * (n <= f.nodescale.length ? f.nodescale[n] : 1);
            // An angle of 1.5 with scale 0.2 gives 0.3 and goes before an angle of 0.5 with scale
            // 1. Among equals the lowest number wins.
            if (s < least) {
                least = s;
                best = n;
            }
        }
        candidates.resize(kept);
        if (best == 0) break;
        if (selection % 256 == 0) {
            show_progress();
            f.test_interrupt();
        }
        // Cleared before the attempt, so that a node where no advance is possible is not chosen
        // again in this pass.
        f.linkable[best] = 0;
        const int result = f.advance3d(best, tunnels);
        if (result < 0) {
            ++count;
            // A negative result counts as an advance too, but it switches the tunnels option off
            // until linkup sets it again for its next round.
            tunnels = false;
        } else if (result > 0) {
            ++count;
            // The advance may have added nodes, and the neighbours are used as indexes into
            // linkable below.
            if (f.linkable.length < f.nnodes) f.node_resize();
            const LVector& around = f.nearset[best];
            // The surroundings of a changed node wait for linkup's next round, which computes
            // their vertex data anew.
            for (int k = 1; k <= around.length; ++k) f.linkable[around[k]] = 0;
        }
    }
    clock.line("ADVANCE TIME = %d MS\n");
    return count;
}

// Repeats do_tacos and do_advances until a round changes nothing, and returns the sum of the
// changes. active_nodes is left at the number of live nodes counted in the last round before its
// advances.
int NodeFront3d::linkup(Evaluator& work) {
    TRACE("NodeFront3d::linkup");
    MeshTimingClock clock;
    FrontMesh& f = *mesh;
    CompMesh& T = *target;
    f.node_resize();
    f.cell_resize();
    for (int c = 1; c <= f.ncells; ++c) {
        f.face_data(c);
        if (c % 256 == 0) T.test_interrupt();
    }
    static const LDVector no_border;
    thread_local BoxGrid no_boxes;
    PDEData* pde = run != nullptr ? *run : nullptr;
    int total = 0, c = 0;
    do {
        // Set afresh in every round, because do_advances may clear it.
        bool tunnels = pde != nullptr && pde->obj_reader != nullptr && pde->TUNNELOBJ;
        const LDVector& border =
            region >= 1 && region <= T.borderlists.count ? T.borderlists[region] : no_border;
        BoxGrid& boxes =
            region >= 1 && region <= T.boxgrids.count && T.boxgrids.grids[region] != nullptr
                ? *T.boxgrids.grids[region]
                : no_boxes;
        const int g = f.do_tacos(border, boxes, work, true);
        show_progress();
        MeshTimingClock vertex_clock;
        f.node_resize();
        int live = 0;
        for (int n = 1; n <= f.nnodes; ++n) {
            // Dead nodes are marked as not linkable as well, since marks from the last round would
            // otherwise linger.
            f.linkable[n] = 0;
            if (!(f.nodeflags[n] & NodeFlags::LIVE)) continue;
            f.linkable[n] = 1;
            f.vertex_data(n);
            ++live;
        }
        active_nodes = live;
        char format[96];
        // The doubled percent sign leaves a plain %d in the finished text, which the clock then
        // fills with the time.
        std::snprintf(format, sizeof format, "BUILD VERTEX DATA NACTIVE=%d OF %d  TIME = %%d MS\n",
                      live, f.nnodes);
        vertex_clock.line(format);
        c = g;
        if (active_nodes > 0) c += do_advances(tunnels);
        // The front is packed only when fewer than half of its nodes are live, 40 of 100 say, so
        // that not every round pays for the renumbering.
        if (active_nodes < f.nnodes / 2) {
            f.front_compress3();
            f.reported_links = LLVector();
        }
        total += c;
    } while (c > 0);
    clock.line("LINKUP3 = %d MS\n");
    return total;
}

// Returns false only for a stop code. A region that could not be filled is reported and still
// returns true, so callers must not read the result as proof of a closed mesh.
bool NodeFront3d::growfront3(const char* label, int region_index, int layer) {
    TRACE("NodeFront3d::growfront3");
    (void)label;
    FrontMesh& f = *mesh;
    CompMesh& T = *target;
    PDEData* pde = run != nullptr ? *run : nullptr;
    region = region_index;
    f.region = region_index;
    region_number = domain != nullptr && region_index <= domain->regions.count
                        ? domain->region_display_number(region_index)
                        : region_index;
    T.spacinglimit = max_cell;
    f.hit_limit = 1.0;
    if (domain != nullptr && region_index >= 1 && region_index <= domain->regions.count) {
        features = domain->regions[region_index]->spaces;
    }
    build_border_scales(region_index);
    build_border_boxes(region_index);
    Evaluator& work = work_area();
    bool any = false;
    // With nothing live on the front the growth is skipped, while the merge check and the clearing
    // of the boxes still run.
    for (int n = 1; n <= f.nnodes && !any; ++n) any = (f.nodeflags[n] & NodeFlags::LIVE) != 0;
    if (any) {
        f.clearance = 0.5;
        if (pde == nullptr || pde->SHEETLINKS) f.sheet_links();
        // Each round lowers the clearance by 0.1 and halves hit_limit. At most four rounds run,
        // with clearances 0.5, 0.4, 0.3 and 0.2; the bound of 0.11 keeps rounding of the last 0.1
        // from allowing a fifth.
        for (;;) {
            linkup(work);
            // Linking is tried again only if chopup changed something, and the mesh is stretched
            // only if nodes are still open after that.
            if (f.chopup() > 0) linkup(work);
            if (active_nodes > 0) {
                coerce_mesh();
                linkup(work);
            }
            f.clearance -= 0.1;
            f.hit_limit *= 0.5;
            if (!(active_nodes >= 1 && f.clearance > 0.11)) break;
        }
        if (active_nodes > 0) {
            special_fixes(region_index, layer);
            // special_fixes sets active_nodes anew, so the failure is reported on the basis of its
            // count.
            if (active_nodes > 0) {
                char message[160];
                std::snprintf(message, sizeof message,
                              "Mesh Construction Has Failed\nin Layer %d Region %d!\n(this will "
                              "leave holes in the mesh)",
                              layer, region_number);
                if (FILE* out = debug_file()) std::fprintf(out, "%s\n", message);
                if (DebugMesh::views_shown()) {
                    DebugMesh view(run);
                    view.show_cells(f, message, true, 0, 0);
                }
            }
        }
        if (pde != nullptr) pde->service();
    }
    T.merge_check();
    f.boxes.clear();
    return pde == nullptr || pde->stop_code == 0;
}

// Stretches the target mesh and carries the new positions over to the front, to give stuck nodes
// another chance. Every live front node needs a valid parent here, because its number is used as
// an index without a test.
void NodeFront3d::coerce_mesh() {
    TRACE("NodeFront3d::coerce_mesh");
    MeshTimingClock clock;
    FrontMesh& f = *mesh;
    CompMesh& T = *target;
    f.merge_parents();
    if (T.usenodescale) T.stretch_mesh3(region, T.nodescale, 0.001);
    for (int n = 1; n <= f.nnodes; ++n) {
        if (!(f.nodeflags[n] & NodeFlags::LIVE)) continue;
        const DPoint3& P = T.pos[f.parent[n]];
        if (P.x == f.pos[n].x && P.y == f.pos[n].y && P.z == f.pos[n].z) continue;
        f.pos[n] = P;
        // The node stays filed under the box it now lies in.
        if (f.box_mode && f.boxes.nx > 0 && f.box_keys.length >= 3 * n) {
            // The box key is kept as three bytes per node with the lowest first: bytes 1, 2, 3
            // stand for 1 + 2 * 256 + 3 * 65536 = 197121. The old key tells move where the node is
            // filed now.
            const int old =
                f.box_keys[3 * n - 2] | (f.box_keys[3 * n - 1] << 8) | (f.box_keys[3 * n] << 16);
            const int key = f.boxes.move(n, old, P);
            f.box_keys[3 * n - 2] = static_cast<uint8_t>(key & 0xff);
            f.box_keys[3 * n - 1] = static_cast<uint8_t>((key >> 8) & 0xff);
            f.box_keys[3 * n] = static_cast<uint8_t>((key >> 16) & 0xff);
        }
    }
    // Smaller scales ask for smaller cells in the next linkup. The cut adds up over calls, to 0.81
    // after two, and touches the front's scales only.
    f.nodescale *= 0.9;
    clock.line("COERCE/STRETCH TIME = %d MS\n");
}

// Takes the number of open nodes from build_chains, which gets the chain members to fill; region
// and layer are not used.
void NodeFront3d::special_fixes(int, int) {
    active_nodes = mesh->build_chains(nodechain, cellchain);
}

// Smooths the region, then removes flat cells and splits long legs in up to ten passes, smoothing
// again after each change. Returns the number of changes, or 0 when stopped.
int NodeFront3d::relax_hooks3(int r) {
    TRACE("NodeFront3d::relax_hooks3");
    MeshTimingClock clock;
    CompMesh& T = *target;
    PDEData* pde = run != nullptr ? *run : nullptr;
    const int c = pde != nullptr ? pde->RELAX3 : 6;
    T.do_relax3(0.01, 1.0, c, r);
    static const LDVector no_border;
    thread_local BoxGrid no_boxes;
    const LDVector& border = r >= 1 && r <= T.borderlists.count ? T.borderlists[r] : no_border;
    BoxGrid& boxes = r >= 1 && r <= T.boxgrids.count && T.boxgrids.grids[r] != nullptr
                         ? *T.boxgrids.grids[r]
                         : no_boxes;
    int total = 0;
    for (int p = 0; p < 10; ++p) {
        // Smoothing and splitting move and add nodes, so the scales of the region's interior nodes
        // are computed again before the scans. Boundary nodes keep theirs.
        if (T.usenodescale) {
            for (int n = 1; n <= T.nnodes; ++n) {
                if (!(T.nodeflags[n] & NodeFlags::LIVE) ||
                    T.nodekind[n] != static_cast<uint8_t>(EntityKind::Interior) ||
                    T.nbdid[n] != r) {
                    continue;
                }
                T.nodescale[n] =
                    T.boxed_bspace_feature(T.pos[n], border, boxes, features, work_area());
            }
        }
        const int fixed = T.scan_flat_cells(r);
        if (fixed >= 1) T.do_relax3(0.01, 1.0, c, r);
        // The limit falls by 0.025 with each pass, from 1.4 in the first to 1.175 in the tenth.
        const int legs = T.scan_legs_3d(1.4 - 0.025 * p, r);
        if (legs >= 1) T.do_relax3(0.01, 1.0, c, r);
        total += fixed + legs;
        // A stop leaves at once with 0 and without the compression below, whatever has been
        // changed so far.
        if (pde != nullptr && pde->stop_code > 0) return 0;
        if (pde != nullptr) pde->service();
        // A pass without changes ends the loop, although the leg limit would still go down.
        if (fixed + legs == 0) break;
    }
    if (total >= 1) T.mesh_compress();
    clock.line("RELAX_HOOKS3 TIME = %d MS\n");
    return total;
}
