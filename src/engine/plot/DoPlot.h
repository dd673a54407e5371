#pragma once
/// The plot driver's services that plot pages read while they are drawn,
/// and the drawing requests of the solvers.

#include <cstdint>

class BString;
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

    // ---- Plot-mesh validation on the worker pool.
    /// Validates the plot bases at positions first..last of the problem's
    /// build list with an evaluator of the calling thread; the worker
    /// pool's job form. Returns 0.
    static int plotbasethread(void* problem, int32_t first, int32_t last, int32_t worker,
                              int16_t thread);
};
