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
    /// A log-scaled error plot of `traces` traces from `floor` to 10 with the
    /// target bar, emptied and started at 1.
    virtual void setup_errors(PDEData& problem, StatusPlotId plot, int traces, double target,
                              double floor) = 0;
    /// The same with a second bar, for separate space and time limits; the
    /// bottom is the smaller floor.
    virtual void setup_time_errors(PDEData& problem, StatusPlotId plot, int traces,
                                   double target1, double floor1, double target2,
                                   double floor2) = 0;
    /// A log-scaled plot of `traces` traces whose range follows its points.
    virtual void setup_log(PDEData& problem, StatusPlotId plot, int traces) = 0;
    /// Empties the traces; their number, the scale and the bars stay.
    virtual void clear(PDEData& problem, StatusPlotId plot) = 0;
    /// Number of traces of the plot.
    virtual int traces(PDEData& problem, StatusPlotId plot) = 0;
    /// The last x of a trace; 0 for an empty one.
    virtual double last_x(PDEData& problem, StatusPlotId plot, int trace) = 0;
};

/// Installs the front (not owned); null removes it.
void set_status_plot_front(StatusPlotFront* front);
StatusPlotFront* status_plot_front();
