#pragma once
/// The plot geometry record: where a plot lives (whole domain, regions or
/// layers, a cut plane, a surface, a boundary path, a FROM ... TO segment,
/// an array or matrix grid), its window and its sample counts. Plots of equal
/// geometry share one record, so that one plot mesh serves them all.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "containers/BitVector.h"
#include "containers/DPointVector.h"
#include "containers/DVector.h"
#include "containers/LLVector.h"
#include "containers/LVector.h"
#include "containers/NVector.h"
#include "containers/Rect.h"
#include "toolkit/DPlane.h"
#include "runtime/BString.h"
#include "runtime/TextLoc.h"

class CoreMesh;
class Domain;
class DrawingTarget;
class DVector2;
class treeVECTOR;
class Locator;
struct PlotRange;
class Evaluator;
class PDEData;
class Plot;
class PlotBaseList;
class PlotMesh;
class Tree;
class treeVECTOR2D;

/// One plot geometry. Owns its trees; the problem's `PlotBaseList` owns it.
class PlotBase {
public:
    PDEData* const* pdelink = nullptr;              ///< Not owned. The run's problem slot.
    int16_t thread_index = 0;                       ///< The thread that owns the record.
    int32_t pbasenum = 0;                           ///< Number in its list, from 1.
    int32_t npointx = 0, npointy = 0, npointz = 0;  ///< POINTS counts; 0 not given.
    int32_t onloop = 0;                             ///< Boundary path named by ON; 0 none.
    int32_t onsurface = 0;                          ///< 3-D surface of ON SURFACE; 0 none.
    int32_t numgroup = 0;
    NVector OnRegion;  ///< Regions of ON REGION; empty: all.
    NVector OnLayer;   ///< Layers of ON LAYER; empty: all.
    uint8_t pvalid = 0;
    uint8_t oncutplane = 0;  ///< ON variable = expression.
    uint8_t zoomed = 0;
    uint8_t zoomfit = 0;  ///< ZOOM without a window.
    uint8_t framed = 0;
    uint8_t framezoom = 0;
    uint8_t fromto = 0;  ///< FROM ... TO segment.
    uint8_t vectors = 0;
    uint8_t splittable = 0;
    uint8_t fullgrid = 0;  ///< The whole grid; cleared by ZOOM and by a cut.
    uint8_t closed = 0;
    uint8_t byregion = 0;  ///< Paint by region.
    uint8_t arraygrid = 0;
    uint8_t matrixgrid = 0;
    uint8_t rightnormal = 0;
    uint8_t gridmapped = 0;
    int32_t normaltag = 0;
    /// Abscissa of a 1-D plot: 0 distance, 1-3 a coordinate, 8 the node
    /// position of the mesh node-count plot.
    int32_t axistag = 0;
    /// ZOOM window: lower corner x, y, z and widths. Owned.
    Tree* zxtree = nullptr;
    Tree* zytree = nullptr;
    Tree* zztree = nullptr;
    Tree* zdxtree = nullptr;
    Tree* zdytree = nullptr;
    Tree* zdztree = nullptr;
    /// The plot window; also the box of the last region ON REGION named by
    /// number. Empty (+1e300 / -1e300) until set.
    DRect3 zoombox{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
    DRect3 framebox{0, 0, 0, 0, 0, 0};
    BString filename;
    /// Axis labels; the first is also the axis text of a VS clause.
    BString axlabel, aylabel;
    Tree* cutplanetree = nullptr;    ///< Owned.
    Tree* cutplanenormal = nullptr;  ///< Owned.
    Tree* xtree = nullptr;           ///< Owned: the array or matrix grid's x values.
    Tree* ytree = nullptr;           ///< Owned.
    Tree* gonxtree = nullptr;        ///< Owned: ON GRID coordinate trees.
    Tree* gonytree = nullptr;
    Tree* gonztree = nullptr;
    /// Entries 1-3 a unit normal, 4 the offset of a plane through the plot.
    double pcoef[5] = {0, 0, 0, 0, 0};
    /// Entries 1-3 the horizontal, 4-6 the vertical axis of a plot plane.
    double pmatrix[7] = {0, 0, 0, 0, 0, 0, 0};
    Tree* fromtree = nullptr;  ///< Owned.
    Tree* totree = nullptr;    ///< Owned.
    TextLoc plotloc;
    TextLoc zoomloc;
    int32_t ccorners[5] = {0, 0, 0, 0, 0};
    int32_t pcorners[5] = {0, 0, 0, 0, 0};
    // ---- The plot mesh, its boxes and what its builders keep per base.
    uint8_t use_part_box = 0;        ///< The part box frames every plot of the base.
    int32_t cbasis = 0, pbasis = 0;  ///< Printed only.
    LVector loopedges;               ///< Signed domain edges of a boundary path, in path order.
    /// 2-D trimming window, data extent of the plot, and a printed box.
    DRect2 keepbox{0, 0, 0, 0}, fitbox{0, 0, 0, 0}, plotbox{0, 0, 0, 0};
    double cfdelta[3] = {0, 0, 0};    ///< Grid spacings of the gridded exports.
    double vxspace = 0, vyspace = 0;  ///< Spacing of the vector sample grid.
    CoreMesh* refmesh = nullptr;      ///< Not owned: the mesh `pmesh` was built from.
    PlotMesh* pmesh = nullptr;        ///< Owned: the plot mesh.
    Plot* ownerplot = nullptr;        ///< Not owned: the plot drawn while the mesh is built.
    DVector surfweight;               ///< Per plot node: area factor of a surface plot.
    DPlane cutplane;
    double qcoef[5] = {0, 0, 0, 0, 0};  ///< Second plane through the plot axis (3-D).
    double eleng = 0, emin = 0, emax = 0, edist = 0;
    DPoint3 epoint1{0, 0, 0}, epoint2{0, 0, 0}, edir{0, 0, 0};  ///< FROM, TO, direction.
    DRect3 meshbox{0, 0, 0, 0, 0, 0};  ///< Box of the marked cells of a 3-D cut or surface.
    NVector plotfaces, plotregions;    ///< Faces and regions of a 3-D surface plot.
    double bmatrix[7] = {0, 0, 0, 0, 0, 0, 0};            ///< Back-projection of a cut plane.
    BitVector cellmarks, nodemarks, sidemarks, legmarks;  ///< Entities kept for the plot mesh.
    LVector breaknodes, breaknodes2;  ///< Plot nodes where a path or region run starts or ends.
    DPoint3Vector arrowpoints;        ///< Sample points of a vector plot.
    DVector nodework;                 ///< Per-plot-node scratch values.
    LVector arrowcells;               ///< Plot cell of each vector sample point.
    DVector matrixx, matrixy;         ///< Coordinates of a matrix grid.
    LLVector jointpairs;              ///< Pairs of path nodes on one domain joint.

    PlotBase(PDEData* const* problem_slot, int number);
    PlotBase(const PlotBase&) = delete;
    PlotBase& operator=(const PlotBase&) = delete;
    ~PlotBase();

    /// A new base numbered after the list's last; the list grows by 32.
    static PlotBase* push(PlotBaseList& list, PDEData* const* problem_slot);
    /// Prepares a new base for a plot statement: `npoints` along the first
    /// axis, the splittable choice of the plot kind, the statement's place;
    /// whole grid, no zoom, cut, path, surface, boundary or region box.
    static void pbinit(PlotBase* pb, int npoints, int split, const TextLoc& where);
    /// The base the newest plot is to use: an older equal base, when there is
    /// one, replaces `base` (the list's newest), which is then destroyed; else
    /// `base` itself.
    static PlotBase* assign_plotbase(PlotBaseList& list, PlotBase* base);
    /// Whether `other` may stand in for this base (the sharing rule).
    bool same_geometry(const PlotBase& other) const;

    // ---- Staleness, the ZOOM window, axis labels and listings.
    /// Every base's plot mesh is stale (the computation mesh changed).
    static void invalidate_plotmeshes(PlotBaseList& list);
    /// Only the bases whose ON GRID positions follow the solution are stale.
    static void invalidate_ongrids(PlotBaseList& list);
    /// Evaluates a ZOOM window into `zoombox`; an empty 1-D or 2-D window
    /// is a script error at the zoom.
    static void get_zoombox(PlotBase* pb, Evaluator& evaluator);
    /// Axis labels from the coordinate names or a cut plane's projection.
    static void fix_labels(PlotBase* pb);
    /// Debug listing of the record.
    static void print(PlotBase* pb, FILE* file, const char* title);
    /// The marked cells and nodes of the base, to the thread's debug file.
    static void print_plot_map(PlotBase* pb, const CoreMesh& mesh);

    // ---- Plot-mesh data: copies of marked mesh parts, the arrow grid and
    // the node data of a 1-D grid plot.
    /// A new plot mesh (owned by the caller) copying every live entity of
    /// source (all) or the entities of the four mark sets.
    static PlotMesh* copy_pmesh(PlotBase* pb, const CoreMesh& source, bool all);
    /// The sample points of a vector plot over `fitbox` in `pmesh`.
    static void vector_plot_mesh(PlotBase* pb, Evaluator& evaluator);
    /// Node positions of the line plot mesh evaluated from the per-region
    /// trees, ordinates 1..n and the box of the grid plot of a 1-D problem.
    static void build_meshplot1(PlotBase* pb, CoreMesh& cmesh, DVector& ordinates, DRect2& box,
                                const std::vector<Tree*>& exprs, Evaluator& evaluator);

    // ---- Validation: rebuild a stale plot mesh from the computation mesh.
    /// Plot bases that need a two-dimensional plot mesh; whether it is usable.
    static bool validate_plotmesh(PlotBase* pb, CoreMesh& cmesh, Evaluator& evaluator);
    /// Plot bases whose plot mesh is a line.
    static bool validate_1d_plotmesh(PlotBase* pb, CoreMesh& cmesh, Evaluator& evaluator);
    /// Evaluation positions of line-mesh nodes kept off a cylindrical axis.
    static void off_axis1(PlotBase* pb);
    /// The same for 2-D plot meshes by the coordinate code (5 to 8).
    static void off_axis2(PlotBase* pb, int code);

    // ---- 2-D plot meshes.
    static void pmesh_from_cmesh(PlotBase* pb, CoreMesh& cmesh, Evaluator& evaluator);
    /// Marks the cells, nodes and sides the plot shows.
    static void map_2dplot_cells(PlotBase* pb, CoreMesh& cmesh, Evaluator& evaluator);
    /// Sizes the node, cell and side marks (and the leg marks when `legs`)
    /// to the mesh and clears them: nothing is kept yet.
    static void clear_marks(PlotBase* pb, const CoreMesh& cmesh, bool legs);
    /// Marks a cell with its dim + 1 nodes and sides.
    static void include_cell(PlotBase* pb, const CoreMesh& cmesh, int cell);
    /// Marks the cells under the box's four corners; each corner's search
    /// result goes into corners[1..4].
    static void include_box(PlotBase* pb, CoreMesh& cmesh, Locator& locator, int32_t* corners,
                            double x0, double y0, double x1, double y1);
    /// Splits triangles whose plot area exceeds size^2 / 2, at most 10 passes.
    static void refine_2d_plotmesh(PlotBase* pb, PlotMesh& mesh, double size);
    /// Moves plot nodes to the positions of `gonxtree` and `gonytree`.
    static void deform_plot_mesh(PlotBase* pb, CoreMesh& cmesh, Evaluator& evaluator);
    /// The mapped plot coordinates (x', y', 0) of a plot point in a cell.
    static DPoint3 gridmap(PlotBase* pb, const DPoint2& p, int cell, const treeVECTOR2D& exprs,
                           Evaluator& evaluator);
    /// The 3-D point of a plot point: the point of the cut plane with plot
    /// coordinates (u, v) in a 3-D problem, else (u, v, 0).
    static DPoint3 unproject(PlotBase* pb, const DPoint2& p);
    /// The plot point of a 3-D point: (e1 . p, e2 . p) on the cut plane of a
    /// 3-D problem, else (p.x, p.y).
    static DPoint2 project(PlotBase* pb, const DPoint3& p);
    /// Widens the x-y window of `zoombox` by the projection of the point.
    static void project_corner(PlotBase* pb, double x, double y, double z);

    // ---- Contour, vector and matrix data; contour and field painting.
    /// Samples the expression (one tree per region) at every plot node into
    /// values and widens the range with the extremes and their places;
    /// false for a matrix below 2 x 2 or an arithmetic fault.
    static bool build_contour_data(PlotBase* pb, DVector& values, PlotRange& range,
                                   const treeVECTOR& trees, Evaluator& evaluator, bool weights,
                                   bool keep_range);
    /// One plane vector per plot node; the range holds the extreme lengths.
    static bool build_vector_data(PlotBase* pb, CoreMesh& cmesh, DPoint2Vector& vectors,
                                  PlotRange& range, const treeVECTOR& trees, Evaluator& evaluator);
    /// The plot mesh of a rows x columns matrix: a grid of split rectangles.
    static void build_matrixgrid(PlotBase* pb, int rows, int columns, Evaluator& evaluator);
    /// Outlines of boundary and feature sides.
    static void show_boundary(PlotBase* pb, DrawingTarget& drawing);
    /// Contour lines at each level, labelled by labelnum (<0 none, 0 "%c",
    /// >0 "%d%c"), then the outline.
    static void show_contours(PlotBase* pb, DrawingTarget& drawing, const DVector& values,
                              const DVector& levels, DPoint2Vector& output, int labelnum,
                              FILE* printfile);
    /// Field lines from each start point, then the outline.
    static void show_field(PlotBase* pb, DrawingTarget& drawing, const DVector& values,
                           const DPoint3Vector& starts, int labelnum, FILE* printfile,
                           Evaluator& evaluator);
    /// Colour bands of the levels in every cell, then the outline.
    static void paint_contours(PlotBase* pb, DrawingTarget& drawing, const DVector& values,
                               const DVector& levels, bool no_low_fill);
    /// The band analysis of MERGECONTOURS: the cells left to paint.
    static void merge_paint_contours(PlotBase* pb, DrawingTarget& drawing, const DVector& values,
                                     const DVector& levels, LVector& paintlist);

    // ---- Builders of the 3-D and line plot meshes; each raises "<name>
    // not built" until the cut-plane, surface and line builders land.
    /// The cut plane of the cut expression and its gradient at the origin
    /// (`pcoef`, `cutplane`, `normaltag`, `pmatrix`, `bmatrix`); "ZERO
    /// GRADIENT" at the cut expression for a constant one.
    static void infer_cutplane(PlotBase* pb, Evaluator& evaluator);
    /// The x-y window of `zoombox`: the projection of the mesh's box.
    static void project_box(PlotBase* pb, CoreMesh& cmesh);
    static void project_box(PlotBase* pb, double x0, double y0, double z0, double x1, double y1,
                            double z1);
    /// The triangle mesh of the cut plane through the crossed tetrahedra;
    /// none when the plane misses the selection.
    static void pmesh_from_cut(PlotBase* pb, CoreMesh& cmesh, Evaluator& evaluator);
    /// Marks the selected cells that touch or cross the plane (growing a
    /// zoom window until it holds enough of them) and sets `meshbox`.
    static void map_3dcut_cells(PlotBase* pb, CoreMesh& cmesh, Evaluator& evaluator);
    /// Subdivides tetrahedra larger than size and curved legs bent more
    /// than bulge times their length; at most 10 passes.
    static void refine_3d_plotmesh(PlotBase* pb, PlotMesh& mesh, Evaluator& evaluator, double size,
                                   double bulge);
    /// Keeps the tetrahedra that cross the plane (or touch the plot
    /// surface) inside the window, then compresses the mesh.
    static void trim_3d_plotmesh(PlotBase* pb, PlotMesh& mesh, Evaluator& evaluator);
    /// The triangles where the plane cuts the tetrahedra, as a new `pmesh`.
    static PlotMesh* flatten_3dcut(PlotBase* pb, PlotMesh& mesh3, double spacing);
    /// Triangle (a, b, c) of the region facing along the plane's normal; 0
    /// for a degenerate or repeated one, negative when stored as (a, c, b).
    static int flat_cell(PlotBase* pb, PlotMesh& mesh, int a, int b, int c, int region);
    /// The small distance r0 of the plot geometry: the domain's fuzz, else a
    /// millionth of the mesh box.
    static double axis_tolerance(const PlotBase* pb);
    /// Cells a zoom window must keep before it stops growing.
    static constexpr int min_trimmed_cells = 20;
    /// The triangle mesh of the mesh faces on the named extrusion surface,
    /// in x and y; none when no face is selected.
    static void pmesh_from_surface(PlotBase* pb, CoreMesh& cmesh, Evaluator& evaluator);
    /// Fills `plotfaces` and `plotregions` from the domain's faces and marks
    /// the cells of those regions that have a face on them.
    static void map_3dsurface_cells(PlotBase* pb, CoreMesh& cmesh);
    /// The faces of the tetrahedra on `plotfaces` as a new `pmesh`.
    static PlotMesh* flatten_3dsurface(PlotBase* pb, PlotMesh& mesh3);
    static void fromtopoints(PlotBase* pb, Evaluator& evaluator);
    static void skewer_cells_overlay(PlotBase* pb, CoreMesh& cmesh, Evaluator& evaluator);
    static void plotgrid_1d(PlotBase* pb, CoreMesh& cmesh, Evaluator& evaluator);
    static void trace_loop(PlotBase* pb, CoreMesh& cmesh, Evaluator& evaluator);

    // ---- Line plot meshes: the straight lineout, boundary and feature paths,
    // the copy of a 1-D mesh, and the values sampled along them.
    /// Distance of the point's foot on the FROM-TO line from `epoint1`.
    static double elevation_project(const PlotBase* pb, const DPoint3& point);
    /// Whether the segment crosses the cell (within tol).
    static bool cut_cell(const PlotBase* pb, const CoreMesh& mesh, int cell, double tol);
    /// Marks the cells the segment crosses with their nodes, sides and legs.
    static void map_lineplot_cells(PlotBase* pb, CoreMesh& mesh);
    /// The line cells of the segment, sampled in `crossed` (a copy of the
    /// crossed cells whose finder is built).
    static void overlay_1d(PlotBase* pb, PlotMesh& linemesh, PlotMesh& crossed);
    /// Moves run ends onto the domain boundary and inserts a node at every
    /// region interface, listing them in `breaknodes2`.
    static void pull_boundaries_1d(PlotBase* pb, PlotMesh& linemesh, PlotMesh& crossed);
    /// Renumbers the nodes in ascending `pos` x (all: with their flags,
    /// kinds, boundary ids and maps).
    static void order_pnodes(PlotBase* pb, PlotMesh& linemesh, bool all);
    /// Widens `fitbox`'s x range by the abscissa of a node at the point.
    static void boxer1(PlotBase* pb, const DPoint3& point, double distance);
    /// Every value of exprs ([value][region]) at every node of `pmesh` into
    /// data (one row per value); the data extremes and their places into range.
    static int build_lineout_data(PlotBase* pb, CoreMesh& cmesh, DVector2& data, PlotRange& range,
                                  const treeVECTOR2D& exprs, Evaluator& evaluator,
                                  Evaluator& evaluator2);
    /// Marks the cells on the path of loop `onloop`; the marked count.
    static int map_loop_cells(PlotBase* pb, CoreMesh& cmesh);
    /// Halves path cells longer than maxlen until none is; drops cells off the path.
    static void refine_loop(PlotBase* pb, PlotMesh& lmesh, const Domain& domain, double maxlen);
    /// The path's line cells in `pmesh`, one run per path edge, from the
    /// refined copy of the path cells.
    static void loop_mesh(PlotBase* pb, PlotMesh& lmesh, CoreMesh& cmesh);
    /// The curves along the line mesh in the level colours, broken at run
    /// ends, tagged 1..9, A.. unless notags; "^" at every break node.
    static void show_lineout(PlotBase* pb, DrawingTarget& drawing, const DVector2& curves,
                             DPoint2Vector& labels, bool notags, double low, double marky);

    // ---- Lineout abscissas.
    /// The axis position of plot node `node` of a path mesh by `axistag`
    /// (its natural logarithm with `logscale`).
    static double plot_spot(PlotBase* pb, int node, bool logscale);
};

/// The problem's plot bases 1..`count`; owns them.
class PlotBaseList {
public:
    int32_t count = 0;
    int32_t limit = 0;
    PlotBase** items = nullptr;  ///< Owned: `limit` + 1 slots, slot 0 unused.
    int16_t thread_index = 0;

    PlotBaseList();
    PlotBaseList(const PlotBaseList&) = delete;
    PlotBaseList& operator=(const PlotBaseList&) = delete;
    ~PlotBaseList() { release(); }

    PlotBase* operator[](int k) const { return k >= 1 && k <= count ? items[k] : nullptr; }
    /// At least `new_limit` slots, the old ones kept; `count` := new_count.
    void resize(int new_count, int new_limit);
    /// Deletes the bases in order and the array.
    void release();
};
