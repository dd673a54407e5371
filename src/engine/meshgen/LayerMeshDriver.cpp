// The tetrahedral mesh of an extruded domain: every sheet meshed as a
// surface, the sheets made to agree, their nodes copied into the volume
// mesh, every layer filled, and the volume mesh finished.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "control/PDEData.h"
#include "host/Progress.h"
#include "domain/DomainSpec.h"
#include "expr/CoordMetric.h"
#include "expr/Evaluator.h"
#include "expr/Modifier.h"
#include "expr/Tree.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "meshgen/MeshGeneration.h"
#include "expr/BCSetList.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

double dist3(const DPoint3& a, const DPoint3& b) {
    return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

/// Distance from node n to the nearest other node of the cells around it;
/// for a node in no cell, to the nearest other node of the mesh; 0 alone.
double nearest_distance(const CompMesh& M, int n) {
    // 1e300 stands for "nothing found yet"; it survives only if the node has no other node to
    // measure to, and the return then turns it into 0.
    double d = 1e300;
    const LVector& cells = M.nodecells[n];
    for (int k = 1; k <= cells.length; ++k) {
        for (int i = 1; i <= M.nvert; ++i) {
            const int m = M.nodix(cells[k], i);
            if (m != n) d = std::min(d, dist3(M.pos[m], M.pos[n]));
        }
    }
    if (cells.length == 0) {
        for (int m = 1; m <= M.nnodes; ++m) {
            if (m != n && (M.nodeflags[m] & NodeFlags::LIVE))
                d = std::min(d, dist3(M.pos[m], M.pos[n]));
        }
    }
    return d < 1e300 ? d : 0;
}

}  // namespace

// Enters each live node of sheet k into V and records its volume number in M.nodeassign. A node
// either lands on an existing volume node or makes a new one, and only a new one gets a kind, a
// boundary id and a place in the joint and edge node lists; a reused node keeps what an earlier
// sheet gave it. Sheet numbers for joints, edges and regions go through the sheet maps to become
// 3-D numbers.
void DomainSpec::copy_surface_nodes(CompMesh& V, int32_t k) {
    TRACE("DomainSpec::copy_surface_nodes");
    Domain& T = *volume_domain;
    CompMesh& M = *sheet_mesh(k);
    const Domain& D = *sheet_domains[k];
    PDEData* run = problem();
    const int before = V.nnodes;
    M.nodeassign.name = "nodeassign";
    M.nodeassign.create(M.nnodes, M.nnodes);
    const int R = D.regions.count;
    // Two tallies per sheet region, compared after the node loop: interior nodes that fell on
    // existing volume nodes, and nodes that had to be made. Slot 0 is unused, since region 0 means
    // a node without cells.
    std::vector<int> merged(R + 1, 0), fresh(R + 1, 0);
    std::vector<DPoint3> remembered(R + 1, DPoint3{0, 0, 0});
    // Reads only the first cell around the node, which is enough because it is asked only for
    // nodes that are neither on a joint nor on an edge.
    auto region_of = [&](int n) {
        const LVector& cells = M.nodecells[n];
        return cells.length > 0 ? M.cellreg[cells[1]] : 0;
    };
    for (int n = 1; n <= M.nnodes; ++n) {
        if (!(M.nodeflags[n] & NodeFlags::LIVE)) continue;
        const double d = nearest_distance(M, n);
        // Taken just before make_node, so that a returned number above it means a new node and any
        // other number a reused one.
        const int count = V.nnodes;
        // The matching distance follows the local mesh size: with the nearest neighbour 2 away,
        // nodes within 0.002 count as the same. A node alone in its sheet gets distance 0.
        const int m = V.make_node(M.pos[n], before, 0.001 * d);
        M.nodeassign[n] = m;
        // Written for reused nodes too, so where sheets share a node the scale from the last sheet
        // copied stands.
        if (V.usenodescale) V.nodescale[m] = M.usenodescale ? M.nodescale[n] : 0;
        const uint8_t kind = M.nodekind[n];
        const int32_t id = M.nbdid[n];
        if (m > count) {
            if (kind == static_cast<uint8_t>(EntityKind::Joint)) {
                const int32_t j = sheetjointmap.at(k, id);
                V.nodekind[m] = kind;
                V.nbdid[m] = j;
                if (j >= 1 && j <= T.joints.count) {
                    if (j > V.jnodelist.count) V.jnodelist.Resize_rows(j, 0);
                    V.jnodelist[j].push(m);
                    const Joint& J = *T.joints[j];
                    const bool hour = M.single_group_ring(n, M.cellreg) != 0;
                    for (int q = 1; q <= J.edges.length; ++q) {
                        const int32_t e = J.edges[q];
                        if (e < 1 || e > T.edges.count) continue;
                        Edge& E = *T.edges[e];
                        if (!E.is(edge_alive)) continue;
                        // A joint's node is an end of each sheet edge meeting there, so it goes
                        // into the lists of all live edges that are not vertical lines. Nodes
                        // between the ends are added by the edge branch below, in sheet node
                        // order, so the lists are not in sequence along the edge until newmesh3
                        // calls order_bnodes.
                        if (E.shape != edge_vline) {
                            if (e > V.enodelist.count) V.enodelist.Resize_rows(e, 0);
                            V.enodelist[e].push_unique(m);
                        } else if (hour && E.layer == k) {
                            E.flags |= edge_hour;
                        }
                    }
                }
            } else if (kind == static_cast<uint8_t>(EntityKind::Edge)) {
                const int32_t e = sheetedgemap.at(k, id);
                V.nodekind[m] = kind;
                V.nbdid[m] = e;
                if (e >= 1 && e <= T.edges.count) {
                    if (e > V.enodelist.count) V.enodelist.Resize_rows(e, 0);
                    V.enodelist[e].push(m);
                }
                // A feature edge's new nodes count as fresh for the region on its left, just as
                // new interior nodes do for theirs.
                if (id >= 1 && id <= D.edges.count && D.edges[id]->is(edge_feature)) {
                    const int32_t r = D.edges[id]->left_region;
                    if (r >= 1 && r <= R) ++fresh[r];
                }
            } else {
                const int32_t r = region_of(n);
                // The inside of a sheet is a face in three dimensions, so a node that is interior
                // in the sheet becomes a face node in the volume.
                V.nodekind[m] = static_cast<uint8_t>(EntityKind::Face);
                V.nbdid[m] = sheetfacemap.at(k, r);
                if (r >= 1 && r <= R) ++fresh[r];
            }
        } else if (kind == static_cast<uint8_t>(EntityKind::Interior)) {
            const int32_t r = region_of(n);
            if (r >= 1 && r <= R) {
                ++merged[r];
                remembered[r] = V.pos[m];
            }
        }
    }
    for (int r = 1; r <= R; ++r) {
        // A region must meet the earlier nodes wholly or not at all. With 40 merged and 0 fresh
        // nodes, or 0 and 40, it passes; with 40 merged and 3 fresh it is reported, at the
        // position of the last merged node.
        if (merged[r] > 0 && fresh[r] > 0)
            cross_layers(k - 1, remembered[r], "are partially merged",
                         "You should split this region into merged and unmerged subregions");
    }
    // The 3-D edges take the sheet edges' feature profiles, held to what
    // their nodes' scales allow.
    const double g = run ? run->GROW3D : 0;
    for (int32_t e = 1; e <= D.edges.count; ++e) {
        const int32_t n3 = sheetedgemap.at(k, e);
        if (n3 < 1 || n3 > T.edges.count) continue;
        const Edge& A = *D.edges[e];
        Edge& B = *T.edges[n3];
        B.fscale = A.fscale;
        B.fdist = A.fdist;
        B.fpoint = A.fpoint;
        if (n3 > V.enodelist.count || !V.usenodescale) continue;
        const LVector& list = V.enodelist[n3];
        for (int s = 1; s <= B.fscale.length && s <= B.fpoint.length; ++s) {
            // Each edge node caps the profile at its own scale plus growth over the distance. With
            // g = 0.3, a node of scale 0.1 at distance 2 allows at most 0.1 + 0.3 * 2 = 0.7.
            // Without run data g is 0, and the smallest node scale is the cap.
            for (int q = 1; q <= list.length; ++q)
                B.fscale[s] = std::min(B.fscale[s], V.nodescale[list[q]] +
                                                        g * dist3(B.fpoint[s], V.pos[list[q]]));
        }
    }
    if (run) run->service();
}

// Converts the node positions in place and clears the axis to mark the mesh as Cartesian. Nothing
// here checks whether that has been done already, so it must run just once per mesh; a second call
// would convert Cartesian positions again.
void DomainSpec::rotate_surface_nodes(CompMesh& M) {
    PDEData* run = problem();
    if (!run) return;
    for (int n = 1; n <= M.nnodes; ++n) M.pos[n] = run->metric.to_cartesian(M.pos[n]);
    M.axis = 0;
}

void DomainSpec::rotate_sheetfuns(Domain& T) {
    TRACE("DomainSpec::rotate_sheetfuns");
    PDEData* run = problem();
    Modifier analyzer(owner, 0, run ? run->stage : 0);
    // The sheets were written in native coordinates (axial position, radius,
    // angle); the volume is Cartesian, with R and PHI as coordinates 4 and 5.
    // The radius is native coordinate 2 about the x axis and 1 about y.
    const int radial = run && run->metric.system == 8 ? 1 : 2;
    // These two trees are patterns for the replacements below and stay owned by this function,
    // which is why both the normal and the exception path free them.
    Tree* radius = Tree::CoordTag(4);
    Tree* angle = Tree::CoordTag(5);
    auto rotate = [&](Tree* t) {
        // The two replacements do not disturb each other: the first puts in coordinate 4, which
        // the second, looking for coordinate 3, passes over.
        analyzer.replace_opix(t, TreeOp::coordop, radial, radius);
        analyzer.replace_opix(t, TreeOp::coordop, 3, angle);
    };
    try {
        for (int32_t s = 1; s < T.sheetfuns.count; ++s) rotate(T.sheetfuns[s]);
        for (int32_t f = 1; f <= T.faces.count; ++f) {
            Face& F = *T.faces[f];
            if (F.kind != face_surface || !F.F) continue;
            rotate(F.F);
            // The face is a plane through the axis: its function and normal
            // again, in the volume's coordinates.
            Tree* relation = F.F;
            // The old tree is held in relation and F.F emptied first, because planar_face reads
            // the old relation while it fills F.F and F.gradient anew. The old gradient belongs to
            // the old form and is freed before it is replaced.
            F.F = nullptr;
            Free_Tree(&F.gradient);
            analyzer.planar_face(F.F, F.gradient, relation);
            F.curve = 0;
        }
    } catch (...) {
        Free_Tree(&radius);
        Free_Tree(&angle);
        throw;
    }
    Free_Tree(&radius);
    Free_Tree(&angle);
}

// Sums, over the live triangles of sheet L + 1, plan area times layer thickness sampled once at
// the centroid; 0 if that sheet has no mesh. For an axial domain the sheet meshes are already
// Cartesian, so positions are turned back to native coordinates first, and the result is per
// radian: area 0.5, thickness 2 and radius 3 give 3.
double DomainSpec::layer_volume(int32_t L, Evaluator& evaluator) {
    TRACE("DomainSpec::layer_volume");
    const Domain& T = *volume_domain;
    const Domain& Y = *layer_domains[L];
    const Domain& D1 = *sheet_domains[L];
    const Domain& D2 = *sheet_domains[L + 1];
    const CompMesh* M = sheet_mesh(L + 1);
    if (!M) return 0;
    PDEData* run = problem();
    double total = 0;
    for (int c = 1; c <= M->ncells; ++c) {
        if (!(M->cellflags[c] & CellFlags::LIVE)) continue;
        const DPoint3 a = M->pos[M->nodix(c, 1)], b = M->pos[M->nodix(c, 2)],
                      d = M->pos[M->nodix(c, 3)];
        DPoint3 centre{(a.x + b.x + d.x) / 3, (a.y + b.y + d.y) / 3, 0};
        DPoint3 pa = a, pb = b, pd = d;
        if (axial && run) {
            // The rotated sheet lies in a half-plane through the axis, and
            // so does its triangles' centroid: all of it is converted.
            centre = run->metric.to_native({centre.x, centre.y, (a.z + b.z + d.z) / 3});
            pa = run->metric.to_native(a);
            pb = run->metric.to_native(b);
            pd = run->metric.to_native(d);
        }
        const int32_t r = Y.find_region(centre);
        const int32_t n = layeregmap.at(L, r);
        // Triangles whose place in this layer maps to no 3-D region, or to one that is not an
        // included region, add nothing.
        if (n < 1 || n > T.regions.count || T.regions[n]->kind != includereg) continue;
        // Half the cross product of two sides: (0,0), (2,0), (0,3) give 0.5 * (2 * 3 - 0 * 0) = 3.
        // The sign depends on which way the triangle turns, so only its absolute value is used
        // below.
        const double area =
            0.5 * ((pb.x - pa.x) * (pd.y - pa.y) - (pd.x - pa.x) * (pb.y - pa.y));
        const DPoint3 flat{centre.x, centre.y, 0};
        // The triangles come from sheet L + 1, so their cell region already serves that sheet; the
        // region in sheet L has to be looked up by position.
        const int32_t r1 = D1.find_region(flat);
        const double thickness = D1.surface_value(r1, flat, evaluator) -
                                 D2.surface_value(M->cellreg[c], flat, evaluator);
        double measure = std::fabs(area) * thickness;
        // Turned about the axis, an area sweeps its centroid's radius per
        // radian: native coordinate 1 about y, 2 about x.
        if (axial) measure *= std::fabs(run && run->metric.system == 8 ? centre.x : centre.y);
        total += measure;
    }
    return total;
}

// Runs the whole build in a fixed order: edge scales, sheet edge nodes, sheet surfaces, volume
// nodes, layers, then clean-up and the finishing lists. Each stage reads what the one before left
// in the sheet meshes or in V. Returns false only when a sheet's surface cannot be meshed; a
// missing volume mesh or an empty domain is raised as an error instead.
bool DomainSpec::newmesh3() {
    TRACE("DomainSpec::newmesh3");
    PDEData* run = problem();
    if (!run || !run->comp_mesh || !volume_domain) Exec_Error("NO VOLUME MESH FOR THE 3D MESH");
    CompMesh& V = *run->comp_mesh;
    Domain& T = *volume_domain;
    Evaluator& evaluator = *run->evaluator;
    MeshStatusViews* views = mesh_status_views();
    const int S = sheet_domains.count;
    void* gauge = run->page_links[4];

    // 1-2. The status picture, and each sheet's regions and spacings.
    if (views) {
        views->reset(2);
        views->explode(1);
    }
    if (S < 1) Parse_Error("Domain is Empty!");
    // A sheet with a count of 0 is skipped when edges are gridded, surfaces meshed and nodes
    // copied. It still gets a mesh object, so the loops that go over every sheet can use its slot.
    std::vector<int16_t> regioncount(static_cast<size_t>(S) + 1, 0);
    for (int k = 1; k <= S; ++k) {
        regioncount[k] = static_cast<int16_t>(surface_density(k));
        sheet_domains[k]->build_features(run->NGRID, evaluator, k);
    }
    // 3-4. Edge scales graded between sheets; regular grids.
    Progress::start(gauge, "Mix Scales", 2 * S);
    // One sweep up and one down let a scale travel through the whole stack both ways: for S = 4
    // the calls are 1, 2, 3 and then 3, 2, 1.
    for (int k = 1; k <= S - 1; ++k) {
        mix_edge_scale(k);
        Progress::increment(gauge, 1);
    }
    for (int k = S - 1; k >= 1; --k) {
        mix_edge_scale(k);
        Progress::increment(gauge, 1);
    }
    Progress::idle(gauge);
    if (run->REGULAR_MESH) {
        Progress::start(gauge, "Table Sheets", S);
        table_sheets(evaluator);
        Progress::idle(gauge);
    }

    // 5-7. The sheet meshes and their edge nodes, aligned between sheets.
    for (CompMesh* m : sheet_meshes) delete m;
    // Sheets are numbered from 1, so slot 0 stays null; deleting it is harmless.
    sheet_meshes.assign(static_cast<size_t>(S) + 1, nullptr);
    for (int k = 1; k <= S; ++k) {
        CompMesh* m = new CompMesh(owner, 1, 0);
        m->domain = sheet_domains[k];
        m->set_basis(2, 1, 1);
        m->axis = V.axis;
        m->spacinglimit = sheet_domains[k]->max_cell > 0 ? sheet_domains[k]->max_cell : max_cell;
        sheet_meshes[k] = m;
    }
    // A step that stops the mesher with an error or a failure leaves no
    // sheet mesh behind; on success they go at step 19.
    struct SheetMeshes {
        // Holds a reference to the member list, not a copy, so entries set to null at step 19 are
        // seen here and not deleted a second time.
        std::vector<CompMesh*>& list;
        ~SheetMeshes() {
            for (CompMesh*& m : list) {
                delete m;
                m = nullptr;
            }
        }
    } release{sheet_meshes};
    Progress::start(gauge, "Grid Edges", S);
    for (int k = 1; k <= S; ++k) {
        if (CompMesh* M = sheet_mesh(k)) M->domain = sheet_domains[k];
        surface_domain(k);
        if (regioncount[k] != 0) {
            CompMesh& M = *sheet_meshes[k];
            M.assign_joint_nodes();
            // Each sheet's edges are gridded with the mesh of the sheet before it at hand, so the
            // sheets must be taken in rising order; the first has none and passes null.
            M.grid_edges(k, evaluator, k > 1 ? sheet_meshes[k - 1] : nullptr);
        }
        Progress::increment(gauge, 1);
    }
    Progress::idle(gauge);
    if (!axial) {
        Progress::start(gauge, "Align", 2 * S);
        for (int k = 1; k <= S - 1; ++k) {
            align_edges(k, true);
            Progress::increment(gauge, 1);
        }
        for (int k = S - 1; k >= 1; --k) {
            align_edges(k, false);
            Progress::increment(gauge, 1);
        }
        Progress::idle(gauge);
    }
    // 8. Domain review: the 3-D domain before meshing.
    if (run->domain_review) {
        if (run->show_domain_mark) run->show_domain_mark(*run, "DomainSpec", 0, 0, nullptr);
        run->pause_quit("DomainSpec");
    }

    // 9. The sheets meshed.
    for (int k = 1; k <= S; ++k) {
        if (regioncount[k] == 0) continue;
        if (!sheet_meshes[k]->grid_surface(k, evaluator)) return false;
        if (k == 1 && align_mesh && V.gorder > 1) broken_sheets(evaluator);
        const DBounds& box = sheet_domains[k]->tolerance.bounds;
        tolerance.bounds.add_dpoint3(box.min);
        tolerance.bounds.add_dpoint3(box.max);
        tolerance.bounds.update();
    }
    // 10. Axial extrusions in the volume's coordinates.
    V.axis = run->axis;
    // Must come before layer_volume and copy_surface_nodes: the first converts Cartesian positions
    // back to native ones, and the second puts the positions into V unchanged.
    if (axial) {
        for (int k = 1; k <= S; ++k) rotate_surface_nodes(*sheet_meshes[k]);
        rotate_sheetfuns(T);
    }
    // 11. The volume to fill.
    double total = 0;
    for (int L = 1; L <= S - 1; ++L) total += layer_volume(L, evaluator);
    // A single sheet encloses no layer. Written as !(total > 0), the test also rejects a total
    // that is not a number.
    if (S < 2 || !(total > 0)) Parse_Error("Domain is Empty!");
    V.expectedarea = total;
    // 12-13. Pinch-outs and proximity.
    for (int L = 1; L <= S - 1; ++L) check_pinchouts(L, evaluator);
    for (int L = S - 1; L >= 1; --L) check_pinchouts(L, evaluator);
    if (run->PROXIMITY && !align_mesh && !axial) {
        proximity(S, evaluator, run->GROW3D);
        for (int L = 1; L <= S - 1; ++L) align_edges(L);
        for (int L = S - 1; L >= 1; --L) align_edges(L);
    }
    // 14-16. The sheet nodes in the volume mesh.
    V.usenodescale = 1;
    if (V.jnodelist.count < T.joints.count) V.jnodelist.Resize_rows(T.joints.count, 0);
    if (V.enodelist.count < T.edges.count) V.enodelist.Resize_rows(T.edges.count, 0);
    for (int k = 1; k <= S; ++k) {
        if (regioncount[k] == 0) continue;
        copy_surface_nodes(V, k);
        run->service();
    }
    // The face meshers walk these lists from one end of an edge to the other, or backwards for a
    // negative edge number, so they must be in sequence before any layer is filled.
    V.order_bnodes(V.enodelist);
    T.tolerance = tolerance;
    tolerance.bounds.update();
    const double extent = tolerance.bounds.largest;
    const int ngrid = std::max(1, run->NGRID);
    // An extent of 10 with NGRID 5 gives cells of at most 2; an NGRID below 1 counts as 1. This
    // replaces the max_cell the sheets could fall back on, and mesh_face takes it as its spacing
    // limit.
    max_cell = T.max_cell = extent / ngrid;

    // 17-18. Every layer filled.
    Progress::start(gauge, "Volume Mesh", 100, true);
    if (views) views->clear();
    V.borderlists.Resize(T.regions.count, T.regions.count);
    V.boxgrids.resize(T.regions.count, T.regions.count);
    for (int L = 1; L <= S - 1; ++L) grid_layer(V, L, evaluator);
    Progress::idle(gauge);

    // 19. The temporary meshes go.
    for (CompMesh*& m : sheet_meshes) {
        delete m;
        m = nullptr;
    }
    for (int f = 1; f <= T.faces.count; ++f) {
        delete T.faces[f]->surface_mesh;
        T.faces[f]->surface_mesh = nullptr;
    }
    // 20-21. Unused nodes dropped; coinciding nodes reported.
    bool unused = false;
    for (int n = 1; n <= V.nnodes; ++n) {
        if ((V.nodeflags[n] & NodeFlags::LIVE) && V.nodecells[n].length == 0) {
            // The loop only marks nodes that no cell uses; they are removed together afterwards,
            // so the numbering holds still while it runs.
            V.nodeflags[n] &= static_cast<uint8_t>(~NodeFlags::LIVE);
            unused = true;
        }
    }
    if (unused) V.mesh_compress();
    LVector nears("nears");
    for (int n = 1; n <= V.nnodes; ++n) {
        if (!(V.nodeflags[n] & NodeFlags::LIVE)) continue;
        V.node_nabors(nears, n);
        if (nears.length == 0) continue;
        double mean = 0;
        for (int q = 1; q <= nears.length; ++q) mean += dist3(V.pos[nears[q]], V.pos[n]);
        mean /= nears.length;
        for (int q = 1; q <= nears.length; ++q) {
            // Closeness is judged against the node's own surroundings: neighbours at 1, 1, 1 and
            // 1e-7 have a mean of about 0.75, so the limit is 7.5e-7 and the last one is reported.
            if (dist3(V.pos[nears[q]], V.pos[n]) < 1e-6 * mean) V.pause_quit("EMPTY CELL", 1);
        }
    }
    // 22-25. Materials, bases, sides, legs, periodic pairs and midsides.
    for (int c = 1; c <= V.ncells; ++c) {
        const int r = V.cellreg[c];
        // A cell whose region lies outside the material map keeps the material it has.
        if (r >= 1 && r <= T.matmap.length) V.cellmat[c] = T.matmap[r];
    }
    V.set_basis(run->dimension, run->order_in_use, run->geometric_order);
    // Side reference nodes orient triangle sides only: a volume's cubic
    // functions are oriented by its legs, and side references would hide them.
    V.build_side_lists(false);
    V.build_leg_lists(true);
    if (T.periodics.count > 0) V.map_3d_periodics();
    V.midsides3(evaluator);
    if (T.periodics.count > 0) V.fix_corner_cells();
    FILE* out = current_context()->out;
    if (out && (run->print_grid || run->getdbflag("MESH") || run->getdbflag("GRID"))) {
        V.print_mesh(out, "MESHER3", 0);
        if (run->bc_table) run->bc_table->tags.print(out, *run);
    }
    if (views) views->status_mesh(V, 3, "Final 3D Mesh");
    return true;
}
