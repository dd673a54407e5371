#pragma once
/// The plot driver's services that plot pages read while they are drawn,
/// and the drawing requests of the solvers.

#include <cstdint>
#include <vector>

#include "toolkit/DPoint.h"

class BString;
class CoreMesh;
class DrawingTarget;
class FaceScene;
class NVector;
class Plot;
class PlotBase;
class Tree;
class treeVECTOR2D;
class ViewPoint;
class Evaluator;
class SolutionSet;
class NVector;
class PDEData;

/// Operations of the plot driver.
class DoPlot {
public:
    /// The one-line run status in the footer of every plot page.
    static void footer_text(PDEData& problem, BString& text, BString& scratch);

    /// A source installed here answers `footer_text` in place of the run's
    /// own status line (tests fix the line this way).
    using FooterSource = void (*)(PDEData& problem, BString& text);
    static void set_footer_source(FooterSource source);

    // ---- What the solvers ask the driver to draw. The plot engine installs
    // its driver at start-up; without one each request raises
    // "DoPlot::<name> not built".
    /// The drawing side of the driver.
    class Driver {
    public:
        Driver() = default;
        Driver(const Driver&) = delete;
        Driver& operator=(const Driver&) = delete;
        virtual ~Driver() = default;
        /// Draws the plots of the list and files the group in the plot file.
        virtual void show_plots(PDEData& problem, const NVector& plots) = 0;
        /// Draws the monitors when at least `interval_ms` has passed since the
        /// last monitor update (always with BUSYMON); the milliseconds spent,
        /// 0 when nothing was drawn.
        virtual int show_monitors(PDEData& problem, const NVector& monitors, int interval_ms) = 0;
        /// Runs the export plots of the list.
        virtual void do_exports(PDEData& problem, const NVector& exports) = 0;
        // ---- History values of a time run.
        /// Appends the HISTORY values of time t ('T' in time runs); a driver
        /// that keeps no histories raises "DoPlot::history_point not built".
        virtual void history_point(PDEData& problem, double t, SolutionSet& set,
                                   Evaluator& evaluator, char kind);
        // ---- Eigenvalue runs: the eigenvalue page and the plots of every mode.
        /// Draws the MONITORS of every mode after the eigenvalue page; a driver
        /// without them raises "DoPlot::show_eig_monitors not built".
        virtual void show_eig_monitors(PDEData& problem);
        /// Draws and files the eigenvalue page and the PLOTS of every mode; a
        /// driver without them raises "DoPlot::show_eig_plots not built".
        virtual void show_eig_plots(PDEData& problem);
    };
    /// Installs the driver (not owned); null removes it.
    static void set_driver(Driver* driver);
    static Driver* driver();

    static void show_plots(PDEData& problem, const NVector& plots);
    static int show_monitors(PDEData& problem, const NVector& monitors, int interval_ms);
    static void do_exports(PDEData& problem, const NVector& exports);
    // ---- History values of a time run.
    static void history_point(PDEData& problem, double t, SolutionSet& set, Evaluator& evaluator,
                              char kind);
    // ---- Eigenvalue runs.
    static void show_eig_monitors(PDEData& problem);
    static void show_eig_plots(PDEData& problem);
    // ---- The drawing work behind the driver.
    /// The built-in driver; `install` makes it the installed one.
    static Driver& builtin();
    static void install();
    /// Fills the problem's shared-mesh list from the plots of the list and,
    /// with PREPLOT, builds those plot meshes.
    static void get_mesh_list(PDEData& problem, const NVector& plots, const char* label,
                              Evaluator& evaluator);
    /// Draws the eigenvalue page; with `dump` its record goes to the plot file.
    static void eig_list(PDEData& problem, bool dump);
    /// The status line without an installed footer source.
    static void status_line(PDEData& problem, BString& text);

    // ---- The status views of the GUI program: the mesh growing in the
    // status pane, the domain with a mark, and their redraw. The batch
    // program installs none.
    /// Fills the redraw hook of the debug views, the domain-mark view of
    /// every problem made from now on and the mesh-destruction hook that
    /// keeps the stored view from outliving its mesh.
    static void install_status_views();
    /// Draws the mesh into its run's status drawing (mode 0 the mesh's
    /// dimension; 1 nothing; 2 the plane mesh; 3 its outer surface) with
    /// the caption (may be none) under the plot lock, and remembers the view.
    static void status_mesh(const CoreMesh& mesh, int mode, const char* caption, int region = 0,
                            int layer = 0, int count = 0, int fixed = 0, int option = 0);
    /// Draws the last status view again: the domain mark, or the mesh with
    /// the domain outline in gray90; nothing when there is neither.
    static void redraw_status_mesh(PDEData& problem);
    /// The run's domain with the caption (may be none) and an "X" at the
    /// point (may be none); a and b are kept for the redraw.
    static void show_domain_mark(PDEData& problem, const char* caption, int a, int b,
                                 const DPoint3* point);

    // ---- The 3-D surface views of a tetrahedral mesh.
    /// One boundary face of a cell: face k lies opposite local vertex k.
    struct CellFace {
        int32_t cell = 0;
        uint8_t face = 0;
    };
    using FaceList = std::vector<CellFace>;
    /// The outer surface (or the surface of the selected regions or layers)
    /// of the mesh, faces painted and drawn far to near into the drawing.
    static void show_3d_mesh(CoreMesh& mesh, DrawingTarget& drawing, const ViewPoint& view,
                             Evaluator* evaluator, bool xyz_names, bool paint, bool by_region,
                             int region, int layer, int count, int fixed, int option);
    /// The faces of the live cells that bound the selection: base regions
    /// in `regions`, layers in `layers` (either may be empty), or the outer
    /// surface when both are empty.
    static void surface_list(const CoreMesh& mesh, FaceList& out, const NVector& regions,
                             const NVector& layers);
    /// The listed faces into the scene, shared nodes and mid-nodes once;
    /// with deform the nodes are placed by the mapping's x, y and z rows
    /// (one tree per region). Finishes the scene.
    static void map_plot_surface(CoreMesh& mesh, DrawingTarget& drawing, FaceScene& scene,
                                 const treeVECTOR2D* mapping, const FaceList& faces, bool deform,
                                 bool paint, bool by_region, int fixed, int count,
                                 Evaluator* evaluator);
    /// The plot form: coloured by region or material, deformed by three
    /// single expressions when x is given; each face's region and the new
    /// colours are listed in the scene.
    static void map_plot_surface(CoreMesh& mesh, DrawingTarget& drawing, FaceScene& scene,
                                 const FaceList& faces, const Tree* x, const Tree* y, const Tree* z,
                                 bool by_region, int count, Evaluator* evaluator);
    /// The triangles of a surface mesh into the scene.
    static void show_surface_mesh(CoreMesh& mesh, DrawingTarget& drawing, FaceScene& scene,
                                  bool paint, bool by_region, int fixed, int count);
    /// A grid plot of a 3-D mesh in the plot's own scene, deformed by its
    /// three expressions; true when something was drawn.
    static bool mesh_plot_surface(CoreMesh& mesh, DrawingTarget& drawing, Plot& plot,
                                  PlotBase& base, const char* xname, const char* yname,
                                  const char* zname, Evaluator& evaluator);
    /// The listed faces as a triangle plot mesh of the base (nodes once,
    /// REFCELL the 3-D cell, `refside` the face), sides through curved
    /// midpoints marked curved.
    static void surface_mesh_3d(PlotBase& base, CoreMesh& mesh, const FaceList& faces,
                                const treeVECTOR2D* mapping, Evaluator& evaluator);

    // ---- Plot-mesh validation on the worker pool.
    /// Validates the plot bases at positions first..last of the problem's
    /// build list with an evaluator of the calling thread; the worker
    /// pool's job form. Returns 0.
    static int plotbasethread(void* problem, int32_t first, int32_t last, int32_t worker,
                              int16_t thread);
};
