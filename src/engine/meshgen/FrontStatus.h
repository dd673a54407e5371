#pragma once
/// The job's status views a front reports its progress to: the "Nodes/Cells"
/// status plot and the "Nodes" and "Cells" rows of the side panel. The GUI
/// program installs its views at start-up; the batch program installs none,
/// and then progress reporting does nothing at all.

class FrontStatus {
public:
    FrontStatus() = default;
    FrontStatus(const FrontStatus&) = delete;
    FrontStatus& operator=(const FrontStatus&) = delete;
    virtual ~FrontStatus() = default;

    /// Empties the "Nodes/Cells" plot and gives it `traces` traces.
    virtual void reset(int traces) = 0;
    /// The last x of the "Nodes/Cells" plot's traces.
    virtual double last_x() = 0;
    /// Appends a point to trace 1 (nodes) or 2 (cells) of the plot.
    virtual void push_xy(int trace, double x, double y) = 0;
    /// Trims the plot to its last 200 x steps and redraws it.
    virtual void sync() = 0;
    /// Changes the value of a side-panel row, named by its label.
    virtual void report_value_int(const char* row, int value) = 0;
};

/// Installs the program's status views (not owned); null removes them.
void set_front_status(FrontStatus* status);
FrontStatus* front_status();
