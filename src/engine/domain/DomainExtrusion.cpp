// The extrusion of the script's domain: one 2-D domain per surface (a
// sheet) and per layer between two surfaces, the surface functions of the
// sheets, which joints, edges and loops of the script's domain each of
// them takes, the copy into them, the continuity check of the surfaces and the matching of entities
// between those domains.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "domain/DrawingTarget.h"
#include "expr/Evaluator.h"
#include "expr/Modifier.h"
#include "expr/Tree.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "expr/BCSetList.h"

namespace {

/// Entry [i][k] of a per-region bit table; false outside it.
bool bit(const std::vector<std::vector<bool>>& table, int32_t i, int32_t k) {
    // Rows are regions and columns layers or sheets. Short tables are allowed, as whatever they
    // lack reads as false.
    return i >= 0 && static_cast<size_t>(i) < table.size() && k >= 0 &&
           static_cast<size_t>(k) < table[i].size() && table[i][k];
}

// Index 0 also gives null, because these tables are counted from 1 like the regions and edges they
// describe.
template <typename T>
const T* row(const std::vector<T>& table, int32_t i) {
    return i >= 1 && static_cast<size_t>(i) < table.size() ? &table[i] : nullptr;
}

/// Entry [i][e] of a two-level table; null outside it.
template <typename T>
const T* entry(const std::vector<std::vector<T>>& table, int32_t i, int32_t e) {
    const std::vector<T>* r = row(table, i);
    return r && e >= 1 && static_cast<size_t>(e) < r->size() ? &(*r)[e] : nullptr;
}

// Numbers of 0 or less are skipped, and one already in the list is not added twice, so layer,
// sheet and edge lists can be added in turn.
void add_spaces(NVector& spaces, const std::vector<int32_t>* list) {
    if (!list) return;
    for (int32_t q : *list) {
        if (q > 0) spaces.push_unique(q);
    }
}

}  // namespace

// Makes one domain per surface and one per layer between neighbours: three surfaces give three
// sheets and two layers, layer k lying between sheets k and k + 1. Each sheet gets its names, its
// script place and the surface function of every region. domain_inclusions and domain_copy work on
// the domains made here.
void DomainSpec::sheet_funs() {
    TRACE("DomainSpec::sheet_funs");
    Modifier analyzer(owner, 0, 0);
    const int32_t S = sheetfuns.count;
    const int32_t n = regions.count;
    PDEData* run = problem();
    for (int32_t j = 1; j <= S; ++j) {
        Domain& Q = *sheet_domains[sheet_domains.add()];
        if (j >= 2) layer_domains.add();
        // One entry more than there are regions, so that region numbers, which start at 1, index
        // the tables directly.
        for (std::vector<Tree*>* list : {&Q.sheetreg, &Q.gradsheet, &Q.curvsheet})
            list->assign(static_cast<size_t>(n) + 1, nullptr);
        Q.tablesurfaces.assign(static_cast<size_t>(n) + 1, 0);
        Q.sheet_number = j;
        Q.surface_expression = Tree::copy(sheetfuns[j]);
        // The layer name is that of the layer above the sheet, so the last sheet has none.
        Q.surface_name.assign(j <= sheetnames.count ? sheetnames[j].c_str() : "");
        Q.layer_name.assign(j < S && j <= layernames.count ? layernames[j].c_str() : "");
        if (static_cast<size_t>(j) < sheetlocs.size()) {
            Q.surface_where = sheetlocs[j];
        } else if (sheetfuns[j]) {
            Q.surface_where = sheetfuns[j]->where;
        }
        Q.axial = axial;
        Q.coordinate_names = coordinate_names;
        surface_references(sheetfuns[j]);
        // Looks at layer j - 1, the one below this sheet. If region 2 is merged there, sheet 2
        // takes surface 1 for it and the layer has no thickness in that region.
        const std::vector<int32_t>* merged = j >= 2 ? row(merged_regions, j - 1) : nullptr;
        for (int32_t i = 1; i <= n; ++i) {
            // A region pinched in the layer below keeps that layer's bottom.
            bool pinched = false;
            if (merged) {
                for (int32_t r : *merged) pinched = pinched || r == i;
            }
            Q.region_surface(i, pinched ? sheetfuns[j - 1] : sheetfuns[j], analyzer);
        }
        if (Q.curved_surface) curved_surface = 1;
        // The regular mesh setting is taken over only when every region's surface is a table; a
        // domain without regions does not qualify.
        bool all_tables = n > 0;
        for (int32_t i = 1; i <= n; ++i) all_tables = all_tables && Q.tablesurfaces[i];
        if (all_tables && run) Q.regular_mesh = run->REGULAR_MESH;
    }
}

// Copies region i into Q and notes its loops, edges and joints under their script numbers. The
// copied region still names script loops; domain_copy makes the actual copies from these lists and
// renumbers them. Sheets pass copy_surface as true, layers as false.
void DomainSpec::include_region(Domain& Q, int32_t i, bool copy_surface) {
    const Region& R = *regions[i];
    const int32_t n = Q.regions.copy_region(R);
    Q.regions[n]->base = i;
    // Regions left out make the numbers shift. If only 1 and 3 are included, region 3 becomes 2 in
    // Q, and its surface has to be found under 2 as well.
    if (copy_surface && n != i && static_cast<size_t>(i) < Q.sheetreg.size() &&
        static_cast<size_t>(n) < Q.sheetreg.size()) {
        // The copy's number names its surface; the trees stay shared with
        // index i, and the domain frees each tree once.
        for (std::vector<Tree*>* list : {&Q.sheetreg, &Q.gradsheet, &Q.curvsheet}) {
            Tree*& slot = (*list)[n];
            bool shared = false;
            for (size_t k = 1; k < list->size(); ++k)
                shared = shared || (k != static_cast<size_t>(n) && (*list)[k] == slot);
            // The tree being replaced is freed only if no other index points at it; freeing a
            // shared one would leave that index with a dead pointer.
            if (!shared) Free_Tree(&slot);
            slot = (*list)[i];
        }
        Q.tablesurfaces[n] = Q.tablesurfaces[i];
    }
    for (int k = 1; k <= R.loops.length; ++k) {
        const int32_t l = R.loops[k];
        if (l < 1 || l > loops.count) continue;
        Q.included_loops.push_unique(l);
        const LVector& es = loops[l]->edges;
        for (int q = 1; q <= es.length; ++q) {
            const int32_t e = es[q] < 0 ? -es[q] : es[q];
            // Neighbouring regions share edges and joints, so each is noted only once.
            Q.included_edges.push_unique(e);
            Q.included_joints.push_unique(edges[e]->j1);
            Q.included_joints.push_unique(edges[e]->j2);
        }
    }
}

// Decides what sheet k and the layer below it, k - 1, take from the script's domain. Running k
// over all sheets therefore covers all layers too. It has to follow sheet_funs, which makes the
// domains, and come before domain_copy, which reads the lists.
void DomainSpec::domain_inclusions(int32_t k, Evaluator& evaluator) {
    TRACE("DomainSpec::domain_inclusions");
    if (k < 1 || k > sheet_domains.count) return;
    Domain& Q = *sheet_domains[k];
    Domain* Y = k >= 2 && k - 1 <= layer_domains.count ? layer_domains[k - 1] : nullptr;
    for (Domain* D : {&Q, Y}) {
        if (!D) continue;
        D->dimension = 2;
        D->included_joints.length = 0;
        D->included_edges.length = 0;
        D->included_loops.length = 0;
    }
    for (int32_t i = 1; i <= regions.count; ++i) {
        const bool below = k >= 2 && bit(layermap, i, k - 1);
        const bool above = bit(layermap, i, k);
        const bool onsheet = bit(sheetmap, i, k);
        // A sheet needs each region that exists in the layer below it, in the layer above it or on
        // the surface itself. A layer takes only the regions its own map names. For k = 1 there is
        // no layer below.
        if (below || above || onsheet) include_region(Q, i, true);
        if (below && Y) include_region(*Y, i, false);
    }
    for (int32_t j = 1; j <= joints.count; ++j) {
        Joint& J = *joints[j];
        // A fixed point of this kind has no height to test and goes into every sheet and layer.
        if (J.flags & joint_fixpoint) {
            Q.included_joints.push_unique(j);
            if (Y) Y->included_joints.push_unique(j);
        }
        if (J.flags & joint_fixpoint3) {
            // A fixed point outside every region has no surface to lie on:
            // it is not included and keeps its mark.
            const int32_t r = find_region({J.position.x, J.position.y, 0});
            if (r < 1) continue;
            // surface_value has the opposite sign to the height, so it is negated before the
            // comparison with the point's z; sheet_continuity does the same.
            const double h = -Q.surface_value(r, {J.position.x, J.position.y, 0}, evaluator);
            if (std::fabs(J.position.z - h) <= tolerance.fuzz) {
                Q.included_joints.push_unique(j);
                // Clearing the flag lets only the first matching sheet take the point. A flag
                // still set after all sheets marks a point that lay on none of them.
                J.flags &= ~joint_fixpoint3;
            }
        }
    }
}

void DomainSpec::mix_domains(int32_t L) {
    TRACE("DomainSpec::mix_domains");
    for (int32_t k : {L, L + 1}) {
        if (k < 1 || k > sheet_domains.count) continue;
        const LVector& list = sheet_domains[k]->included_joints;
        for (int32_t j = 1; j <= joints.count; ++j) (void)list.find(j);
    }
}

// Copies the noted joints, edges and loops into target and renumbers all references. The order
// matters: edges need the joint map, loops the edge map and regions the loop map. L and k pick the
// layer and sheet tables to apply, and 0 switches either off. Each copied joint and loop keeps its
// script number in base.
void DomainSpec::domain_copy(Domain& target, int32_t L, int32_t k) {
    TRACE("DomainSpec::domain_copy");
    PDEData* run = problem();
    NVector jmap, emap, lmap, fmap;
    jmap.create(joints.count, joints.count);
    emap.create(edges.count, edges.count);
    lmap.create(loops.count, loops.count);
    for (int32_t j = 1; j <= joints.count; ++j) {
        if (target.included_joints.find(j) <= 0) continue;
        const int32_t t = target.joints.copy_joint(*joints[j]);
        target.joints[t]->base = j;
        // With joints 1, 3 and 4 included, the map sends 3 to 2 and 4 to 3. Entries are 16 bits
        // wide, so copied numbers must stay within 65535.
        jmap[j] = static_cast<uint16_t>(t);
    }
    for (int32_t e = 1; e <= edges.count; ++e) {
        if (target.included_edges.find(e) <= 0) continue;
        const Edge& E = *edges[e];
        const int32_t t = target.edges.copy_edge(E);
        Edge& T = *target.edges[t];
        // include_region noted both ends together with the edge, so they have been copied and
        // mapped by now.
        T.j1 = jmap[E.j1];
        T.j2 = jmap[E.j2];
        if (L > 0) {
            // Spaces named for the whole layer come first, then those for this edge in it; the
            // sheet tables below follow the same pattern.
            add_spaces(T.spaces, row(layerspaces, L));
            add_spaces(T.spaces, entry(layeredgespaces, L, e));
        }
        if (k > 0) {
            add_spaces(T.spaces, row(sheetspaces, k));
            add_spaces(T.spaces, entry(sheetedgespaces, k, e));
        }
        if (run && run->bc_table) {
            BCTagSets& sets = run->bc_table->tags;
            if (L > 0) {
                if (const int32_t* b = entry(layeredgebc, L, e))
                    T.bcset = sets.combine(T.bcset, *b);
            }
            if (k > 0) {
                if (const int32_t* b = entry(sheetedgebc, k, e))
                    T.bcset = sets.combine(T.bcset, *b);
            }
        }
        emap[e] = static_cast<uint16_t>(t);
    }
    for (int32_t l = 1; l <= loops.count; ++l) {
        if (target.included_loops.find(l) <= 0) continue;
        const int32_t t = target.loops.copy_loop(*loops[l]);
        Loop& T = *target.loops[t];
        T.sheet = k;
        T.base = l;
        for (int q = 1; q <= T.edges.length; ++q) {
            const int32_t e = T.edges[q] < 0 ? -T.edges[q] : T.edges[q];
            const int32_t mapped = emap[e];
            // The sign gives the direction in which the loop runs along the edge and must survive
            // the renumbering: with edge 4 mapped to 2, -4 becomes -2.
            T.edges[q] = T.edges[q] < 0 ? -mapped : mapped;
            // The edge notes the loop by its script number l, not by its number in target.
            if (mapped) target.edges[mapped]->bloops.push_unique(l);
        }
        lmap[l] = static_cast<uint16_t>(t);
    }
    // The regions were copied earlier by include_region and still hold script loop numbers, which
    // can be replaced only now that lmap is complete.
    for (int32_t r = 1; r <= target.regions.count; ++r) {
        LVector& list = target.regions[r]->loops;
        for (int q = 1; q <= list.length; ++q) {
            if (list[q] >= 1 && list[q] <= loops.count) list[q] = lmap[list[q]];
        }
    }
    target.periodics.copy_plist(periodics, false, jmap, emap, fmap);
    target.tolerance = tolerance;
    // Emptied first, so the script's list replaces whatever the target held.
    target.excluded.length = 0;
    target.excluded.append(excluded);
}

// Compares the z of each live joint with the surface of every region that meets there. Where two
// regions give different heights, at least one of them misses z by more than the tolerance, a
// thousandth of the domain's z size: 0.005 for a height of 5. The joints need their z and their
// region lists beforehand.
void DomainSpec::sheet_continuity(Evaluator& evaluator) {
    TRACE("DomainSpec::sheet_continuity");
    const double tol = 0.001 * tolerance.bounds.size.z;
    for (int32_t k = 1; k <= sheet_domains.count; ++k) {
        Domain& Q = *sheet_domains[k];
        for (int32_t j = 1; j <= Q.joints.count; ++j) {
            const Joint& J = *Q.joints[j];
            // A joint on a merged region took that region's surface on purpose.
            if (!J.alive || J.defining_region) continue;
            for (int q = 1; q <= J.regions.length; ++q) {
                const DPoint3 P = J.position;
                const double h = -Q.surface_value(J.regions[q], {P.x, P.y, 0}, evaluator);
                if (std::fabs(h - P.z) > tol) discontinuous(k, P, h);
            }
        }
    }
}

// Reports one mismatch: the text and a call trace go to the output file if there is one, then the
// sheets are drawn with the point marked, and last the run pauses with the same text.
void DomainSpec::discontinuous(int32_t k, const DPoint3& point, double h) {
    TRACE("DomainSpec::discontinuous");
    char text[256];
    std::snprintf(text, sizeof text, "Surface %d is discontinuous at (%g,%g) Z=%g <> %g, Err=%g\n",
                  k, point.x, point.y, point.z, h, std::fabs(h - point.z));
    ThreadContext* ctx = current_context();
    if (ctx && ctx->out) {
        std::fputs(text, ctx->out);
        if (ctx->trace) ctx->trace->print_chain(ctx->out, 10);
    }
    show_sheets(point);
    if (PDEData* run = problem()) run->pause_quit(text);
}

void DomainSpec::show_sheets(const DPoint3& point) {
    PDEData* run = problem();
    // The drawing goes through a hook of the problem and is skipped when none is set.
    if (run && run->show_domain_mark) run->show_domain_mark(*run, "Domain", 0, 0, &point);
}

// Draws one sheet or layer with a caption such as "Surface 2 'top' Domain"; without a name the
// quoted part is left out. The pause uses the caption too, even when there is no drawing to show.
void DomainSpec::show_dbdomain(Domain& D, const char* text, int32_t n, const char* name,
                               bool pause) {
    TRACE("DomainSpec::show_dbdomain");
    char caption[256];
    if (name && *name) {
        std::snprintf(caption, sizeof caption, "%s %d '%s' Domain", text ? text : "", n, name);
    } else {
        std::snprintf(caption, sizeof caption, "%s %d Domain", text ? text : "", n);
    }
    PDEData* run = problem();
    if (run && run->status_drawing) {
        DrawingTarget& T = *run->status_drawing;
        const DBounds& b = tolerance.bounds;
        T.clear();
        // The frame comes from the bounds of the whole domain, not from D, so all sheets and
        // layers appear at the same scale.
        T.plot_frame({b.min.x, b.min.y, b.max.x, b.max.y}, coordinate_name(1), coordinate_name(2));
        D.show_domain(T, false, -1, true);
        T.title_font(0);
        T.txcenter(0, 1);
        T.txcolor(T.domain_color(), 0);
        T.text({b.min.x, b.min.y}, caption);
        T.swap_redraw();
    }
    if (pause && run) run->pause_quit(caption);
}

// Returns the first joint within fuzz in x and in y, or 0. Height is ignored, so joints of
// different sheets that lie above each other match. With axial set, the joints' own coordinates
// are compared instead of their positions.
int32_t DomainSpec::match_joint(const JointList& list, const Joint& joint) const {
    const double t = tolerance.fuzz;
    const DPoint3& p = axial ? joint.own : joint.position;
    for (int32_t k = 1; k <= list.count; ++k) {
        const DPoint3& q = axial ? list[k]->own : list[k]->position;
        if (std::fabs(p.x - q.x) <= t && std::fabs(p.y - q.y) <= t) return k;
    }
    return 0;
}

// Matches an edge through its end joints: both must have a partner in the other domain, and an
// edge there must join these partners in the same direction. The result is 0 otherwise.
int32_t DomainSpec::match_edge(const EdgeList& list, const JointList& list_joints, const Edge& edge,
                               const JointList& edge_joints) const {
    const int32_t a = match_joint(list_joints, *edge_joints[edge.j1]);
    const int32_t b = match_joint(list_joints, *edge_joints[edge.j2]);
    if (!a || !b) return 0;
    for (int32_t k = 1; k <= list.count; ++k) {
        if (list[k]->j1 == a && list[k]->j2 == b) return k;
    }
    return 0;
}

// Region numbers differ between the domains when some leave regions out, so the script number in
// base is compared. Script region 3 may be number 2 in one domain and 3 in the next.
int32_t DomainSpec::match_region(const RegionList& list, const Region& region) const {
    for (int32_t k = 1; k <= list.count; ++k) {
        if (list[k]->base == region.base) return k;
    }
    return 0;
}
