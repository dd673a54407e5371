// Edges given twice are folded into one, and regions given twice are
// refused.

#include <cmath>
#include <cstdio>
#include <string>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "expr/Tree.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"
#include "expr/BCSetList.h"

namespace {

/// +1 when edge j repeats edge i in its direction, -1 reversed, 0 when it
/// is no duplicate. Vertical, bad and axial-arc edges never repeat.
int duplicate_of(const Edge& i, const Edge& j, double fuzz) {
    // The ends are compared before the shape, and the sign found here becomes the result if the
    // shapes also agree.
    const int way = j.joins(i.j1, i.j2);
    if (way == 0) return 0;
    switch (i.shape) {
        case edge_line:
            return j.shape == edge_line ? way : 0;
        case edge_arc:
        case edge_erc:
            // The two arc shapes may repeat each other, so a mixed pair still goes on to the
            // centre test.
            if (j.shape != edge_arc && j.shape != edge_erc) return 0;
            // The end joints already agree, so the centre is what is left to compare, within fuzz
            // in x and y.
            return std::fabs(i.arc.cx - j.arc.cx) < fuzz && std::fabs(i.arc.cy - j.arc.cy) < fuzz
                       ? way
                       : 0;
        case edge_cubic:
            return j.shape == edge_cubic ? way : 0;
        case edge_implicit:
            return j.shape == edge_implicit && Tree::same_tree(i.implicit.F, j.implicit.F) ? way
                                                                                           : 0;
        default:
            return 0;
    }
}

// Compares loops by position, so the caller must have checked that both regions have the same
// number of loops. Edge lists are compared by signed number, and a loop number out of range counts
// as a difference.
bool same_loops(const Domain& d, const Region& a, const Region& b) {
    for (int k = 1; k <= a.loops.length; ++k) {
        const int32_t la = a.loops[k], lb = b.loops[k];
        if (la < 1 || la > d.loops.count || lb < 1 || lb > d.loops.count) return false;
        if (!(d.loops[la]->edges == d.loops[lb]->edges)) return false;
    }
    return true;
}

}  // namespace

// Keeps the lower-numbered edge of a repeated pair and folds the later one into it. The folding
// must come before the region test: two copies of a region list the same edge numbers only once
// their repeated edges share one number.
void Domain::merge_edges(BCSetList& table, int variables) {
    TRACE("Domain::merge_edges");
    for (int32_t i = 1; i <= edges.count; ++i) {
        for (int32_t j = i + 1; j <= edges.count;) {
            const int way = duplicate_of(*edges[i], *edges[j], tolerance.fuzz);
            if (way == 0) {
                ++j;
                continue;
            }
            // The sign of way travels in the target number. If edge 5 repeats edge 2 backwards,
            // the call is replace_edge(5, -2).
            replace_edge(j, way * i, table, variables);
            j = i + 1;  // the later edges moved down: compare again from the start
        }
    }
    const PDEData* run = problem();
    // Without run data the region check still goes ahead; it takes a run with the switch off to
    // skip it.
    if (run && !run->CHECK_DUP_REGIONS) return;
    for (int32_t k = 1; k <= regions.count; ++k) {
        const Region& K = *regions[k];
        if (K.kind == featurereg) continue;
        for (int32_t j = k + 1; j <= regions.count; ++j) {
            const Region& J = *regions[j];
            if (J.kind == featurereg || J.loops.length != K.loops.length) continue;
            if (!same_loops(*this, K, J)) continue;
            const std::string text = "Region " + std::to_string(J.tag) + " " + region_name(j) +
                                     " is a Duplicate of Region " + std::to_string(K.tag) + " " +
                                     region_name(k) +
                                     ".\nEach distinct region must appear only once.\nAll layer "
                                     "controls should appear in that one declaration.";
            if (FILE* out = current_context(thread)->out) TextLocVector::report(J.where, out);
            Parse_Error(J.where, text.c_str());
        }
    }
}

// Folds edge |a| into edge |b|, removes |a| and closes the gap in the numbering. Opposite signs
// mean that the edges run in opposite directions. Equal or out-of-range numbers change nothing. EA
// is deleted near the end, so its data must be read before that.
void Domain::replace_edge(int32_t a, int32_t b, BCSetList& table, int variables) {
    TRACE("Domain::replace_edge");
    const int32_t A = a < 0 ? -a : a, B = b < 0 ? -b : b;
    if (A == B || A < 1 || A > edges.count || B < 1 || B > edges.count) return;
    Edge& EA = *edges[A];
    Edge& EB = *edges[B];
    EB.base.merge(EA.base);
    EB.bloops.merge(EA.bloops);
    EB.names.merge(EA.names);
    if (EA.bcset != 0) {
        // With one set missing or both the same there is nothing to combine, and the set number is
        // simply taken over.
        if (EB.bcset == 0 || EB.bcset == EA.bcset) {
            EB.bcset = EA.bcset;
        } else {
            const int32_t old_b = EB.bcset;
            NVector work, other;
            work.resize(variables, variables);
            other.resize(variables, variables);
            // Both sets are copied and padded with 0 up to variables, so the stored sets, which
            // other edges may use, are not altered by the merge.
            const NVector& sb = table.tags[EB.bcset];
            const NVector& sa = table.tags[EA.bcset];
            for (int v = 1; v <= variables; ++v) {
                work[v] = v <= sb.length ? sb[v] : 0;
                other[v] = v <= sa.length ? sa[v] : 0;
            }
            const int32_t conflict = table.tags.merge_into(work, other);
            EB.bcset = table.tags.find_or_add(work);
            if (conflict != 0) {
                if (FILE* out = current_context(thread)->out) {
                    std::fprintf(out, "BC Conflict Edges (%d,%d) bcset %d::%d ", B, A, old_b,
                                 EA.bcset);
                    TextLocVector::report(EA.where, out);
                    std::fflush(out);
                }
                bc_conflict(conflict, EA.where);
            }
        }
    }
    EB.spaces.merge(EA.spaces);
    for (int32_t l = 1; l <= loops.count; ++l) {
        // Loops hold signed edge numbers, so both signs are handled. With a = 5 and b = -2, an
        // entry 5 becomes -2 and -5 becomes 2, while 7 becomes 6 and -7 becomes -6 to match the
        // shift below.
        LVector& list = loops[l]->edges;
        for (int k = 1; k <= list.length; ++k) {
            int32_t v = list[k];
            if (v == a) {
                v = b;
            } else if (v == -a) {
                v = -b;
            }
            if (v > A) --v;
            if (v < -A) ++v;
            list[k] = v;
        }
    }
    if (EA.pmaster1 > EB.pmaster1) EB.pmaster1 = EA.pmaster1;
    delete edges.items[A];
    // The later edges move down one place and take their new position as number, keeping number
    // equal to index.
    for (int32_t k = A; k < edges.count; ++k) {
        edges.items[k] = edges.items[k + 1];
        edges.items[k]->number = k;
    }
    edges.items[edges.count] = nullptr;
    --edges.count;
}
