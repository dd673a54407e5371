// Integrals of non-local items over their selected regions, faces and
// boundary edges, and the boundary positions XBOUNDARY, YBOUNDARY and
// ZBOUNDARY.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/Dialog.h"
#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "expr/CellBlocks.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Fit.h"
#include "expr/FitList.h"
#include "expr/FormulasWork.h"
#include "expr/Tree.h"
#include "expr/TreeOp.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"

namespace {

/// The analysed tree of the item for a region, else its argument.
const Tree* tree_of(const FitItem& item, int region) {
    if (region >= 1 && region <= item.region_trees.count && item.region_trees[region])
        return item.region_trees[region];
    return item.argument;
}

bool term_present(const Tree* t) {
    return t && t->op != TreeOp::realzero;
}

/// Value, "jvalues" rows and derivative values back to zero.
void start(FitItem& item) {
    item.value = 0;
    for (int i = 1; i <= item.jvalues.count; ++i) {
        DVector& row = item.jvalues[i];
        row.resize(1, row.limit > 1 ? row.limit : 1);
        row[1] = 0;
    }
    for (double& d : item.derivative_values) d = 0;
}

/// Calls `visit(t)` for every tree whose integral the item adds up in the
/// region, in the order `accumulate` adds them: the region tree, the present
/// Jacobian terms, the present derivative terms.
template <class V>
void each_term(const FitItem& item, int region, V&& visit) {
    visit(tree_of(item, region));
    if (item.has_jacobian && region >= 1 && region <= item.fitjterms.count) {
        const treeVECTOR& terms = item.fitjterms[region];
        for (int j = 1; j <= terms.count; ++j)
            if (term_present(terms[j])) visit(terms[j]);
    }
    if (region >= 1 && region <= item.fitdterms.count) {
        const treeVECTOR& terms = item.fitdterms[region];
        for (int j = 1; j <= terms.count && j <= 7; ++j)
            if (term_present(terms[j])) visit(terms[j]);
    }
}

/// The most integrals `each_term` visits in any region.
int most_terms(const FitItem& item) {
    int most = 1;
    const int regions = std::max(item.fitjterms.count, item.fitdterms.count);
    for (int r = 1; r <= regions; ++r) {
        int n = 0;
        each_term(item, r, [&](const Tree*) { ++n; });
        most = std::max(most, n);
    }
    return most;
}

/// Adds m times the integral of the item's region tree, its Jacobian terms
/// and derivative terms, computed by `integrate`.
template <class F>
void accumulate(FitItem& item, int region, double m, F&& integrate) {
    item.value += m * integrate(tree_of(item, region));
    if (item.has_jacobian && region >= 1 && region <= item.fitjterms.count) {
        const treeVECTOR& terms = item.fitjterms[region];
        if (item.jvalues.count < terms.count) item.jvalues.Resize_rows(terms.count, 1);
        for (int j = 1; j <= terms.count; ++j) {
            if (!term_present(terms[j])) continue;
            DVector& row = item.jvalues[j];
            if (row.length < 1) {
                row.resize(1, 1);
                row[1] = 0;
            }
            row[1] += m * integrate(terms[j]);
        }
    }
    if (region >= 1 && region <= item.fitdterms.count) {
        const treeVECTOR& terms = item.fitdterms[region];
        for (int j = 1; j <= terms.count && j <= 7; ++j)
            if (term_present(terms[j])) item.derivative_values[j - 1] += m * integrate(terms[j]);
    }
}

void load(Evaluator& e, EvaluationMesh& mesh, int cell) {
    mesh.load_cell(e.element, cell);
    e.locator = &e.element.locator;
    e.load_slices();
}

bool in_set(const BitVector& set, int k) {
    return k >= 1 && k <= set.length && set.test(k);
}

/// The neighbour across local side k is a live cell of the item's regions.
bool met_from_both(const FitItem& item, EvaluationMesh& mesh, const ElementContext& ec, int k) {
    const int across = k <= ec.enabor.length ? ec.enabor[k] : 0;
    return across > 0 && mesh.cell_live(across) &&
           in_set(item.region_set, mesh.cell_region(across));
}

/// One counted boundary side of the path recording of EDGE_DISTANCE.
struct SideRecord {
    int edge;
    double integral;
    int cell, side;
    int a, b;  ///< Global end nodes.
    bool used = false;
};

/// The running integral along the path: edge by edge in path order, side by
/// side from the edge's first joint (its second for a reversed edge).
void sum_path(FitItem& item, PDEData& pd, std::vector<SideRecord>& sides) {
    item.value = 0;
    item.path_values.resize(0, 0);
    item.path_codes.resize(0, 0);
    if (!item.path) return;
    auto ends = evaluator_hooks().edge_nodes;
    for (int i = 1; i <= item.path->length; ++i) {
        const int signed_edge = (*item.path)[i];
        const int edge = std::abs(signed_edge);
        int first = 0, second = 0;
        const bool known = ends && ends(pd, edge, first, second);
        int at = known ? (signed_edge < 0 ? second : first) : 0;
        for (;;) {
            // The next side of the edge from the node reached; without joint
            // nodes the sides come in the order they were met.
            SideRecord* next = nullptr;
            for (SideRecord& s : sides) {
                if (s.used || s.edge != edge) continue;
                if (at == 0 || s.a == at || s.b == at) {
                    next = &s;
                    break;
                }
            }
            if (!next) break;
            const int from = at == 0 ? next->a : at;
            const int to = next->a == from ? next->b : next->a;
            // Both cells of an interior side share the step.
            for (SideRecord& s : sides) {
                if (s.used || s.edge != edge) continue;
                if ((s.a == from && s.b == to) || (s.a == to && s.b == from)) {
                    s.used = true;
                    item.value += s.integral;
                }
            }
            item.path_values.push(item.value);
            item.path_codes.push(next->cell * 256 + next->side);
            at = to;
            if (known && at == (signed_edge < 0 ? first : second)) break;
        }
    }
}

/// The curved-cell warning, once per item.
void warn_curved(FitItem& item, PDEData& pd, int axis) {
    if (item.warnings > 0) return;
    ++item.warnings;
    char text[160];
    std::snprintf(text, sizeof text,
                  "%cBOUNDARY may be inexact in curved cells.\nCell curvature is ignored.",
                  "XYZ"[axis - 1]);
    if (pd.no_dialogs) return;
    Dialog::pause_quit(nullptr, "Warning", text);
}

/// Whether the item's integral can go to the workers: the job thread with a
/// pool of two or more, an evaluator the workers can stand in for (no
/// function call frames, no basis-array regions), every item it reads
/// already valid (a worker must not validate a shared item), and no random
/// draws, whose values follow the order of the cells.
bool integral_workers_ready(const FitItem& item, PDEData& pd, const Evaluator& e) {
    if (!pd.workers || pd.workers->workers < 2 || !e.problem || !pd.fits) return false;
    // Only the job thread hands out work: an item met on a worker stays there.
    if (thread_index() != pd.thread_index) return false;
    if (pd.mesh->cell_count() < 2 || item.function_argument) return false;
    if (e.frames.count > 0 || e.calls.length > 0 || e.integral_regions || e.tangent_list)
        return false;
    for (int i = 1; i <= item.dependencies.length; ++i) {
        const int d = item.dependencies[i];
        const FitItem* other = d == item.number ? nullptr : pd.fits->item(d);
        if (!other || !other->valid) return false;
    }
    if (cell_blocks::draws_random(item.argument) || cell_blocks::draws_random(item.region_trees) ||
        cell_blocks::draws_random(item.fitjterms) || cell_blocks::draws_random(item.fitdterms))
        return false;
    return !cell_blocks::definitions_draw_random(pd);
}

/// The item's live cells in its region set through `cell_blocks::on_workers`
/// with the job evaluator's set, time and status, polling for a stop between
/// blocks: the last cell taken, or -1 when the serial loop must run.
int integral_cells(FitItem& item, PDEData& pd, Evaluator& e, int block,
                   const cell_blocks::CellWork& work,
                   const std::function<void(int c, size_t at)>& take) {
    EvaluationMesh& mesh = *pd.mesh;
    cell_blocks::CellLoop loop;
    loop.problem = &pd;
    loop.slot = e.problem;
    loop.mesh = &mesh.element_mesh();
    loop.cells = mesh.cell_count();
    loop.set = e.solution;
    loop.time = e.time;
    loop.label = "integrals";
    loop.status = &e.status;
    return cell_blocks::on_workers(
        loop, block,
        [&](int c) { return mesh.cell_live(c) && in_set(item.region_set, mesh.cell_region(c)); },
        work, take, [&] { pd.test_interrupt(); });
}

/// The volume integral with the cells shared out to the workers: each
/// worker keeps a cell's integrals in the order `accumulate` asks for them,
/// and once every block is in, the job thread replays `accumulate` cell by
/// cell in cell order on those values, so every sum adds the same numbers in the same order as
/// the serial loop. False, with the item untouched, where the serial loop
/// must run.
bool volume_on_workers(FitItem& item, PDEData& pd, Evaluator& e) {
    if (!integral_workers_ready(item, pd, e)) return false;
    EvaluationMesh& mesh = *pd.mesh;
    const size_t per_cell = static_cast<size_t>(most_terms(item));
    // Small blocks: the job thread looks for a stop between them.
    const int block = std::min(cell_blocks::block_size(mesh.cell_count(), per_cell + 1), 8192);
    std::vector<double> integrals(static_cast<size_t>(block) * per_cell);
    std::vector<int> regions(static_cast<size_t>(block));
    const cell_blocks::CellWork work = [&](Evaluator& W, cell_blocks::CellScratch&, int c,
                                           size_t at) {
        load(W, mesh, c);
        W.volume_weights();
        const int region = W.element.region;
        regions[at] = region;
        double* out = integrals.data() + at * per_cell;
        each_term(item, region, [&](const Tree* t) { *out++ = W.vol_integrate(t, true); });
    };
    // Kept until every block is in: a block with an irregular cell sends
    // the item to the serial loop untouched.
    std::vector<double> kept;
    std::vector<int> kept_regions;
    const auto take = [&](int, size_t at) {
        const double* stored = integrals.data() + at * per_cell;
        kept.insert(kept.end(), stored, stored + per_cell);
        kept_regions.push_back(regions[at]);
    };
    const int last = integral_cells(item, pd, e, block, work, take);
    if (last < 0) return false;
    for (size_t i = 0; i < kept_regions.size(); ++i) {
        const double* stored = kept.data() + i * per_cell;
        accumulate(item, kept_regions[i], 1.0, [&](const Tree*) { return *stored++; });
    }
    // The serial loop leaves the evaluator on the last cell it integrated.
    if (last > 0) {
        load(e, mesh, last);
        e.volume_weights();
    }
    return true;
}

/// The surface integral with the cells shared out to the workers, in the
/// form of `volume_on_workers`: each worker keeps, per counted side of a
/// cell in side order, its weight and its integrals, and the job thread
/// then replays `accumulate` side by side in cell order on them.
bool surface_on_workers(FitItem& item, PDEData& pd, Evaluator& e) {
    if (!integral_workers_ready(item, pd, e)) return false;
    EvaluationMesh& mesh = *pd.mesh;
    constexpr int sides = 4;
    const size_t per_side = static_cast<size_t>(most_terms(item));
    const size_t per_cell = sides * (per_side + 1);
    const int block = std::min(cell_blocks::block_size(mesh.cell_count(), per_cell + 1), 8192);
    std::vector<double> integrals(static_cast<size_t>(block) * per_cell);
    std::vector<int> regions(static_cast<size_t>(block));
    // The counted local sides of each cell, in side order, 0 after the last.
    std::vector<uint8_t> counted(static_cast<size_t>(block) * sides);
    const cell_blocks::CellWork work = [&](Evaluator& W, cell_blocks::CellScratch&, int c,
                                           size_t at) {
        uint8_t* which = counted.data() + at * sides;
        double* out = integrals.data() + at * per_cell;
        int n = 0;
        for (int k = 1; k <= sides; ++k) {
            const int id = mesh.boundary_id(c, k, 0);
            if (id < 1 || !in_set(item.face_set, id)) continue;
            if (n == 0) {
                load(W, mesh, c);
                W.surface_weights();
                regions[at] = W.element.region;
            }
            which[n] = static_cast<uint8_t>(k);
            double* side = out + static_cast<size_t>(n) * (per_side + 1);
            *side++ = met_from_both(item, mesh, W.element, k) ? 0.5 : 1.0;
            each_term(item, W.element.region,
                      [&](const Tree* t) { *side++ = W.side_integrate(t, k, true); });
            ++n;
        }
        if (n < sides) which[n] = 0;
    };
    // Per counted side its cell's region, its weight and its integrals,
    // kept until every block is in.
    std::vector<double> kept;
    std::vector<int> kept_regions;
    int last = 0;
    const auto take = [&](int c, size_t at) {
        const uint8_t* which = counted.data() + at * sides;
        const double* out = integrals.data() + at * per_cell;
        for (int n = 0; n < sides && which[n]; ++n) {
            const double* side = out + static_cast<size_t>(n) * (per_side + 1);
            kept.insert(kept.end(), side, side + per_side + 1);
            kept_regions.push_back(regions[at]);
            last = c;
        }
    };
    const int done = integral_cells(item, pd, e, block, work, take);
    if (done < 0) return false;
    for (size_t i = 0; i < kept_regions.size(); ++i) {
        const double* side = kept.data() + i * (per_side + 1);
        const double m = *side++;
        accumulate(item, kept_regions[i], m, [&](const Tree*) { return *side++; });
    }
    // The serial loop leaves the evaluator on the last cell it integrated.
    if (last > 0) {
        load(e, mesh, last);
        e.surface_weights();
    }
    return true;
}

}  // namespace

double Fit::volume_integral(FitItem& item, PDEData& pd, Evaluator& e) {
    start(item);
    EvaluationMesh* mesh = pd.mesh;
    if (!mesh) return 0;
    e.bind_mesh(mesh->element_mesh());
    if (volume_on_workers(item, pd, e)) return item.value;
    for (int cell = 1; cell <= mesh->cell_count(); ++cell) {
        if (cell % 256 == 0) pd.test_interrupt();
        if (!mesh->cell_live(cell) || !in_set(item.region_set, mesh->cell_region(cell))) continue;
        load(e, *mesh, cell);
        e.volume_weights();
        accumulate(item, e.element.region, 1.0,
                   [&](const Tree* t) { return e.vol_integrate(t, true); });
    }
    return item.value;
}

double Fit::surface_integral(FitItem& item, PDEData& pd, Evaluator& e) {
    start(item);
    EvaluationMesh* mesh = pd.mesh;
    if (!mesh) return 0;
    e.bind_mesh(mesh->element_mesh());
    if (surface_on_workers(item, pd, e)) return item.value;
    BorrowedEvaluator other(mesh->element_mesh(), e.solution, e.owner, e.time);
    other->problem = e.problem;
    for (int cell = 1; cell <= mesh->cell_count(); ++cell) {
        if (cell % 256 == 0) pd.test_interrupt();
        if (!mesh->cell_live(cell) || !in_set(item.region_set, mesh->cell_region(cell))) continue;
        bool placed = false;
        for (int k = 1; k <= 4; ++k) {
            const int id = mesh->boundary_id(cell, k, 0);
            if (id < 1 || !in_set(item.face_set, id)) continue;
            if (!placed) {
                load(e, *mesh, cell);
                e.surface_weights();
                placed = true;
            }
            const double m = met_from_both(item, *mesh, e.element, k) ? 0.5 : 1.0;
            accumulate(item, e.element.region, m,
                       [&](const Tree* t) { return e.side_integrate(t, k, true); });
        }
    }
    return item.value;
}

double Fit::boundary_integral2(FitItem& item, PDEData& pd, Evaluator& e, bool record_path) {
    start(item);
    EvaluationMesh* mesh = pd.mesh;
    if (!mesh) return 0;
    const Domain* d = formulas_domain(pd);
    e.bind_mesh(mesh->element_mesh());
    BorrowedEvaluator other(mesh->element_mesh(), e.solution, e.owner, e.time);
    other->problem = e.problem;
    e.tangent_list = item.path;
    other->tangent_list = item.path;
    std::vector<SideRecord> recorded;
    struct Restore {
        Evaluator& e;
        ~Restore() { e.tangent_list = nullptr; }
    } restore{e};
    for (int cell = 1; cell <= mesh->cell_count(); ++cell) {
        if (cell % 256 == 0) pd.test_interrupt();
        if (!mesh->cell_live(cell) || !in_set(item.region_set, mesh->cell_region(cell))) continue;
        bool placed = false;
        for (int k = 1; k <= 3; ++k) {
            const int id = mesh->boundary_id(cell, k, 0);
            if (id < 1 || !in_set(item.boundary_set, id)) continue;
            if (!placed) {
                load(e, *mesh, cell);
                e.surface_weights();
                placed = true;
            }
            ElementContext& ec = e.element;
            const int across = k <= ec.enabor.length ? ec.enabor[k] : 0;
            double m = met_from_both(item, *mesh, ec, k) ? 0.5 : 1.0;
            const bool jump =
                across < 0 && d && id <= d->edges.count && (d->edges[id]->flags & edge_jump);
            if (across < 0) m = 1.0;
            if (jump) {
                // The points across the link, paired by place.
                const int neighbour = -across;
                load(*other, *mesh, neighbour);
                other->surface_weights();
                int matching = 0;
                for (int j = 1; j <= 3; ++j)
                    if (other->element.enabor.length >= j && other->element.enabor[j] == -cell)
                        matching = j;
                if (matching) e.link_points(k, *other, matching);
            }
            const double before = item.value;
            accumulate(item, ec.region, m,
                       [&](const Tree* t) { return e.side_integrate(t, k, true); });
            if (jump)
                for (int p = 1; p <= e.nsquad; ++p) {
                    Locator*& across_point = e.squadloc[k][p].naborloc;
                    if (across_point) across_point->naborloc = nullptr;
                    across_point = nullptr;
                }
            if (record_path) {
                int a = 0, b = 0;
                mesh->local_ends(k, 0, a, b);
                recorded.push_back({id, item.value - before, cell, k, a >= 1 ? ec.enodix[a] : 0,
                                    b >= 1 ? ec.enodix[b] : 0});
            }
        }
    }
    if (record_path) sum_path(item, pd, recorded);
    return item.value;
}

double Fit::boundary_integral3(FitItem& item, PDEData& pd, Evaluator& e) {
    start(item);
    EvaluationMesh* mesh = pd.mesh;
    if (!mesh) return 0;
    e.bind_mesh(mesh->element_mesh());
    e.tangent_list = item.path;
    struct Restore {
        Evaluator& e;
        ~Restore() { e.tangent_list = nullptr; }
    } restore{e};
    std::vector<bool> counted;
    for (int cell = 1; cell <= mesh->cell_count(); ++cell) {
        if (cell % 256 == 0) pd.test_interrupt();
        if (!mesh->cell_live(cell) || !in_set(item.region_set, mesh->cell_region(cell))) continue;
        bool loaded = false;
        for (int k = 1; k <= 6; ++k) {
            if (mesh->leg_kind(cell, k) != 2) continue;
            const int id = mesh->boundary_id(cell, 0, k);
            if (id < 1 || !in_set(item.boundary_set, id)) continue;
            if (!loaded) {
                load(e, *mesh, cell);
                loaded = true;
            }
            const int leg = k <= e.element.elegix.length ? e.element.elegix[k] : 0;
            if (leg < 1) continue;
            if (static_cast<int>(counted.size()) <= leg) counted.resize(leg + 1, false);
            if (counted[leg]) continue;
            counted[leg] = true;
            // An edge leg counts once, fully, whichever selected cells meet it.
            e.leg_weights(k);
            accumulate(item, e.element.region, 1.0,
                       [&](const Tree* t) { return e.leg_integrate(t, k, true); });
        }
    }
    return item.value;
}

double Fit::boundary_position(FitItem& item, Evaluator& caller, int axis, const DPoint3& p) {
    PDEData* pd = caller.run();
    EvaluationMesh* mesh = pd ? pd->mesh : nullptr;
    if (!mesh) return 0;
    BorrowedEvaluator borrowed(mesh->element_mesh(), caller.solution, caller.owner, caller.time);
    Evaluator& e = *borrowed;
    e.problem = caller.problem;
    const int dim = mesh->element_mesh().mesh_dimension();
    const double q[3] = {p.x, p.y, p.z};
    for (int cell = 1; cell <= mesh->cell_count(); ++cell) {
        if (dim == 3 && cell % 256 == 0) pd->test_interrupt();
        if (!mesh->cell_live(cell) || !in_set(item.region_set, mesh->cell_region(cell))) continue;
        const int sides = dim == 3 ? 4 : 3;
        bool loaded = false;
        for (int k = 1; k <= sides; ++k) {
            const int id = mesh->boundary_id(cell, k, 0);
            if (id < 1 || !in_set(dim == 3 ? item.face_set : item.boundary_set, id)) continue;
            if (!loaded) {
                mesh->load_cell(e.element, cell);
                loaded = true;
            }
            const ElementContext& ec = e.element;
            if (dim == 2) {
                int a = 0, b = 0;
                mesh->local_ends(k, 0, a, b);
                const DPoint3 pa = ec.pos[a], pb = ec.pos[b];
                // x from y for XBOUNDARY, y from x for YBOUNDARY.
                const double ua = axis == 1 ? pa.y : pa.x, ub = axis == 1 ? pb.y : pb.x;
                const double va = axis == 1 ? pa.x : pa.y, vb = axis == 1 ? pb.x : pb.y;
                const double u = axis == 1 ? p.y : p.x;
                if (u < std::fmin(ua, ub) || u > std::fmax(ua, ub)) continue;
                if (ec.curved) warn_curved(item, *pd, axis);
                return ua == ub ? va : va + (u - ua) * (vb - va) / (ub - ua);
            }
            // The face's corners projected along the axis.
            const int i1 = axis == 1 ? 1 : 0, i2 = axis == 3 ? 1 : 2;
            const int missing = axis - 1;
            double cx[3], cy[3], cv[3];
            for (int j = 0, c = 0; j < 4; ++j) {
                if (j + 1 == k) continue;
                const double w[3] = {ec.pos[j + 1].x, ec.pos[j + 1].y, ec.pos[j + 1].z};
                cx[c] = w[i1], cy[c] = w[i2], cv[c] = w[missing];
                ++c;
            }
            const double det =
                (cy[1] - cy[2]) * (cx[0] - cx[2]) + (cx[2] - cx[1]) * (cy[0] - cy[2]);
            if (det == 0) continue;
            const double l1 =
                ((cy[1] - cy[2]) * (q[i1] - cx[2]) + (cx[2] - cx[1]) * (q[i2] - cy[2])) / det;
            const double l2 =
                ((cy[2] - cy[0]) * (q[i1] - cx[2]) + (cx[0] - cx[2]) * (q[i2] - cy[2])) / det;
            const double l3 = 1 - l1 - l2;
            if (std::fmin(l1, std::fmin(l2, l3)) <= -0.001) continue;
            if (ec.curved) warn_curved(item, *pd, axis);
            return l1 * cv[0] + l2 * cv[1] + l3 * cv[2];
        }
    }
    return 0;
}
