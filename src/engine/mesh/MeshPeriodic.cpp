// Periodic boundaries in mesh topology: the sides of an image edge or face
// are paired one to one with its master's through the periodic record's
// transform (negative neighbour links both ways, each side the other's
// `sideimage`); the coefficient pairs of a side and its image; and the
// check of a finished mesh's pairing with its reporters.

#include <cmath>
#include <cstdio>

#include "domain/Domain.h"
#include "mesh/CompMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/TraceStack.h"

namespace {

double distance(const DPoint3& a, const DPoint3& b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

/// The calling thread's debug file; may be none.
FILE* debug_file() {
    return current_context()->out;
}

/// The local side of the cell that holds the global side; 0 if none.
int local_side(const CoreMesh& m, int cell, int side) {
    // A zero or negative cell number ends here as 0, so callers may pass an entry of sidecells
    // unchecked and test only the result.
    if (cell < 1 || cell > m.ncells) return 0;
    for (int k = 1; k <= m.nvert; ++k) {
        if (m.sidix(cell, k) == side) return k;
    }
    return 0;
}

const char* const failed_match = "Failed Periodic/Jump Image Match";

}  // namespace

// ---- the geometric test and the coefficient pairs

bool CompMesh::image_match(const DPoint3& p, const DPoint3& q, int record,
                           double& tolerance) const {
    // The caller gets back the tolerance that was applied: ten times the fuzz through a record's
    // transform, the plain fuzz when the points are compared directly. The test is strict, so
    // without a domain the fuzz is 0 and even identical points do not match.
    const double fuzz = domain ? domain->tolerance.fuzz : 0;
    if (record > 0 && domain && record <= domain->periodics.count) {
        tolerance = 10 * fuzz;
        DPoint3 mapped;
        domain->periodics[record]->warp_to.apply(mapped, p);
        return distance(mapped, q) < tolerance;
    }
    tolerance = fuzz;
    return distance(p, q) < tolerance;
}

// Refills the list with pairs of coefficients, the one on side a first and its partner on side b
// second. Side coefficients pair directly; node and leg coefficients need the geometry to tell
// which end or corner meets which. Any failure to match raises an error, by which time the list
// already holds the side pairs.
void CompMesh::find_images(PairList& list, int a, int b, int record) {
    TraceScope trace("CompMesh::find_images", ThreadIndex);
    list.release();
    for (int k = 1; k <= sidecoflist.count; ++k) list.set(sidecoflist[k][a], sidecoflist[k][b]);
    double tol = 0;
    // x matches y: the image of x (a node of b) lies at y (a node of a).
    auto match = [&](int x, int y) {
        return x > 0 && y > 0 && image_match(pos[x], pos[y], record, tol);
    };
    auto pair_nodes = [&](int x, int y, bool mapped) {
        for (int k = 1; k <= nodecoflist.count; ++k) {
            // With mapped set, list k on x is tied to list map[k] on y: a map of (2, 1) pairs list
            // 1 with list 2 and list 2 with list 1. An entry that is absent or out of range leaves
            // k paired with itself.
            int kb = k;
            if (mapped && record > 0 && domain && record <= domain->periodics.count) {
                const NVector& map = domain->periodics[record]->variable_map;
                if (k <= map.length && map[k] >= 1 && map[k] <= nodecoflist.count) kb = map[k];
            }
            list.set(nodecoflist[k][x], nodecoflist[kb][y]);
        }
    };
    const int ca = sidecells(a, 1), cb = sidecells(b, 1);
    if (ca < 1 || cb < 1) Exec_Error(failed_match);
    if (dim == 1) {
        const int a1 = nodix(ca, 1), a2 = nodix(ca, 2), b1 = nodix(cb, 1), b2 = nodix(cb, 2);
        // One side is the upper end of its cell and the other the lower end of its own, so a
        // second node always meets a first node. The first test maps from b to a, the second from
        // a to b.
        if (match(b1, a2)) {
            pair_nodes(a2, b1, true);
        } else if (match(a1, b2)) {
            pair_nodes(a1, b2, false);
        } else {
            Exec_Error(failed_match);
        }
    } else if (dim == 2) {
        int a1 = 0, a2 = 0, b1 = 0, b2 = 0;
        const int ka = local_side(*this, ca, a), kb = local_side(*this, cb, b);
        if (ka == 0 || kb == 0) Exec_Error(failed_match);
        side_nodes2(ca, ka, a1, a2);
        side_nodes2(cb, kb, b1, b2);
        // The two sides run in opposite directions when seen through the transform, so the end of
        // b meets the start of a. That one test settles both node pairs, a1 with b2 and a2 with
        // b1.
        if (!match(b2, a1)) {
            // Only the orientation above is paired; the other one is shown.
            if (!match(a1, b2)) {
                if (FILE* out = debug_file()) print_mesh(out, failed_match, 0);
            }
            Exec_Error(failed_match);
        }
        pair_nodes(a1, b2, false);
        pair_nodes(a2, b1, false);
    } else {
        const int ka = local_side(*this, ca, a), kb = local_side(*this, cb, b);
        if (ka == 0 || kb == 0) Exec_Error(failed_match);
        int A[3], B[3], L[3] = {0, 0, 0}, M[3] = {0, 0, 0};
        face_nodes(ca, ka, A[0], A[1], A[2]);
        face_nodes(cb, kb, B[0], B[1], B[2]);
        if (validlegs) {
            face_legs(ca, ka, L[0], L[1], L[2]);
            face_legs(cb, kb, M[0], M[1], M[2]);
        }
        int turns = 0;
        // Turns the triple of b until its last node maps onto the first node of a: (7, 8, 9)
        // becomes (9, 7, 8), then (8, 9, 7). A third failure means that no rotation fits. The legs
        // turn in step with the nodes, so that M[i] stays opposite B[i].
        while (!match(B[2], A[0])) {
            if (++turns > 2) Exec_Error(failed_match);
            const int bn = B[2], bl = M[2];
            B[2] = B[1];
            B[1] = B[0];
            B[0] = bn;
            M[2] = M[1];
            M[1] = M[0];
            M[0] = bl;
        }
        // One matching corner does not prove the faces alike, so the other two must also match, in
        // reversed order.
        if (!match(B[1], A[1]) || !match(B[0], A[2])) Exec_Error(failed_match);
        for (int i = 0; i < 3; ++i) pair_nodes(A[i], B[2 - i], false);
        if (validlegs) {
            for (int i = 0; i < 3; ++i) {
                for (int k = 1; k <= legcoflist.count; ++k) {
                    // L[i] lies opposite A[i], whose partner is B[2 - i], so the partner leg is
                    // the one opposite that node, M[2 - i].
                    list.set(legcoflist[k][L[i]], legcoflist[k][M[2 - i]]);
                }
            }
        }
    }
}

// ---- the reporters of the periodic check

const char* CompMesh::bad_node_image(int node, int image) {
    TraceScope trace("CompMesh::bad_node_image", ThreadIndex);
    Log::write_current_flush("BAD PERIODIC IMAGE FOR NODE %d(%d)!\n", node, image);
    Log::write_current_flush("%s\n", current_context(ThreadIndex)->trace->print_chain(10));
    // Without trapping the report ends in the log and the null return looks like success to a
    // caller that tests the pointer. With it, the text stays in imagemessage after the call, until
    // the next report overwrites it.
    if (!trapping) return nullptr;
    const DPoint3 p = node >= 1 && node <= nnodes ? pos[node] : DPoint3{0, 0, 0};
    std::snprintf(imagemessage, sizeof imagemessage,
                  "Garbled Periodic Image at Node %d\n(%g,%g,%g)\nThe Mesh Generator is confused.",
                  node, p.x, p.y, p.z);
    pause_quit(imagemessage, 1);
    return imagemessage;
}

const char* CompMesh::bad_cell_image(int cell, int image) {
    TraceScope trace("CompMesh::bad_cell_image", ThreadIndex);
    Log::write_current_flush("BAD PERIODIC IMAGE FOR CELL %d(%d)!\n", cell, image);
    Log::write_current_flush("%s\n", current_context(ThreadIndex)->trace->print_chain(10));
    if (FILE* out = debug_file()) {
        print_cell(out, cell);
        // An image may arrive as a neighbour link, which is negative for a periodic neighbour; the
        // cell number is its magnitude.
        print_cell(out, image < 0 ? -image : image);
    }
    if (!trapping) return nullptr;
    DPoint3 c{0, 0, 0};
    int n = 0;
    // Averages the cell's valid vertices to give the user a place to look. The cell's range is
    // part of the loop condition, so a bad cell number reads no vertices and the message shows the
    // origin.
    for (int k = 1; cell >= 1 && cell <= ncells && k <= nvert; ++k) {
        const int v = nodix(cell, k);
        if (v < 1 || v > nnodes) continue;
        c = {c.x + pos[v].x, c.y + pos[v].y, c.z + pos[v].z};
        ++n;
    }
    if (n > 0) c = {c.x / n, c.y / n, c.z / n};
    std::snprintf(
        imagemessage, sizeof imagemessage,
        "Garbled Periodic Image %d at Cell %d\n(%g,%g,%g)\nThe Mesh Generator is confused.", image,
        cell, c.x, c.y, c.z);
    pause_quit(imagemessage, 1);
    return imagemessage;
}

const char* CompMesh::bad_side_image(int side, int image) {
    TraceScope trace("CompMesh::bad_side_image", ThreadIndex);
    Log::write_current_flush("BAD PERIODIC IMAGE FOR SIDE %d(%d)!\n", side, image);
    Log::write_current_flush("%s\n", current_context(ThreadIndex)->trace->print_chain(10));
    if (!trapping) return nullptr;
    DPoint3 c{0, 0, 0};
    const int cell = side >= 1 && side <= nsides ? sidecells(side, 1) : 0;
    if (cell >= 1 && cell <= ncells) {
        // The element must be loaded before map_point can use it. The point reported therefore
        // belongs to the side's first cell, and stays at the origin if there is no such cell.
        load_element(element, cell);
        c = map_point(cell, element);
    }
    std::snprintf(
        imagemessage, sizeof imagemessage,
        "Garbled Periodic Image %d at Side %d (%g,%g,%g)\nThe Mesh Generator is confused.", image,
        side, c.x, c.y, c.z);
    pause_quit(imagemessage, 1);
    return imagemessage;
}

void CompMesh::bad_match3(int a, int b, int record, bool direction) {
    FILE* out = debug_file();
    if (!out) return;
    std::fprintf(out, "MATCH_3D_IMAGES FAILED! Sides(%d%s%d) Periodic %d\n", a,
                 direction ? "<-" : "->", b, record);
    print_side(out, a);
    print_side(out, b);
    const int ca = sidecells(a, 1), cb = sidecells(b, 1);
    print_cell(out, ca);
    print_cell(out, cb);
    const int ka = local_side(*this, ca, a), kb = local_side(*this, cb, b);
    std::fprintf(out, "Local image sides (%d,%d)\n", ka, kb);
    int L[3] = {0, 0, 0}, M[3] = {0, 0, 0};
    // These are local leg numbers from the constant table. They stay 0 when the cell does not hold
    // the side, and the loops below then skip them rather than look up a leg 0.
    if (ka > 0) {
        for (int i = 0; i < 3; ++i) L[i] = MeshLocal::face_legs[ka][i];
    }
    if (kb > 0) {
        for (int i = 0; i < 3; ++i) M[i] = MeshLocal::face_legs[kb][i];
    }
    std::fprintf(out, "LLegs (%d,%d,%d) LLegsI (%d,%d,%d)\n", L[0], L[1], L[2], M[0], M[1], M[2]);
    for (int i = 0; i < 3 && validlegs; ++i) {
        if (L[i] > 0) print_leg(out, legix(ca, L[i]), ca);
    }
    for (int i = 0; i < 3 && validlegs; ++i) {
        if (M[i] > 0) print_leg(out, legix(cb, M[i]), cb);
    }
}

// ---- the 2-D and 3-D periodic maps

void CompMesh::map_2d_periodics() {
    // Walks each image edge and its master node by node and links the cells on either side of
    // every segment. Both node lists must have the same length and match in order; any mismatch
    // raises an error, leaving the links made up to then in place.
    TraceScope trace("CompMesh::map_2d_periodics", ThreadIndex);
    if (!domain) return;
    Domain& d = *domain;
    auto alive = [&](int e) { return e >= 1 && e <= d.edges.count && d.edges[e]->is(edge_alive); };
    auto row = [&](int e) -> const LVector* {
        return e <= enodelist.count ? &enodelist[e] : nullptr;
    };
    for (int p = 1; p <= d.periodics.count; ++p) {
        Periodic& record = *d.periodics[p];
        if (record.extrusion_periodic) continue;
        record.tolerance = d.tolerance.fuzz;
        for (int k = 1; k <= record.edge_pairs.count; ++k) {
            const int s = record.edge_pairs[k].first, t = record.edge_pairs[k].second;
            // A dead image edge has nothing to pair and is passed over, but a live one whose
            // master is dead cannot be meshed consistently and raises an error.
            if (!alive(t)) continue;
            if (!alive(s)) {
                char text[96];
                std::snprintf(text, sizeof text, "Edge %d Images Dead Edge %d", t, s);
                Exec_Error(text);
            }
            const Edge& T = *d.edges[t];
            const Edge& S = *d.edges[s];
            auto image_of = [&](int joint) {
                return joint >= 1 && joint <= d.joints.count ? d.joints[joint]->pimage : 0;
            };
            // The joints' image numbers show whether the edges run opposite ways: the first joint
            // of the image then stands for the last joint of the master, or the last for the
            // first.
            const bool reversed = image_of(T.j1) == S.j2 || image_of(T.j2) == S.j1;
            const LVector* rt = row(t);
            const LVector* rs = row(s);
            const int nt = rt ? rt->length : 0, ns = rs ? rs->length : 0;
            if (nt != ns) {
                if (FILE* out = debug_file()) {
                    std::fprintf(out, "IMAGE EDGES %d AND %d HAVE DIFFERENT NODE COUNTS (%d,%d)\n",
                                 t, s, nt, ns);
                }
                Exec_Error("IMAGE LIST MISMATCH");
            }
            const int n = nt;
            if (n == 0) continue;
            // Reads the master's nodes in the order of the image edge. With n = 3 and master nodes
            // 5, 6, 7 on a reversed pair, master(1) is 7 and master(3) is 5.
            auto master = [&](int i) { return reversed ? (*rs)[n - i + 1] : (*rs)[i]; };
            auto node_ok = [&](int v) { return v >= 1 && v <= nnodes; };
            auto matches = [&](int from, int to) {
                return node_ok(from) && node_ok(to) && record.image_match(pos[from], pos[to], true);
            };
            for (int i = 1; i < n; ++i) {
                const int a = (*rt)[i], b = (*rt)[i + 1];
                const int a2 = master(i), b2 = master(i + 1);
                // Each pass checks only the first node of its segment, because the second is the
                // first of the next pass. The last node is checked after the loop.
                if (!matches(a2, a)) Exec_Error("IMAGE LIST MISMATCH");
                const int c = common_cell(a, b), c2 = common_cell(a2, b2);
                // The matching segments are traversed in opposite directions by their cells, so a
                // to b on the image goes with b2 to a2 on the master. If the image cell holds the
                // segment the other way round, both directions are flipped together.
                int k1 = directed_side_index(c, a, b), k2 = directed_side_index(c2, b2, a2);
                if (k1 == 0) {
                    k1 = directed_side_index(c, b, a);
                    k2 = directed_side_index(c2, a2, b2);
                }
                // Sides that the cells do not carry cannot be paired.
                if (c == 0 || c2 == 0 || k1 == 0 || k2 == 0) Exec_Error("IMAGE LIST MISMATCH");
                // The minus sign marks a neighbour reached through the periodic map. With c = 12
                // and c2 = 40, cell 12 stores -40 and cell 40 stores -12; check_periodics relies
                // on finding both.
                nabor(c, k1) = -c2;
                nabor(c2, k2) = -c;
                if (validsides) {
                    const int s1 = sidix(c, k1), s2 = sidix(c2, k2);
                    if (boundaryimages && s1 > 0 && s2 > 0) {
                        sideimage[s1] = s2;
                        sideimage[s2] = s1;
                    }
                    // The image cell joins the side's own cells under the same minus sign, so it
                    // can be told from a cell that really touches the side.
                    if (s1 > 0) add_sidecell(s1, -c2);
                    if (s2 > 0) add_sidecell(s2, -c);
                    if (validsiderefs) {
                        // The two reference nodes are images of each other, so both sides of the
                        // pair are referred to the same end.
                        if (s1 > 0) srefnode[s1] = a;
                        if (s2 > 0) srefnode[s2] = a2;
                    }
                }
            }
            // Closes the check for the last node; on an edge with a single node this is the only
            // test made.
            if (!matches(master(n), (*rt)[n])) Exec_Error("IMAGE LIST MISMATCH");
        }
    }
}

bool CompMesh::match_3d_images(int a, int b, int p, bool link, BitVector& done) {
    // Works on a as the master side and b as its image, since the record's transform carries the
    // nodes of a onto those of b. With link set it records a match in the neighbour, side image
    // and leg tables; without it, it changes nothing and tells whether those links are already
    // there. Bad numbers and faces that do not fit give false, not an error, so that a caller can
    // go on to another candidate.
    if (!domain || p <= 0 || p > domain->periodics.count) return false;
    if (a < 1 || a > nsides || b < 1 || b > nsides) return false;
    const Periodic& record = *domain->periodics[p];
    const int c = sidecells(a, 1), c2 = sidecells(b, 1);
    const int la = local_side(*this, c, a), lb = local_side(*this, c2, b);
    if (la == 0 || lb == 0) return false;
    int A[3], B[3], LA[3] = {0, 0, 0}, LB[3] = {0, 0, 0};
    face_nodes(c, la, A[0], A[1], A[2]);
    face_nodes(c2, lb, B[0], B[1], B[2]);
    const bool legs = validlegs != 0;
    if (legs) {
        face_legs(c, la, LA[0], LA[1], LA[2]);
        face_legs(c2, lb, LB[0], LB[1], LB[2]);
    }
    DPoint3 T[3];
    for (int i = 0; i < 3; ++i) record.warp_to.apply(T[i], pos[A[i]]);
    // Seen through the map the image face runs the other way round: the
    // three rotations of the reversed triple, as positions in B.
    static constexpr int rotations[3][3] = {{2, 1, 0}, {1, 0, 2}, {0, 2, 1}};
    // R[i] is the position in B of the image of A[i]. For (1, 0, 2), A[0] lands on B[1], A[1] on
    // B[0] and A[2] on B[2]. All three nodes must lie within the record's tolerance.
    for (const auto& R : rotations) {
        bool hit = true;
        for (int i = 0; i < 3 && hit; ++i) hit = distance(T[i], pos[B[R[i]]]) < record.tolerance;
        if (!hit) continue;
        if (!link) {
            // The geometry fits, so what remains is whether both cells and both sides point at
            // each other. The length test comes before the side images are read, as that table may
            // be shorter than the side numbers.
            return nabor(c2, lb) == -c && nabor(c, la) == -c2 &&
                   sideimage.length >= std::max(a, b) && sideimage[b] == a && sideimage[a] == b;
        }
        nabor(c2, lb) = -c;
        nabor(c, la) = -c2;
        if (boundaryimages) {
            sideimage[b] = a;
            sideimage[a] = b;
        }
        if (legs && validlegrefs) {
            // Master leg A1A2 lies opposite A3 (face leg 3) and takes A1; the
            // image leg opposite the image of A3 takes the image of A1.
            for (int i = 0; i < 3; ++i) {
                // The leg from A[i] to the next node lies opposite the node after that: i = 0
                // gives 2, i = 1 gives 0 and i = 2 gives 1.
                const int opposite = (i + 2) % 3;
                const int ml = LA[opposite], il = LB[R[opposite]];
                // Neighbouring faces share legs, so a leg comes up more than once. The first match
                // fixes its reference node, and later ones must not change it.
                if (ml > 0 && !done.test(ml)) {
                    lrefnode[ml] = A[i];
                    done.set(ml);
                }
                if (il > 0 && !done.test(il)) {
                    lrefnode[il] = B[R[i]];
                    done.set(il);
                }
            }
        }
        return true;
    }
    return false;
}

// Pairs the sides of each master face with those of its image by trying every image side until one
// fits. The side lists are rebuilt first, since the search runs over them. Equal side counts are
// required before the search, and a master side without a partner raises an error.
void CompMesh::map_3d_periodics() {
    TraceScope trace("CompMesh::map_3d_periodics", ThreadIndex);
    if (!domain) return;
    Domain& d = *domain;
    build_enodelist();
    build_fnodelist();
    build_fsidelist();
    BitVector done("done");
    // One set serves all the records, so a leg shared by faces of different pairs is also settled
    // only once. It is sized only when leg references are kept, the one case in which the matching
    // touches it.
    if (validlegrefs) done.create(nlegs, nlegs);
    for (int p = 1; p <= d.periodics.count; ++p) {
        Periodic& record = *d.periodics[p];
        // Must be set before any matching, because match_3d_images compares distances against it.
        // The later check through match_3d_side reads the same stored value.
        record.tolerance = 10 * d.tolerance.fuzz;
        for (int k = 1; k <= record.face_pairs.count; ++k) {
            const int s = record.face_pairs[k].first, t = record.face_pairs[k].second;
            if (s < 1 || t < 1) continue;
            const int ns = s <= fsidelist.count ? fsidelist[s].length : 0;
            const int nt = t <= fsidelist.count ? fsidelist[t].length : 0;
            if (ns != nt) {
                if (FILE* out = debug_file()) {
                    std::fprintf(out, "IMAGE FACES %d AND %d HAVE DIFFERENT SIDE COUNTS (%d,%d)\n",
                                 t, s, nt, ns);
                }
                Exec_Error("Periodic Face meshes don't match. Try a larger NGRID.");
            }
            for (int i = 1; i <= ns; ++i) {
                const int a = fsidelist[s][i];
                bool found = false;
                for (int j = 1; j <= nt && !found; ++j) {
                    // The master side goes first, as the transform runs from master to image.
                    // Image sides already paired are not taken out, so the work grows with the
                    // square of the count: 100 sides may need up to 10,000 trials.
                    found = match_3d_images(a, fsidelist[t][j], p, true, done);
                }
                if (!found) Exec_Error("Periodic Face meshes don't match. Try a larger NGRID.");
            }
        }
    }
}

bool CompMesh::match_3d_side(int a, int b) {
    // Stays empty, because the matching below runs without linking and never reaches the leg
    // marks.
    BitVector unused;
    auto face_of = [&](int side) -> const Face* {
        const int f = side >= 1 && side <= nsides ? sbdid[side] : 0;
        if (!domain || f < 1 || f > domain->faces.count) {
            if (FILE* out = debug_file()) {
                std::fprintf(out, "Periodic Side %d is not on a Face!\n", side);
                print_side(out, side);
            }
            return nullptr;
        }
        return domain->faces[f];
    };
    const Face* fa = face_of(a);
    if (!fa) return false;
    // A non-zero pimage marks the face as the image of another, with the record's number in
    // pimage2. The arguments are swapped here because side a is then the image, and
    // match_3d_images expects the master first.
    if (fa->pimage != 0) return match_3d_images(b, a, fa->pimage2, false, unused);
    const Face* fb = face_of(b);
    if (!fb) return false;
    if (fb->pimage != 0) return match_3d_images(a, b, fb->pimage2, false, unused);
    // Neither face is an image, so there is no transform to test and the pair passes.
    return true;
}

// Returns null when the pairing holds, otherwise the message for the first fault found. Sides are
// checked before cells, and the scan stops at that first fault.
const char* CompMesh::check_periodics() {
    TraceScope trace("CompMesh::check_periodics", ThreadIndex);
    // Set before anything is tested: with trapping off the reporters return null, which would read
    // here as a good mesh. It remains set afterwards.
    trapping = 1;
    if (!boundaryimages || !domain || domain->periodics.count == 0) return nullptr;
    for (int s = 1; s <= nsides && s <= sideimage.length; ++s) {
        if (!(sideflags[s] & SideFlags::LIVE)) continue;
        const int i = sideimage[s];
        if (i <= 0) continue;
        // The image must be in range before its own entry is read, and that entry must name s
        // again. In 3-D the geometry and the neighbour links of the two faces are tested as well.
        if (i > nsides || i > sideimage.length || sideimage[i] != s ||
            (dim == 3 && !match_3d_side(s, i))) {
            return bad_side_image(s, i);
        }
    }
    for (int c = 1; c <= ncells; ++c) {
        if (!(cellflags[c] & CellFlags::LIVE)) continue;
        for (int k = 1; k <= nvert; ++k) {
            // Only a negative link is periodic, so an ordinary neighbour or a boundary gives e of
            // 0 or less and is skipped. If cell 12 holds -40, then cell 40 must hold -12 on one of
            // its sides.
            const int e = -nabor(c, k);
            if (e <= 0) continue;
            if (e > ncells || nabor_index(e, -c) == 0) return bad_cell_image(c, e);
        }
    }
    return nullptr;
}
