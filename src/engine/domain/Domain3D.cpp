// The 3-D boundary representation of an extruded domain: the sheet domains
// stacked bottom to top into one domain of dimension 3, coinciding joints
// and merged segments shared, each layer closed by its sidewalls and bricks
// as soon as both of its sheets are in, then liveness, conditions, periodic
// pairings and the activity of the variables by region.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "domain/LayerTables.h"
#include "expr/Evaluator.h"
#include "expr/Modifier.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "expr/BCSetList.h"

using layer_tables::add_spaces;
using layer_tables::entry;
using layer_tables::flag_of;

namespace {

// Layers count from 1; a layer outside the table simply has nothing listed, so callers need not
// check the range first.
bool listed(const std::vector<std::vector<int32_t>>& lists, int32_t layer, int32_t n) {
    if (layer < 1 || static_cast<size_t>(layer) >= lists.size()) return false;
    return std::find(lists[layer].begin(), lists[layer].end(), n) != lists[layer].end();
}

}  // namespace

// ---------------------------------------------------------------------------
// The maps.

void EntityMap::size_row(int32_t r, int32_t n) {
    // The row must lie within those laid out by reset. It gets n + 1 zeroed entries, so entity
    // numbers index it directly and an entry not yet set reads as 0, "no counterpart". Sizing a
    // row again wipes it.
    if (r < 1 || static_cast<size_t>(r) >= rows.size() || n < 0)
        Exec_Error("3D domain too large for the layer maps");
    rows[static_cast<size_t>(r)].assign(static_cast<size_t>(n) + 1, 0);
}

void EntityMap::set(int32_t r, int32_t e, int32_t value) {
    // Entries are stored in 16 bits, so 65535 is the largest 3-D number a map can hold; a larger
    // one is refused rather than wrapped. The row must have been sized first, and index 0 cannot
    // be written.
    if (value < 0 || value > 65535 || e < 1 || e > length(r))
        Exec_Error("3D domain too large for the layer maps");
    rows[static_cast<size_t>(r)][static_cast<size_t>(e)] = static_cast<uint16_t>(value);
}

// ---------------------------------------------------------------------------
// Questions the construction asks.

bool DomainSpec::test_reglist(const Domain& D, const LVector& list, const char* name,
                              int32_t number, const TextLoc& where) const {
    // The scan stops at the first includereg region, so a number above the region count raises the
    // error only when no included region stands before it in the list. Entries below 1 are passed
    // over.
    for (int q = 1; q <= list.length; ++q) {
        const int32_t r = list[q];
        if (r > D.regions.count) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "%s %d has referenced an illegal Region number.\nThis may indicate "
                          "improper overlaying of regions.",
                          name, number);
            Parse_Error(where, text);
        }
        if (r >= 1 && D.regions[r]->kind == includereg) return true;
    }
    return false;
}

// L is the lower of the two surfaces and also the number of the layer between them. The message is
// shown on that layer's own domain when there is one, otherwise through the run; with neither,
// nothing is reported.
void DomainSpec::cross_layers(int32_t L, const DPoint3& point, const char* text, const char* hint) {
    TRACE("DomainSpec::cross_layers");
    char message[400];
    if (hint) {
        std::snprintf(message, sizeof message, "Surfaces %d and %d %s at (%g,%g)\n%s\n", L, L + 1,
                      text, point.x, point.y, hint);
    } else {
        std::snprintf(message, sizeof message, "Surfaces %d and %d %s at (%g,%g)\n", L, L + 1, text,
                      point.x, point.y);
    }
    if (L >= 1 && L <= layer_domains.count) {
        layer_domains[L]->show_mark(point, "X", message);
    } else if (PDEData* run = problem()) {
        run->pause_quit(message);
    }
}

// Looks for a joint of sheet k - 1 that joint j must be merged with because the script says so.
// The merge may be given for a region at the joint or for a base edge of one of its edges, both
// recorded under layer k - 1. Returns the 3-D number of the lower joint, or 0, which leaves the
// caller to add a new joint. Row k - 1 of the joint map must already be filled.
int32_t DomainSpec::test_merge_joint(int32_t k, int32_t j) {
    if (!merge_given || k < 2 || k > sheet_domains.count) return 0;
    Domain& D = *sheet_domains[k];
    Joint& J = *D.joints[j];
    bool merged = false;
    for (int q = 1; q <= J.regions.length && !merged; ++q) {
        const int32_t r = J.regions[q];
        merged =
            r >= 1 && r <= D.regions.count && listed(merged_regions, k - 1, D.regions[r]->base);
    }
    for (int q = 1; q <= J.edges.length && !merged; ++q) {
        const int32_t e = J.edges[q];
        if (e < 1 || e > D.edges.count) continue;
        const LVector& bases = D.edges[e]->base;
        for (int b = 1; b <= bases.length && !merged; ++b) {
            const uint8_t* m = entry(bmerge, k - 1, bases[b]);
            merged = m && *m;
        }
    }
    if (!merged) return 0;
    const Domain& below = *sheet_domains[k - 1];
    const int32_t lower = match_joint(below.joints, J);
    if (!lower) return 0;
    // The sheet's own joint is moved as well, so both sheets hold the same position for the merged
    // joint.
    J.position = below.joints[lower]->position;
    return sheetjointmap.at(k - 1, lower);
}

// Finds the 3-D edge that can stand for edge i of sheet k, or 0 when the edge needs a copy of its
// own. An edge of the sheet below qualifies when it joins the same 3-D joints in the same order
// and the two surfaces stay together along it. The joints of sheet k and the edges of sheet k - 1
// must be mapped before the call.
int32_t DomainSpec::find_edge_replica(int32_t k, int32_t i, Evaluator& evaluator) {
    TRACE("DomainSpec::find_edge_replica");
    Domain& D = *sheet_domains[k];
    const Domain& B = *sheet_domains[k - 1];
    Edge& E = *D.edges[i];
    const int32_t a = sheetjointmap.at(k, E.j1), b = sheetjointmap.at(k, E.j2);
    const double tol = tolerance.gridlock;
    // A table surface in any region of either sheet switches off the mid-segment merge report
    // below; the crossing report stays on.
    const bool tables = [&] {
        for (uint8_t t : B.tablesurfaces) {
            if (t) return true;
        }
        for (uint8_t t : D.tablesurfaces) {
            if (t) return true;
        }
        return false;
    }();
    // One side is enough to pick a surface for the edge. With no region on either side this gives
    // 0, whose surface is the plane z = 0.
    auto side_region = [](const Edge& edge) {
        return edge.left_region ? edge.left_region : edge.right_region;
    };
    // The thickness lower - upper along E at n len/32; false when the
    // sheets part by more than the tolerance somewhere.
    auto sample = [&](const Edge& lower, const char* hint) {
        const int32_t rl = side_region(lower), ru = side_region(E);
        bool together = true;
        double previous = 0;
        for (int n = 1; n <= 31; ++n) {
            DPoint2 p2{0, 0};
            // Only interior points are sampled: for an edge of length 8 they run from 0.25 to 7.75
            // in steps of 0.25. The ends are left out.
            E.point_at(n * E.length / 32, p2);
            const DPoint3 p{p2.x, p2.y, 0};
            // Both functions are taken at z = 0. For surfaces of the form F = z - h, the
            // difference is the upper height minus the lower: heights 1 below and 3 above give -1
            // - (-3) = 2. A negative value means the upper sheet has dipped under the lower one.
            const double d = B.surface_value(rl, p, evaluator) - D.surface_value(ru, p, evaluator);
            if (d < -tol) cross_layers(k - 1, p, "are crossed", hint);
            if (std::fabs(d) > tol) together = false;
            // Reports a change between touching and apart from one sample to the next. It starts
            // at the second sample because the first has no predecessor.
            if (n >= 2 && !tables && ((std::fabs(previous) <= tol) != (std::fabs(d) <= tol)))
                cross_layers(k - 1, p, "merge mid-segment", hint);
            previous = d;
        }
        return together;
    };

    for (int32_t m = 1; m <= B.edges.count; ++m) {
        const Edge& lower = *B.edges[m];
        if (!lower.is(edge_alive)) continue;
        // Comparing 3-D numbers rather than sheet numbers works because coinciding or merged
        // joints of the two sheets already share one number.
        if (sheetjointmap.at(k - 1, lower.j1) != a || sheetjointmap.at(k - 1, lower.j2) != b)
            continue;
        int32_t result = sheetedgemap.at(k - 1, m);
        bool merged = false;
        for (int q = 1; q <= lower.base.length && !merged; ++q) {
            const uint8_t* f = entry(bmerge, k - 1, lower.base[q]);
            merged = f && *f;
        }
        // A merge declared for a region on either side of E covers the edge too. The layer is k -
        // 1, the one between the two sheets.
        for (int32_t r : {E.left_region, E.right_region}) {
            if (merged) break;
            merged =
                r >= 1 && r <= D.regions.count && listed(merged_regions, k - 1, D.regions[r]->base);
        }
        // A declared merge, or an axial extrusion with edges of equal shape, is accepted without
        // comparing heights. Otherwise the surfaces must be the same tree or agree at all 31
        // samples. Two sheets that meet at both joints but bulge apart in between give 0, so the
        // upper sheet gets its own edge between the shared joints.
        if (!merged && !(axial && lower.shape == E.shape)) {
            const int32_t rl = side_region(lower), ru = side_region(E);
            const Tree* tl = B.surface_of(rl);
            const Tree* tu = D.surface_of(ru);
            if (!Tree::same_tree(tl, tu) && !sample(lower, nullptr)) result = 0;
        }
        // The first live edge with matching joints settles the question; the result is kept on E
        // even when it is 0.
        E.merge = result;
        return result;
    }

    PDEData* run = problem();
    // On the surface that completes a full revolution, the edge of sheet 1 is used again. The
    // joints are compared by their numbers within the sheets, not through the map, so this relies
    // on the two sheets numbering their joints alike.
    if (axial && run && k == run->full_revolution_surface) {
        const Domain& first = *sheet_domains[1];
        for (int32_t m = 1; m <= first.edges.count; ++m) {
            const Edge& F = *first.edges[m];
            if (F.shape == E.shape && F.j1 == E.j1 && F.j2 == E.j2) return sheetedgemap.at(1, m);
        }
    }
    // No edge below shares both joints, so the answer will be 0. Edges from the same specification
    // joints, in either direction, are still sampled so that sheets crossing or merging partway
    // are reported; the result of the sampling is not used.
    const int32_t ba = D.joints[E.j1]->base, bb = D.joints[E.j2]->base;
    for (int32_t m = 1; m <= B.edges.count; ++m) {
        const Edge& lower = *B.edges[m];
        if (!lower.is(edge_alive)) continue;
        const int32_t la = B.joints[lower.j1]->base, lb = B.joints[lower.j2]->base;
        if (!((la == ba && lb == bb) || (la == bb && lb == ba))) continue;
        sample(lower, "You should split this region into merged and unmerged subregions");
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The construction.

void DomainSpec::build_3d_domain(Domain& T) {
    // Fills the empty domain T sheet by sheet from the bottom. Within a sheet, joints come before
    // edges, edges before loops and loops before faces, because each step translates its
    // references through the map written by the one before. Matching against the sheet below also
    // needs that sheet's rows, so the sheets must be taken in order. Liveness, conditions,
    // periodic pairs and variable activity follow once all the layers are in.
    TRACE("DomainSpec::build_3d_domain");
    PDEData* run = problem();
    Modifier analyzer(owner, 0, 0);
    std::unique_ptr<BorrowedEvaluator> borrowed;
    // Without a run evaluator one is borrowed; its holder is declared at method level so that the
    // evaluator lasts through the later steps, which use it again.
    Evaluator* evaluator = run ? run->evaluator : nullptr;
    if (!evaluator) {
        borrowed = std::make_unique<BorrowedEvaluator>(thread);
        evaluator = borrowed->get();
    }
    std::unique_ptr<BCSetList> spare;
    BCSetList* table = run ? run->bc_table : nullptr;
    if (!table) {
        spare = std::make_unique<BCSetList>();
        table = spare.get();
    }
    BCTagSets& sets = table->tags;
    const int variables = run ? run->variable_count : 0;
    const int32_t S = sheet_domains.count;
    volume_domain = &T;
    check_region_areas();

    // The maps are laid out for S rows first, since sizing a row outside the layout is an error.
    // The names are labels only.
    for (auto [map, label] : {std::pair{&sheetjointmap, "sheetjointmap"},
                              {&sheetedgemap, "sheetedgemap"},
                              {&sheetloopmap, "sheetloopmap"},
                              {&sheetfacemap, "sheetfacemap"},
                              {&layeregmap, "layeregmap"},
                              {&edgefacemap, "edgefacemap"}}) {
        map->reset(S);
        map->name = label;
    }
    const int ngrid = run && run->NGRID > 0 ? run->NGRID : 0;
    // T has no edges yet, so the spacing loop affects this domain alone, while the cell size is
    // set on both. A largest extent of 10 with NGRID 20 gives a cell of 0.5. Edges of zero length
    // do not count as the shortest.
    for (Domain* d : {static_cast<Domain*>(this), &T}) {
        double shortest = 0;
        for (int32_t e = 1; e <= d->edges.count; ++e) {
            const double l = d->edges[e]->length;
            if (l > 0 && (shortest == 0 || l < shortest)) shortest = l;
        }
        if (shortest > 0) d->min_spacing = shortest;
        if (ngrid > 0) d->max_cell = d->tolerance.bounds.largest / ngrid;
    }
    T.aspect = run ? run->ASPECT : 0;
    if (T.joints.count || T.edges.count || T.loops.count || T.faces.count || T.regions.count)
        Exec_Error("build_3d_domain: the 3-D domain is not empty");
    NVector none;
    T.periodics.copy_plist(periodics, false, none, none, none);
    T.curved_surface = curved_surface;
    for (int32_t s = 1; s <= sheetfuns.count; ++s) T.sheetfuns.push(Tree::copy(sheetfuns[s]));
    const CoordMetric* metric = run ? &run->metric : nullptr;

    for (int32_t k = 1; k <= S; ++k) {
        Domain& D = *sheet_domains[k];
        // 1. Joints.
        sheetjointmap.size_row(k, D.joints.count);
        const MeshTolerance& box = T.tolerance;
        for (int32_t j = 1; j <= D.joints.count; ++j) {
            Joint& J = *D.joints[j];
            DPoint3 p = J.position;
            // In an axial extrusion, matching is done in Cartesian space, so the joint's own
            // coordinates are converted before the search.
            if (axial && metric) p = metric->to_cartesian(J.own);
            int32_t n = T.joints.find_within(p, box.xtol, box.ytol, box.ztol);
            // A declared merge is tried only when no 3-D joint lies within the tolerances, and a
            // new joint is added only when both fail.
            if (!n) n = test_merge_joint(k, j);
            if (!n) {
                n = T.joints.add(J.position, J.coordinate_kind);
                Joint& N = *T.joints[n];
                N.base = J.base;
                if (axial && metric) {
                    N.own = J.own;
                    N.position = metric->to_cartesian(J.own);
                }
            }
            sheetjointmap.set(k, j, n);
            Joint& N = *T.joints[n];
            // A joint shared by several sheets gathers the flags of all of them and lists every
            // sheet it lies on, but its place is that of the last sheet, and its base stays that
            // of the sheet that created it.
            N.where = J.where;
            N.flags |= J.flags;
            N.sheets.push_unique(k);
            T.tolerance.bounds.add_dpoint3(N.position);
        }
        T.tolerance.bounds.update();
        for (int32_t j = 1; j <= D.joints.count; ++j) {
            const Joint& J = *D.joints[j];
            Joint& N = *T.joints[sheetjointmap.at(k, j)];
            N.add_pmaster(J.pmaster1);
            N.add_pmaster(J.pmaster2);
        }

        // 2. Edges: sheet 1's are copied, later ones only where no edge of
        // the sheet below serves.
        sheetedgemap.size_row(k, D.edges.count);
        for (int32_t i = 1; i <= D.edges.count; ++i) {
            const Edge& E = *D.edges[i];
            int32_t n = k > 1 ? find_edge_replica(k, i, *evaluator) : 0;
            if (!n) {
                n = T.edges.copy_edge(E);
                Edge& N = *T.edges[n];
                N.sheet = k;
                // The copy arrives with region and face numbers of the sheet domain, which mean
                // nothing in T. They are cleared here and filled with 3-D numbers in the later
                // steps.
                N.regions.length = 0;
                N.faces.length = 0;
                N.left_region = N.right_region = 0;
                N.merge = 0;
            }
            sheetedgemap.set(k, i, n);
            Edge& N = *T.edges[n];
            N.j1 = sheetjointmap.at(k, E.j1);
            N.j2 = sheetjointmap.at(k, E.j2);
            T.joints[N.j1]->edges.insert_sorted(n);
            T.joints[N.j2]->edges.insert_sorted(n);
            // Done for a reused edge as well, so an edge serving two sheets gathers the loops and
            // periodic map of both.
            N.bloops.merge(E.bloops);
            N.add_pmaster(E.pmaster1);
        }

        // 3. Loops.
        sheetloopmap.size_row(k, D.loops.count);
        for (int32_t l = 1; l <= D.loops.count; ++l) {
            const int32_t n = T.loops.copy_loop(*D.loops[l]);
            LVector& es = T.loops[n]->edges;
            for (int q = 1; q <= es.length; ++q) {
                // The sign of a loop entry is the direction of travel and must survive the
                // translation: if edge 4 maps to 9, an entry of -4 becomes -9.
                const int32_t e = sheetedgemap.at(k, std::abs(es[q]));
                es[q] = es[q] < 0 ? -e : e;
            }
            sheetloopmap.set(k, l, n);
        }

        // 4. Sheet faces.
        sheetfacemap.size_row(k, D.regions.count);
        for (int32_t r = 1; r <= D.regions.count; ++r) {
            const Region& R = *D.regions[r];
            // An excluded region gets no face, so its map entry stays 0 and the later steps skip
            // it.
            if (R.kind != includereg) continue;
            const int32_t f = T.faces.add(face_surface);
            Face& F = *T.faces[f];
            F.base = R.base;
            F.sheet_region = r;
            F.layer = k;
            F.lreg = F.rreg = 0;
            // Mesh controls are gathered from the whole surface, the base region, the region in
            // the layer below and the layer above, and the region on this surface. The bottom
            // sheet has no layer below and the top sheet none above.
            add_spaces(F.fspaces, entry(sheetspaces, k));
            if (R.base >= 1 && R.base <= regions.count) {
                const NVector& own = regions[R.base]->spaces;
                for (int q = 1; q <= own.length; ++q) F.fspaces.push_nonzero(own[q]);
            }
            if (k > 1) add_spaces(F.fspaces, entry(layerregspaces, k - 1, R.base));
            if (k < S) add_spaces(F.fspaces, entry(layerregspaces, k, R.base));
            add_spaces(F.fspaces, entry(sheetregspaces, k, R.base));
            F.F = Tree::copy(D.surface_of(r));
            F.gradient = Tree::copy(D.surface_gradient_of(r));
            // A constant gradient means a plane, tilted or not. For F = z - x*x the gradient has
            // the component -2x, so the face counts as curved.
            F.curve = F.gradient && F.gradient->rhsclass != RHSClass::Constex ? 1 : 0;
            if (const int32_t* b = entry(sheetbc, k)) F.bcset = sets.combine(F.bcset, *b);
            if (const int32_t* b = entry(sheetregbc, k, R.base))
                F.bcset = sets.combine(F.bcset, *b);
            for (int q = 1; q <= R.loops.length; ++q) {
                const int32_t l = sheetloopmap.at(k, R.loops[q]);
                if (l) F.loops.push(l);
            }
            sheetfacemap.set(k, r, f);
            if (run) run->service();
        }

        // 5. Edge incidence.
        for (int32_t i = 1; i <= D.edges.count; ++i) {
            const Edge& E = *D.edges[i];
            Edge& N = *T.edges[sheetedgemap.at(k, i)];
            N.j1 = sheetjointmap.at(k, E.j1);
            N.j2 = sheetjointmap.at(k, E.j2);
            if (E.shape != edge_line) N.flags |= edge_curve;
            for (int32_t r : {E.left_region, E.right_region}) {
                // Region 0, the outside, reads entry 0 of the row, which stays 0 because set
                // refuses that index.
                const int32_t f = sheetfacemap.at(k, r);
                if (!f) continue;
                N.faces.push_unique(f);
                T.joints[N.j1]->faces.push_unique(f);
                T.joints[N.j2]->faces.push_unique(f);
                if (T.faces[f]->curve) N.flags |= edge_curve;
            }
        }

        // 6. The layer below is complete.
        if (k > 1) {
            sidewalls(k - 1, analyzer);
            find_bricks(k - 1);
        }

        // 7. Region incidence.
        for (int32_t e = 1; e <= T.edges.count; ++e) {
            Edge& N = *T.edges[e];
            for (int q = 1; q <= N.faces.length; ++q) {
                const Face& F = *T.faces[N.faces[q]];
                for (int32_t r : {F.lreg, F.rreg}) {
                    if (!r) continue;
                    N.regions.push_unique(r);
                    T.joints[N.j1]->regions.push_unique(r);
                    T.joints[N.j2]->regions.push_unique(r);
                }
            }
        }
        if (run) run->service();
    }

    // Fixed points with a height of their own.
    for (int32_t j = 1; j <= joints.count; ++j) {
        const Joint& J = *joints[j];
        if (!(J.flags & joint_fixpoint3)) continue;
        // Added without a search for a coinciding joint. Such a point belongs to no sheet, and its
        // base is its number in this domain.
        const int32_t n = T.joints.add(J.position, J.coordinate_kind);
        T.joints[n]->flags |= joint_fixpoint3;
        T.joints[n]->base = j;
        T.joints[n]->where = J.where;
    }

    // An edge's regions are those both of its joints have.
    for (int32_t e = 1; e <= T.edges.count; ++e) {
        Edge& N = *T.edges[e];
        LVector& a = T.joints[N.j1]->regions;
        LVector& b = T.joints[N.j2]->regions;
        // The edge's own regions are first merged into both joints, so the intersection cannot
        // lose them. With joints in {1, 2} and {2, 3} and an edge in {2}, the result is {2}.
        a.merge(N.regions);
        b.merge(N.regions);
        N.regions.intersect(a, b);
    }

    for (int32_t j = 1; j <= T.joints.count; ++j) {
        Joint& J = *T.joints[j];
        // A fixed point with its own height is alive whatever its regions; the test is not even
        // run for it.
        J.alive = (J.flags & joint_fixpoint3) || test_reglist(T, J.regions, "Joint", j, J.where);
    }
    auto included = [&T](int32_t r) {
        return r >= 1 && r <= T.regions.count && T.regions[r]->kind == includereg;
    };
    for (int32_t f = 1; f <= T.faces.count; ++f) {
        Face& F = *T.faces[f];
        // One included side is enough, so a face between an included and an excluded region stays
        // alive as a boundary.
        F.alive = included(F.lreg) || included(F.rreg);
    }
    for (int32_t e = 1; e <= T.edges.count; ++e) {
        Edge& N = *T.edges[e];
        // Runs backwards because removing an entry shifts the later ones down.
        for (int q = N.regions.length; q >= 1; --q) {
            if (N.regions[q] < 1 || N.regions[q] > T.regions.count) N.regions.remove_at(q);
        }
        if (!N.is(edge_alive)) continue;
        // The live bit is only ever cleared here: an edge keeps it when its first joint carries
        // joint_fixpoint or when one of its faces is alive.
        bool live = (T.joints[N.j1]->flags & joint_fixpoint) != 0;
        for (int q = 1; q <= N.faces.length && !live; ++q) live = T.faces[N.faces[q]]->alive;
        if (!live) N.flags &= ~edge_alive;
    }

    // Edges take in the conditions of their faces first, so the joints then merge edge sets that
    // are already complete.
    T.edge_bcs(*table, variables);
    T.joint_bcs(*table, variables);
    T.sort_materials();
    // Must come before the transforms are read, because it rewrites the z part of the periodic
    // map.
    if (zperiodic) domain_zperiodicity(T);
    T.get_periodic_transforms(3, *evaluator);
    T.periodic_faces("");
    T.map_jumps3(*table);

    // Activity of the variables by region: active, then the inactive and
    // explicit marks of the base region and of its layer.
    if (run) {
        // Indexed by variable, then region, both from 1; row and column 0 are unused.
        run->varactive.assign(static_cast<size_t>(variables) + 1,
                              std::vector<uint8_t>(static_cast<size_t>(T.regions.count) + 1, 0));
    }
    for (int32_t r = 1; r <= T.regions.count; ++r) {
        Region& R = *T.regions[r];
        R.varactive.create(variables, variables);
        R.varactive.fill(1);
        // Later marks overwrite earlier ones, so the order of the four calls sets the priority: a
        // layer's entry beats the base region's within a kind, and explicit (2) beats inactive
        // (0). A variable inactive in the base region but explicit in its layer ends as 2.
        auto mark = [&](const std::vector<int32_t>* list, uint8_t state) {
            if (!list) return;
            for (int32_t v : *list) {
                if (v < 1 || v > variables) continue;
                R.varactive[v] = state;
                if (run) run->varactive[static_cast<size_t>(v)][static_cast<size_t>(r)] = state;
            }
        };
        if (run) {
            for (int v = 1; v <= variables; ++v)
                run->varactive[static_cast<size_t>(v)][static_cast<size_t>(r)] = 1;
        }
        mark(entry(reginactive, R.base), 0);
        mark(entry(layerreginactive, R.layer, R.base), 0);
        mark(entry(regexplicit, R.base), 2);
        mark(entry(layerregexplicit, R.layer, R.base), 2);
        if (run && run->region_mesh_control) {
            R.split = flag_of(layerregsplit, R.layer, R.base);
            R.swap = flag_of(layerregswap, R.layer, R.base);
            R.insert = flag_of(layerreginsert, R.layer, R.base);
            R.purge = flag_of(layerregpurge, R.layer, R.base);
            R.recenter = flag_of(layerregrecenter, R.layer, R.base);
        }
    }

    // Vertical edges take the mesh controls of their regions and faces.
    for (int32_t L = 1; L <= layer_domains.count; ++L) {
        const LVector& vedge = layer_domains[L]->vedge;
        for (int q = 1; q <= vedge.length; ++q) {
            // An entry of 0 marks a joint where the two sheets meet, which has no vertical edge.
            if (vedge[q] < 1 || vedge[q] > T.edges.count) continue;
            Edge& V = *T.edges[vedge[q]];
            if (!V.is(edge_alive)) continue;
            for (int i = 1; i <= V.regions.length; ++i)
                V.spaces.merge(T.regions[V.regions[i]]->spaces);
            for (int i = 1; i <= V.faces.length; ++i) V.spaces.merge(T.faces[V.faces[i]]->fspaces);
        }
    }
}

// ---------------------------------------------------------------------------
// z-periodic stacks.

void DomainSpec::domain_zperiodicity(Domain& T) {
    // Pairs the top sheet with the bottom one as periodic partners under map p: faces by region
    // number, then loops and edges by their position in the lists, then the joints at the edge
    // ends. Top entities record the map as their master; bottom ones record the top entity as
    // their image. It relies on the sheet maps and on the loops of both sheets being listed in the
    // same order.
    TRACE("DomainSpec::domain_zperiodicity");
    const int32_t S = sheet_domains.count;
    const int32_t p = zperiodic;
    if (S < 1 || p < 1 || p > T.periodics.count) return;
    Periodic& record = *T.periodics[p];
    const Domain& B = *sheet_domains[1];
    const Domain& P = *sheet_domains[S];
    const TextLoc& where = P.surface_where;
    const char* mismatch =
        "Periodic top and bottom surface meshes don't match!\nTry a larger NGRID.";
    if (B.regions.count != P.regions.count) Parse_Error(where, mismatch);

    // The image of a top point lies lower by the stack's height.
    const double offset =
        P.joints.count && B.joints.count ? P.joints[1]->position.z - B.joints[1]->position.z : 0;
    if (record.map && record.map->op == TreeOp::vector) {
        Tree* z = new Tree(TreeOp::subop);
        z->left = Tree::CoordTag(3);
        z->right = new Tree(offset);
        // The old z component is freed before the new tree, then owned by the map, takes its
        // place.
        Free_Tree(&record.map->extra);
        record.map->extra = z;
    }

    for (int32_t r = 1; r <= P.regions.count; ++r) {
        if (P.regions[r]->kind != includereg) continue;
        const int32_t t = sheetfacemap.at(S, r), b = sheetfacemap.at(1, r);
        // The zero tests come first so that face 0 is never looked up. Both faces must derive from
        // the same specification region.
        if (!t || !b || T.faces[t]->base != T.faces[b]->base) {
            char text[300];
            std::snprintf(text, sizeof text,
                          "Periodic top and bottom surfaces don't match!\nBottom region %d derives "
                          "from specification region %d\nTop region %d derives from specification "
                          "region %d\n",
                          r, B.regions[r]->base, r, P.regions[r]->base);
            if (ThreadContext* ctx = current_context(); ctx && ctx->out) std::fputs(text, ctx->out);
            Parse_Error(where, text);
        }
        Face& top = *T.faces[t];
        Face& bottom = *T.faces[b];
        top.pmaster = p;
        bottom.pimage = t;
        bottom.pimage2 = p;
        record.face_pairs.set(t, b);
        if (top.loops.length != bottom.loops.length) Exec_Error(mismatch);
        for (int l = 1; l <= top.loops.length; ++l) {
            const LVector& te = T.loops[top.loops[l]]->edges;
            const LVector& be = T.loops[bottom.loops[l]]->edges;
            if (te.length != be.length) Exec_Error(mismatch);
            for (int q = 1; q <= te.length; ++q) {
                Edge& E = *T.edges[std::abs(te[q])];
                Edge& F = *T.edges[std::abs(be[q])];
                // Only the first base edge is compared. Two edges without any base both give 0 and
                // count as matching.
                const int32_t eb = E.base.length ? E.base[1] : 0;
                const int32_t fb = F.base.length ? F.base[1] : 0;
                if (eb != fb) {
                    char text[300];
                    std::snprintf(text, sizeof text,
                                  "Periodic top and bottom surfaces don't match!\nBottom edge %d "
                                  "derives from specification edge %d\nTop edge %d derives from "
                                  "specification edge %d",
                                  F.number, fb, E.number, eb);
                    Parse_Error(where, text);
                }
                E.add_pmaster(p);
                F.pimage = E.number;
                F.pimage2 = p;
                F.flags |= edge_periodic;
                // First joint goes with first joint and second with second, so the paired edges
                // must run the same way; the signs in the loops were dropped above. A joint shared
                // by neighbouring edges is simply visited again.
                for (auto [a, c] : {std::pair{E.j1, F.j1}, {E.j2, F.j2}}) {
                    T.joints[a]->add_pmaster(p);
                    T.joints[c]->pimage = a;
                    T.joints[c]->pimage2 = p;
                }
            }
        }
    }
}
