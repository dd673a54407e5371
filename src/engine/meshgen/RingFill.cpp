/*
 * Picks the best way to fill a closed ring of mesh nodes with triangles, in 3-D the bases of
 * tetrahedra on a centre node. Triangulations are tabulated once per ring size as packed ring
 * positions. best_fill drops those that use a forbidden cut or miss a required link, then ranks
 * the rest by cut length and evenness. The winner stays in the object's members as mesh node
 * numbers until a later call overwrites it.
 */
#include "meshgen/RingFill.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "mesh/CoreMesh.h"
#include "toolkit/PointAlgebra.h"

using namespace point_algebra;

namespace {

// Packs a triangle at four bits a corner, so positions must stay below 16: (3, 1, 2) gives 786.
// The order matters: b is the tip and a-c the side that cuts it off.
int word(int a, int b, int c) {
    return a * 256 + b * 16 + c;
}
void unpack(int w, int& a, int& b, int& c) {
    a = (w >> 8) & 15;
    b = (w >> 4) & 15;
    c = w & 15;
}

/// Whether vertex v of the n-gon is an ear of the triangulation: its
/// triangle (v - 1, v, v + 1) is one of the triangles.
bool has_ear(const RingFill::Triangulation& t, int v, int n) {
    const int p = v == 1 ? n : v - 1, q = v == n ? 1 : v + 1;
    std::array<int, 3> ear{p, v, q};
    // Sorted, because the same triangle may be stored from another starting corner.
    std::sort(ear.begin(), ear.end());
    for (const int w : t) {
        std::array<int, 3> tri;
        unpack(w, tri[0], tri[1], tri[2]);
        std::sort(tri.begin(), tri.end());
        if (tri == ear) return true;
    }
    return false;
}

using Table = std::array<std::vector<RingFill::Triangulation>, RingFill::max_ring + 1>;

/// Each triangulation of F(n) cuts the ear at e off and triangulates the
/// rest by F(n - 1), keeping it only when no lower vertex is an ear, so that
/// every triangulation appears once.
Table build_table() {
    Table table;
    // The seed differs from table[3] so that its side 1-3 maps onto the cut just before it. From a
    // square on, the last triangle therefore repeats the previous one's cut.
    std::vector<RingFill::Triangulation> previous{{word(1, 2, 3)}};
    table[3] = {{word(3, 1, 2)}};
    for (int n = 4; n <= RingFill::max_ring; ++n) {
        std::vector<RingFill::Triangulation> current;
        for (int e = 1; e <= n; ++e) {
            const int p = e == 1 ? n : e - 1, q = e == n ? 1 : e + 1;
            for (const auto& t : previous) {
                RingFill::Triangulation candidate{word(p, e, q)};
                for (const int w : t) {
                    int a, b, c;
                    unpack(w, a, b, c);
                    // Vertex 1 of the smaller polygon lands just after e and the last just before
                    // it: for n = 5 and e = 2, 1 to 4 become 3, 4, 5, 1.
                    auto map = [&](int i) { return (e + i - 1) % n + 1; };
                    candidate.push_back(word(map(a), map(b), map(c)));
                }
                bool keep = true;
                // In a square, e = 3 gives (2, 3, 4) and (4, 1, 2), already made at e = 1, so the
                // ear at 1 drops it.
                for (int v = 1; v < e && keep; ++v) keep = !has_ear(candidate, v, n);
                if (keep) current.push_back(candidate);
            }
        }
        table[n] = current;
        previous = std::move(current);
    }
    return table;
}

bool listed(const LVector& list, int v) {
    return list.find(v) != 0;
}

}  // namespace

RingFill::RingFill() {
    cutnodes.name = "cutnodes";
    cutnodes.Create(21, 3, 21);
    cutdist.name = "cutdist";
    cutdist.create(21, 21);
    linked.name = "linked";
    gotlink.name = "gotlink";
    comcells.name = "comcells";
    nlink1.name = "nlink1";
    nlink2.name = "nlink2";
}

const std::vector<RingFill::Triangulation>& RingFill::fill_table(int n) {
    static const Table table = build_table();
    static const std::vector<Triangulation> none;
    return n >= 3 && n <= max_ring ? table[n] : none;
}

// Gives best_fill a list it can bind to and edit when nothing is forbidden; all callers share it,
// emptied at each call.
LVector& RingFill::no_links() {
    static LVector empty;
    empty.length = 0;
    return empty;
}

// Returns the number of triangles, or 0 without a fill. A ring above max_ring leaves the earlier
// results in place, so go by the return value.
int RingFill::best_fill(const CoreMesh& mesh, int centre, const LVector& ring, int mode,
                        LVector& forbidden, bool accept) {
    if (mode == 0) mode = mesh.dim;
    const int n = ring.length;
    if (n > max_ring || n < 3) {
        if (n > max_ring) return 0;
        quality = 1e300;
        cutnodes.I = 0;
        return 0;
    }
    const bool volume = mode == 3;
    auto at = [&](int position) -> const DPoint3& { return mesh.pos[ring[position]]; };
    linked.length = 0;
    if (volume) {
        for (int i = 1; i <= n; ++i) {
            const int last = i == 1 ? n - 1 : n;
            for (int j = i + 2; j <= last; ++j) {
                if (mesh.common_cells(comcells, ring[i], ring[j]) == 0) continue;
                // A pair across one ring node is joined through that node's
                // own ear only when the ear tetrahedron is positive.
                bool required = true;
                if (j == i + 2) {
                    required =
                        CoreMesh::point_volume(at(j), at(i + 1), at(i), mesh.pos[centre]) > 0;
                } else if (i == 1 && j == n - 1) {
                    required = CoreMesh::point_volume(at(n), at(j), at(i), mesh.pos[centre]) > 0;
                }
                if (!required) continue;
                linked.push(i * 256 + j);
                // A required link loses its ban in both orders, or no fill could pass both tests.
                // The caller's list is changed.
                forbidden.remove_value(i * 256 + j);
                forbidden.remove_value(j * 256 + i);
            }
        }
    }
    gotlink.resize(linked.length, linked.length);
    double best_quality = 1e300, best_spread = 1e300;
    const Triangulation* best = nullptr;
    for (const Triangulation& t : fill_table(n)) {
        gotlink.fill(0);
        double qmin = 1e300, qmax = -1e300, sum = 0, last_cut = 0;
        bool dropped = false;
        for (const int w : t) {
            int a, b, c;
            unpack(w, a, b, c);
            const int k =
                linked.find(a * 256 + c) ? linked.find(a * 256 + c) : linked.find(c * 256 + a);
            if (k != 0) gotlink[k] = 1;
            if (listed(forbidden, a * 256 + c) || listed(forbidden, c * 256 + a)) {
                dropped = true;
                break;
            }
            const double q = volume ? CoreMesh::point_volume(at(a), at(c), at(b), mesh.pos[centre])
                                    : DPoint3::triangle_area(at(a), at(c), at(b));
            qmin = std::min(qmin, q);
            qmax = std::max(qmax, q);
            const DPoint3 d = sub(at(a), at(c));
            last_cut = dot(d, d);
            sum += last_cut;
        }
        if (dropped) continue;
        // Root mean square of the n - 3 distinct cuts; last_cut is taken off because the final
        // triangle counts its cut twice.
        const double score = n >= 4 ? std::sqrt(std::max(0.0, sum - last_cut) / (n - 3)) : 0.0;
        bool ok = true;
        for (int k = 1; k <= gotlink.length; ++k) ok = ok && gotlink[k] == 1;
        if (!ok) continue;
        // The smallest piece must exceed a tenth of the largest: 4 against 30 passes, 2 does not.
        // With accept set only this test is waived.
        if (!accept && !(qmin > 0 && qmin > 0.1 * qmax)) continue;
        if (!(score < 1.001 * best_quality)) continue;
        const double spread = qmax - qmin;
        // Scores within about 0.1% count as equal and the smaller spread wins. Against a best of
        // 2.0, 1.99 wins outright, 2.001 needs a clearly smaller spread and 2.003 has already
        // lost.
        if (score < 0.999 * best_quality || spread < 0.999 * best_spread) {
            best = &t;
            best_quality = score;
            best_spread = spread;
        }
    }
    if (best == nullptr) {
        quality = 1e300;
        cutnodes.I = 0;
        return 0;
    }
    cutnodes.I = n - 2;
    cutdist.length = n - 2;
    longest_cut = 0;
    for (int j = 1; j <= n - 2; ++j) {
        int a, b, c;
        unpack((*best)[j - 1], a, b, c);
        cutnodes(j, 1) = ring[a];
        cutnodes(j, 2) = ring[b];
        cutnodes(j, 3) = ring[c];
        cutdist[j] = distance(at(a), at(c));
        longest_cut = std::max(longest_cut, cutdist[j]);
    }
    nlink1.resize(linked.length, linked.length);
    nlink2.resize(linked.length, linked.length);
    for (int k = 1; k <= linked.length; ++k) {
        // Undoes the packing of linked: 259 is positions 1 and 3.
        nlink1[k] = ring[linked[k] / 256];
        nlink2[k] = ring[linked[k] % 256];
    }
    quality = best_quality;
    return n - 2;
}
