// The selection of an item's regions, faces and boundary edges from its
// selector names, done once per equation analysis.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/Dialog.h"
#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/DomainSpec.h"
#include "domain/Edge.h"
#include "domain/Face.h"
#include "domain/Loop.h"
#include "domain/Region.h"
#include "expr/EvaluatorHooks.h"
#include "expr/FitList.h"
#include "expr/FormulasWork.h"
#include "expr/OpTable.h"
#include "expr/Tree.h"
#include "expr/TreeOp.h"
#include "expr/MeshRunLink.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"

namespace {

PDEData& owner_of(const FitItem& item) {
    PDEData* pd = item.owner ? *item.owner : nullptr;
    if (!pd) Exec_Error("Fit item without a problem");
    return *pd;
}

const TextLoc& argument_place(const FitItem& item) {
    return item.argument ? item.argument->where : item.where;
}

/// Names not yet consumed, in order; `take` returns a number or 0.
template <class F>
int consume(FitItem& item, F&& take) {
    const int n = item.selector_names.count;
    if (item.used.length < n) {
        item.used.resize(n, n);
    }
    for (int k = 1; k <= n; ++k) {
        if (item.used[k]) continue;
        const int found = take(item.selector_names[k].c_str());
        if (found != 0) {
            item.used[k] = 1;
            return found;
        }
    }
    return 0;
}

/// "Continue" or "Abort" on an empty set; silent runs continue.
void empty_set_question(FitItem& item, const char* format) {
    PDEData& pd = owner_of(item);
    char text[200];
    std::snprintf(text, sizeof text, format, OpTable::op_name(static_cast<TreeOp>(item.op)));
    if (pd.no_dialogs) return;
    const int answer = Dialog::yesnodlg(nullptr, "Warning", text, "Continue", "Abort", nullptr);
    if (answer == 2) Parse_Error(argument_place(item), text);
}

void size_sets(FitItem& item, const Domain* d, const PDEData& pd) {
    const int regions = d ? d->regions.count : pd.region_count;
    const int edges = d ? d->edges.count : 0;
    const int faces = d ? d->faces.count : 0;
    item.region_set.resize(regions, regions);
    item.region_set.clear_all();
    item.face_set.resize(faces, faces);
    item.face_set.clear_all();
    item.boundary_set.resize(edges, edges);
    item.boundary_set.clear_all();
    item.both_sides_set.resize(edges > faces ? edges : faces, edges > faces ? edges : faces);
    item.both_sides_set.clear_all();
    const int n = item.selector_names.count;
    item.used.resize(n, n);
    for (int k = 1; k <= n; ++k) item.used[k] = 0;
}

/// Regions of the run: the domain's, else the problem's count.
int item_region_count(const Domain* d, const PDEData& pd) {
    return d ? d->regions.count : pd.region_count;
}

/// The tree asks for a tangential component.
bool uses_tangent(const Tree* t) {
    if (!t) return false;
    if (t->op == TreeOp::vtcomp) return true;
    for (int i = 1; i <= t->nleaf; ++i)
        if (uses_tangent(t->operand(i))) return true;
    return false;
}

bool ordinary(const Region* r) {
    return r && r->kind != voidreg && r->kind != featurereg && !r->layervoid;
}

bool present(const Domain& d, int r) {
    return r >= 1 && r <= d.regions.count && ordinary(d.regions[r]);
}

/// The first consumed name that is neither a region, a layer, a path nor a
/// surface is an error at the item.
void refuse_unconsumed(FitItem& item) {
    for (int k = 1; k <= item.selector_names.count; ++k) {
        if (k <= item.used.length && item.used[k]) continue;
        char text[200];
        std::snprintf(text, sizeof text, "The Selector \"%s\" is Undefined",
                      item.selector_names[k].c_str());
        Parse_Error(item.where, text);
    }
}

/// The loop of the item's path selector (a path or a FEATURE); 0 without one.
int path_loop(FitItem& item, const Domain& d) {
    int loop = item.find_path();
    if (loop == 0) loop = item.find_feature();
    return loop >= 1 && loop <= d.loops.count ? loop : 0;
}

/// The path of the item's selectors; with `edges` it is kept on the item.
const LVector* path_edges(FitItem& item, const Domain& d) {
    const int loop = path_loop(item, d);
    return loop ? &d.loops[loop]->edges : nullptr;
}

/// Takes a path's edges (all edges without one) into the sets as 2-D
/// boundaries of region r (0: of any region).
void take_edges(FitItem& item, const Domain& d, const LVector* path, int r) {
    const int count = path ? path->length : d.edges.count;
    for (int i = 1; i <= count; ++i) {
        const int e = path ? std::abs((*path)[i]) : i;
        if (e < 1 || e > d.edges.count) continue;
        const Edge& edge = *d.edges[e];
        if (r > 0) {
            bool borders = edge.left_region == r || edge.right_region == r;
            for (int k = 1; k <= edge.regions.length && !borders; ++k)
                borders = edge.regions[k] == r;
            if (!borders) continue;
        }
        item.boundary_set.set(e);
        if (r == 0) {
            int first = edge.left_region, second = edge.right_region;
            // An edge whose sides were never tagged names its regions in its list.
            if (first <= 0 && second <= 0 && edge.regions.length >= 1) {
                first = edge.regions[1];
                second = edge.regions.length >= 2 ? edge.regions[2] : 0;
            }
            const int side = first > 0 ? first : second;
            if (side > 0 && side <= item.region_set.length) item.region_set.set(side);
            if (first > 0 && first == second) item.both_sides_set.set(e);
        }
    }
}

/// The script's own (2-D) domain of an extruded run, whose paths and labels
/// the extrusion's walls stand on; null in other runs.
const Domain* script_domain(const PDEData& pd) {
    if (pd.dimension != 3) return nullptr;
    const MeshRunLink& link = mesh_run_link();
    return link.domain_spec ? link.domain_spec(pd) : nullptr;
}

/// The image on surface `surface` of loop `loop` of an extruded run's
/// volume domain: every surface holds a copy of each path of the script, and
/// a name finds the lowest. The loop itself when there is no such copy.
int loop_on_surface(const PDEData& pd, const Domain& d, int loop, int surface) {
    const auto* spec = dynamic_cast<const DomainSpec*>(script_domain(pd));
    if (!spec || spec->volume_domain != &d || surface < 1 || surface > spec->sheet_domains.count)
        return loop;
    const EntityMap& map = spec->sheetloopmap;
    for (int k = 1; k <= spec->sheet_domains.count; ++k) {
        for (int l = 1; l <= map.length(k); ++l) {
            if (map.at(k, l) != loop) continue;
            const int image = map.at(surface, l);
            return image >= 1 && image <= d.loops.count ? image : loop;
        }
    }
    return loop;
}

/// The 3-D region of 2-D region `base` in layer `layer`, when it is there
/// and not void; 0 otherwise.
int region_in_layer(const Domain& d, int base, int layer) {
    for (int k = 1; k <= d.regions.count; ++k) {
        const Region& g = *d.regions[k];
        if ((g.base > 0 ? g.base : k) == base && g.layer == layer && present(d, k)) return k;
    }
    return 0;
}

}  // namespace

int FitItem::find_region() {
    const PDEData& pd = owner_of(*this);
    const Domain* d = formulas_domain(pd);
    if (!d) return 0;
    const int r = consume(*this, [&](const char* name) {
        if (std::strcmp(name, "ALL") == 0) return -1;
        if (pd.dimension == 3) {
            // A 3-D region is a 2-D region in one layer, and each carries
            // the 2-D name: the name gives the 2-D region when some layer
            // holds it, void in the others or not.
            for (int k = 1; k <= d->regions.count; ++k) {
                const Region& g = *d->regions[k];
                if (ordinary(&g) && std::strcmp(d->region_name(k), name) == 0)
                    return g.base > 0 ? g.base : k;
            }
            return 0;
        }
        const int k = d->find_region_name(name);
        return k >= 1 && ordinary(d->regions[k]) ? k : 0;
    });
    return r < 0 ? 0 : r;
}

int FitItem::find_layer() {
    const Domain* d = formulas_domain(owner_of(*this));
    if (!d) return 0;
    return consume(*this, [&](const char* name) { return d->find_layer_name(name); });
}

int FitItem::find_path() {
    const Domain* d = formulas_domain(owner_of(*this));
    if (!d) return 0;
    return consume(*this, [&](const char* name) { return d->loops.find_name(name); });
}

int FitItem::find_feature() {
    const Domain* d = formulas_domain(owner_of(*this));
    if (!d) return 0;
    return consume(*this, [&](const char* name) {
        const int k = d->find_region_name(name);
        if (k < 1 || d->regions[k]->kind != featurereg) return 0;
        const LVector& loops = d->regions[k]->loops;
        return loops.length >= 1 ? std::abs(loops[1]) : 0;
    });
}

int FitItem::find_surface() {
    const Domain* d = formulas_domain(owner_of(*this));
    if (!d) return 0;
    return consume(*this, [&](const char* name) { return d->find_sheet_name(name); });
}

int FitItem::find_side() {
    return consume(*this, [](const char* name) {
        if (std::strcmp(name, "UPPER") == 0) return 1;
        if (std::strcmp(name, "LOWER") == 0) return -1;
        return 0;
    });
}

void FitItem::select_regions() {
    PDEData& pd = owner_of(*this);
    const Domain* d = formulas_domain(pd);
    size_sets(*this, d, pd);
    const int count = item_region_count(d, pd);
    const int r = selector_kind == 'R' && selector_number > 0 ? static_cast<int>(selector_number)
                                                              : find_region();
    if (pd.dimension == 3 && d) {
        const int layer = selector_kind == 'L' ? static_cast<int>(selector_number) : find_layer();
        for (int k = 1; k <= d->regions.count; ++k) {
            const Region& region = *d->regions[k];
            const int base = region.base > 0 ? region.base : k;
            if ((r == 0 || base == r) && (layer == 0 || region.layer == layer)) region_set.set(k);
        }
    } else if (r > 0) {
        if (r <= count) region_set.set(r);
    } else {
        for (int k = 1; k <= count; ++k) region_set.set(k);
    }
    if (region_set.count() == 0) empty_set_question(*this, "No Evaluation Regions Found for %s");
}

void FitItem::select_edges2() {
    PDEData& pd = owner_of(*this);
    const Domain* d = formulas_domain(pd);
    size_sets(*this, d, pd);
    path = nullptr;
    if (find_surface() != 0 || selector_kind == 'S')
        Parse_Error(where, "Surface specification is legal only in 3D");
    if (find_layer() != 0 || selector_kind == 'L')
        Parse_Error(where, "Layer specification is legal only in 3D");
    if (!d) return;
    const int r = selector_kind == 'R' && selector_number > 0 ? static_cast<int>(selector_number)
                                                              : find_region();
    path = path_edges(*this, *d);
    if (r > 0 && r <= d->regions.count) region_set.set(r);
    take_edges(*this, *d, path, r);
}

void FitItem::select_edges3() {
    PDEData& pd = owner_of(*this);
    const Domain* d = formulas_domain(pd);
    size_sets(*this, d, pd);
    path = nullptr;
    if (!d) Parse_Error(where, "No Boundary Specified for Boundary integral");
    int loop = path_loop(*this, *d);
    if (!loop) Parse_Error(where, "No Boundary Specified for Boundary integral");
    if (find_layer() != 0 || selector_kind == 'L')
        Parse_Error(where, "Boundary Integral does not accept a Layer specification");
    const int surface = selector_kind == 'S' ? static_cast<int>(selector_number) : find_surface();
    // The path as it runs on the surface named.
    if (surface > 0) loop = loop_on_surface(pd, *d, loop, surface);
    const LVector* edges = &d->loops[loop]->edges;
    const int base = selector_kind == 'R' && selector_number > 0 ? static_cast<int>(selector_number)
                                                                 : find_region();
    // The 2-D region named stands at the surface in the layer above it, else
    // in the one below; without a surface, in the lowest layer that has it.
    int r = 0;
    if (base > 0) {
        if (surface > 0) {
            r = region_in_layer(*d, base, surface);
            if (r == 0) r = region_in_layer(*d, base, surface - 1);
        } else {
            for (int k = 1; k <= d->regions.count && r == 0; ++k) {
                const Region& g = *d->regions[k];
                if ((g.base > 0 ? g.base : k) == base && present(*d, k)) r = k;
            }
        }
        if (r == 0) Parse_Error(where, "Can't find requested Region");
        region_set.set(r);
    }
    // Tangential components take the path's direction.
    if (argument && uses_tangent(argument)) path = edges;
    take_edges(*this, *d, edges, r);
}

void FitItem::select_faces() {
    PDEData& pd = owner_of(*this);
    const Domain* d = formulas_domain(pd);
    size_sets(*this, d, pd);
    if (!d) return;
    const int surface = selector_kind == 'S' ? static_cast<int>(selector_number) : find_surface();
    const int r = selector_kind == 'R' && selector_number > 0 ? static_cast<int>(selector_number)
                                                              : find_region();
    const int layer = find_layer();
    // A path of an extrusion is drawn in the script's domain (a START name
    // or a LABEL): its walls are the faces that stand on its edges.
    const Domain* script = script_domain(pd);
    const int script_loop =
        script ? consume(*this, [&](const char* name) { return script->loops.find_name(name); })
               : 0;
    const int loop = script_loop ? 0 : find_path();
    const int side = find_side();
    auto region_of = [&](int k) -> const Region* {
        return k >= 1 && k <= d->regions.count ? d->regions[k] : nullptr;
    };
    auto base_of = [&](int k) {
        const Region* g = region_of(k);
        return g ? (g->base > 0 ? g->base : k) : 0;
    };
    auto in_region = [&](int k) { return k >= 1 && (r == 0 || base_of(k) == r); };
    auto in_layer = [&](int k) {
        const Region* g = region_of(k);
        return layer == 0 || (g && g->layer == layer);
    };
    const LVector* path_list = script_loop >= 1 && script_loop <= script->loops.count
                                   ? &script->loops[script_loop]->edges
                               : loop >= 1 && loop <= d->loops.count ? &d->loops[loop]->edges
                                                                     : nullptr;
    for (int f = 1; f <= d->faces.count; ++f) {
        const Face& face = *d->faces[f];
        if (!face.alive) continue;
        // Below and above (or the two sides of a wall).
        const int below = face.lreg, above = face.rreg;
        const bool below_ok = present(*d, below), above_ok = present(*d, above);
        int evaluation = 0;
        bool take = false;
        if (surface != 0) {
            if (face.kind != face_surface || face.layer != surface) continue;
            if (r != 0 && !(in_region(below) || in_region(above))) continue;
            take = true;
            if (layer != 0) {
                if (face.layer == layer)
                    evaluation = above;
                else if (face.layer == layer + 1)
                    evaluation = below;
            } else if (side < 0 && below_ok && above_ok) {
                evaluation = below;
            } else {
                evaluation = above_ok ? above : below;
            }
        } else if (path_list) {
            if (face.kind != face_sidewall) continue;
            bool on_path = script_loop > 0 && face.bloops.find(script_loop) > 0;
            for (int i = 1; i <= path_list->length && !on_path; ++i)
                on_path = std::abs((*path_list)[i]) == face.base;
            if (!on_path || (layer != 0 && face.layer != layer)) continue;
            take = true;
            if (r != 0 && in_region(above))
                evaluation = above;
            else if (r != 0 && in_region(below))
                evaluation = below;
            else if (above_ok && !below_ok)
                evaluation = above;
            else if (below_ok && !above_ok)
                evaluation = below;
            else
                evaluation = above > below ? above : below;
        } else if (r != 0) {
            const bool a = above_ok && in_region(above) && in_layer(above);
            const bool b = below_ok && in_region(below) && in_layer(below);
            if (a == b) continue;
            take = true;
            evaluation = a ? above : below;
        } else {
            if (below_ok && above_ok) continue;
            if (!below_ok && !above_ok) continue;
            take = true;
            evaluation = below_ok ? below : above;
        }
        if (!take) continue;
        face_set.set(f);
        if (evaluation >= 1 && evaluation <= region_set.length) region_set.set(evaluation);
    }
    refuse_unconsumed(*this);
    if (face_set.count() == 0) empty_set_question(*this, "No Evaluation Faces Found for %s");
    if (region_set.count() == 0) empty_set_question(*this, "No Evaluation Regions Found for %s");
}
