// The transfer export: the run's domain, its computational mesh, the
// coefficients of the exported quantities per material, the histories and
// the border lists gathered into one transfer record and written as a
// transfer file.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "domain/Face.h"
#include "domain/Joint.h"
#include "domain/Region.h"
#include "expr/Classifier.h"
#include "expr/Evaluator.h"
#include "expr/Modifier.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "plot/DataExport.h"
#include "plot/PlotBase.h"
#include "plot/PlotOutput.h"
#include "plot/TransferFile.h"
#include "runtime/ErrorEntries.h"
#include "runtime/RTException.h"
#include "runtime/ServiceThread.h"
#include "runtime/StopRequest.h"
#include "runtime/ThreadContext.h"
#include "runtime/OutputFile.h"
#include "runtime/TraceStack.h"

namespace {

/// The cell's material; cells of no material set count as material 1, so
/// that every cell is written with its values.
int material_of(const CompMesh& mesh, int cell) {
    return mesh.cellmat[cell] >= 1 ? mesh.cellmat[cell] : 1;
}

// Copies a list indexed from 1 into one indexed from 0, keeping its order; an empty list gives an
// empty vector.
std::vector<int32_t> space_list(const NVector& spaces) {
    std::vector<int32_t> out;
    for (int k = 1; k <= spaces.length; ++k) out.push_back(spaces[k]);
    return out;
}

// The comparison is by address, so the argument must be the table's own record and not a copy of
// it.
int basis_number(const Basis* b) {
    for (int k = 0; k < BasisTable::count; ++k)
        if (&BasisTable::records[k] == b) return k;
    return 0;
}

// The format must take exactly one int. A thread context without an output stream logs nothing.
void log_line(const char* format, int value) {
    FILE* out = current_context()->out;
    if (!out) return;
    std::fprintf(out, format, value);
    if (process_switches().flush) std::fflush(out);
}

/// The export's mesh blocks read straight from the mesh (not owned; it
/// outlives the writing): per block the live entities in order and the
/// new number of each old one (0 for a dead one).
class MeshRecords : public TransferRecords {
public:
    // Only a reference is kept, so the mesh must neither go away nor change between the numbering
    // and the end of the writing.
    explicit MeshRecords(const CompMesh& m) : mesh(m) {}

    const CompMesh& mesh;
    // The maps run from old to new numbers with entry 0 unused, and the live lists from new to old
    // starting at 0. For a live entity e, live[map[e] - 1] is e again.
    std::vector<int32_t> nodemap, sidemap, legmap, cellmap;
    std::vector<int32_t> live_nodes, live_sides, live_legs, live_cells;
    // transfer_content sets these once the mesh blocks are numbered; the record methods read them
    // to decide which lists a record carries.
    int dim = 2;
    bool curved = false, has_sides = false, side_refs = false, side_images = false;
    bool has_legs = false, leg_refs = false;

    /// Numbers entities 1..n that are live, densely from 1.
    template <class Live>
    static void number(int n, std::vector<int32_t>& map, std::vector<int32_t>& live, Live is_live) {
        // With n = 5 and entities 1, 3 and 4 live, map becomes 0, 1, 0, 2, 3, 0 and live becomes
        // 1, 3, 4. With n = 0 the map still has its unused entry, and no record results.
        map.assign(size_t(std::max(n, 0)) + 1, 0);
        live.clear();
        // Nearly every entity of a finished mesh is live.
        live.reserve(size_t(std::max(n, 0)));
        for (int e = 1; e <= n; ++e) {
            if (!is_live(e)) continue;
            live.push_back(e);
            map[size_t(e)] = static_cast<int32_t>(live.size());
        }
    }

    // k counts from 0 over the live nodes, so this record belongs to the node with the new number
    // k + 1. The other record methods count in the same way.
    void node(size_t k, TransferContent::Node& out) const override {
        const int v = live_nodes[k];
        out.pos[0] = mesh.pos[v].x;
        out.pos[1] = mesh.pos[v].y;
        out.pos[2] = mesh.pos[v].z;
        out.kind = mesh.nodekind[v];
        out.bdid = mesh.nbdid[v];
        slots(out.slots, mesh.nodecoflist, v);
    }
    void side(size_t k, TransferContent::Side& out) const override {
        const int s = live_sides[k];
        const uint8_t f = mesh.sideflags[s];
        // The low bits hold the yes/no properties and the kind starts at bit 4: a warped side with
        // JBC of kind 2 gives 1 + 4 + 32 = 37.
        out.flags = ((f & SideFlags::WARPED) ? 1 : 0) | ((f & SideFlags::PBC) ? 2 : 0) |
                    ((f & SideFlags::JBC) ? 4 : 0) | (mesh.sidekind[s] << 4);
        out.bdid = mesh.sbdid[s];
        // Sides carry a bulge only in a curved 2-D mesh. In 3-D the same mesh array is read by leg
        // number, in the leg records.
        const bool bulged = dim == 2 && curved && s <= mesh.bulge.length;
        out.bulge[0] = bulged ? mesh.bulge[s].x : 0;
        out.bulge[1] = bulged ? mesh.bulge[s].y : 0;
        out.bulge[2] = 0;
        // References and images name entities by their new numbers.
        out.ref = 0;
        // Read only when transfer_content found the array long enough for every side. A reference
        // to a dead or out-of-range node becomes 0.
        if (side_refs) {
            const int r = mesh.srefnode[s];
            out.ref = r >= 1 && r <= mesh.nnodes ? nodemap[size_t(r)] : 0;
        }
        out.image = 0;
        if (side_images) {
            const int i = mesh.sideimage[s];
            out.image = i >= 1 && i <= mesh.nsides ? sidemap[size_t(i)] : 0;
        }
        slots(out.slots, mesh.sidecoflist, s);
    }
    void leg(size_t k, TransferContent::Side& out) const override {
        const int l = live_legs[k];
        // The layout matches the side flags, with the kind from bit 4, but of the low bits only
        // the warped one is used.
        out.flags = ((mesh.legflags[l] & LegFlags::WARPED) ? 1 : 0) | (mesh.legkind[l] << 4);
        out.bdid = mesh.lbdid[l];
        const bool bulged = curved && l <= mesh.bulge.length;
        out.bulge[0] = bulged ? mesh.bulge[l].x : 0;
        out.bulge[1] = bulged ? mesh.bulge[l].y : 0;
        out.bulge[2] = bulged ? mesh.bulge[l].z : 0;
        out.ref = 0;
        if (leg_refs) {
            const int r = mesh.lrefnode[l];
            out.ref = r >= 1 && r <= mesh.nnodes ? nodemap[size_t(r)] : 0;
        }
        out.image = 0;
        slots(out.slots, mesh.legcoflist, l);
    }
    void cell(size_t k, TransferContent::Cell& out) const override {
        const int e = live_cells[k];
        const int n = dim + 1;
        // Gathered in locals first: a store into the record's lists could
        // alias the mesh's counts, which the compiler would then reload.
        const int nnodes = mesh.nnodes, nsides = mesh.nsides, nlegs = mesh.nlegs;
        const int ncells = mesh.ncells;
        // Six entries are enough for the longest list, the legs of a tetrahedron; nodes, sides and
        // neighbours need at most four.
        int32_t list[6];
        out.flags = ((mesh.cellflags[e] & CellFlags::BOUNDING) ? 1 : 0) |
                    ((mesh.cellflags[e] & CellFlags::WARPED) ? 2 : 0);
        for (int j = 1; j <= n; ++j) {
            const int v = mesh.nodix(e, j);
            list[j - 1] = v >= 1 && v <= nnodes ? nodemap[size_t(v)] : 0;
        }
        out.nodes.assign(list, size_t(n));
        // The flag stands in the loop condition, so nothing is read from an absent side table, and
        // the assignment after it then makes an empty list.
        for (int j = 1; has_sides && j <= n; ++j) {
            const int s = mesh.sidix(e, j);
            list[j - 1] = s >= 1 && s <= nsides ? sidemap[size_t(s)] : 0;
        }
        out.sides.assign(list, has_sides ? size_t(n) : 0);
        for (int j = 1; has_legs && j <= 6; ++j) {
            const int l = mesh.legix(e, j);
            list[j - 1] = l >= 1 && l <= nlegs ? legmap[size_t(l)] : 0;
        }
        out.legs.assign(list, has_legs ? 6 : 0);
        // The sign of a neighbour is kept while its number is mapped: -12 becomes -9 when cell 12
        // is the ninth live cell. A dead or missing neighbour gives 0, which has no sign.
        for (int j = 1; dim >= 2 && j <= n; ++j) {
            const int a = mesh.nabor(e, j);
            const int across = std::abs(a);
            const int mapped = across >= 1 && across <= ncells ? cellmap[size_t(across)] : 0;
            list[j - 1] = a < 0 ? -mapped : mapped;
        }
        out.nabors.assign(list, dim >= 2 ? size_t(n) : 0);
        out.region = mesh.cellreg[e];
        out.material = material_of(mesh, e);
        slots(out.slots, mesh.cellcoflist, e);
    }

private:
    /// The entity's slot in each of the lists (0 past a list's end).
    static void slots(TransferInts& out, const LVector2& lists, int e) {
        // The record may have been used for another entity, so it is emptied first. One entry per
        // list is written, even for a list too short to hold the entity, so a slot's position
        // tells which list it came from.
        out.clear();
        out.reserve(size_t(std::max(lists.count, 0)));
        for (int k = 1; k <= lists.count; ++k)
            out.push_back(e <= lists[k].length ? lists[k][e] : 0);
    }
};

}  // namespace

// Joints leave here with the mesh's old node numbers. transfer_content replaces them once the
// nodes are renumbered, so this has to run before that step.
void DataExport::transfer_domain(TransferContent& c) const {
    TRACE("DataExport::transfer_domain");
    const PDEData* p = problem_data();
    const CompMesh* mesh = p ? p->comp_mesh.get() : nullptr;
    const Domain* d = mesh ? mesh->domain : nullptr;
    c.joints.clear();
    c.edges.clear();
    c.faces.clear();
    c.regions.clear();
    if (!d) return;
    for (int j = 1; j <= d->joints.count; ++j) {
        const Joint& J = *d->joints[j];
        TransferContent::Joint out;
        out.image = J.pimage;
        // The first node of the joint's list stands for the joint. A joint without a list gets 0,
        // which stays 0 through the renumbering.
        const bool listed = j <= mesh->jnodelist.count && mesh->jnodelist[j].length > 0;
        out.node = listed ? mesh->jnodelist[j][1] : 0;
        out.sheet = J.sheets.length > 0 ? J.sheets[1] : 0;
        out.alive = J.alive ? 1 : 0;
        out.spaces = space_list(J.spaces);
        c.joints.push_back(out);
    }
    for (int e = 1; e <= d->edges.count; ++e) {
        const Edge& E = *d->edges[e];
        TransferContent::Edge out;
        // The position in the array is the position in the record, so a change of order here
        // changes what each entry of ints means.
        const int32_t v[9] = {E.base.length > 0 ? E.base[1] : 0,
                              E.j1,
                              E.j2,
                              E.pimage,
                              E.sheet,
                              E.layer,
                              E.is(edge_alive) ? 1 : 0,
                              E.is(edge_feature) ? 1 : 0,
                              E.is(edge_jump) ? 1 : 0};
        for (int k = 0; k < 9; ++k) out.ints[k] = v[k];
        out.shape = E.shape;
        if (E.shape == edge_arc || E.shape == edge_erc) {
            out.arc[0] = E.arc.cx;
            out.arc[1] = E.arc.cy;
            // An arc without tilt is stored as cosine 1 and sine 0, the same as a tilt by zero
            // degrees.
            out.arc[2] = E.arc.tilted ? E.arc.tilt_cos : 1.0;
            out.arc[3] = E.arc.tilted ? E.arc.tilt_sin : 0.0;
        }
        for (int k = 1; k <= E.names.count; ++k)
            out.names.push_back(E.names[k].c_str() ? E.names[k].c_str() : "");
        out.spaces = space_list(E.spaces);
        c.edges.push_back(out);
    }
    for (int f = 1; mesh->dim == 3 && f <= d->faces.count; ++f) {
        const Face& F = *d->faces[f];
        TransferContent::Face out;
        const int32_t v[8] = {F.base, F.lreg,  F.rreg,          F.pimage,
                              F.kind, F.layer, F.alive ? 1 : 0, F.jump ? 1 : 0};
        for (int k = 0; k < 8; ++k) out.ints[k] = v[k];
        out.name = F.name.c_str() ? F.name.c_str() : "";
        out.spaces = space_list(F.fspaces);
        c.faces.push_back(out);
    }
    for (int r = 1; r <= d->regions.count; ++r) {
        const Region& R = *d->regions[r];
        TransferContent::Region out;
        // The first positive number of tag and base, else the region's own: tag 0 and base 2 in
        // region 5 gives 2, tag 0 and base 0 gives 5.
        out.ints[0] = R.tag > 0 ? R.tag : R.base > 0 ? R.base : r;
        out.ints[1] = R.base;
        out.ints[2] = R.layer;
        out.ints[3] = R.mat;
        out.ints[4] = R.kind == includereg && !R.layervoid ? 1 : 0;
        out.name = R.name.c_str() ? R.name.c_str() : "";
        out.spaces = space_list(R.spaces);
        c.regions.push_back(out);
    }
}

// Fills the coefficients of one material in two steps: each slot reached by the material's cells
// is evaluated into tnodal, then the mesh converts all of them into tcof. Afterwards done marks
// the slots reached, and the result is their number.
int DataExport::build_transfer_data(int material, std::vector<uint8_t>& done, DVector2& tcof,
                                    DVector2& tnodal, const std::vector<uint8_t>& fields,
                                    Evaluator& E) {
    TRACE("DataExport::build_transfer_data");
    PDEData* p = problem_data();
    CompMesh& mesh = *p->comp_mesh;
    const int D = mesh.meshdof;
    const int n = mesh.basis->Ndof;
    const bool cut = plotbase && plotbase->oncutplane;
    // Marks and nodal values of the previous material are wiped here. tcof is not, so the caller
    // may read it only at slots marked done.
    std::fill(done.begin(), done.end(), 0);
    for (int q = 1; q <= tnodal.count; ++q) tnodal[q].fill(0);
    int filled = 0;
    // Whether every slot the cell's nodes, sides, legs and interior hold in
    // any list is out of range or done: its element, whose slots are among
    // these, then has nothing left to fill and is not loaded. Most cells of
    // a mesh find all their slots filled by the cells before them.
    auto nothing_left = [&](int c) {
        auto held_done = [&](const LVector2& lists, int entity) {
            for (int k = 1; k <= lists.count; ++k) {
                // An entity number of 0 or one past the list's end holds no slot there, so it
                // can't keep the cell from being skipped.
                if (entity < 1 || entity > lists[k].length) continue;
                const int s = lists[k][entity];
                if (s >= 1 && s <= D && !done[size_t(s)]) return false;
            }
            return true;
        };
        for (int k = 1; k <= mesh.nvert; ++k)
            if (!held_done(mesh.nodecoflist, mesh.nodix(c, k))) return false;
        for (int k = 1; mesh.validsides && k <= mesh.nvert; ++k)
            if (!held_done(mesh.sidecoflist, mesh.sidix(c, k))) return false;
        for (int k = 1; mesh.validlegs && k <= 6; ++k)
            if (!held_done(mesh.legcoflist, mesh.legix(c, k))) return false;
        return held_done(mesh.cellcoflist, c);
    };
    // Cells are visited in ascending order and the first to reach a slot sets its value. The order
    // therefore decides the result where an expression differs between two cells of the same
    // material.
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (c % 4096 == 0) p->service();
        if (!(mesh.cellflags[c] & CellFlags::LIVE) || material_of(mesh, c) != material) continue;
        if (nothing_left(c)) continue;
        mesh.load_element(E.element, c);
        E.locator = &E.element.locator;
        E.locator->attach(E.element);
        E.locator->set_centroid();
        // The element is reused from cell to cell, so this pointer is reset after each load.
        E.element.slices_source = nullptr;
        const int region = mesh.cellreg[c];
        for (int k = 1; k <= n; ++k) {
            // ecofix turns the cell's local function k into the mesh-wide slot. Slots already done
            // are passed over, so a slot shared by several cells is evaluated once for each
            // material.
            const int s = E.element.ecofix[k];
            if (s < 1 || s > D || done[size_t(s)]) continue;
            // The conversion below reads the value at this cell's own point
            // of the function: this cell is the first to reach it there too.
            E.locator->set_local(E.element.conversion_point(k));
            if (cut)
                E.locator->set_normal(
                    DPoint3{plotbase->pcoef[1], plotbase->pcoef[2], plotbase->pcoef[3]});
            // q counts only the expressions that are fields: if the first and third of three are
            // fields, they fill rows 1 and 2 of tnodal. The caller sizes its rows by the same
            // count.
            int q = 0;
            for (int i = 1; i <= exprs.count; ++i) {
                if (!fields[size_t(i)]) continue;
                ++q;
                // The expression's form for this cell's region is preferred; the common tree
                // serves where there is none.
                const Tree* form = exprs[i];
                if (i <= region_exprs.count && region >= 1 && region <= region_exprs[i].count &&
                    region_exprs[i][region])
                    form = region_exprs[i][region];
                const double v = E.eval(form);
                // Magnitudes below 1e-300 are stored as plain zero: 1e-310 becomes 0, while 1e-299
                // is kept.
                tnodal[q][s] = std::fabs(v) < 1e-300 ? 0.0 : v;
            }
            done[size_t(s)] = 1;
            ++filled;
        }
    }
    // The conversion selects cells by their stored material: a mesh whose
    // cells carry no material set is one material, all of its cells.
    bool stored = false;
    for (int c = 1; c <= mesh.ncells && !stored; ++c)
        stored = (mesh.cellflags[c] & CellFlags::LIVE) && mesh.cellmat[c] == material;
    // With no slot filled or no field there is nothing to convert, and tcof keeps its old
    // contents.
    if (filled > 0 && tnodal.count > 0)
        mesh.convert_to_power_basis(E.element, tcof, tnodal, stored ? material : 0);
    return filled;
}

void DataExport::transfer_histories(const PDEData& p, TransferContent& c) {
    TRACE("DataExport::transfer_histories");
    c.history_times = p.history_times;
    c.histories.clear();
    // Each curve gets exactly one value per history time. Shorter sample rows are filled up with
    // 0, so all lists stay in step with history_times.
    const int t = static_cast<int>(p.history_times.size());
    for (int k = 1; k <= p.history_numbers.length; ++k) {
        // The numbers index the run's plot list; an entry that is no history plot is passed over
        // and leaves no gap in the record.
        const auto* h = dynamic_cast<const HistoryPlot*>(p.plot_list[p.history_numbers[k]]);
        if (!h) continue;
        TransferContent::History out;
        for (int e = 1; e <= h->expr_names.count; ++e)
            out.curves.push_back(h->expr_names[e].c_str() ? h->expr_names[e].c_str() : "");
        for (int a = 1; a <= h->at_names.count; ++a)
            out.points.push_back(h->at_names[a].c_str() ? h->at_names[a].c_str() : "");
        out.window[0] = h->start_after;
        out.window[1] = h->window;
        out.window[2] = h->time_range[0];
        out.window[3] = h->time_range[1];
        out.count = h->draw_count;
        if (h->versus) {
            out.versus = h->versus_label.c_str() ? h->versus_label.c_str() : "";
            for (int i = 1; i <= t; ++i)
                out.axis.push_back(i <= h->abscissa.length ? h->abscissa[i] : 0.0);
        }
        // A history without named points still has one row of samples per curve, so at least one
        // point is written.
        const int points = std::max(static_cast<int>(out.points.size()), 1);
        // The result is nested by curve, then point, then time: values[e - 1][a - 1][i - 1] comes
        // from samples[e][a] at time i.
        for (int e = 1; e <= static_cast<int>(out.curves.size()); ++e) {
            std::vector<std::vector<double>> per_point;
            for (int a = 1; a <= points; ++a) {
                std::vector<double> v;
                const DVector* row =
                    e <= h->samples.count && a <= h->samples[e].count ? &h->samples[e][a] : nullptr;
                for (int i = 1; i <= t; ++i) v.push_back(row && i <= row->length ? (*row)[i] : 0);
                per_point.push_back(std::move(v));
            }
            out.values.push_back(std::move(per_point));
        }
        c.histories.push_back(std::move(out));
    }
}

bool DataExport::transfer_content(TransferContent& c, Evaluator& E) {
    TRACE("DataExport::transfer_content");
    PDEData* p = problem_data();
    if (!p || !p->comp_mesh) Exec_Error("TRANSFER EXPORT WITHOUT A MESH");
    CompMesh& mesh = *p->comp_mesh;
    const bool timing = process_switches().timing;
    const int32_t started = GlobalData::timer_ms(0);
    const int d = mesh.dim;
    // Starts from an empty record, so nothing of an earlier export can remain in its lists.
    c = TransferContent();
    // Only 6 and 7 are honoured as asked for; any other value of format_version gives 8.
    c.version = format_version == 6 || format_version == 7 ? format_version : 8;
    c.dimension = d;
    for (int k = 1; k <= d; ++k) {
        const BString* name = p->coordinate_list.count >= k ? &p->coordinate_list[k] : nullptr;
        c.coordinates.push_back(name && name->c_str() ? name->c_str()
                                                      : (k == 1   ? "X"
                                                         : k == 2 ? "Y"
                                                                  : "Z"));
    }
    // The basis of the geometry is separate from the one of the unknowns. Whether the record
    // counts as curved follows from this basis's order, so a mesh flagged curved with an order 1
    // basis is written as straight.
    const Basis* geometric = mesh.curved ? mesh.gbasis : mesh.lbasis;
    c.basis = basis_number(mesh.basis);
    c.basis_name = mesh.basis->name;
    c.celldof = mesh.basis->Ndof;
    c.xbasis = basis_number(geometric);
    c.xbasis_name = geometric->name;
    c.curved = geometric->Ord > 1;
    // Materials as the cells number them.
    c.materials = 1;
    // Counts through material_of, the same rule that build_transfer_data uses to select cells, so
    // every live cell falls to one of the materials 1..c.materials.
    for (int e = 1; e <= mesh.ncells; ++e)
        if (mesh.cellflags[e] & CellFlags::LIVE)
            c.materials = std::max(c.materials, material_of(mesh, e));
    c.ngrid = p->NGRID;
    // The two growth factors are stored as whole 1024ths: 1.5 becomes 1536. The cast drops what is
    // left below 1/1024.
    c.flags = {p->CURVEGRID ? 1 : 0, p->CURVEALL ? 1 : 0, static_cast<int32_t>(p->GROW2D * 1024),
               static_cast<int32_t>(p->GROW3D * 1024), p->AXIALEXTRUSION & 0xff};
    c.meshdof = mesh.meshdof;
    if (p->time_dependent) {
        c.has_time = true;
        c.time = p->current_time;
        c.deltat = p->time_step;
    }

    // Each quantity is a field (coefficients per slot) or a single value.
    std::vector<uint8_t> fields(static_cast<size_t>(exprs.count) + 1, 0);
    {
        Modifier analyzer(p->handle, 0, p->stage);
        Classifier classifier(analyzer);
        for (int i = 1; i <= exprs.count; ++i) {
            TransferContent::Variable v;
            v.name = i <= expr_names.count && expr_names[i].c_str() ? expr_names[i].c_str() : "";
            // The tree is classified first, because the question asked on the next line concerns
            // the classified expression. A null tree counts as a single value and keeps the
            // variable's initial one.
            if (exprs[i]) classifier.classify_rhs(exprs[i]);
            v.field = exprs[i] && classifier.is_field_value(exprs[i]);
            if (!v.field && exprs[i]) v.value = E.eval(exprs[i]);
            fields[size_t(i)] = v.field ? 1 : 0;
            c.variables.push_back(v);
        }
    }
    c.zcurvature = p->ZCURVATURE;
    // Starts at 1, so entry 0 of the spacing list is not exported.
    for (size_t i = 1; i < p->spacing_list.size(); ++i) {
        const PDEData::SpacingRecord& r = p->spacing_list[i];
        c.controls.push_back({{r.region, r.loop, r.layer, r.surface}, r.value});
    }
    transfer_domain(c);
    if (timing) log_line("Timing: Domain Data Time= %d ms\n", GlobalData::timer_ms(started));

    // The mesh blocks: live entities, renumbered densely; slots as numbered.
    // Only the numbering is made here: the records are read from the mesh
    // while the file is written.
    auto records = std::make_shared<MeshRecords>(mesh);
    MeshRecords& r = *records;
    c.node_slots = mesh.nodecoflist.count;
    c.side_slots = mesh.sidecoflist.count;
    c.leg_slots = mesh.legcoflist.count;
    c.cell_slots = mesh.cellcoflist.count;
    int32_t block = GlobalData::timer_ms(0);
    r.number(mesh.nnodes, r.nodemap, r.live_nodes,
             [&](int v) { return (mesh.nodeflags[v] & NodeFlags::LIVE) != 0; });
    r.node_count = r.live_nodes.size();
    // Now that the nodes have new numbers the joints can follow; a joint whose node is dead or out
    // of range gets 0.
    for (TransferContent::Joint& j : c.joints)
        j.node = j.node >= 1 && j.node <= mesh.nnodes ? r.nodemap[size_t(j.node)] : 0;
    if (timing) log_line("Timing: Node Data Time= %d ms\n", GlobalData::timer_ms(block));
    block = GlobalData::timer_ms(0);
    c.has_sides = d >= 2 && mesh.validsides;
    // The length test guarantees that every side number up to nsides can be looked up, which the
    // side records rely on when they read the array.
    c.side_refs = c.has_sides && mesh.validsiderefs && mesh.srefnode.length >= mesh.nsides;
    c.side_images = c.has_sides && mesh.boundaryimages && mesh.sideimage.length >= mesh.nsides;
    // Passing 0 when there are no sides still leaves valid empty lists, so the count after it is 0
    // without a separate case.
    r.number(c.has_sides ? mesh.nsides : 0, r.sidemap, r.live_sides,
             [&](int s) { return (mesh.sideflags[s] & SideFlags::LIVE) != 0; });
    r.side_count = r.live_sides.size();
    if (timing && c.has_sides)
        log_line("Timing: Side Data Time= %d ms\n", GlobalData::timer_ms(block));
    block = GlobalData::timer_ms(0);
    c.has_legs = d == 3 && mesh.validlegs;
    c.leg_refs = c.has_legs && mesh.validlegrefs && mesh.lrefnode.length >= mesh.nlegs;
    r.number(c.has_legs ? mesh.nlegs : 0, r.legmap, r.live_legs,
             [&](int l) { return (mesh.legflags[l] & LegFlags::LIVE) != 0; });
    r.leg_count = r.live_legs.size();
    if (timing && c.has_legs)
        log_line("Timing: Leg Data Time= %d ms\n", GlobalData::timer_ms(block));
    block = GlobalData::timer_ms(0);
    r.number(mesh.ncells, r.cellmap, r.live_cells,
             [&](int e) { return (mesh.cellflags[e] & CellFlags::LIVE) != 0; });
    r.cell_count = r.live_cells.size();
    r.dim = d;
    r.curved = c.curved;
    r.has_sides = c.has_sides;
    r.side_refs = c.side_refs;
    r.side_images = c.side_images;
    r.has_legs = c.has_legs;
    r.leg_refs = c.leg_refs;
    c.records = records;
    const std::vector<int32_t>& nodemap = r.nodemap;
    if (timing) log_line("Timing: Cell Data Time= %d ms\n", GlobalData::timer_ms(block));
    p->service();

    // Coefficients, material by material: slots on an interface are written
    // once for each material with the values seen from it.
    const int F = static_cast<int>(std::count(fields.begin(), fields.end(), 1));
    if (F > 0) {
        const int D = mesh.meshdof;
        DVector2 tcof, tnodal;
        tcof.Resize(F, F);
        tnodal.Resize(F, F);
        for (int q = 1; q <= F; ++q) {
            tcof[q].resize(D, D);
            tcof[q].fill(0);
            tnodal[q].resize(D, D);
            tnodal[q].fill(0);
        }
        // One mark per slot, indexed from 1. The buffers are made once and shared by all
        // materials, so each material's rows must be copied out before the next call overwrites
        // them.
        std::vector<uint8_t> done(size_t(D) + 1, 0);
        c.coefficients.assign(size_t(c.materials), {});
        for (int m = 1; m <= c.materials; ++m) {
            const int filled = build_transfer_data(m, done, tcof, tnodal, fields, E);
            // A material that reaches no slot keeps its empty entry, so the position in
            // coefficients still gives the material number.
            if (filled <= 0) continue;
            // One row per slot filled, each of F values: the rows of a
            // million-slot mesh are made without regrowing their lists.
            std::vector<TransferContent::Coefficient>& rows = c.coefficients[size_t(m - 1)];
            rows.reserve(size_t(filled));
            for (int s = 1; s <= D; ++s) {
                // A slot on the interface of materials 1 and 2 is marked in both passes and so
                // gets a row under each, with the values of that side.
                if (!done[size_t(s)]) continue;
                TransferContent::Coefficient& row = rows.emplace_back();
                row.slot = s;
                row.values.resize(size_t(F));
                for (int q = 1; q <= F; ++q) row.values[size_t(q - 1)] = tcof[q][s];
            }
        }
    }
    if (p->history_numbers.length > 0) transfer_histories(*p, c);
    for (int r = 1; r <= mesh.borderlists.count; ++r) {
        const LDVector& from = mesh.borderlists[r];
        TransferContent::Border b;
        for (int i = 1; i <= from.length; ++i) {
            // A node no longer in the mesh leaves the list.
            const int v = from.index[i];
            const int32_t mapped = v >= 1 && v <= mesh.nnodes ? nodemap[size_t(v)] : 0;
            if (mapped == 0) continue;
            // Node and scale are added together or not at all, so both lists keep the same length.
            // A border whose nodes are all gone is still added, empty, and the borders after it
            // keep their positions.
            b.nodes.push_back(mapped);
            b.scales.push_back(from.value[i]);
        }
        c.borders.push_back(std::move(b));
    }
    const Domain* domain = mesh.domain;
    // The cutoff is relative to the domain's largest extent; without a domain the reference is 0.
    c.border_reference = (domain ? domain->tolerance.bounds.largest : 0) * cutoff;
    return true;
}


bool DataExport::transfer_export(Evaluator& evaluator) {
    TRACE("DataExport::transfer_export");
    PDEData* p = problem_data();
    if (!p) return false;
    // Nothing to write before there is a mesh: no file is made.
    if (!p->comp_mesh) Exec_Error("TRANSFER EXPORT WITHOUT A MESH");
    if (plotbase) {
        PlotBase::get_zoombox(plotbase, evaluator);
        const CompMesh* mesh = p->comp_mesh.get();
        // As the file path follows from no box, this only prepares the plot: a box without width
        // in x is replaced by the bounds of the computational mesh.
        if (!(plotbase->zoombox.xmax > plotbase->zoombox.xmin) && mesh)
            plotbase->zoombox = mesh->bounds;
    }
    const bool timing = process_switches().timing;
    const int32_t started = GlobalData::timer_ms(0);
    print_file_name(".xfr", plotbase == nullptr, 2, draw_count);
    // output_path is read only after print_file_name has set it, and copied because the path is
    // needed again in the messages after the writing.
    const std::string path = output_path.c_str() ? output_path.c_str() : "";
    const int status_line = report_filename();
    file = OutputFile::open(path.c_str(), false);
    if (!file) {
        // Saved at once, before the formatting and clearing calls below can change errno.
        const int error = errno;
        char message[1200];
        std::snprintf(message, sizeof message, "Can't Open TRANSFER Output File %s (fex=%p)\n",
                      path.c_str(), static_cast<void*>(nullptr));
        SidePanel::report_clear(status_line);
        PlotOutput::refuse_open(*this, message, error);
        return false;
    }
    bool written = false;
    // Category 0 stands for "no stop". The exception is only stored in the handler, so that the
    // file is dealt with before it is thrown on.
    RTException stop;
    std::string failure;
    try {
        TransferContent content;
        transfer_content(content, evaluator);
        print_header(file, 0);
        // The lines are formatted on the run's workers when this is the job
        // thread (the only one that serves on them) and there are two or more.
        ServiceThreadVector* workers =
            p->workers && p->workers->workers >= 2 && ::thread_index() == p->thread_index
                ? p->workers
                : nullptr;
        // An error already on the stream, for example from the header, keeps the body from being
        // written at all. The content is read from the mesh during this call.
        written = std::ferror(file) == 0 && write_transfer_body(file, content, workers);
    } catch (const RTException& error) {
        written = false;
        // A stop request is set apart to end the run; any other error only leaves its message, and
        // the export is reported as failed below.
        if (is_stop_request(error)) stop = error;
        else if (error.message) failure = error.message.get();
    }
    // A file cut short is never put in place: the previous one stays.
    int error = 0;
    // A stream error also goes through close, whose result supplies the error number for the
    // message. Only a stop, or a failure without a stream error, discards the file directly.
    if (stop.category == 0 && (written || std::ferror(file) != 0)) {
        error = OutputFile::close(file);
    } else {
        OutputFile::discard(file);
    }
    // The stream is gone after either branch, so the member must not keep pointing at it, above
    // all when a stop is thrown next.
    file = nullptr;
    // A stop is no failed export: it ends the run, with what was written.
    if (stop.category > 0) {
        SidePanel::report_clear(status_line);
        throw stop;
    }
    SidePanel::report_clear(status_line);
    // Past the file-size limit every later file fails too: the run ends,
    // naming the file.
    if (error == EFBIG) {
        errno = EFBIG;  // the error's text: "File too large"
        // Thrown instead of returned, so the caller gets no chance to go on; the other write
        // errors below only make this call return false.
        throw RTException(("Can't write TRANSFER Output File " + path).c_str(), sys_err);
    }
    if (error != 0) failure = "Write: " + path + "\n" + std::strerror(error);
    if (!written || error != 0) {
        // The run goes on, but a lost export makes it a failed run.
        if (failure.empty()) failure = "TRANSFER export not written: " + path;
        PlotOutput::report_failure(p, failure);
        Dialog::askok(Dialog::main_window(), "", "EXPORT FAILED.", dialog_information);
        return false;
    }
    if (timing) log_line("Timing: Total Export Time= %d ms\n", GlobalData::timer_ms(started));
    return true;
}
