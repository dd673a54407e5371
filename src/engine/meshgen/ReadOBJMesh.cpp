/// The OBJ import's meshes: a 3-D front per region, the region's closed
/// surface entered into it as a triangle mesh with node scales, the volume
/// filled with tetrahedra inside the problem mesh, and domain edges for the
/// nodes on several faces.

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "control/PDEData.h"
#include "host/Progress.h"
#include "domain/Domain.h"
#include "domain/ReadOBJ.h"
#include "mesh/CompMesh.h"
#include "meshgen/FrontMesh.h"
#include "meshgen/MeshGeneration.h"
#include "meshgen/NodeFront3d.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TextFormat.h"
#include "runtime/TraceStack.h"

namespace {

/// Grows a nested list to hold row n, each new row empty.
void grow_rows(LVector2& rows, int n) {
    if (rows.count >= n) return;
    const int old = rows.count;
    rows.Resize(n, n + n / 4 + 8);
    for (int r = old + 1; r <= n; ++r) rows[r].length = 0;
}

/// Grows a bit set to n bits, the new ones clear.
void grow_border(BitVector& bits, int n) {
    if (bits.length >= n) return;
    BitVector grown;
    grown.resize(n, n);
    grown.clear_all();
    for (int k = 1; k <= bits.length; ++k) {
        if (bits.test(k)) grown.set(k);
    }
    bits = grown;
}

/// Region r enters face f; a face with two other regions already stops the run.
void enter_region(Domain& domain, int f, int r) {
    if (f < 1 || f > domain.faces.count || r < 1) return;
    if (domain.faces[f]->add_region(r) == 0) Fatal_Error("\nToo many regions on face!\n");
}

/// Solid angle of triangle (a, b, c) seen from the origin, positive when
/// the triangle turns counter-clockwise seen from there.
double solid_angle(const DPoint3& a, const DPoint3& b, const DPoint3& c) {
    const double la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    const double lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
    const double lc = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    const double det = a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) +
                       a.z * (b.x * c.y - b.y * c.x);
    const double ab = a.x * b.x + a.y * b.y + a.z * b.z;
    const double bc = b.x * c.x + b.y * c.y + b.z * c.z;
    const double ca = c.x * a.x + c.y * a.y + c.z * a.z;
    return 2 * std::atan2(det, la * lb * lc + ab * lc + bc * la + ca * lb);
}

/// Turns the closed pieces of a region's surface mesh F (cells facing into
/// the region) that a file wrote inside out. A piece faces out of its
/// volume unless other pieces enclose it an odd number of times: then it is
/// the wall of a cavity and faces into it. Cells are linked to their
/// neighbours already; turned cells are linked again.
void orient_surface(FrontMesh& F) {
    std::vector<int> piece(static_cast<size_t>(F.ncells) + 1, 0);
    std::vector<int> first;  // a cell of each piece
    for (int c = 1; c <= F.ncells; ++c) {
        if (!(F.cellflags[c] & CellFlags::LIVE) || piece[size_t(c)] != 0) continue;
        first.push_back(c);
        const int id = static_cast<int>(first.size());
        std::vector<int> stack{c};
        piece[size_t(c)] = id;
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            for (int s = 1; s <= 3; ++s) {
                const int n = F.nabor(at, s);
                if (n > 0 && n <= F.ncells && piece[size_t(n)] == 0) {
                    piece[size_t(n)] = id;
                    stack.push_back(n);
                }
            }
        }
    }
    const size_t pieces = first.size();
    if (pieces == 0) return;
    // Corners relative to the surface's centre keep the sums well scaled.
    DPoint3 centre{0, 0, 0};
    for (int n = 1; n <= F.nnodes; ++n) {
        centre.x += F.pos[n].x / F.nnodes;
        centre.y += F.pos[n].y / F.nnodes;
        centre.z += F.pos[n].z / F.nnodes;
    }
    // Each cell as the file wrote it: (1, 3, 2) of the mesh's cell.
    auto corners = [&](int c, const DPoint3& from, DPoint3 out[3]) {
        const int order[3] = {1, 3, 2};
        for (int i = 0; i < 3; ++i) {
            const DPoint3& p = F.pos[F.nodix(c, order[i])];
            out[i] = DPoint3{p.x - from.x, p.y - from.y, p.z - from.z};
        }
    };
    std::vector<double> volume(pieces + 1, 0.0);
    for (int c = 1; c <= F.ncells; ++c) {
        if (piece[size_t(c)] == 0) continue;
        DPoint3 p[3];
        corners(c, centre, p);
        volume[size_t(piece[size_t(c)])] += (p[0].x * (p[1].y * p[2].z - p[1].z * p[2].y) -
                                             p[0].y * (p[1].x * p[2].z - p[1].z * p[2].x) +
                                             p[0].z * (p[1].x * p[2].y - p[1].y * p[2].x)) /
                                            6;
    }
    std::vector<bool> turn(pieces + 1, false);
    for (size_t i = 1; i <= pieces; ++i) {
        int depth = 0;
        if (pieces > 1) {
            // How often the other pieces, each taken facing out of its own
            // volume, wind round a point of this one.
            DPoint3 p[3];
            corners(first[i - 1], DPoint3{0, 0, 0}, p);
            const DPoint3 probe{(p[0].x + p[1].x + p[2].x) / 3, (p[0].y + p[1].y + p[2].y) / 3,
                                (p[0].z + p[1].z + p[2].z) / 3};
            double winding = 0;
            for (int c = 1; c <= F.ncells; ++c) {
                const int j = piece[size_t(c)];
                if (j == 0 || size_t(j) == i) continue;
                DPoint3 q[3];
                corners(c, probe, q);
                const double w = solid_angle(q[0], q[1], q[2]);
                winding += volume[size_t(j)] < 0 ? -w : w;
            }
            depth = static_cast<int>(std::lround(winding / (4 * M_PI)));
        }
        const bool outward = depth % 2 == 0;
        turn[i] = (volume[i] > 0) != outward;
    }
    bool turned = false;
    for (int c = 1; c <= F.ncells; ++c) {
        if (piece[size_t(c)] == 0 || !turn[size_t(piece[size_t(c)])]) continue;
        std::swap(F.nodix(c, 2), F.nodix(c, 3));
        turned = true;
    }
    if (turned) F.resolve_nabors2();
}

}  // namespace

double ReadOBJ::point_tolerance() const {
    const DPoint3& s = domain->tolerance.bounds.size;
    return 1e-6 * std::max({s.x, s.y, s.z});
}

void ReadOBJ::release_fronts() {
    for (NodeFront3d* front : fronts) delete front;
    fronts.clear();
    nfronts = 0;
}

void ReadOBJ::init_nodefronts() {
    TraceScope trace("ReadOBJ::init_nodefronts", thread);
    if (!domain || !mesh) Exec_Error("OBJ MESH STEPS WITHOUT A DOMAIN OR MESH");
    release_fronts();
    nfronts = domain->regions.count;
    fronts.assign(static_cast<size_t>(nfronts) + 1, nullptr);
    PDEData** run = mesh->pdedata;
    for (int k = 1; k <= nfronts; ++k) {
        NodeFront3d* front = new NodeFront3d(run, mesh, domain, 1, 1e36, 4);
        fronts[k] = front;
        // A domain without a grid size of its own leaves the surface to set the spacing.
        if (front->max_cell <= 0) front->max_cell = 1e36;
        if (front->aspect <= 0) front->aspect = 4;
    }
}

void ReadOBJ::review_group(int f) {
    TraceScope trace("ReadOBJ::review_group", thread);
    PDEData* run = pde ? *pde : nullptr;
    if (!run || f < 1 || f > groupnames.count) return;
    const std::string name = groupnames[f].c_str();
    CompMesh group(const_cast<PDEData**>(pde), 1, 0);
    group.domain = domain;
    group.set_basis(2, 1, 1);
    group.maxdim = std::max(group.maxdim, 3);
    const double tol = point_tolerance();
    for (int g = 1; g <= groupfaces.count; ++g) {
        if (name != groupname[g].c_str()) continue;
        const LPoint3Vector& cells = groupfaces[g];
        for (int t = 1; t <= cells.length; ++t) {
            const int a = group.make_node(vertices[cells[t].x], 0, tol);
            const int b = group.make_node(vertices[cells[t].y], 0, tol);
            const int c = group.make_node(vertices[cells[t].z], 0, tol);
            group.make_cell2(a, c, b, 1);
        }
    }
    MeshStatusViews* views = mesh_status_views();
    // The status pane redraws from the mesh it was given last: it must not
    // keep this one once it is gone.
    struct Forget {
        PDEData& run;
        const CoreMesh& mesh;
        ~Forget() {
            Locker hold(run.plot_lock, "ReadOBJ::review_group", thread_index());
            if (run.status_view.mesh == &mesh) run.status_view.mesh = nullptr;
        }
    } forget{*run, group};
    if (views) {
        views->explode(0);
        views->status_mesh(group, 3, "OBJ Group Mesh");
    }
    run->pause_quit(format_string("OBJ Mesh Group %d : \"%s\"", f, name.c_str()).c_str());
}

void ReadOBJ::build_frontmeshes() {
    TraceScope trace("ReadOBJ::build_frontmeshes", thread);
    void* gauge = pde && *pde ? (*pde)->page_links[4] : nullptr;
    Progress::start(gauge, "Build Front Mesh", nfronts, false);
    for (int k = 1; k <= nfronts; ++k) {
        build_frontmesh(k);
        Progress::update(gauge, k);
    }
}

void ReadOBJ::build_frontmesh(int k) {
    TraceScope trace("ReadOBJ::build_frontmesh", thread);
    NodeFront3d& front = *fronts[k];
    FrontMesh& F = *front.mesh;
    F.set_basis(2, 1, 1);
    F.maxdim = std::max(F.maxdim, 3);
    for (int r = 1; r <= front.node_facelists.count; ++r) front.node_facelists[r].length = 0;
    const double tol = point_tolerance();
    const BString& object = domain->regions[k]->name;
    for (int g = 1; g <= groupfaces.count; ++g) {
        if (std::string(groupobject[g].c_str()) != object.c_str()) continue;
        int f = 0;
        for (int i = 1; i <= groupnames.count && f == 0; ++i) {
            if (std::string(groupnames[i].c_str()) == groupname[g].c_str()) f = i;
        }
        if (f > 0) enter_region(*domain, f, k);
        const LPoint3Vector& cells = groupfaces[g];
        for (int t = 1; t <= cells.length; ++t) {
            const int32_t v[3] = {cells[t].x, cells[t].y, cells[t].z};
            int n[3];
            for (int i = 0; i < 3; ++i) {
                n[i] = F.make_node(vertices[v[i]], 0, tol);
                vertexnode[v[i]] = n[i];
            }
            // Opposite to the file's triangle: the surface faces into the region.
            const int c = F.make_cell2(n[0], n[2], n[1], k);
            F.node_resize();
            F.cell_resize();
            F.facetag[c] = f;
            grow_rows(front.node_facelists, F.nnodes);
            if (f > 0) {
                for (int i = 0; i < 3; ++i) front.node_facelists[n[i]].push_unique(f);
            }
        }
    }
    F.resolve_nabors2();
    // A leg of more than two cells is no surface the volume can be grown
    // in: two bodies touching along it, or a fin. Walls shared with other
    // regions are in their own fronts, so only this region's cells count.
    std::map<std::pair<int, int>, int> on_leg;
    auto leg = [&](int c, int s) {
        const int a = F.nodix(c, s % 3 + 1), b = F.nodix(c, (s + 1) % 3 + 1);
        return std::make_pair(std::min(a, b), std::max(a, b));
    };
    for (int c = 1; c <= F.ncells; ++c) {
        if (!(F.cellflags[c] & CellFlags::LIVE)) continue;
        for (int s = 1; s <= 3; ++s) ++on_leg[leg(c, s)];
    }
    for (int c = 1; c <= F.ncells; ++c) {
        if (!(F.cellflags[c] & CellFlags::LIVE)) continue;
        for (int s = 1; s <= 3; ++s) {
            const std::pair<int, int> ends = leg(c, s);
            const int count = on_leg[ends];
            if (count <= 2) continue;
            const DPoint3 &p = F.pos[ends.first], &q = F.pos[ends.second];
            Parse_Error(importloc,
                        format_string("OBJ object \"%s\" has %d faces sharing the leg from "
                                      "(%g,%g,%g) to (%g,%g,%g)",
                                      object.c_str(), count, p.x, p.y, p.z, q.x, q.y, q.z)
                            .c_str());
        }
    }
    // Every leg of a closed surface has a cell on both sides.
    for (int c = 1; c <= F.ncells; ++c) {
        if (!(F.cellflags[c] & CellFlags::LIVE)) continue;
        for (int s = 1; s <= 3; ++s) {
            if (F.nabor(c, s) == 0) {
                Parse_Error(importloc, format_string("OBJ object \"%s\" is not a closed surface",
                                                     object.c_str())
                                           .c_str());
            }
        }
    }
    // A surface written inside out would be filled outside its volume.
    orient_surface(F);
    set_initial_scales(front);
}

void ReadOBJ::set_initial_scales(NodeFront3d& front) {
    FrontMesh& F = *front.mesh;
    front.largest_scale = 0;
    F.node_resize();
    LVector near;
    for (int n = 1; n <= F.nnodes; ++n) {
        F.node_nabors(near, n);
        double sum = 0;
        for (int i = 1; i <= near.length; ++i) {
            const DPoint3 &a = F.pos[n], &b = F.pos[near[i]];
            const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
            sum += dx * dx + dy * dy + dz * dz;
        }
        const double scale = near.length > 0 ? std::sqrt(sum / near.length) : 0;
        F.nodescale[n] = scale;
        front.largest_scale = std::max(front.largest_scale, scale);
    }
}

void ReadOBJ::build_compmeshes() {
    TraceScope trace("ReadOBJ::build_compmeshes", thread);
    void* gauge = pde && *pde ? (*pde)->page_links[4] : nullptr;
    Progress::start(gauge, "Volume Mesh", 100, true);
    if (MeshStatusViews* views = mesh_status_views()) views->reset(2);
    mesh->usenodescale = 1;
    mesh->borderlists.Resize(nfronts, nfronts);
    for (int r = 1; r <= nfronts; ++r) mesh->borderlists[r].length = 0;
    mesh->boxgrids.resize(nfronts, nfronts);
    for (int k = 1; k <= nfronts; ++k) build_compmesh(k);
}

void ReadOBJ::build_compmesh(int k) {
    TraceScope trace("ReadOBJ::build_compmesh", thread);
    CompMesh& M = *mesh;
    NodeFront3d& front = *fronts[k];
    FrontMesh& F = *front.mesh;
    const double tol = point_tolerance();
    M.borderlists[k].length = 0;
    LVector shared;
    shared.resize(F.nnodes, F.nnodes);
    for (int i = 1; i <= F.nnodes; ++i) shared[i] = 0;
    F.node_resize();
    for (int i = 1; i <= F.nnodes; ++i) {
        const int before = M.nnodes;
        const int p = M.make_node(F.pos[i], 0, tol);
        F.parent[i] = p;
        if (p <= before) shared[i] = p;
        const LVector& faces = front.node_facelists[i];
        M.nodekind[p] = static_cast<uint8_t>(EntityKind::Face);
        if (faces.length > 0) M.nbdid[p] = faces[faces.length];
        grow_rows(nodefaces, M.nnodes);
        for (int j = 1; j <= faces.length; ++j) {
            if (faces[j] != 0) nodefaces[p].push_unique(faces[j]);
        }
        if (M.nodescale.length < M.nnodes) M.nodescale.resize(M.nnodes, M.nnodes);
        M.nodescale[p] = F.nodescale[i];
        M.borderlists[k].push(p, F.nodescale[i]);
        grow_border(front.border_nodes, M.nnodes);
        front.border_nodes.set(p);
    }
    if (F.nvert != 3) Fatal_Error("\nFront mesh has incorrect node count!\n");
    if (k >= 2) {
        for (int c = 1; c <= F.ncells; ++c) {
            if (!(F.cellflags[c] & CellFlags::LIVE)) continue;
            const int s1 = shared[F.nodix(c, 1)], s2 = shared[F.nodix(c, 2)],
                      s3 = shared[F.nodix(c, 3)];
            if (s1 == 0 || s2 == 0 || s3 == 0) continue;
            const int cell = M.common_cell3(s1, s2, s3);
            if (cell == 0) continue;  // a wall no earlier region meshed
            const int local = M.face_index3(cell, s3, s2, s1);
            if (local == 0) continue;
            const int A = M.sbdid_tags(cell, local), B = F.facetag[c];
            auto bcset = [&](int f) {
                return f >= 1 && f <= domain->faces.count ? domain->faces[f]->bcset : 0;
            };
            const int g = bcset(A), h = bcset(B);
            if (g >= 1 && h >= 1 && g != h) Fatal_Error("\nConflicting boundary conditions!\n");
            if (h == 0 && g >= 1) {
                F.facetag[c] = A;
                enter_region(*domain, A, k);
            } else if (g == 0 && h >= 1) {
                M.sbdid_tags(cell, local) = static_cast<uint16_t>(B);
                enter_region(*domain, B, M.cellreg[cell]);
            } else {
                enter_region(*domain, A, k);
                enter_region(*domain, B, M.cellreg[cell]);
            }
        }
    }
    front.growfront3("OBJ", k, 0);
    M.resolve_nabors3(k);
    if (MeshStatusViews* views = mesh_status_views()) {
        views->explode(0);
        views->status_mesh(M, 3, format_string("OBJ Mesh Object %d", k).c_str());
    }
    PDEData* run = pde ? *pde : nullptr;
    if (run && run->domain_review) {
        run->pause_quit(
            format_string("Final Mesh Object %d : \"%s\"", k, domain->regions[k]->name.c_str())
                .c_str());
    }
}

void ReadOBJ::build_shared_edges() {
    TraceScope trace("ReadOBJ::build_shared_edges", thread);
    CompMesh& M = *mesh;
    EdgeList& edges = domain->edges;
    for (int p = 1; p <= nodefaces.count && p <= M.nnodes; ++p) {
        const LVector& faces = nodefaces[p];
        if (faces.length < 2) continue;
        int e = 0;
        for (int i = 1; i <= edges.count && e == 0; ++i) {
            const LVector& have = edges[i]->faces;
            if (have.length != faces.length) continue;
            bool same = true;
            for (int j = 1; j <= faces.length && same; ++j) same = have.find(faces[j]) > 0;
            if (same) e = i;
        }
        if (e == 0) {
            e = edges.new_edge(0, 0, "");
            LVector& copy = edges[e]->faces;
            copy.length = 0;
            for (int j = 1; j <= faces.length; ++j) copy.push(faces[j]);
        }
        Edge& edge = *edges[e];
        for (int j = 1; j <= faces.length; ++j) {
            const Face& face = *domain->faces[faces[j]];
            if (face.lreg != 0) edge.regions.push_unique(face.lreg);
            if (face.rreg != 0) edge.regions.push_unique(face.rreg);
        }
        M.nodekind[p] = static_cast<uint8_t>(EntityKind::Edge);
        M.nbdid[p] = e;
    }
}
