// The construction drivers of the 1-D and 2-D domains: the raw boundary of
// the script becomes a consistent one for the grid drivers.

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/DrawingTarget.h"
#include "expr/Evaluator.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"
#include "expr/BCSetList.h"

namespace {

/// The run's table, or an empty one of the caller's when the run has none.
BCSetList& table_of(PDEData* run, std::unique_ptr<BCSetList>& spare) {
    if (run && run->bc_table) return *run->bc_table;
    if (!spare) spare = std::make_unique<BCSetList>();
    return *spare;
}

int variables_of(const PDEData* run) {
    return run ? run->variable_count : 0;
}

/// The run's "varactive" table (variable x region) from the regions' own
/// activity, a region that says nothing of a variable having it; and one
/// "gvaractive" entry per global variable, active unless marked already.
void fill_varactive(const Domain& d, PDEData* run) {
    if (!run) return;
    const int n = run->variable_count;
    run->varactive.assign(static_cast<size_t>(n) + 1,
                          std::vector<uint8_t>(static_cast<size_t>(d.regions.count) + 1, 0));
    for (int v = 1; v <= n; ++v) {
        for (int32_t r = 1; r <= d.regions.count; ++r) {
            const BVector& own = d.regions[r]->varactive;
            run->varactive[v][r] = v <= own.length ? own[v] : 1;
        }
    }
    int globals = 0;
    for (int v = 1; v <= n && static_cast<size_t>(v) < run->variables.size(); ++v) {
        if (run->variables[v].global) ++globals;
    }
    // Marks the script already gave (an EXPLICIT global) stay.
    if (run->gvaractive.size() < static_cast<size_t>(globals) + 1) {
        run->gvaractive.resize(static_cast<size_t>(globals) + 1, 1);
    }
    for (size_t g = 1; g < run->gvaractive.size(); ++g) {
        if (run->gvaractive[g] == 0) run->gvaractive[g] = 1;
    }
}

}  // namespace

void Domain::domain_analysis2(Evaluator& evaluator) {
    TRACE("Domain::domain_analysis2");
    PDEData* run = problem();
    std::unique_ptr<BCSetList> spare;
    BCSetList& table = table_of(run, spare);
    excluded.length = 0;
    for (int32_t r = 1; r <= regions.count; ++r) {
        if (regions[r]->kind == excludereg) excluded.push(r);
    }
    check_closed_loops();
    get_periodic_transforms(2, evaluator);
    if (feature_induction > 0) split_edges();
    merge_edges(table, variables_of(run));
    edges.joinings();
    bound_regions();
    tag_edges();
    joint_bcs(table, variables_of(run));
    sort_materials();
    find_reglist();
    qualify_joints();
}

void Domain::check_closed_loops() const {
    TRACE("Domain::check_closed_loops");
    auto start_of = [&](int32_t e) { return e > 0 ? edges[e]->j1 : edges[-e]->j2; };
    auto end_of = [&](int32_t e) { return e > 0 ? edges[e]->j2 : edges[-e]->j1; };
    auto valid = [&](int32_t e) { return e != 0 && std::abs(e) <= edges.count; };
    // Per joint, the number of the region's edge ends that meet there.
    std::vector<int> ends(static_cast<size_t>(joints.count) + 1, 0);
    for (int32_t r = 1; r <= regions.count; ++r) {
        const Region& region = *regions[r];
        if (region.kind == featurereg) continue;
        // A header with no path (a region number given again) would give the
        // mesher a region without an inside to fill.
        if (region.loops.length == 0 && (region.kind == includereg || region.kind == excludereg)) {
            Parse_Error(region.where, "Region has no boundary path");
        }
        // The boundary is the region's paths together: several paths may
        // meet end to end, in any order and direction. It encloses an inside
        // only when every joint ends an even number of its edges.
        std::fill(ends.begin(), ends.end(), 0);
        auto paths = [&](auto&& visit) {
            for (int k = 1; k <= region.loops.length; ++k) {
                const int32_t l = region.loops[k];
                if (l < 1 || l > loops.count) continue;
                const LVector& list = loops[l]->edges;
                if (list.length > 0) visit(list);
            }
        };
        paths([&](const LVector& list) {
            for (int i = 1; i <= list.length; ++i) {
                if (!valid(list[i])) continue;
                for (int32_t j : {start_of(list[i]), end_of(list[i])})
                    if (j >= 1 && j <= joints.count) ++ends[static_cast<size_t>(j)];
            }
        });
        auto refuse_if_odd = [&](int32_t j) {
            if (j < 1 || j > joints.count || ends[static_cast<size_t>(j)] % 2 == 0) return;
            Parse_Error(joints[j]->where,
                        "Region boundary path is not closed.\nEnd it at its start point or with "
                        "TO CLOSE");
        };
        // The place: a path's last point first (where a single open path
        // stops), then a path's first point, then any joint on the way.
        paths([&](const LVector& list) {
            if (valid(list[list.length])) refuse_if_odd(end_of(list[list.length]));
        });
        paths([&](const LVector& list) {
            if (valid(list[1])) refuse_if_odd(start_of(list[1]));
        });
        paths([&](const LVector& list) {
            for (int i = 1; i <= list.length; ++i)
                if (valid(list[i])) refuse_if_odd(end_of(list[i]));
        });
    }
}

void Domain::check_region_areas() const {
    TRACE("Domain::check_region_areas");
    std::vector<int> uses(static_cast<size_t>(edges.count) + 1, 0);
    for (int32_t r = 1; r <= regions.count; ++r) {
        const Region& region = *regions[r];
        if (region.kind != includereg && region.kind != excludereg) continue;
        std::fill(uses.begin(), uses.end(), 0);
        bool any = false;
        for (int k = 1; k <= region.loops.length; ++k) {
            const int32_t l = region.loops[k];
            if (l < 1 || l > loops.count) continue;
            const LVector& list = loops[l]->edges;
            for (int i = 1; i <= list.length; ++i) {
                const int32_t e = std::abs(list[i]);
                if (e < 1 || e > edges.count) continue;
                ++uses[static_cast<size_t>(e)];
                any = true;
            }
        }
        // A boundary that runs along each of its edges out and back again
        // (a slit) has nothing on its inside.
        bool enclosing = !any;
        for (int32_t e = 1; e <= edges.count && !enclosing; ++e)
            enclosing = uses[static_cast<size_t>(e)] % 2 == 1;
        if (!enclosing) Parse_Error(region.where, "Region boundary encloses no area");
    }
}

int Domain::build_2d_domain() {
    TRACE("Domain::build_2d_domain");
    PDEData* run = problem();
    std::unique_ptr<BCSetList> spare;
    BCSetList& table = table_of(run, spare);
    std::unique_ptr<BorrowedEvaluator> borrowed;
    Evaluator* evaluator = run ? run->evaluator : nullptr;
    if (!evaluator) {
        borrowed = std::make_unique<BorrowedEvaluator>(thread);
        evaluator = borrowed->get();
    }
    domain_analysis2(*evaluator);
    map_jumps2(table);
    if (run && (run->domain_review || debug_flag("DOMAIN"))) {
        DrawingTarget* D = run->status_drawing;
        for (int32_t r = 1; r <= regions.count; ++r) {
            if (regions[r]->kind != includereg) continue;
            const std::string number = std::to_string(region_display_number(r));
            const std::string rname = region_name(r);
            const std::string caption = "Region " + number + (rname.empty() ? "" : " " + rname);
            const std::string message = "Region " + number + (rname.empty() ? "" : "\n" + rname);
            if (D) {
                D->clear();
                show_region(*D, r, true);
                const DRect3& b = regions[r]->box;
                D->title_font(0);
                D->txcenter(0.5, 0);
                D->text({0.5 * (b.xmin + b.xmax), b.ymax}, caption.c_str());
                D->swap_redraw();
            }
            run->pause_quit(message.c_str());
        }
        if (D) {
            D->clear();
            show_domain(*D, true, -1, false);
            D->swap_redraw();
        }
        run->pause_quit("Domain Boundaries");
    }
    check_history_points(*evaluator);
    periodic_edges("");
    fill_varactive(*this, run);
    return 1;
}

int Domain::build_1d_domain() {
    TRACE("Domain::build_1d_domain");
    PDEData* run = problem();
    std::unique_ptr<BCSetList> spare;
    BCSetList& table = table_of(run, spare);
    split_edges();
    merge_edges(table, variables_of(run));
    for (int32_t r = 1; r <= regions.count; ++r) {
        if (regions[r]->kind != includereg) continue;
        const LVector& list = regions[r]->loops;
        for (int k = 1; k <= list.length; ++k) {
            const int32_t l = list[k];
            if (l < 1 || l > loops.count) continue;
            const LVector& es = loops[l]->edges;
            for (int q = 1; q <= es.length; ++q) {
                Edge& E = *edges[es[q] < 0 ? -es[q] : es[q]];
                E.regions.push_unique(r);
                E.left_region = E.right_region = r;
            }
        }
    }
    for (int32_t j = 1; j <= joints.count; ++j) joints[j]->edges.length = 0;
    for (int32_t e = 1; e <= edges.count; ++e) {
        const Edge& E = *edges[e];
        for (int32_t j : {E.j1, E.j2}) {
            if (j < 1 || j > joints.count) continue;
            joints[j]->edges.insert_sorted(e);
            joints[j]->regions.merge(E.regions);
        }
    }
    fill_varactive(*this, run);
    map_jumps1(table);
    std::unique_ptr<BorrowedEvaluator> borrowed;
    Evaluator* evaluator = run ? run->evaluator : nullptr;
    if (!evaluator) {
        borrowed = std::make_unique<BorrowedEvaluator>(thread);
        evaluator = borrowed->get();
    }
    get_periodic_transforms(1, *evaluator);
    periodic_joints("");
    return 1;
}
