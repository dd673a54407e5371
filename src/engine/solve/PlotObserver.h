#pragma once
/// What the solvers ask of the plots: their bases are stale, the plots,
/// monitors and exports of a list are due, a history point is taken, the
/// eigenvalue monitors are due. The solvers call the installed observer;
/// run control installs one over the plot engine at start-up. Without one
/// (a solver run on its own) the calls do nothing.

class Evaluator;
class NVector;
class PDEData;
class SolutionSet;

class PlotObserver {
public:
    PlotObserver() = default;
    PlotObserver(const PlotObserver&) = delete;
    PlotObserver& operator=(const PlotObserver&) = delete;
    virtual ~PlotObserver() = default;

    /// Every plot base's plot mesh is stale: the computation mesh changed.
    virtual void mesh_changed(PDEData& problem) = 0;
    /// The bases whose ON GRID positions follow the solution are stale.
    virtual void solution_changed(PDEData& problem) = 0;
    /// Draws the plots of the list (plot numbers).
    virtual void show_plots(PDEData& problem, const NVector& plots) = 0;
    /// Draws the monitors of the list; the drawing's own return value.
    virtual int show_monitors(PDEData& problem, const NVector& monitors, int interval_ms) = 0;
    /// Runs the exports of the list.
    virtual void do_exports(PDEData& problem, const NVector& exports) = 0;
    /// Records the history values at time t (kind 'T' for a time run).
    virtual void history_point(PDEData& problem, double t, SolutionSet& set, Evaluator& evaluator,
                               char kind) = 0;
    /// Draws the MONITORS of every mode after the eigenvalue page.
    virtual void show_eig_monitors(PDEData& problem) = 0;
};

/// Installs the observer (not owned); null removes it.
void set_plot_observer(PlotObserver* observer);
/// The installed observer, else one that does nothing.
PlotObserver& plot_observer();
