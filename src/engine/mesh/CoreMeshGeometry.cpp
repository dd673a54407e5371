// Whole-mesh operations that read every base array (copying and the dump)
// and the geometry of single cells: loading one into an element context,
// its measure, its reference centroid and its size against the node scale.

#include <cstdio>
#include <cstring>

#include "mesh/Basis.h"
#include "mesh/BasisTable.h"
#include "mesh/CoreMesh.h"
#include "mesh/Locator.h"
#include "runtime/TraceStack.h"

// Copies a mesh's state, prints a summary of its arrays, and derives geometry for one cell at a
// time. load_element is the way into an element context: it binds the context to the mesh when
// needed, gathers the cell's references and coordinates, and has the measure computed.
// cell_measure builds on that, and map_point takes the orientation factors the load left behind to
// place the cell's centroid. Basis values at the centroid are cached per thread, so consecutive
// cells with equal orientation share one evaluation.
void CoreMesh::copy_from(const CoreMesh& source) {
    TraceScope trace("CoreMesh::copy_from", ThreadIndex);
    // Copying a mesh onto itself is a no-op.
    if (&source == this) return;
    const CoreMesh& s = source;
    domain = s.domain;
    pdedata = s.pdedata;
    basis = s.basis;
    // Bases are taken over as pointers, so both meshes refer to the same basis objects.
    gbasis = s.gbasis;
    lbasis = s.lbasis;
    nnodes = s.nnodes;
    ncells = s.ncells;
    nsides = s.nsides;
    nlegs = s.nlegs;
    nvert = s.nvert;
    ndof = s.ndof;
    gndof = s.gndof;
    dim = s.dim;
    maxdim = s.maxdim;
    order = s.order;
    gorder = s.gorder;
    nodemax = s.nodemax;
    cellmax = s.cellmax;
    sidemax = s.sidemax;
    legmax = s.legmax;
    nodestep = s.nodestep;
    cellstep = s.cellstep;
    sidestep = s.sidestep;
    legstep = s.legstep;
    deadcells = s.deadcells;
    deadnodes = s.deadnodes;
    bounds = s.bounds;
    curved = s.curved;
    moving = s.moving;
    usenodescale = s.usenodescale;
    validnabors = s.validnabors;
    validsides = s.validsides;
    validsiderefs = s.validsiderefs;
    validlegs = s.validlegs;
    validlegrefs = s.validlegrefs;
    axis = s.axis;

    nodix = s.nodix;
    nabor = s.nabor;
    cellflags = s.cellflags;
    cellreg = s.cellreg;
    cellmat = s.cellmat;
    pos = s.pos;
    nodeflags = s.nodeflags;
    nodekind = s.nodekind;
    nbdid = s.nbdid;
    nodecells = s.nodecells;
    nodescale = s.nodescale;
    sidix = s.sidix;
    sidecells = s.sidecells;
    sideflags = s.sideflags;
    sidekind = s.sidekind;
    sbdid = s.sbdid;
    srefnode = s.srefnode;
    legix = s.legix;
    legcells = s.legcells;
    legflags = s.legflags;
    legkind = s.legkind;
    lbdid = s.lbdid;
    lrefnode = s.lrefnode;
    bulge = s.bulge;
    // Only the number of box grids is carried over here, not their contents.
    boxgrids.resize(s.boxgrids.count, s.boxgrids.count);
}

void CoreMesh::mesh_summary(FILE* file, const char* label) {
    std::fprintf(file,
                 " %s  MESH_SUMMARY(%p)   g%s(%dd) validsides=%d validlegs=%d validsiderefs=%d "
                 "validlegrefs=%d\n",
                 label, static_cast<const void*>(this), gbasis ? gbasis->name : "", dim, validsides,
                 validlegs, validsiderefs, validlegrefs);
    std::fprintf(file, " CELLS=%d NODES=%d SIDES=%d LEGS=%d\n", ncells, nnodes, nsides, nlegs);
    nodix.print_info(file, "NODIX", "\n");
    nabor.print_info(file, "NABOR", "\n");
    cellflags.print_info(file, "CELLFLAGS", "\n");
    cellreg.print_info(file, "CELLREG", "\n");
    cellmat.print_info(file, "CELLMAT", "\n");
    splitnode.print_info(file, "SPLITNODE", "\n");
    sidix.print_info(file, "SIDIX", "\n");
    legix.print_info(file, "LEGIX", "\n");
    pos.print_info(file, "POS", "\n");
    nodeflags.print_info(file, "NODEFLAGS", "\n");
    nodekind.print_info(file, "NODEKIND", "\n");
    nbdid.print_info(file, "NBDID", "\n");
    nodecells.print_info(file, "NODECELLS", "\n");
    sidecells.print_info(file, "SIDECELLS", "\n");
    sideflags.print_info(file, "SIDEFLAGS", "\n");
    sidekind.print_info(file, "SIDEKIND", "\n");
    sbdid.print_info(file, "SBDID", "\n");
    legcells.print_info(file, "LEGCELLS", "\n");
    legflags.print_info(file, "LEGFLAGS", "\n");
    legkind.print_info(file, "LEGKIND", "\n");
    lbdid.print_info(file, "LBDID", "\n");
    srefnode.print_info(file, "SREFNODE", "\n");
    lrefnode.print_info(file, "LREFNODE", "\n");
    bulge.print_info(file, "BULGE", "\n");
}

void CoreMesh::load_element(ElementContext& context, int cell) {
    ElementContext& e = context;
    // Binding is skipped while the context already belongs to this mesh and both bases are
    // unchanged, so a loop over cells binds once.
    if (!e.bound || e.mesh != this || e.basis != basis || e.egbasis != gbasis) e.bind_mesh(*this);
    // Another cell holds other coefficients: the next gather must not be skipped.
    e.slices_source = nullptr;
    e.tslice_source = nullptr;
    // A cell number of 0 or less just binds the context and drops its slice sources; the cell data
    // stay as they were.
    if (cell <= 0) return;
    e.cell = cell;
    e.region = cellreg[cell];
    e.curved = (cellflags[cell] & CellFlags::WARPED) ? 1 : 0;
    for (int k = 1; k <= nvert; ++k) {
        e.enabor[k] = nabor(cell, k);
        e.enodix[k] = nodix(cell, k);
        if (validsides) e.esidix[k] = sidix(cell, k);
    }
    // Leg numbers are filled only if the context has room for all six.
    if (validlegs && e.elegix.length >= 6) {
        for (int k = 1; k <= 6; ++k) e.elegix[k] = legix(cell, k);
    }
    // Without bulges a null pointer is passed, so the nodes are loaded on their own.
    e.load_nodes(pos, bulge.length > 0 ? &bulge : nullptr);
    // The measure is computed last because it depends on the coordinates just loaded.
    e.cell_measure();
}

double CoreMesh::cell_measure(int cell, ElementContext& context) {
    if (context.egbasis != gbasis) context.bind_mesh(*this);
    // The load comes first so that the area returned belongs to this cell and not to the one the
    // context held before.
    load_element(context, cell);
    return context.cell_area(dim);
}

namespace {

/// The geometric basis evaluated at the reference centroid, kept per thread.
/// Every centroid of a mesh reads the same values, so they are computed once
/// for each basis, centroid and orientation factors rather than once per cell
/// (and without a locator built and torn down per call).
struct CentroidValues {
    const Basis* basis = nullptr;
    LocalPoint at{};
    // Entries 1 to 6 are used, to match the numbering of the factors passed in; entry 0 is
    // ignored.
    double orient[7] = {};
    double v[21] = {};

    const double* get(const Basis* b, const LocalPoint& c, const double* factors,
                      DVector& scratch) {
        // The basis is compared by address, the centroid and factors bit by bit. Values that are
        // equal but differ in bits, such as 0.0 and -0.0, merely cause another evaluation.
        if (b != basis || std::memcmp(&c, &at, sizeof at) != 0 ||
            std::memcmp(factors + 1, orient + 1, 6 * sizeof(double)) != 0) {
            Locator here;
            here.orient = factors;
            here.P = c.P;
            here.Q = c.Q;
            here.R = c.R;
            here.S = c.S;
            const int n = b->values(here, scratch);
            // Entries past the basis size are zeroed, so values of a larger basis evaluated
            // earlier cannot leak into a smaller one.
            for (int k = 0; k <= 20; ++k) v[k] = k >= 1 && k <= n ? scratch[k] : 0.0;
            basis = b;
            at = c;
            std::memcpy(orient + 1, factors + 1, 6 * sizeof(double));
        }
        // The pointer leads into the cache itself, so its values hold only until the next call on
        // the same thread.
        return v;
    }
};

// One copy per thread lets threads map points at the same time without a lock.
thread_local CentroidValues centroid_values;

}  // namespace

DPoint3 CoreMesh::map_point(int cell, ElementContext& context) {
    // The context must already hold this cell, as its orientation is part of the cache key.
    const double* v = centroid_values.get(gbasis, BasisTable::ref_centroids[dim], context.orient,
                                          context.gvalues);
    DPoint3 p{0, 0, 0};
    auto add = [&p](double w, const DPoint3& q) {
        p.x += w * q.x;
        p.y += w * q.y;
        p.z += w * q.z;
    };
    // The centroid is a weighted sum of the vertices. With linear weights of one third, (0, 0),
    // (3, 0) and (0, 3) give (1, 1).
    for (int k = 1; k <= nvert; ++k) add(v[k], pos[nodix(cell, k)]);
    if (cellflags[cell] & CellFlags::WARPED) {
        if (dim == 2) {
            // Bulge weights follow the vertex weights: after three vertices for the sides in 2-D,
            // after four for the legs in 3-D, and in 1-D the third weight goes with a bulge
            // numbered by cell.
            for (int k = 1; k <= 3; ++k) add(v[3 + k], bulge[sidix(cell, k)]);
        } else if (dim == 3) {
            for (int k = 1; k <= 6; ++k) add(v[4 + k], bulge[legix(cell, k)]);
        } else if (dim == 1) {
            add(v[3], bulge[cell]);
        }
    }
    return p;
}

double CoreMesh::cell_scale_ratio(int cell, double measure) {
    // A result of 0 means no ratio is available: scales are off, the cell lacks one of its first
    // two nodes, or none of its nodes has a positive scale.
    if (!usenodescale || nodix(cell, 1) == 0 || nodix(cell, 2) == 0) return 0;
    double sum = 0;
    int n = 0;
    for (int k = 1; k <= nvert; ++k) {
        const int node = nodix(cell, k);
        // Nodes without a positive scale stay out of the mean: scales 1, 3 and 0 give s = 2, not
        // 4/3.
        if (node > 0 && nodescale[node] > 0) {
            sum += nodescale[node];
            ++n;
        }
    }
    if (n == 0) return 0;
    const double s = sum / n;
    if (dim == 1) return measure / s;
    // The measure is divided by a reference size that grows with s to the power of the dimension.
    // In 2-D with s = 2 the reference is 1.732, so a measure of 3.464 gives a ratio of 2.
    if (dim == 2) return measure / (0.433 * s * s);
    return measure / (0.11785 * s * s * s);
}
