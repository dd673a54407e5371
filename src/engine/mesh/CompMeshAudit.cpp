// The computational mesh's consistency check (the base tests, the periodic
// maps and the coefficient audit) and its compression, which carries the
// coefficient numbering, the solution values and the side images along.

#include <cstdio>
#include <memory>

#include "expr/EvaluationState.h"
#include "mesh/CompMesh.h"
#include "expr/MeshRunLink.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/RTException.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/TraceStack.h"

namespace {

// The 16 bits are read as a signed number, so zero and anything with the top bit set count as
// dead: 0x0001 is live, 0x8001 reads as -32767 and is not.
inline bool live_flags(uint16_t flags) {
    return static_cast<int16_t>(flags) > 0;
}

/// Shortens every list of a family to n entries (lists already shorter stay).
void cut_lists(LVector2& lists, int n) {
    for (int k = 1; k <= lists.count; ++k) {
        if (lists[k].length > n) lists[k].length = n;
    }
}

/// Every positive entry through the remap; removed ones become 0 in place.
void remap_rows(LVector2& rows, const LVector& remap) {
    for (int r = 1; r <= rows.count; ++r) {
        LVector& row = rows[r];
        for (int k = 1; k <= row.length; ++k) {
            const int v = row[k];
            // An entry past the end of the remap counts as removed, while zero and negative
            // entries stay as they are. With remap (1,0,2) the row (3,2,-1,7) becomes (2,0,-1,0);
            // its length does not change, so the zeros remain as placeholders.
            if (v > 0) row[k] = v <= remap.length ? remap[v] : 0;
        }
    }
}

}  // namespace

// Runs the base tests first and stops at their first message. Bit 0x200 of flags then asks for the
// periodic maps and bit 0x100 for the coefficient audit, both of which also need validsides. Null
// means that nothing was trapped, not that nothing was logged: with trapping off, the coefficient
// audit writes its findings to the log and still returns null. Its messages live in the member
// buffer auditmessage, so a returned pointer shows new text once another audit or dead_cell_error
// writes there.
const char* CompMesh::check_mesh(const char* label, int flags, int verbosity) {
    TraceScope trace("CompMesh::check_mesh", ThreadIndex);
    try {
        MeshTimingClock clock;
        const char* base = CoreMesh::check_mesh(label, flags, verbosity);
        if (base != nullptr) {
            if (FILE* out = Log::stream()) print_mesh(out, base, 0);
            MeshRun* run = run_view();
            if (run != nullptr && !run->evaluation().no_dialogs) pause_quit(base, 1);
            return base;
        }
        if ((flags & 0x200) && boundaryimages && validsides) {
            if (const char* bad = check_periodics()) return bad;
        }
        if ((flags & 0x100) && validsides) {
            // Decides whether a finding ends the check. It logs the call chain in either case, but
            // hands the message back only while trapping is on; callers return on a non-null
            // result and otherwise carry on.
            auto report = [&](const char* message) -> const char* {
                Log::write_current_flush("%s\n",
                                         current_context(ThreadIndex)->trace->print_chain(10));
                if (!trapping) return nullptr;
                pause_quit(message, 0);
                return message;
            };
            for (size_t k = 0; k < ucoflist.size(); ++k) {
                const DVector* v = ucoflist[k];
                // A null vector counts as length 0 and is therefore a mismatch unless the mesh has
                // no coefficients.
                const int len = v != nullptr ? v->length : 0;
                if (len != meshdof) {
                    Log::write_current("ULIST MISMATCH (%d,%p) %d::%d!\n", static_cast<int>(k + 1),
                                       static_cast<const void*>(v), len, meshdof);
                    std::snprintf(auditmessage, sizeof auditmessage,
                                  "ULIST MISMATCH (%d,%p) %d::%d!", static_cast<int>(k + 1),
                                  static_cast<const void*>(v), len, meshdof);
                    if (const char* m = report(auditmessage)) return m;
                    // One mismatched vector is enough; the remaining ones are not compared, but
                    // the reference audit below still runs.
                    break;
                }
            }
            int free_count = 0;
            for (int j = 1; j <= meshdof; ++j) {
                if (!live_flags(ucofflags[j])) ++free_count;
            }
            // Sized meshdof + 1 because coefficients are numbered from 1; slot 0 stays unused.
            std::vector<int> refs(meshdof + 1, 0);
            int total = 0;
            // One row per kind of entity that can own coefficients, so a single loop serves all
            // four. The leg count drops to 0 when the legs are not valid, which keeps their flags
            // from being read.
            struct Family {
                const char* name;
                LVector2* lists;
                int count;
                bool (*live)(const CompMesh&, int);
            } families[] = {
                {"Cell", &cellcoflist, ncells,
                 [](const CompMesh& m, int e) { return (m.cellflags[e] & CellFlags::LIVE) != 0; }},
                {"Node", &nodecoflist, nnodes,
                 [](const CompMesh& m, int e) { return (m.nodeflags[e] & NodeFlags::LIVE) != 0; }},
                {"Side", &sidecoflist, nsides,
                 [](const CompMesh& m, int e) { return (m.sideflags[e] & SideFlags::LIVE) != 0; }},
                {"Leg", &legcoflist, validlegs ? nlegs : 0,
                 [](const CompMesh& m, int e) { return (m.legflags[e] & LegFlags::LIVE) != 0; }},
            };
            bool ended = false;
            for (const Family& f : families) {
                for (int e = 1; e <= f.count && !ended; ++e) {
                    if (!f.live(*this, e)) continue;
                    for (int k = 1; k <= f.lists->count && !ended; ++k) {
                        const LVector& list = (*f.lists)[k];
                        // A list shorter than the entity count is not an error here; it simply has
                        // no reference for this entity.
                        if (e > list.length) continue;
                        const int c = list[e];
                        // A live entity must not hold 0 or a number above meshdof. The test comes
                        // before refs[c] is touched, because such a number would index outside the
                        // tally.
                        if (c == 0 || c > meshdof) {
                            std::snprintf(auditmessage, sizeof auditmessage,
                                          "BAD %s[%d][%d] COEFFICIENT REFERENCE %d!", f.name, k, e,
                                          c);
                            Log::write_current("%s\n", auditmessage);
                            // The tally is incomplete from here on, so the flag leaves all the
                            // loops and also skips the evaluation below, which would otherwise
                            // report coefficients as unreferenced merely because the count stopped
                            // early.
                            ended = true;
                            if (const char* m = report(auditmessage)) return m;
                            break;
                        }
                        // A negative entry adds to the total but marks no coefficient.
                        if (c > 0) ++refs[c];
                        ++total;
                    }
                }
                if (ended) break;
            }
            if (!ended) {
                // These three findings are only logged. What can end the check with a message is
                // the sum that follows.
                for (int j = 1; j <= meshdof; ++j) {
                    const bool live = live_flags(ucofflags[j]);
                    if (live && refs[j] == 0) {
                        Log::write_current("UNREFERENCED LIVE COEFFICIENT %d\n", j);
                    } else if (live && refs[j] > 1) {
                        Log::write_current("MULTIPLE REFERENCES TO COEFFICIENT %d\n", j);
                    } else if (!live && refs[j] > 0) {
                        Log::write_current("DEAD COEFFICIENT %d REFERENCED \n", j);
                    }
                }
                // Each live coefficient should be referenced once, so references plus dead
                // coefficients must give meshdof. With meshdof 10 and 3 dead ones, 7 references
                // fit; an eighth gives 8 + 3 = 11 and is reported as "(8+3)11:10".
                if (total + free_count != meshdof) {
                    char line[128];
                    std::snprintf(line, sizeof line,
                                  "MISMATCH: Live coefficients(%d) + dead coefficients(%d) != "
                                  "meshdof(%d)\n",
                                  total, free_count, meshdof);
                    Log::write_current("%s", line);
                    if (FILE* out = Log::stream()) print_mesh(out, line, 0);
                    std::snprintf(auditmessage, sizeof auditmessage,
                                  "MESHDOF MISMATCH (%d+%d)%d:%d!", total, free_count,
                                  total + free_count, meshdof);
                    Log::write_current("%s\n", auditmessage);
                    if (const char* m = report(auditmessage)) return m;
                }
            }
        }
        if (verbosity != 0 || debug_level != 0) {
            Log::write_current("DEAD(Cells %d, Nodes %d, Sides %d, Legs %d)\n", deadcells,
                               deadnodes, deadsides, deadlegs);
        }
        clock.line("Timing: Check Compmesh ms=%d\n");
        return nullptr;
    } catch (...) {
        Log::write_current_flush("CHECK_MESH CATCHES EXCEPTION\n");
        // Rethrown after logging, so the caller still has to handle the failure.
        throw;
    }
}

// Builds its text in auditmessage, the buffer check_mesh also uses, and so replaces an earlier
// message. The log is flushed before Exec_Error, so that with the flush switch on the text has
// been written out before control goes there.
void CompMesh::dead_cell_error(const char* text, int entity, int cell) {
    std::snprintf(auditmessage, sizeof auditmessage, "%s %d References DEAD Cell %d", text, entity,
                  cell);
    Log::write_current("%s\n", auditmessage);
    Log::write_current("%s\n", current_context(ThreadIndex)->trace->print_chain(10));
    if (Log::flush_switch() && Log::stream() != nullptr) std::fflush(Log::stream());
    Exec_Error(auditmessage);
}

// Lets the base compress the cells, then fits the per-cell data to the new ncells. Nothing is
// moved here; lists are only cut at the end.
bool CompMesh::cell_compress() {
    TraceScope trace("CompMesh::cell_compress", ThreadIndex);
    const int old = ncells;
    const bool moved = CoreMesh::cell_compress();
    // The old count is needed because the base call changes ncells. The surplus rows are released
    // before the count drops below them: going from 10 cells to 7 frees rows 8 to 10 first.
    for (int c = ncells + 1; c <= old && c <= splitnode.count; ++c) splitnode[c].release();
    if (splitnode.count > ncells) splitnode.count = ncells;
    if (measure.length > ncells) measure.length = ncells;
    cut_lists(cellcoflist, ncells);
    if (reconnect_on && circles.I > ncells) circles.I = ncells;
    return moved;
}

// The base call must come first, since everything after it reads the new nnodes and noderemap. The
// boundary node lists keep a 0 where a node went away, whereas the border records close the gap.
bool CompMesh::node_compress() {
    TraceScope trace("CompMesh::node_compress", ThreadIndex);
    const bool moved = CoreMesh::node_compress();
    if (nodevel.length > nnodes) nodevel.length = nnodes;
    remap_rows(jnodelist, noderemap);
    remap_rows(enodelist, noderemap);
    remap_rows(fnodelist, noderemap);
    cut_lists(nodecoflist, nnodes);
    // Border records drop removed nodes with their spacing, keeping order.
    for (int r = 1; r <= borderlists.count; ++r) {
        LDVector& row = borderlists[r];
        int kept = 0;
        for (int k = 1; k <= row.length; ++k) {
            const int v = row.index[k];
            // Unlike in remap_rows, an index beyond the remap is kept unchanged, as are indices
            // that are not positive.
            const int now = v > 0 && v <= noderemap.length ? noderemap[v] : v;
            if (v > 0 && now == 0) continue;
            ++kept;
            // kept never exceeds k, so writing in place cannot overwrite an unread entry. Index
            // and value move together: indices (4,7,9) with the remap 4 to 3, 7 to 0 and 9 to 7
            // become (3,7), holding the first and third values.
            row.index[kept] = now;
            row.value[kept] = row.value[k];
        }
        row.length = kept;
    }
    return moved;
}

bool CompMesh::side_compress() {
    TraceScope trace("CompMesh::side_compress", ThreadIndex);
    if (nsides == 0) return false;
    const bool moved = CoreMesh::side_compress();
    if (boundaryimages) {
        for (int s = 1; s <= nsides && s <= sideimage.length; ++s) {
            // Entries stay in their slots; only the side number stored in each is translated to
            // the new numbering. Values of 0 or less mean no image and are passed over.
            const int was = sideimage[s];
            if (was <= 0) continue;
            const int is = was <= sideremap.length ? sideremap[was] : 0;
            // A remaining side whose image was removed, or lies beyond the remap, has lost its
            // periodic partner, which is treated as corruption.
            if (is == 0) {
                Log::write_current("COMPRESSED SIDE %d IMAGE WAS %d IS %d\n", s, was, is);
                Exec_Error("Corrupt Periodic Image  Map");
            }
            sideimage[s] = is;
        }
        if (sideimage.length > nsides) sideimage.length = nsides;
    }
    cut_lists(sidecoflist, nsides);
    // These lists hold old side numbers, so they are emptied rather than translated.
    // build_esidelist and build_fsidelist must run again before the lists are of use.
    for (int r = 1; r <= esidelist.count; ++r) esidelist[r].length = 0;
    for (int r = 1; r <= fsidelist.count; ++r) fsidelist[r].length = 0;
    return moved;
}

bool CompMesh::leg_compress() {
    TraceScope trace("CompMesh::leg_compress", ThreadIndex);
    if (nlegs == 0) return false;
    const bool moved = CoreMesh::leg_compress();
    cut_lists(legcoflist, nlegs);
    // Emptied for the same reason as the side lists; build_fleglist fills it again.
    for (int r = 1; r <= fleglist.count; ++r) fleglist[r].length = 0;
    return moved;
}

// Closes the gaps in the coefficient numbering after the base has compressed the entities. A
// coefficient survives if its ucofindex is positive. Its values in each solution vector, its flags
// and its index move down together, then the references in the entity lists are translated through
// xmap. With ucofindex (5,0,8), xmap becomes (1,0,2), the third value moves to slot 2 and meshdof
// ends as 2.
bool CompMesh::mesh_compress() {
    TraceScope trace("CompMesh::mesh_compress", ThreadIndex);
    const bool moved = CoreMesh::mesh_compress();
    LVector xmap;
    xmap.name = "xmap";
    xmap.resize(meshdof, meshdof);
    int kept = 0;
    for (int j = 1; j <= meshdof; ++j) {
        xmap[j] = 0;
        if (j > ucofindex.length || ucofindex[j] <= 0) continue;
        const int i = ++kept;
        xmap[j] = i;
        if (i == j) continue;
        for (DVector* v : ucoflist) {
            // The new number i is below j here, so going upward the target slot has already been
            // read. A vector too short to hold j is left alone.
            if (v != nullptr && v->length >= j) (*v)[i] = (*v)[j];
        }
        ucofflags[i] = ucofflags[j];
        ucofindex[i] = ucofindex[j];
    }
    struct Family {
        LVector2* lists;
        int count;
        bool (*live)(const CompMesh&, int);
    } families[] = {
        {&cellcoflist, ncells,
         [](const CompMesh& m, int e) { return (m.cellflags[e] & CellFlags::LIVE) != 0; }},
        {&nodecoflist, nnodes,
         [](const CompMesh& m, int e) { return (m.nodeflags[e] & NodeFlags::LIVE) != 0; }},
        {&sidecoflist, validsides ? nsides : 0,
         [](const CompMesh& m, int e) { return (m.sideflags[e] & SideFlags::LIVE) != 0; }},
        {&legcoflist, validlegs ? nlegs : 0,
         [](const CompMesh& m, int e) { return (m.legflags[e] & LegFlags::LIVE) != 0; }},
    };
    for (const Family& f : families) {
        // Cut before translating, so that the loop below never asks for the flags of an entity
        // past the count. Sides or legs that are not valid have count 0, which empties their
        // lists.
        cut_lists(*f.lists, f.count);
        for (int k = 1; k <= f.lists->count; ++k) {
            LVector& list = (*f.lists)[k];
            for (int e = 1; e <= list.length; ++e) {
                if (!f.live(*this, e)) continue;
                const int c = list[e];
                // A reference to a dropped coefficient becomes 0; negative and out-of-range
                // entries pass through untouched.
                if (c > 0 && c <= meshdof) list[e] = xmap[c];
            }
        }
    }
    // Lowered only now, because the range test above needs the old count.
    meshdof = kept;
    if (ucofflags.length > meshdof) ucofflags.length = meshdof;
    if (ucofindex.length > meshdof) ucofindex.length = meshdof;
    for (DVector* v : ucoflist) {
        if (v != nullptr && v->length > meshdof) v->length = meshdof;
    }
    if (compress_log) Log::write_current("MESH COMPRESS\n");
    // xmap still has the old meshdof as its length, so the result is also true when only
    // coefficients were dropped.
    return moved || kept != static_cast<int>(xmap.length);
}
