// Debug listings of a plot base.
#include <cstdio>

#include "host/GlobalData.h"
#include "mesh/CoreMesh.h"
#include "plot/PlotBase.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

// Writes the state of a plot base as text and changes nothing in it. One listing dumps the fields
// to a file given by the caller, so two dumps can be compared line by line. The other goes to the
// output of the current thread's context and lists the marked cells and nodes through a shared
// helper. Both return without output when the plot base or the file is null.
void PlotBase::print(PlotBase* pb, FILE* file, const char* title) {
    TRACE("PlotBase::print");
    if (!pb || !file) return;
    const PlotBase& b = *pb;
    // A missing title is printed as an empty string, since passing null for %s is undefined.
    std::fprintf(file, "%p %s\n", static_cast<const void*>(pb), title ? title : "");
    std::fprintf(file,
                 "pbasenum=%d npointx=%d ,npointy=%d ,npointz=%d ,onloop=%d ,onsurface=%d "
                 ",numgroup=%d\n",
                 b.pbasenum, b.npointx, b.npointy, b.npointz, b.onloop, b.onsurface, b.numgroup);
    b.OnRegion.print_named(file, "OnRegion", 7, 10);
    b.OnLayer.print_named(file, "OnLayer", 7, 10);
    std::fprintf(file,
                 "pvalid=%d oncutplane=%d zoomed=%d zoomfit=%d framed=%d fromto=%d vectors=%d "
                 "splittable=%d fullgrid=%d\n",
                 b.pvalid, b.oncutplane, b.zoomed, b.zoomfit, b.framed, b.fromto, b.vectors,
                 b.splittable, b.fullgrid);
    std::fprintf(file, "closed=%d byregion=%d arraygrid=%d matrixgrid=%d rightnormal=%d\n",
                 b.closed, b.byregion, b.arraygrid, b.matrixgrid, b.rightnormal);
    // infer_cutplane sets normaltag to 1, 2 or 3 as the cut normal runs mostly along x, y or z.
    std::fprintf(file, "normaltag=%d axistag=%d\n", b.normaltag, b.axistag);
    std::fprintf(file, "cbasis=%d pbasis=%d\n", b.cbasis, b.pbasis);
    std::fprintf(file, "zxtree=%p zytree=%p zztree=%p zdxtree=%p zdytree=%p zdztree=%p\n",
                 static_cast<const void*>(b.zxtree), static_cast<const void*>(b.zytree),
                 static_cast<const void*>(b.zztree), static_cast<const void*>(b.zdxtree),
                 static_cast<const void*>(b.zdytree), static_cast<const void*>(b.zdztree));
    b.zoombox.print(file, "zoombox", "\n");
    b.framebox.print(file, "framebox", "\n");
    b.keepbox.print(file, "keepbox", "\n");
    b.fitbox.print(file, "fitbox", "\n");
    b.plotbox.print(file, "plotbox", "\n");
    std::fprintf(file, "cfdelta=(%12.3g,%12.3g)\n", b.cfdelta[0], b.cfdelta[1]);
    std::fprintf(file, "vxspace=%g vyspace=%g\n", b.vxspace, b.vyspace);
    std::fprintf(file, "filename=%s\n", b.filename.c_str());
    std::fprintf(file, "axlabel=%s\n", b.axlabel.c_str());
    std::fprintf(file, "aylabel=%s\n", b.aylabel.c_str());
    // Pointers are printed as addresses, enough to see which are null or shared.
    std::fprintf(file, "pdelink=%p refmesh=%p pmesh=%p\n", static_cast<const void*>(b.pdelink),
                 static_cast<const void*>(b.refmesh), static_cast<const void*>(b.pmesh));
    b.surfweight.print_named(file, "surfweight", 10, 10);
    b.cutplane.print(file, "cutplane");
    std::fprintf(file, "cutplanetree=%p xtree=%p ytree=%p gonxtree=%p gonytree=%p gonztree=%p\n",
                 static_cast<const void*>(b.cutplanetree), static_cast<const void*>(b.xtree),
                 static_cast<const void*>(b.ytree), static_cast<const void*>(b.gonxtree),
                 static_cast<const void*>(b.gonytree), static_cast<const void*>(b.gonztree));
    std::fprintf(file, "cutplanenormal=%p\n", static_cast<const void*>(b.cutplanenormal));
    // Slot 0 is listed too, though the projection code uses only 1 to 4: the unit normal in 1 to 3
    // and the constant term in 4.
    for (int i = 0; i <= 4; ++i) {
        std::fprintf(file, "pcoef[%d]=%g    qcoef[%d]=%g\n", i, b.pcoef[i], i, b.qcoef[i]);
    }
    // pmatrix holds the first plot axis in 1 to 3 and the second in 4 to 6. bmatrix is stored as
    // three rows of two, for the way back.
    for (int i = 0; i <= 6; ++i) {
        std::fprintf(file, "pmatrix[%d]=%g    bmatrix[i][%d]=%g\n", i, b.pmatrix[i], i,
                     b.bmatrix[i]);
    }
    // ccorners are cell numbers of the source mesh, and pcorners are the same cells in the copy
    // made by copy_pmesh, or 0 where the cell was not copied.
    for (int i = 0; i <= 4; ++i) {
        std::fprintf(file, "ccorners[%d]=%d    pcorners[%d]=%d\n", i, b.ccorners[i], i,
                     b.pcorners[i]);
    }
    std::fprintf(file, "eleng=%g    emin=%g    emax=%g    edist=%g\n", b.eleng, b.emin, b.emax,
                 b.edist);
    std::fprintf(file, "epoint1=(%g,%g)\n", b.epoint1.x, b.epoint1.y);
    std::fprintf(file, "epoint2=(%g,%g)\n", b.epoint2.x, b.epoint2.y);
    std::fprintf(file, "edir=(%g,%g)\n", b.edir.x, b.edir.y);
    b.meshbox.print(file, "meshbox", "\n");
    std::fprintf(file, "fromtree=%p   totree=%p\n", static_cast<const void*>(b.fromtree),
                 static_cast<const void*>(b.totree));
    b.plotfaces.print_named(file, "plotfaces", 7, 10);
    b.plotregions.print_named(file, "plotregions", 7, 10);
    // With the switch on, the listing leaves the stdio buffer at once and is not lost if the
    // process dies later.
    if (process_switches().flush) std::fflush(file);
}

namespace {

/// "%d MARKED <what>\n", then the marked numbers ten to a line.
void print_marks(FILE* out, const BitVector& marks, int last, const char* what) {
    // A vector of no length is reported as 0 without being counted. The count covers the whole
    // vector while the list below stops at last, so the two agree only if no mark lies beyond it.
    std::fprintf(out, "%d MARKED %s\n", marks.length > 0 ? marks.count() : 0, what);
    int on_line = 0;
    for (int k = 1; k <= last; ++k) {
        if (!marks.test(k)) continue;
        std::fprintf(out, " %d", k);
        // With 23 marks this gives lines of 10, 10 and 3.
        if (++on_line == 10) {
            std::fputc('\n', out);
            on_line = 0;
        }
    }
    // Ends a partly filled line. With no marks, or an exact multiple of ten, it leaves an empty
    // line instead.
    std::fputc('\n', out);
}

}  // namespace

// The mesh must be the one the marks were made for, as its counts limit the lists: the source mesh
// after map_3dsurface_cells, the plot mesh after vector_plot_mesh.
void PlotBase::print_plot_map(PlotBase* pb, const CoreMesh& mesh) {
    TRACE("PlotBase::print_plot_map");
    FILE* out = current_context()->out;
    if (!pb || !out) return;
    print_marks(out, pb->cellmarks, mesh.ncells, "CELLS");
    print_marks(out, pb->nodemarks, mesh.nnodes, "NODES");
}
