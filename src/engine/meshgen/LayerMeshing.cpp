// One layer of an extruded domain filled with tetrahedra: nodes along its
// vertical edges, a surface mesh on each sidewall, then each region's
// closed shell of sheet and wall meshes handed to the 3-D front.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "domain/Periodic.h"
#include "expr/Evaluator.h"
#include "mesh/CompMesh.h"
#include "mesh/Locator.h"
#include "mesh/MeshEntities.h"
#include "meshgen/CoreRefine.h"
#include "meshgen/FrontMesh.h"
#include "meshgen/MeshGeneration.h"
#include "meshgen/NodeFront3d.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

// Radians in one degree; it turns GRIDARC, an angle in degrees, into a length along an arc.
constexpr double per_degree = 0.017453292519943295;

/// The gradient tree's value at the point.
DPoint3 gradient_at(const Tree* g, const DPoint3& p, Evaluator& evaluator) {
    DPoint3 out{0, 0, 0};
    // A null tree gives a zero gradient. The dot product in orient_face_mesh is then 0, which is
    // not negative, so no cell is turned.
    if (!g) return out;
    // eval_root takes no point of its own, so the position has to be in the locator before the
    // tree is evaluated.
    evaluator.locator->x = p.x;
    evaluator.locator->y = p.y;
    evaluator.locator->z = p.z;
    // A vector node holds one expression for each component and is read leaf by leaf. With two
    // leaves, out.z keeps its initial 0. Other trees are evaluated as a whole.
    if (g->op == TreeOp::vector) {
        double* parts[] = {&out.x, &out.y, &out.z};
        for (int k = 1; k <= g->nleaf && k <= 3; ++k)
            *parts[k - 1] = evaluator.eval_root(g->leaf(k));
    } else {
        evaluator.eval_vec_root(out, g, p);
    }
    return out;
}

}  // namespace

// Gives the live triangles of F a winding whose normal agrees with the face gradient at their
// centroid. The surface mesh must exist already, and dead cells are left as they are.
void DomainSpec::orient_face_mesh(Face& F, Evaluator& evaluator) {
    CompMesh& M = *F.surface_mesh;
    bool flipped = false;
    for (int c = 1; c <= M.ncells; ++c) {
        if (!(M.cellflags[c] & CellFlags::LIVE)) continue;
        const DPoint3 a = M.pos[M.nodix(c, 1)], b = M.pos[M.nodix(c, 2)], d = M.pos[M.nodix(c, 3)];
        const DPoint3 u{b.x - a.x, b.y - a.y, b.z - a.z}, w{d.x - a.x, d.y - a.y, d.z - a.z};
        const DPoint3 n{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
        const DPoint3 g = gradient_at(
            F.gradient, {(a.x + b.x + d.x) / 3, (a.y + b.y + d.y) / 3, (a.z + b.z + d.z) / 3},
            evaluator);
        // Only a strictly opposed normal is turned. A degenerate triangle has a zero normal, gives
        // 0 here and keeps its order.
        if (n.x * g.x + n.y * g.y + n.z * g.z < 0) {
            // Exchanging two corners reverses the normal. The neighbour entries are exchanged with
            // them so that each stays in the same slot as its corner.
            std::swap(M.nodix(c, 2), M.nodix(c, 3));
            std::swap(M.nabor(c, 2), M.nabor(c, 3));
            flipped = true;
        }
    }
    // Links are resolved once after the whole pass, and only when a triangle changed its corner
    // order.
    if (flipped) M.resolve_nabors2();
}

// Fills layer L, which lies between sheet L and the sheet above it. The steps depend on each
// other: sidewall meshes use the vertical edge nodes, and each region's shell is assembled from
// sidewall and sheet meshes. The tetrahedra of all the layer's regions are collected in V.
void DomainSpec::grid_layer(CompMesh& V, int32_t L, Evaluator& evaluator) {
    TRACE("DomainSpec::grid_layer");
    Domain& T = *volume_domain;
    Domain& Y = *layer_domains[L];
    PDEData* run = problem();
    const int S = sheet_domains.count;
    int upper = L + 1;
    // A revolved domain that closes on itself has no separate last sheet. When the upper sheet's
    // angle exceeds 99.9% of a full turn (about 359.64 degrees), sheet 1 serves as the top of the
    // layer.
    if (axial && upper <= static_cast<int>(axiangle.size()) &&
        axiangle[upper - 1] > 0.999 * 2 * std::numbers::pi)
        upper = 1;
    Domain& D2 = *sheet_domains[upper];
    CompMesh* M1 = sheet_mesh(L);
    CompMesh* M2 = sheet_mesh(upper);
    const int debug = std::max<int>(V.debug_level, run ? run->getdbflag("DOMAIN") : 0);
    const bool review = run && run->domain_review;
    MeshStatusViews* views = mesh_status_views();
    char layer_caption[160];
    const char* lname = L <= layernames.count ? layernames[L].c_str() : "";
    if (lname && *lname) {
        std::snprintf(layer_caption, sizeof layer_caption, "Layer %d '%s'", L, lname);
    } else {
        std::snprintf(layer_caption, sizeof layer_caption, "Layer %d  ", L);
    }
    (void)S;

    // 1-3. Vertical edges: profiles, relaxed against each other, then nodes.
    std::vector<int32_t> verticals;
    // j numbers a joint of the layer's flat domain, and vedge gives the edge of the volume domain
    // that rises from it. Joints without a live vertical edge are passed over.
    for (int32_t j = 1; j <= Y.joints.count && j <= Y.vedge.length; ++j) {
        const int32_t v = Y.vedge[j];
        if (v < 1 || v > T.edges.count || !T.edges[v]->is(edge_alive)) continue;
        // The spacing limit starts at the largest cell size and is tightened by the layer edges
        // that meet at this joint, so a short or sharply curved edge also refines the vertical
        // above it.
        double largest = max_cell;
        const double gridarc = run ? run->GRIDARC : 0;
        for (int32_t e = 1; e <= Y.edges.count; ++e) {
            const Edge& E = *Y.edges[e];
            if (!E.is(edge_alive) || (E.j1 != j && E.j2 != j)) continue;
            if (aspect > 0 && E.length > 0) largest = std::min(largest, E.length * aspect);
            if ((E.shape == edge_arc || E.shape == edge_erc) && gridarc > 0) {
                // The smaller half-axis is used because it gives the tighter limit. For example,
                // half-axes 2 and 5 with GRIDARC 30 limit the spacing to 2 * 30 * 0.01745, about
                // 1.05.
                const double radius = std::min(E.arc.a, E.arc.b);
                if (radius > 0) largest = std::min(largest, radius * gridarc * per_degree);
            }
        }
        vedge_scale(V, v, evaluator, largest);
        verticals.push_back(v);
    }
    // mix_vedge_scale only lowers values, and each edge sees what earlier edges lowered in the
    // same sweep. Sweeps end once the largest drop is at most 1% of its edge's length: a drop of
    // 0.03 on an edge of length 2 gives 0.015 and calls for another sweep.
    for (;;) {
        double change = 0;
        for (int32_t v : verticals) change = std::max(change, mix_vedge_scale(V, v));
        if (change <= 0.01) break;
    }
    // Nodes are placed only after the profiles settle, since the node count of an edge follows
    // from its whole profile.
    for (int32_t v : verticals) grid_vedge(V, v);

    // 4. Periodic vertical edges copy their master's nodes.
    if (T.periodics.count > 0) {
        for (int32_t v : verticals) {
            const Edge& E = *T.edges[v];
            // pimage is the master edge and pimage2 the index of the periodic transform; an edge
            // without both is not an image.
            if (E.pimage < 1 || E.pimage2 < 1 || E.pimage2 > T.periodics.count) continue;
            const LVector& master = V.enodelist[E.pimage];
            LVector& image = V.enodelist[v];
            // Nodes are paired by their position in the two lists, so unequal lengths leave no
            // valid pairing and stop the run.
            if (master.length != image.length) {
                if (FILE* out = current_context()->out)
                    std::fprintf(out, "Enodelists (%d,%d) Lengths (%d,%d)\n", E.pimage, v,
                                 master.length, image.length);
                Exec_Error("Periodic vertical edge mismatch!");
            }
            const Periodic& P = *T.periodics[E.pimage2];
            // Only coordinates are overwritten; the image nodes keep their own numbers.
            for (int i = 1; i <= image.length; ++i) P.warp_to.apply(V.pos[image[i]], V.pos[master[i]]);
        }
    }

    // 5. Sidewall meshes; periodic images after their masters.
    const bool regular = run && run->REGULAR_MESH;
    // The face owns its mesh through a raw pointer, so the mesh of an earlier pass is deleted
    // before a new one is attached.
    auto new_face_mesh = [&](Face& F) {
        delete F.surface_mesh;
        F.surface_mesh = new CompMesh(owner, 1, V.boundaryimages);
        F.surface_mesh->domain = &T;
        F.surface_mesh->set_basis(2, 1, 1);
        F.surface_mesh->axis = V.axis;
    };
    for (int32_t e = 1; e <= Y.edges.count; ++e) {
        const int32_t f = edgefacemap.at(L, e);
        if (f < 1 || f > T.faces.count) continue;
        Face& F = *T.faces[f];
        // Images are held back for the second pass, because a master may come later in this edge
        // order than its image.
        if (!F.alive || F.kind != face_sidewall || F.pimage > 0) continue;
        new_face_mesh(F);
        if (regular) {
            table_face(F, V, L);
        } else {
            mesh_face(F, V, evaluator);
        }
        orient_face_mesh(F, evaluator);
    }
    if (T.periodics.count > 0) {
        for (int32_t f = 1; f <= T.faces.count; ++f) {
            Face& F = *T.faces[f];
            if (!F.alive || F.kind != face_sidewall || F.layer != L || F.pimage < 1) continue;
            new_face_mesh(F);
            mirror_face_mesh(F, T, V, evaluator);
            orient_face_mesh(F, evaluator);
        }
        V.boundaryimages = 1;
    }

    // 6. Each included region from its closed shell.
    for (int32_t r = 1; r <= Y.regions.count; ++r) {
        const Region& YR = *Y.regions[r];
        if (YR.kind != includereg || YR.layervoid) continue;
        // Translates the layer's region number r into the region number n of the volume domain,
        // which also indexes the border lists.
        const int32_t n = layeregmap.at(L, r);
        if (n < 1 || n > T.regions.count) continue;
        Region& R = *T.regions[n];
        if (R.kind != includereg) continue;
        NodeFront3d front(owner, &V, &T, 1, 1e36, 4.0);
        for (int q = 1; q <= R.faces.length; ++q) {
            // A negative entry refers to the same face with the opposite sense, so the absolute
            // value is the index and the sign is passed on for sidewalls.
            const int32_t sf = R.faces[q];
            const int32_t f = std::abs(sf);
            if (f < 1 || f > T.faces.count) continue;
            Face& F = *T.faces[f];
            if (!F.alive) continue;
            const int32_t tag = F.merge > 0 ? F.merge : f;
            if (F.kind == face_surface) {
                // For sheet faces the side comes from the face's layer instead of the sign: faces
                // above L take the upper sheet's mesh with the flag true, the others the lower
                // sheet's mesh with the flag false.
                if (F.layer > L) {
                    if (M2) front.activate_face(*M2, F.sheet_region, tag, true);
                } else if (M1) {
                    front.activate_face(*M1, F.sheet_region, tag, false);
                }
            } else if (F.surface_mesh) {
                front.activate_face(*F.surface_mesh, 0, tag, sf > 0);
            }
        }
        if (front.mesh->deadcells > 0) front.mesh->front_compress3();

        char region_caption[160], caption[400];
        // The number shown is the region's tag if it has one, else its base region, else its
        // volume number.
        const int32_t shown = R.tag >= 1 ? R.tag : R.base >= 1 ? R.base : n;
        const char* rname = R.name.c_str();
        if (rname && *rname) {
            std::snprintf(region_caption, sizeof region_caption, "Region %d '%s'", shown, rname);
        } else {
            std::snprintf(region_caption, sizeof region_caption, "Region %d", shown);
        }
        std::snprintf(caption, sizeof caption, "%s\n%s", layer_caption, region_caption);
        if (debug > 0 || review) {
            char shell[480];
            std::snprintf(shell, sizeof shell, "%s %s\nBounding Shell", layer_caption,
                          region_caption);
            if (views) views->status_mesh(*front.mesh, 3, shell);
            V.pause_quit(shell, 1);
        }
        front.bifurcate(D2.sheet_aligned.find(R.base) > 0);
        front.mesh->resolve_nabors2();

        // Fixed nodes: vertical edges at fixed points, and free 3-D points.
        LVector& fixed = T.feature_nodes;
        fixed.length = 0;
        if (n > V.borderlists.count) V.borderlists.Resize(T.regions.count, T.regions.count);
        LDVector& border = V.borderlists[n];
        for (int32_t v : verticals) {
            const Edge& E = *T.edges[v];
            if (!(T.joints[E.j1]->flags & joint_fixpoint)) continue;
            const LVector& a = V.jnodelist[E.j1];
            const LVector& b = V.jnodelist[E.j2];
            // An edge belongs to this region only if the nodes at both its ends are in the
            // region's border list.
            if (a.length < 1 || b.length < 1 || !border.find(a[1]) || !border.find(b[1])) continue;
            const LVector& list = V.enodelist[v];
            for (int i = 1; i <= list.length; ++i) {
                // Nodes already in the border list are not collected again.
                if (border.find(list[i])) continue;
                fixed.push(list[i]);
                border.push(list[i], V.usenodescale ? V.nodescale[list[i]] : 0);
            }
        }
        const Domain& D1 = *sheet_domains[L];
        for (int32_t j = 1; j <= T.joints.count; ++j) {
            const Joint& J = *T.joints[j];
            // A point that already has a node, for instance from an earlier region, is not given a
            // second one.
            if (!(J.flags & joint_fixpoint3) || (j <= V.jnodelist.count && V.jnodelist[j].length))
                continue;
            const int32_t r1 = D1.find_region(J.position), r2 = D2.find_region(J.position);
            if (r1 < 1 || r2 < 1) continue;
            const DPoint3 flat{J.position.x, J.position.y, 0};
            // The sheet's height is the negated surface value. Values of -1 and -3 put the sheets
            // at z = 1 and z = 3, so a point at z = 2 is accepted and one at z = 3.5 is not.
            const double z1 = -D1.surface_value(r1, flat, evaluator);
            const double z2 = -D2.surface_value(r2, flat, evaluator);
            if (J.position.z < std::min(z1, z2) || J.position.z > std::max(z1, z2)) continue;
            const int node = V.new_node(J.position, j);
            V.nodekind[node] = static_cast<uint8_t>(EntityKind::Joint);
            if (V.usenodescale) V.nodescale[node] = max_cell;
            if (j <= V.jnodelist.count) V.jnodelist[j].push(node);
            fixed.push(node);
        }

        front.mesh->check_mesh("GRID_LAYER", 0, 0);
        FrontMesh& W = *front.mesh;
        for (int c = 1; c <= W.ncells; ++c) {
            if (!(W.cellflags[c] & CellFlags::LIVE)) continue;
            for (int k = 1; k <= W.nvert; ++k) {
                // In a closed shell every live cell has a neighbour across each of its sides. A
                // zero marks a hole, through which the front has no boundary, so the run stops
                // before growth starts.
                if (W.nabor(c, k) != 0) continue;
                if (FILE* out = current_context()->out) {
                    std::fprintf(out, "Cell %d has a zero nabor!\n", c);
                    W.print_cell(out, c);
                    W.print_mesh(out, "Incomplete Bounding Mesh", 0);
                }
                Exec_Error("Incomplete Bounding Mesh");
            }
        }

        front.growfront3(caption, n, L);

        for (int i = 1; i <= fixed.length; ++i) {
            const int node = fixed[i];
            // The search runs backwards because the cells added last, those of this region, are at
            // the end of the list.
            for (int c = V.ncells; c >= 1; --c) {
                if (!(V.cellflags[c] & CellFlags::LIVE)) continue;
                // The small negative tolerance accepts a node lying on a cell's face or edge,
                // where rounding may give a value such as -1e-9. The first cell that accepts the
                // node is split, and the search ends.
                if (V.tet_coords(c, V.pos[node], *evaluator.locator) > -1e-6) {
                    CoreRefine::star_split3(V, c, node);
                    break;
                }
            }
        }
        // Growth and splitting both change the cells, so links are resolved after them and before
        // the relaxation.
        V.resolve_nabors3(n);
        if (run && run->RELAX3_on && run->RELAX3 > 0) front.relax_hooks3(n);
        if (V.enodelist.count == 0) V.build_enodelist();

        if (views) views->status_mesh(V, 3, caption);
        if (debug > 0 || review) V.pause_quit(caption, 1);
        if (run) run->service();
        front.destruct();
    }
    if (views) views->status_mesh(V, 3, layer_caption);
    if (debug > 0 || review) V.pause_quit(layer_caption, 1);
}
