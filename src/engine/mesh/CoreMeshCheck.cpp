// The mesh consistency check: an audit of neighbour links, vertex and cell
// lists, cell measures, duplicate nodes, side and leg bookkeeping, warp flags,
// reference nodes and boundary tags. Each failing test hands its entities to
// a consistency trap, whose message is returned; the first failure ends it.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <vector>

#include "mesh/Basis.h"
#include "mesh/CoreMesh.h"
#include "expr/MeshRunLink.h"
#include "mesh/MeshWorkers.h"
#include "runtime/Log.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/TraceStack.h"

MeshTimingClock::MeshTimingClock()
    : on_(mesh_run_link().timing_switch && mesh_run_link().timing_switch()) {
    if (on_) start_ = clock_now_ms();
}

void MeshTimingClock::line(const char* format) const {
    if (on_) Log::write_current(format, static_cast<int>(clock_now_ms() - start_));
}

namespace {

bool holds(const LVector& list, int value) {
    return list.find(value) > 0;
}

/// The same as holds, inline: the per-vertex lists are a few entries long
/// and the check asks once per vertex of every cell.
inline bool listed(const LVector& list, int value, int before) {
    for (int i = 1; i < before; ++i) {
        if (list[i] == value) return true;
    }
    return false;
}

/// Slot of `neighbour` in the cell's neighbour row, 0 when absent or 0: what
/// `CoreMesh::nabor_index` answers, inline for the per-side tests.
inline int slot_of(const int32_t* row, int nvert, int neighbour) {
    if (neighbour == 0) return 0;
    for (int k = 0; k < nvert; ++k) {
        if (row[k] == neighbour) return k + 1;
    }
    return 0;
}

/// The first cell of a's list that b's list also holds and, only when that
/// is `c`, the last such cell: `common_cell` and `last_common_cell` in the
/// same order of search, without the calls.
inline void shared_cells(const LVector& la, const LVector& lb, int c, int& first, int& last) {
    first = 0;
    last = 0;
    for (int i = 1; i <= la.length; ++i) {
        if (listed(lb, la[i], lb.length + 1)) {
            first = la[i];
            break;
        }
    }
    if (first != c) return;
    for (int i = la.length; i >= 1; --i) {
        if (listed(lb, la[i], lb.length + 1)) {
            last = la[i];
            break;
        }
    }
}

/// A failing entity of a step and how it fails (0: it does not).
struct Finding {
    int entity = 0;
    int how = 0;
    explicit operator bool() const { return how != 0; }
};

/// The newest ten traced operations as one log line.
void trace_line(ThreadIndex thread) {
    Log::write_current("%s\n", current_context(thread)->trace->print_chain(10));
}

}  // namespace

const char* CoreMesh::check_mesh(const char* label, int flags, int) {
    TraceScope trace("CoreMesh::check_mesh", ThreadIndex);
    trapping = 1;
    const MeshTimingClock clock;
    FILE* out = current_context(ThreadIndex)->out;
    auto cell_live = [&](int c) {
        return c >= 1 && c <= ncells && (cellflags[c] & CellFlags::LIVE) != 0;
    };
    auto node_live = [&](int n) {
        return n >= 1 && n <= nnodes && (nodeflags[n] & NodeFlags::LIVE) != 0;
    };
    // A single-entity trap says nothing without a point to show; the check
    // still fails with the trap's own message.
    auto failed = [&](const char* text) { return text ? text : trapmessage; };
    const bool nabors = (flags & CHECK_NABORS) && validnabors;

    // Steps 1-5 test each cell or node on its own and read only: the pool
    // finds the lowest failing entity of a step, and the trap is raised for
    // that one on this thread, so the finding is the one a plain scan meets.
    using mesh_workers::first_failing;
    ServiceThreadVector* pool =
        mesh_workers::pool_for(pdedata, ThreadIndex, std::max(ncells, nnodes));

    // 1. Neighbour reciprocity: the first neighbour of c that fails, 0 none.
    if (nabors) {
        auto bad_nabor = [&](int c) -> int {
            if (!cell_live(c)) return 0;
            for (int k = 1; k <= nvert; ++k) {
                const int e = nabor(c, k);
                if (e <= 0) continue;
                bool good = cell_live(e) && slot_of(&nabor(e, 1), nvert, c) > 0;
                if (good && (flags & CHECK_SHAREDNODES)) {
                    // Both rows read once: the count is over all vertex pairs.
                    const int32_t* cv = &nodix(c, 1);
                    const int32_t* ev = &nodix(e, 1);
                    int shared = 0;
                    for (int i = 0; i < nvert; ++i) {
                        for (int j = 0; j < nvert; ++j) shared += cv[i] == ev[j];
                    }
                    good = shared == dim;
                }
                if (!good) return e;
            }
            return 0;
        };
        const int c = first_failing(pool, ncells, bad_nabor, "check nabors");
        if (c <= ncells) return failed(trapnabor(c, bad_nabor(c), nullptr));
    }
    clock.line("Timing: Nabor reciprocity ms=%d\n");

    // 2. Every vertex is live and lists its cell.
    auto bad_vertex = [&](int c) -> Finding {
        if (!cell_live(c)) return {};
        for (int k = 1; k <= nvert; ++k) {
            const int n = nodix(c, k);
            if (n < 1) return {0, 1};
            if (!node_live(n)) return {n, 2};
            const LVector& list = nodecells[n];
            if (!listed(list, c, list.length + 1)) return {n, 1};
        }
        return {};
    };
    if (const int c = first_failing(pool, ncells, bad_vertex, "check nodix"); c <= ncells) {
        const Finding f = bad_vertex(c);
        return failed(trapnodix(c, f.entity, f.how == 2, nullptr));
    }
    clock.line("Timing: Nodix:Nodecell reciprocity ms=%d\n");

    // 3. Every cell a node lists has the node, once.
    auto bad_listing = [&](int n) -> Finding {
        if (!node_live(n)) return {};
        const LVector& list = nodecells[n];
        for (int i = 1; i <= list.length; ++i) {
            const int c = list[i];
            bool has = false;
            if (c >= 1 && c <= ncells) {
                const int32_t* v = &nodix(c, 1);
                for (int k = 0; k < nvert && !has; ++k) has = v[k] == n;
            }
            if (!has) return {c, 1};
            if (listed(list, c, i)) return {c, 2};
        }
        return {};
    };
    if (const int n = first_failing(pool, nnodes, bad_listing, "check nodecells"); n <= nnodes) {
        const Finding f = bad_listing(n);
        return failed(f.how == 1 ? trapnodecell(n, f.entity, nullptr)
                                 : trapdupnodecell(n, f.entity, nullptr));
    }
    clock.line("Timing: Nodecell:Nodix reciprocity ms=%d\n");

    // 4. Positive cell measures.
    if ((flags & CHECK_AREAS) && ncells > 0) {
        LVector bad("badarea");
        const int id = gbasis ? gbasis->id : 0;
        if ((id == 4 && dim == 2) || (id == 8 && dim == 3)) {
            // Straight cells: the measure from the vertex positions alone,
            // by the expressions the element context measures them with. The
            // vertices are live nodes here, as step 2 has shown.
            auto flat = [&](int c) {
                if (!cell_live(c)) return false;
                const DPoint3& p1 = pos[nodix(c, 1)];
                const DPoint3& p2 = pos[nodix(c, 2)];
                const DPoint3& p3 = pos[nodix(c, 3)];
                double m;
                if (dim == 2) {
                    m = 0.5 * ((p2.x - p1.x) * (p3.y - p1.y) - (p2.y - p1.y) * (p3.x - p1.x));
                } else {
                    const DPoint3& p4 = pos[nodix(c, 4)];
                    const DPoint3 a{p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
                    const DPoint3 b{p3.x - p1.x, p3.y - p1.y, p3.z - p1.z};
                    const DPoint3 n{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z,
                                    a.x * b.y - a.y * b.x};
                    const DPoint3 d{p4.x - p1.x, p4.y - p1.y, p4.z - p1.z};
                    m = (n.x * d.x + n.y * d.y + n.z * d.z) / 6.0;
                }
                return !(m > 0);
            };
            // The list is made only when some cell fails, in cell order.
            for (int c = first_failing(pool, ncells, flat, "check areas"); c <= ncells; ++c) {
                if (flat(c)) bad.push_nonzero(c);
            }
        } else {
            auto context = std::make_unique<ElementContext>();
            for (int c = 1; c <= ncells; ++c) {
                if (cell_live(c) && !(cell_measure(c, *context) > 0)) bad.push_nonzero(c);
            }
        }
        // A caller that silenced the inverted-cell trap goes on with the other tests.
        if (bad.length > 0) {
            if (const char* text = traparea(bad, nullptr)) return text;
        }
    }

    // 5. Neighbours agree with the shared vertices: the first failing side
    // of c, 0 none.
    if (nabors && dim == 2) {
        auto bad_side = [&](int c) -> int {
            if (!cell_live(c)) return 0;
            for (int k = 1; k <= 3; ++k) {
                int a = 0, b = 0;
                side_nodes2(c, k, a, b);
                if (a == 0 || b == 0) return k;
                // The last common cell matters only when the first is c.
                int f = 0, l = 0;
                if (a > 0 && b > 0) shared_cells(nodecells[a], nodecells[b], c, f, l);
                bool good;
                if (f == c && l == c) {
                    good = nabor(c, k) <= 0;
                } else {
                    const int o = f != c ? f : l;
                    good = o > 0 && nabor(c, k) == o && slot_of(&nabor(o, 1), nvert, c) > 0;
                }
                if (!good) return k;
            }
            return 0;
        };
        const int c = first_failing(pool, ncells, bad_side, "check sides");
        if (c <= ncells) return failed(trapnabor(c, bad_side(c), nullptr));
    } else if (nabors && dim == 3) {
        LVector shared("shared");
        for (int c = 1; c <= ncells; ++c) {
            if (!cell_live(c)) continue;
            for (int k = 1; k <= 4; ++k) {
                int a = 0, b = 0, d = 0;
                face_nodes(c, k, a, b, d);
                const int count = common_cells3(shared, a, b, d);
                const int e = nabor(c, k);
                bool good;
                if (count == 2) {
                    const int o = shared[1] == c ? shared[2] : shared[1];
                    good = (o > 0 && nabor_index(o, c) > 0) ? e == o : e == -o;
                } else {
                    good = e <= 0;
                }
                if (!good) return failed(trapnabor(c, k, nullptr));
            }
        }
    }

    // 6. No two live nodes at one place. The stored box gives the scale.
    if (flags & CHECK_DUPNODES) {
        const double D = std::sqrt((bounds.xmax - bounds.xmin) * (bounds.xmax - bounds.xmin) +
                                   (bounds.ymax - bounds.ymin) * (bounds.ymax - bounds.ymin) +
                                   (bounds.zmax - bounds.zmin) * (bounds.zmax - bounds.zmin));
        const double limit = 1e-6 * D;
        for (int i = 1; i <= nnodes; ++i) {
            if (!node_live(i)) continue;
            for (int j = i + 1; j <= nnodes; ++j) {
                if (!node_live(j)) continue;
                const double dx = pos[i].x - pos[j].x, dy = pos[i].y - pos[j].y,
                             dz = pos[i].z - pos[j].z;
                if (std::sqrt(dx * dx + dy * dy + dz * dz) < limit) {
                    return failed(trapdupnode(i, j));
                }
            }
        }
    }

    // 7. Side links: every finding is logged before the trap. Each body
    // lists its findings in `bad` and logs them; given no list it only tells
    // whether it has any, reading only, so that the pool can show first
    // that a sound mesh has none.
    if ((flags & CHECK_SIDES) && validsides) {
        auto side_live = [&](int s) {
            return s >= 1 && s <= nsides && (sideflags[s] & SideFlags::LIVE) != 0;
        };
        const bool cells_listed = sidecells.I > 0 && ncells > 0;
        auto cell_sides = [&](int c, LVector* bad) {
            bool any = false;
            if (!cell_live(c)) return any;
            for (int k = 1; k <= nvert; ++k) {
                const int s = sidix(c, k);
                if (s <= 0) continue;
                if (s > sidecells.I || (sidecells(s, 1) != c && sidecells(s, 2) != c)) {
                    if (!bad) return true;
                    bad->push_nonzero(c);
                    any = true;
                }
            }
            return any;
        };
        auto side_cells = [&](int s, LVector* bad) {
            bool any = false;
            if (!side_live(s)) return any;
            const bool side_warped = (sideflags[s] & SideFlags::WARPED) != 0;
            for (int m = 1; m <= 2; ++m) {
                const int c = sidecells(s, m);
                if (c <= 0 || c > ncells) continue;
                int count = 0, h = 0;
                for (int k = 1; k <= nvert; ++k) {
                    if (sidix(c, k) == s) {
                        ++count;
                        h = k;
                    }
                }
                if (count != 1) {
                    if (!bad) return true;
                    bad->push_nonzero(c);
                    any = true;
                }
                if (!(flags & CHECK_WARP)) continue;
                if (side_warped && !(cellflags[c] & CellFlags::WARPED)) {
                    if (!bad) return true;
                    bad->push_nonzero(c);
                    any = true;
                    Log::write_current("SIDE %d CELL %d WARP FLAGS DISAGREE\n", s, c);
                }
                if ((flags & CHECK_LEGS) && validlegs && dim == 3 && h > 0) {
                    int legs[3];
                    face_legs(c, h, legs[0], legs[1], legs[2]);
                    for (const int l : legs) {
                        if (l < 1 || l > nlegs) continue;
                        if ((legflags[l] & LegFlags::WARPED) && !side_warped) {
                            if (!bad) return true;
                            bad->push_nonzero(c);
                            any = true;
                            Log::write_current("LEG %d SIDE %d CELL %d WARP FLAGS DISAGREE\n", l, s,
                                               c);
                        }
                    }
                }
            }
            if (!validsiderefs || dim != 2) return any;
            const int c1 = sidecells(s, 1);
            if (c1 <= 0 || c1 > ncells) return any;
            const int r = srefnode[s];
            int a = 0, b = 0;
            for (int k = 1; k <= 3; ++k) {
                if (sidix(c1, k) == s) side_nodes2(c1, k, a, b);
            }
            bool bad_side = false;
            if (r != a && r != b) {
                if (!bad) return true;
                Log::write_current("BAD SIDE REFNODES SIDE %d REF %d CELLS %d NODES(%d,%d)\n", s, r,
                                   c1, a, b);
                trace_line(ThreadIndex);
                bad->push_nonzero(c1);
                any = true;
                bad_side = true;
            }
            const int c2 = sidecells(s, 2);
            if (c2 > 0 && c2 <= ncells) {
                int a2 = 0, b2 = 0;
                for (int k = 1; k <= 3; ++k) {
                    if (sidix(c2, k) == s) side_nodes2(c2, k, a2, b2);
                }
                if (!(a2 == b && b2 == a) || !(r == b || r == b2) || bad_side) {
                    if (!bad) return true;
                    Log::write_current(
                        "BAD SIDE REFNODES SIDE %d REF %d CELLS(%d,%d) NODES(%d,%d)(%d,%d)\n", s, r,
                        c1, c2, a, b, a2, b2);
                    trace_line(ThreadIndex);
                    bad->push_nonzero(c1);
                    any = true;
                }
            }
            return any;
        };
        bool findings = true;
        if (pool) {
            auto cell_finds = [&](int c) { return cell_sides(c, nullptr); };
            auto side_finds = [&](int s) { return side_cells(s, nullptr); };
            findings = (cells_listed &&
                        first_failing(pool, ncells, cell_finds, "check side links") <= ncells) ||
                       first_failing(pool, nsides, side_finds, "check side cells") <= nsides;
        }
        if (findings) {
            LVector bad("badsides");
            for (int c = 1; cells_listed && c <= ncells; ++c) cell_sides(c, &bad);
            for (int s = 1; s <= nsides; ++s) side_cells(s, &bad);
            if (bad.length > 0) return trapbadside(bad, nullptr);
        }
    }

    // 8. Leg links: every finding is logged before the trap.
    if ((flags & CHECK_LEGS) && validlegs && legcells.count > 0) {
        auto leg_live = [&](int l) {
            return l >= 1 && l <= nlegs && (legflags[l] & LegFlags::LIVE) != 0;
        };
        LVector bad("badlegs"), common("kcells");
        // The lists of a leg and of its end nodes are the leg's own, whichever
        // cell asks, so a leg whose lists agreed once has nothing more to log.
        std::vector<uint8_t> agreed(static_cast<size_t>(nlegs) + 1, 0);
        for (int c = 1; c <= ncells; ++c) {
            if (!cell_live(c)) continue;
            for (int k = 1; k <= ncelllegs; ++k) {
                const int l = legix(c, k);
                if (!leg_live(l)) {
                    bad.push_nonzero(c);
                    Log::write_current("CELL %d LEG %d(%d) IS EMPTY\n", c, k, l);
                    continue;
                }
                const LVector& cells = legcells[l];
                if (!holds(cells, c)) {
                    bad.push_nonzero(c);
                    continue;
                }
                int a = 0, b = 0;
                leg_endnodes(l, a, b);
                if (!agreed[l]) {
                    bool agree = true;
                    const int shared = (a == 0 || b == 0) ? 0 : common_cells(common, a, b);
                    if (a == 0 || b == 0) common.resize(0, -1);
                    if (cells.length != shared) {
                        agree = false;
                        bad.push_nonzero(c);
                        Log::write_current(
                            "CELL %d LEG %d CELL COUNTS DON'T MATCH (Common=%d, Legcells=%d)\n", c,
                            l, shared, cells.length);
                    }
                    for (int i = 1; i <= common.length; ++i) {
                        if (holds(cells, common[i])) continue;
                        agree = false;
                        bad.push_nonzero(c);
                        Log::write_current("CELL %d LEG %d CELL LISTS DON'T MATCH\n", c, l);
                        if (out) {
                            common.print_named(out, "KCELLS", 7, 20);
                            cells.print_named(out, "LEGCELLS", 7, 20);
                        }
                    }
                    agreed[l] = agree;
                }
                if ((flags & CHECK_WARP) && (legflags[l] & LegFlags::WARPED) &&
                    !(cellflags[c] & CellFlags::WARPED)) {
                    bad.push_nonzero(c);
                    Log::write_current("CELL %d LEG %d WARP FLAGS DISAGREE\n", c, l);
                    if (out) {
                        print_leg(out, l, c);
                        print_cell(out, c);
                    }
                }
                if (meshclass == 1 && domain && a > 0 && b > 0) {
                    bool tags_bad = false;
                    const int E = common_edge(a, b);
                    if (E >= 1) {
                        if (legkind[l] != static_cast<uint8_t>(EntityKind::Edge) || lbdid[l] != E) {
                            Log::write_current("CELL %d LEG %d EDGE TAGS DISAGREE (%s)\n", c, l,
                                               label ? label : "");
                            tags_bad = true;
                        }
                    } else {
                        const int F = common_face_of_pair(a, b);
                        if (F >= 1 && (legkind[l] != static_cast<uint8_t>(EntityKind::Face) ||
                                       lbdid[l] != F)) {
                            Log::write_current("CELL %d LEG %d FACE TAGS DISAGREE (%s)\n", c, l,
                                               label ? label : "");
                            tags_bad = true;
                        }
                    }
                    if (tags_bad) {
                        trace_line(ThreadIndex);
                        if (out) {
                            print_cell(out, c);
                            print_leg(out, l, c);
                            print_node(out, a);
                            print_node(out, b);
                        }
                        bad.push_nonzero(c);
                    }
                }
            }
        }
        if (bad.length > 0) return trapbadleg(bad, "BAD CELL/LEG LINKS", nullptr);

        for (int l = 1; l <= nlegs; ++l) {
            if (!leg_live(l)) continue;
            const LVector& cells = legcells[l];
            if (cells.length == 0) bad.push_nonzero(l);
            for (int i = 1; i <= cells.length; ++i) {
                const int c = cells[i];
                if (c <= 0) continue;
                int count = 0;
                if (c <= ncells) {
                    for (int k = 1; k <= ncelllegs; ++k) count += legix(c, k) == l;
                }
                if (count == 0) bad.push_nonzero(l);
                if (count > 1) {
                    bad.push_nonzero(l);
                    Log::write_current("CELL %d LEG %d DUPLICATED\n", c, l);
                    if (out) print_cell(out, c);
                }
            }
            if (validlegrefs && cells.length > 0 && cells[1] >= 1 && cells[1] <= ncells) {
                const int c1 = cells[1];
                int a = 0, b = 0;
                for (int k = 1; k <= ncelllegs; ++k) {
                    if (legix(c1, k) == l) leg_nodes(c1, k, a, b);
                }
                const int r = lrefnode[l];
                if (r != a && r != b) {
                    Log::write_current("BAD LEG REFNODES LEG %d REF %d CELL %d NODES(%d,%d)\n", l,
                                       r, c1, a, b);
                    trace_line(ThreadIndex);
                    bad.push_nonzero(l);
                }
            }
        }
        if (bad.length > 0) return trapbadleg(bad, "LEGS WITH BAD DATA", nullptr);
    }

    clock.line("Timing: Check Coremesh ms=%d\n");
    return nullptr;
}
