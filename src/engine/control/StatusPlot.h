#pragma once
/// The job's status plots: the "Nodes/Cells" plot, the error plot, the
/// convergence plot and the time-step plot of the status pane. The solvers
/// feed them through these operations; the GUI shell installs the plots at
/// start-up. Without an installed front (the batch program) they do nothing.

class PDEData;

/// Which of the job's status plots.
enum class StatusPlotId { nodes = 1, errors = 2, convergence = 3, steps = 4 };

/// The program's form of the status plots.
class StatusPlotFront {
public:
    StatusPlotFront() = default;
    StatusPlotFront(const StatusPlotFront&) = delete;
    StatusPlotFront& operator=(const StatusPlotFront&) = delete;
    virtual ~StatusPlotFront() = default;

    /// Empties the plot and gives it `traces` traces.
    virtual void reset(PDEData& problem, StatusPlotId plot, int traces) = 0;
    virtual void push_xy(PDEData& problem, StatusPlotId plot, int trace, double x, double y) = 0;
    /// Keeps the latest 200 x steps.
    virtual void sync(PDEData& problem, StatusPlotId plot) = 0;
    virtual void rename(PDEData& problem, StatusPlotId plot, const char* title) = 0;
    /// A log-scaled convergence plot of `traces` traces with the target line.
    virtual void setup_convergence(PDEData& problem, StatusPlotId plot, int traces,
                                   double target) = 0;
    /// Number of traces of the plot.
    virtual int traces(PDEData& problem, StatusPlotId plot) = 0;
    /// The last x of a trace; 0 for an empty one.
    virtual double last_x(PDEData& problem, StatusPlotId plot, int trace) = 0;
};

/// Installs the front (not owned); null removes it.
void set_status_plot_front(StatusPlotFront* front);
StatusPlotFront* status_plot_front();
