// Cutting curved plot cells into straight ones on fixed lattice templates:
// lines into n pieces, triangles into n^2 sub-triangles and tetrahedra into
// n^3 sub-tetrahedra whose shared points are made once, by the first cell
// that meets them.
#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

#include "host/GlobalData.h"
#include "mesh/Basis.h"
#include "mesh/MeshEntities.h"
#include "plot/PlotMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/TraceStack.h"

namespace {

/// Lattice node of (a, b): rows b = 0..n, a = b down to 0 within a row.
int lattice_index(int a, int b) {
    // Rows 0 to b - 1 hold b(b + 1)/2 nodes, and numbering starts at 1. For n = 2 the order is
    // (0,0)=1, (1,1)=2, (0,1)=3, (2,2)=4, (1,2)=5, (0,2)=6.
    return b * (b + 1) / 2 + (b - a) + 1;
}

/// The regular subdivision of a triangle into n^2 pieces.
TriangleTemplate make_triangle_template(int n) {
    TriangleTemplate t;
    t.n = n;
    t.cells = n * n;
    t.nodes = (n + 1) * (n + 2) / 2;
    for (int b = 0; b <= n; ++b) {
        for (int a = b; a >= 0; --a) {
            const int k = lattice_index(a, b);
            t.lattice[k][0] = a;
            t.lattice[k][1] = b;
        }
    }
    // linearize2 maps (a, b) to P = 1 - b/n and Q = a/n, so these three points have P, Q and R
    // equal to 1 in turn, matching vertices 1, 2 and 3.
    t.corner[1] = lattice_index(0, 0);
    t.corner[2] = lattice_index(n, n);
    t.corner[3] = lattice_index(0, n);
    int c = 0;
    auto add_cell = [&t, &c](int p, int q, int r) {
        ++c;
        t.cell_nodes[c][1] = p;
        t.cell_nodes[c][2] = q;
        t.cell_nodes[c][3] = r;
    };
    // Row b gives b + 1 upright pieces and b inverted ones, 2b + 1 in all, which add up to n^2.
    // Both node orders turn the same way as the parent, so the pieces keep its orientation.
    for (int b = 0; b < n; ++b) {
        for (int a = b; a >= 0; --a) {
            add_cell(lattice_index(a, b), lattice_index(a + 1, b + 1), lattice_index(a, b + 1));
            if (a >= 1) {
                add_cell(lattice_index(a, b + 1), lattice_index(a - 1, b), lattice_index(a, b));
            }
        }
    }
    auto side_of = [&t](int p, int q) {
        // Matches either direction, so two pieces that share a side get one number for it. For n =
        // 2 the four pieces yield nine distinct sides.
        for (int s = 1; s <= t.sides; ++s) {
            if ((t.side_ends[s][0] == p && t.side_ends[s][1] == q) ||
                (t.side_ends[s][0] == q && t.side_ends[s][1] == p))
                return s;
        }
        ++t.sides;
        t.side_ends[t.sides][0] = p;
        t.side_ends[t.sides][1] = q;
        return t.sides;
    };
    for (int k = 1; k <= t.cells; ++k) {
        for (int v = 1; v <= 3; ++v) {
            const int p = t.cell_nodes[k][v % 3 + 1], q = t.cell_nodes[k][(v + 1) % 3 + 1];
            t.cell_sides[k][v] = side_of(p, q);
        }
    }
    // Cell side 1 runs from vertex 2 to 3, side 2 from 3 to 1, side 3 from 1 to 2.
    for (int s = 1; s <= 3; ++s) {
        int prev = 0;
        // Walks each parent side from its first end to its last, so that a neighbour can read the
        // same points by step. Steps 1 to n - 1 are the points between the corners, steps 1 to n
        // the sub-sides. For n = 2, side 1 passes nodes 4, 5, 6 and only 5 goes into side_nodes.
        // The sub-sides were all numbered with the pieces above, so side_of finds them and adds
        // none.
        for (int step = 0; step <= n; ++step) {
            const int node = s == 1   ? lattice_index(n - step, n)
                             : s == 2 ? lattice_index(0, n - step)
                                      : lattice_index(step, step);
            if (step > 0 && step < n) t.side_nodes[s][step] = node;
            if (step > 0) t.side_sides[s][step] = side_of(prev, node);
            prev = node;
        }
    }
    return t;
}

bool live_cell(const PlotMesh& m, int c) {
    // The range test comes first so that cellflags is not read for zero, a negative contact link
    // or a number past the end.
    return c >= 1 && c <= m.ncells && (m.cellflags[c] & CellFlags::LIVE);
}

}  // namespace

const TriangleTemplate& TriangleTemplate::quadratic() {
    // Built on the first call and then shared; the reference stays valid for the rest of the run.
    static const TriangleTemplate t = make_triangle_template(2);
    return t;
}

const TriangleTemplate& TriangleTemplate::cubic() {
    static const TriangleTemplate t = make_triangle_template(3);
    return t;
}

// Maps through whatever cell load_element last put in element, so the caller must load the right
// one first. S is zero, which suits lines and triangles; linearize3 fills all four coordinates
// itself.
DPoint3 PlotMesh::local_point(double P, double Q, double R) {
    Locator at;
    at.orient = element.orient;
    at.P = P;
    at.Q = Q;
    at.R = R;
    at.S = 0;
    DPoint3 out{0, 0, 0};
    element.map_point(out, at);
    return out;
}

void PlotMesh::linearize(const Basis& solution) {
    TraceScope trace("PlotMesh::linearize", ThreadIndex);
    // Ids 4 and 8 are split only when the geometry basis has id 5 or 9, and then with the template
    // those ids get themselves. Otherwise they return with the mesh unchanged, as id 1 does.
    switch (solution.id) {
        case 1:
            return;
        case 2:
            return linearize1(2);
        case 3:
            return linearize1(3);
        case 4:
            if (gbasis != nullptr && gbasis->id == 5) linearize2(TriangleTemplate::quadratic());
            return;
        case 5:
            return linearize2(TriangleTemplate::quadratic());
        case 6:
        case 7:
            return linearize2(TriangleTemplate::cubic());
        case 8:
            if (gbasis != nullptr && gbasis->id == 9) linearize3(TetTemplate{2});
            return;
        case 9:
            return linearize3(TetTemplate{2});
        case 10:
            return linearize3(TetTemplate{3});
        default:
            uncle("BAD ORDER");
    }
}

// Each line cell becomes its own first piece and n - 1 new cells are chained after it. Neighbour
// links are patched by hand as each cell is cut, unlike linearize2 and linearize3, which delete
// the parents and link the pieces at the end.
void PlotMesh::linearize1(int n) {
    TraceScope trace("PlotMesh::linearize1", ThreadIndex);
    mesh_compress();
    // The count is taken before any piece is added, so the loop does not cut the new cells again.
    const int cells = ncells;
    ks.Create(cells, n, cells);
    nix.resize(n + 1, n + 1);
    for (int j = 1; j <= cells; ++j) {
        if (!live_cell(*this, j)) continue;
        load_element(element, j);
        const int first = nodix(j, 1), last = nodix(j, 2);
        const int region = cellreg[j], material = cellmat[j];
        nix[1] = first;
        for (int k = 2; k <= n; ++k) {
            // For n = 3 the new nodes sit at P = 2/3 and 1/3, running from the first node to the
            // last.
            const double P = 1.0 - static_cast<double>(k - 1) / n;
            nix[k] = new_node(local_point(P, 1.0 - P, 0), 0);
        }
        nix[n + 1] = last;
        // Read before j's entry is overwritten.
        const int next = nabor(j, 1);
        // Cell j now ends at the first new node, so the old far node must drop it; the last piece
        // is registered there instead. The near node keeps j.
        remove_nodecell(last, j);
        nodix(j, 2) = nix[2];
        new_nodecell(nix[2], j);
        cellflags[j] &= static_cast<uint16_t>(~CellFlags::WARPED);
        ks(j, 1) = j;
        int prev = j;
        for (int k = 2; k <= n; ++k) {
            const int c = new_cell(region);
            cellmat[c] = material;
            set_nodix1(c, nix[k], nix[k + 1]);
            new_nodecell(nix[k], c);
            new_nodecell(nix[k + 1], c);
            ks(j, k) = c;
            // Slot 1 points to the cell past the far end and slot 2 to the one before the near
            // end. With n = 3, cell j is followed by c1 and c2: j links forward to c1, c1 back to
            // j and on to c2.
            nabor(prev, 1) = c;
            nabor(c, 2) = prev;
            prev = c;
        }
        // The last piece takes over the forward link saved from j, whether it is a neighbour, a
        // contact or zero.
        nabor(prev, 1) = next;
        // The cell beyond the far end now follows the last piece, so that
        // line links stay mutual.
        if (next > 0 && next <= ncells && nabor(next, 2) == j) {
            nabor(next, 2) = prev;
        } else if (next < 0 && -next <= ncells) {
            const int p = -next;
            if (nabor(p, 2) == -j) {
                nabor(p, 2) = -prev;
            } else if (nabor(p, 1) == -j) {
                nabor(p, 1) = -prev;
            }
        }
    }
    // The record is handed to copy_parent_data through this pointer, which is set just for the
    // call. Row j names the pieces of cell j, with j itself as the first.
    splitrecord = &ks;
    copy_parent_data();
    splitrecord = nullptr;
    // The basis changes last, after each cell has been loaded and mapped.
    set_basis(1, 1, 1);
}

// Parents are cut in rising order, and each one takes the points on a side from a neighbour cut
// before it, so shared nodes are made once. The parents stay in place until all are cut, because
// later cells still read their corners and links. Only then is the parent data copied, the parents
// deleted and the pieces linked.
void PlotMesh::linearize2(const TriangleTemplate& t) {
    TraceScope trace("PlotMesh::linearize2", ThreadIndex);
    const bool timing = process_switches().timing.load(std::memory_order_relaxed);
    const int64_t t0 = clock_now_ms();
    mesh_compress();
    const int64_t t1 = clock_now_ms();
    const int n = t.n;
    const int cells = ncells;
    // One row for each parent, with columns in template numbering: its pieces, lattice nodes and
    // sub-sides. Later parents read the rows of earlier ones.
    kcells.Create(cells, t.cells, cells);
    knodes.Create(cells, t.nodes, cells);
    ksides.Create(cells, t.sides, cells);
    const bool sides = validsides != 0;
    auto lattice_point = [this, &t, n](int k) {
        // Turns a template node into area coordinates. For n = 3, node 5 is (1,2), which gives P =
        // Q = R = 1/3, the centre of the triangle.
        const double P = 1.0 - static_cast<double>(t.lattice[k][1]) / n;
        const double Q = static_cast<double>(t.lattice[k][0]) / n;
        return local_point(P, Q, 1.0 - P - Q);
    };
    auto make_node = [this](const DPoint3& p, int kind, int id) {
        const int node = new_node(p, id);
        nodekind[node] = static_cast<uint8_t>(kind);
        REFPOS[node] = p;
        return node;
    };
    auto make_side = [this](int kind, int id) {
        // Made without cells; add_sidecell attaches the pieces as they are built.
        const int s = new_side(0, 0);
        sidekind[s] = static_cast<uint8_t>(kind);
        sbdid[s] = id;
        return s;
    };
    for (int i = 1; i <= cells; ++i) {
        if (!live_cell(*this, i)) continue;
        load_element(element, i);
        const int region = cellreg[i], material = cellmat[i];
        for (int k = 1; k <= 3; ++k) {
            const int v = nodix(i, k);
            knodes(i, t.corner[k]) = v;
            // The corners pass to the pieces, which register themselves below, so the parent must
            // leave their cell lists.
            remove_nodecell(v, i);
        }
        for (int s = 1; s <= 3; ++s) {
            const int m = nabor(i, s);
            int a, b;
            side_nodes2(i, s, a, b);
            // Sharing needs a link that runs both ways to a lower-numbered cell. A negative
            // contact link gives 0 here, so the two faces of a material split get separate points
            // and stay apart.
            const int km = m > 0 && m < i ? nabor_index(m, i) : 0;
            if (km > 0) {
                // m was split already: its points along the shared side,
                // usually running the other way.
                int ma, mb;
                side_nodes2(m, km, ma, mb);
                const bool same = ma == a;
                // Where the neighbour runs the side backwards, the steps are mirrored. With n = 3,
                // point 1 here is its point 2, while sub-side 1 is its sub-side 3, since there is
                // one more sub-side than points.
                for (int step = 1; step < n; ++step) {
                    const int from = same ? step : n - step;
                    knodes(i, t.side_nodes[s][step]) = knodes(m, t.side_nodes[km][from]);
                }
                if (sides) {
                    for (int step = 1; step <= n; ++step) {
                        const int from = same ? step : n + 1 - step;
                        ksides(i, t.side_sides[s][step]) = ksides(m, t.side_sides[km][from]);
                    }
                }
                continue;
            }
            int kind = 0, id = 0;
            const int side = sides ? sidix(i, s) : 0;
            // A side list gives the kind and id directly. They pass to the new points and
            // sub-sides alike, so that a boundary is still recognised after the cut.
            if (side > 0) {
                kind = sidekind[side];
                id = sbdid[side];
            } else if (m == 0) {
                // Without side lists a boundary side is known by its nodes.
                id = side_bdid(a, b);
                if (id != 0) kind = static_cast<int>(EntityKind::Edge);
            }
            for (int step = 1; step < n; ++step) {
                const int k = t.side_nodes[s][step];
                knodes(i, k) = make_node(lattice_point(k), kind, id);
            }
            if (sides) {
                for (int step = 1; step <= n; ++step) {
                    ksides(i, t.side_sides[s][step]) = make_side(kind, id);
                }
            }
        }
        for (int k = 1; k <= t.nodes; ++k) {
            // Zero marks a point that neither a corner nor a side has filled. For n = 2 there is
            // none; for n = 3 it is only the centre node 5.
            if (knodes(i, k) == 0) {
                knodes(i, k) =
                    make_node(lattice_point(k), static_cast<int>(EntityKind::Interior), 0);
            }
        }
        if (sides) {
            for (int s = 1; s <= t.sides; ++s) {
                // These are the sub-sides within the parent, three for n = 2 and nine for n = 3.
                // They lie on no parent side and so carry no id.
                if (ksides(i, s) == 0) ksides(i, s) = make_side(0, 0);
            }
        }
        for (int c = 1; c <= t.cells; ++c) {
            const int cell = new_cell(region);
            cellmat[cell] = material;
            const int p = knodes(i, t.cell_nodes[c][1]), q = knodes(i, t.cell_nodes[c][2]),
                      r = knodes(i, t.cell_nodes[c][3]);
            set_nodix2(cell, p, q, r);
            add_nodecells(p, {cell});
            add_nodecells(q, {cell});
            add_nodecells(r, {cell});
            if (sides) {
                for (int k = 1; k <= 3; ++k) {
                    // Both pieces beside a sub-side read the same entry and so attach to one side.
                    const int s = ksides(i, t.cell_sides[c][k]);
                    sidix(cell, k) = s;
                    add_sidecell(s, cell);
                }
            }
            kcells(i, c) = cell;
        }
    }
    const int64_t t2 = clock_now_ms();
    // Copying comes before the deletion and compression below, while the parents still exist and
    // the cell numbers in kcells still hold.
    splitrecord = &kcells;
    copy_parent_data();
    splitrecord = nullptr;
    for (int i = 1; i <= cells; ++i) {
        if (!live_cell(*this, i)) continue;
        if (sides) {
            for (int k = 1; k <= 3; ++k) {
                const int s = sidix(i, k);
                // Two parents may share a side, and the first one deletes it; the flag test keeps
                // the second from deleting it again.
                if (s > 0 && (sideflags[s] & SideFlags::LIVE)) delete_side(s);
            }
        }
        delete_cell(i);
    }
    cell_compress();
    if (sides) side_compress();
    // The pieces were given no neighbour links when they were made. This comes after the
    // compression, so the links are built on the final cell numbers.
    for (int v = 1; v <= nnodes; ++v) naborize2(v);
    set_basis(2, 1, 1);
    if (timing) {
        const int64_t t3 = clock_now_ms();
        Log::write_current("LINEARIZE TIME: COMPRESS %d, SPLIT %d, FIXUP %d\n",
                           static_cast<int>(t1 - t0), static_cast<int>(t2 - t1),
                           static_cast<int>(t3 - t2));
    }
}

namespace {

/// Lattice point of a tetrahedron: the integer barycentric weights of its
/// four vertices, summing to n.
using TetWeights = std::array<int, 4>;

/// The n^3 sub-tetrahedra of the regular lattice subdivision: the
/// Freudenthal simplices of the unit cubes that lie in the ordered simplex
/// n >= x1 >= x2 >= x3 >= 0. Any such subdivision cuts each face into the
/// unit triangles of its lattice, so neighbouring cells agree on their
/// shared faces whatever their vertex order.
std::vector<std::array<TetWeights, 4>> tet_lattice_cells(int n) {
    std::vector<std::array<TetWeights, 4>> out;
    // The orders in which the three axes can be stepped; each order gives one of the six
    // tetrahedra of a unit cube.
    static constexpr int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                        {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    auto weights = [n](const std::array<int, 3>& x) {
        // The differences between ordered coordinates are the weights, so they sum to n and none
        // is negative inside the simplex. For n = 2, x = (2,1,0) becomes (0,1,1,0), the midpoint
        // between vertices 2 and 3.
        return TetWeights{n - x[0], x[0] - x[1], x[1] - x[2], x[2]};
    };
    auto inside = [n](const std::array<int, 3>& x) {
        return n >= x[0] && x[0] >= x[1] && x[1] >= x[2] && x[2] >= 0;
    };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            for (int k = 0; k < n; ++k) {
                for (const auto& p : perms) {
                    std::array<std::array<int, 3>, 4> v;
                    v[0] = {i, j, k};
                    bool ok = inside(v[0]);
                    // Walks from one cube corner to the opposite one, a step along one axis at a
                    // time, and gives up once a point leaves the simplex. From (0,0,0) the order
                    // 0, 1, 2 passes (1,0,0), (1,1,0) and (1,1,1) and is kept; the order 1, 0, 2
                    // reaches (0,1,0) first and is dropped.
                    for (int s = 0; s < 3 && ok; ++s) {
                        v[s + 1] = v[s];
                        ++v[s + 1][p[s]];
                        ok = inside(v[s + 1]);
                    }
                    if (!ok) continue;
                    std::array<TetWeights, 4> cell;
                    for (int s = 0; s < 4; ++s) cell[s] = weights(v[s]);
                    // Keep the parent's orientation: the reference volume
                    // in the weights of vertices 2, 3 and 4.
                    int e[3][3];
                    for (int s = 0; s < 3; ++s) {
                        for (int c = 0; c < 3; ++c) e[s][c] = cell[s + 1][c + 1] - cell[0][c + 1];
                    }
                    const int det = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
                                    e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                                    e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
                    // For n = 2, starting at (1,0,0) with the order 1, 0, 2 gives edge rows
                    // (-1,1,0), (0,1,0) and (0,0,1), whose determinant is -1. Swapping the last
                    // two vertices turns it positive.
                    if (det < 0) std::swap(cell[2], cell[3]);
                    out.push_back(cell);
                }
            }
        }
    }
    return out;
}

}  // namespace

// Works like linearize2 but finds shared points, sub-faces and sub-legs by key rather than through
// neighbour links. Cells may meet along a leg without sharing a face, and a key still finds the
// common points there.
void PlotMesh::linearize3(const TetTemplate& t) {
    TraceScope trace("PlotMesh::linearize3", ThreadIndex);
    const bool timing = process_switches().timing.load(std::memory_order_relaxed);
    const int64_t t0 = clock_now_ms();
    mesh_compress();
    const int64_t t1 = clock_now_ms();
    if (timing) {
        Log::write_current("Timing: Pre-Linearize Compress ms=%d\n", static_cast<int>(t1 - t0));
    }
    const int n = t.n;
    static const auto lattice2 = tet_lattice_cells(2);
    static const auto lattice3 = tet_lattice_cells(3);
    // Every n other than 2 takes the cubic lattice, so n must be 2 or 3; linearize passes no
    // other. The lattices hold 8 and 27 pieces.
    const auto& lattice = n == 2 ? lattice2 : lattice3;
    const int cells = ncells;
    const int pieces = static_cast<int>(lattice.size());
    kcells.Create(cells, pieces, cells);
    const bool faces = validsides != 0, legs = validlegs != 0;
    // Shared lattice points, sub-faces and sub-legs are found by the global
    // entities they lie on, so each is made once whichever cell meets it first.
    std::map<std::vector<std::pair<int, int>>, int> points;
    std::map<std::array<int, 3>, int> subfaces;
    std::map<std::array<int, 2>, int> sublegs;
    auto leg_of = [](int i, int j) {
        for (int L = 1; L <= 6; ++L) {
            const int a = MeshLocal::tet_leg[L][0], b = MeshLocal::tet_leg[L][1];
            if ((a == i && b == j) || (a == j && b == i)) return L;
        }
        return 0;
    };
    // One of the two vertices off leg L; the faces through L lie opposite them.
    auto other_vertex = [](int L) {
        // Returns the lower-numbered of the two.
        for (int v = 1; v <= 4; ++v)
            if (v != MeshLocal::tet_leg[L][0] && v != MeshLocal::tet_leg[L][1]) return v;
        return 0;
    };
    for (int i = 1; i <= cells; ++i) {
        if (!live_cell(*this, i)) continue;
        load_element(element, i);
        const int region = cellreg[i], material = cellmat[i];
        int corner[5];
        for (int k = 1; k <= 4; ++k) corner[k] = nodix(i, k);
        // Kind and id of the cell's legs and faces: a leg's id wins over a face's.
        int legkind_[7] = {}, legid[7] = {}, facekind_[5] = {}, faceid[5] = {};
        for (int L = 1; L <= 6; ++L) {
            const int a = corner[MeshLocal::tet_leg[L][0]], b = corner[MeshLocal::tet_leg[L][1]];
            const int leg = legs ? legix(i, L) : 0;
            // Face f lies opposite vertex f, and the four vertex numbers sum to 10. For the leg
            // between 1 and 2, other_vertex gives 3 and 10 - 1 - 2 - 3 gives 4, so the test below
            // looks past faces 3 and 4, the two that meet in the leg.
            if (leg > 0) {
                legkind_[L] = legkind[leg];
                legid[L] = lbdid[leg];
            } else if (!legs && (nabor(i, 10 - MeshLocal::tet_leg[L][0] - MeshLocal::tet_leg[L][1] -
                                              other_vertex(L)) == 0 ||
                                 nabor(i, other_vertex(L)) == 0)) {
                // Without leg lists only a leg on a boundary face can carry an id.
                legid[L] = side_bdid(a, b);
                if (legid[L] != 0) legkind_[L] = static_cast<int>(EntityKind::Edge);
            }
        }
        for (int f = 1; f <= 4; ++f) {
            int a, b, c;
            face_nodes(i, f, a, b, c);
            // An earlier neighbour's lattice is shared through its corners;
            // one not holding them is a broken link.
            const int m = nabor(i, f);
            // Only checks the link. The points are shared through the keys below whatever the link
            // says.
            if (m > 0 && m < i && live_cell(*this, m) && face_index(m, a, b, c) == 0) {
                uncle("NABOR MATCH FAILED!");
            }
            const int side = faces ? sidix(i, f) : 0;
            if (side > 0) {
                facekind_[f] = sidekind[side];
                faceid[f] = sbdid[side];
            } else if (!faces && nabor(i, f) == 0) {
                faceid[f] = face_bdid(a, b, c);
                if (faceid[f] != 0) facekind_[f] = static_cast<int>(EntityKind::Face);
            }
        }
        // The parent entity a set of zero weights names: the face opposite
        // the zero vertex, or the leg between the two non-zero ones.
        auto entity_of = [&](const bool zero[4], int& kind, int& id) {
            // Counts the vertices that carry weight: two mean a leg, three a face, and four the
            // interior, which keeps kind and id zero. With weight on vertices 1 and 2 only, the
            // leg between them is tried first, then faces 3 and 4.
            int nz[4], count = 0;
            for (int v = 0; v < 4; ++v)
                if (!zero[v]) nz[count++] = v + 1;
            kind = 0;
            id = 0;
            if (count == 2) {
                const int L = leg_of(nz[0], nz[1]);
                if (legid[L] != 0) {
                    kind = legkind_[L];
                    id = legid[L];
                    return;
                }
            }
            if (count <= 2) {
                // A leg without an id takes that of a face through it.
                for (int v = 0; v < 4; ++v) {
                    if (zero[v] && faceid[v + 1] != 0) {
                        kind = facekind_[v + 1];
                        id = faceid[v + 1];
                        return;
                    }
                }
            }
            if (count == 3) {
                for (int v = 0; v < 4; ++v) {
                    if (zero[v]) {
                        kind = facekind_[v + 1];
                        id = faceid[v + 1];
                    }
                }
            }
        };
        auto point = [&](const TetWeights& w) {
            std::vector<std::pair<int, int>> key;
            // Zero weights are left out, so every cell round a leg or face builds the same key for
            // a point on it. The point one third of the way from node 12 to node 7 is {(7,1),
            // (12,2)} in each of them. A single entry is a corner, which already has its node.
            for (int v = 0; v < 4; ++v)
                if (w[v] != 0) key.emplace_back(corner[v + 1], w[v]);
            if (key.size() == 1) return key[0].first;
            // Cells list their common nodes in different local orders; sorting by global node
            // removes the difference.
            std::sort(key.begin(), key.end());
            auto found = points.find(key);
            if (found != points.end()) return found->second;
            Locator at;
            at.orient = element.orient;
            at.P = static_cast<double>(w[0]) / n;
            at.Q = static_cast<double>(w[1]) / n;
            at.R = static_cast<double>(w[2]) / n;
            at.S = static_cast<double>(w[3]) / n;
            DPoint3 p{0, 0, 0};
            element.map_point(p, at);
            const bool zero[4] = {w[0] == 0, w[1] == 0, w[2] == 0, w[3] == 0};
            int kind, id;
            entity_of(zero, kind, id);
            const int node = new_node(p, id);
            // A point without an id counts as interior even if it lies on a face between two
            // cells.
            nodekind[node] =
                static_cast<uint8_t>(id != 0 ? kind : static_cast<int>(EntityKind::Interior));
            REFPOS[node] = p;
            points.emplace(std::move(key), node);
            return node;
        };
        // As in linearize2, the pieces replace the parent in the corner lists.
        for (int k = 1; k <= 4; ++k) remove_nodecell(corner[k], i);
        for (int c = 0; c < pieces; ++c) {
            const auto& lw = lattice[c];
            int v[4];
            for (int s = 0; s < 4; ++s) v[s] = point(lw[s]);
            const int cell = new_cell(region);
            cellmat[cell] = material;
            set_nodix3(cell, v[0], v[1], v[2], v[3]);
            for (int s = 0; s < 4; ++s) add_nodecells(v[s], {cell});
            if (faces) {
                for (int f = 1; f <= 4; ++f) {
                    int idx[3];
                    for (int s = 0; s < 3; ++s) idx[s] = MeshLocal::tet_face[f][s] - 1;
                    std::array<int, 3> key{v[idx[0]], v[idx[1]], v[idx[2]]};
                    // Sorted so that the two pieces on either side of a sub-face find the same
                    // entry, whichever vertex order each has.
                    std::sort(key.begin(), key.end());
                    auto found = subfaces.find(key);
                    int side;
                    if (found != subfaces.end()) {
                        side = found->second;
                    } else {
                        bool zero[4];
                        // A vertex weightless at all three corners means the sub-face lies in the
                        // parent face opposite it. A sub-face that cuts through the parent has no
                        // such vertex and gets no id.
                        for (int z = 0; z < 4; ++z) {
                            zero[z] =
                                lw[idx[0]][z] == 0 && lw[idx[1]][z] == 0 && lw[idx[2]][z] == 0;
                        }
                        int kind, id;
                        entity_of(zero, kind, id);
                        side = new_side(0, 0);
                        sidekind[side] = static_cast<uint8_t>(id != 0 ? kind : 0);
                        sbdid[side] = id;
                        subfaces.emplace(key, side);
                    }
                    sidix(cell, f) = side;
                    add_sidecell(side, cell);
                }
            }
            if (legs) {
                for (int L = 1; L <= 6; ++L) {
                    const int a = MeshLocal::tet_leg[L][0] - 1, b = MeshLocal::tet_leg[L][1] - 1;
                    std::array<int, 2> key{std::min(v[a], v[b]), std::max(v[a], v[b])};
                    auto found = sublegs.find(key);
                    int leg;
                    if (found != sublegs.end()) {
                        leg = found->second;
                    } else {
                        bool zero[4];
                        // A sub-leg need not lie on a parent leg. From (1,1,0,0) to (1,0,1,0) only
                        // vertex 4 is weightless at both ends, so it lies in face 4 and takes that
                        // face's id.
                        for (int z = 0; z < 4; ++z) zero[z] = lw[a][z] == 0 && lw[b][z] == 0;
                        int kind, id;
                        entity_of(zero, kind, id);
                        leg = new_leg(0, 0);
                        legkind[leg] = static_cast<uint8_t>(id != 0 ? kind : 0);
                        lbdid[leg] = id;
                        sublegs.emplace(key, leg);
                    }
                    legix(cell, L) = leg;
                    add_legcell(leg, cell);
                }
            }
            // The lattice counts from 0 but the columns of the record from 1.
            kcells(i, c + 1) = cell;
        }
    }
    const int64_t t2 = clock_now_ms();
    if (timing) Log::write_current("Timing: Primary Linearize ms=%d\n", static_cast<int>(t2 - t1));
    // Must run before the parents are deleted and the cells compressed, as in linearize2.
    splitrecord = &kcells;
    copy_parent_data();
    splitrecord = nullptr;
    for (int i = 1; i <= cells; ++i) {
        if (!live_cell(*this, i)) continue;
        if (faces) {
            for (int k = 1; k <= 4; ++k) {
                const int s = sidix(i, k);
                // Neighbouring parents can name the same face, and several can name the same leg
                // below, so each is deleted only while it is still live.
                if (s > 0 && (sideflags[s] & SideFlags::LIVE)) delete_side(s);
            }
        }
        if (legs) {
            for (int k = 1; k <= 6; ++k) {
                const int l = legix(i, k);
                if (l > 0 && (legflags[l] & LegFlags::LIVE)) delete_leg(l);
            }
        }
        delete_cell(i);
    }
    cell_compress();
    if (faces) side_compress();
    if (legs) leg_compress();
    // Links are resolved only now, when the parents are gone and the cells, faces and legs have
    // been compressed.
    resolve_nabors3(0);
    set_basis(3, 1, 1);
    if (timing) {
        Log::write_current("Timing: Total Linearize ms=%d\n",
                           static_cast<int>(clock_now_ms() - t0));
    }
}
