#pragma once
// Recording forms of the job's status plots and progress gauge: each keeps
// what a real plot keeps of the calls (trace count, last x of each trace)
// so that the engine's "last x + 1" steps come out as they would on screen,
// and writes every call down as a line of text, plot by plot.

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/Progress.h"
#include "solve/StatusPlot.h"

/// Installs itself as the status plots for its lifetime.
class StatusPlotRecorder : public StatusPlotFront {
public:
    struct Point {
        int trace;
        double x, y;
    };

    StatusPlotRecorder() { set_status_plot_front(this); }
    ~StatusPlotRecorder() override { set_status_plot_front(nullptr); }

    /// Every call on the plot, in order: "reset 2", "clear", "sync",
    /// "rename log Convergence(3)", "push 1 4 0.5", "convergence 2 2e-07",
    /// "errors 3 0.002 2e-07", "time errors 4 0.01 1e-06 0.001 1e-07",
    /// "log 1".
    std::vector<std::string> calls(StatusPlotId id) {
        std::lock_guard<std::mutex> hold(mutex_);
        return plots_[id].calls;
    }
    /// The calls that are not pushes.
    std::vector<std::string> setups(StatusPlotId id) {
        std::vector<std::string> out;
        for (const std::string& c : calls(id))
            if (c.rfind("push ", 0) != 0) out.push_back(c);
        return out;
    }
    /// The points the engine pushed (not the starting points of a set-up).
    std::vector<Point> points(StatusPlotId id, int trace) {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<Point> out;
        for (const Point& p : plots_[id].points)
            if (p.trace == trace) out.push_back(p);
        return out;
    }
    int count(StatusPlotId id, const std::string& call) {
        int n = 0;
        for (const std::string& c : calls(id)) n += c == call;
        return n;
    }
    /// Forgets the calls and points, keeps the plots' state.
    void forget() {
        std::lock_guard<std::mutex> hold(mutex_);
        for (auto& [id, plot] : plots_) plot.calls.clear(), plot.points.clear();
    }
    /// Whether any call came at all.
    bool empty() {
        std::lock_guard<std::mutex> hold(mutex_);
        for (auto& [id, plot] : plots_)
            if (!plot.calls.empty()) return false;
        return true;
    }

    void reset(PDEData&, StatusPlotId id, int traces) override {
        std::lock_guard<std::mutex> hold(mutex_);
        Plot& p = plots_[id];
        empty_traces(p);
        p.traces = traces;
        p.calls.push_back("reset " + std::to_string(traces));
    }
    void push_xy(PDEData&, StatusPlotId id, int trace, double x, double y) override {
        std::lock_guard<std::mutex> hold(mutex_);
        Plot& p = plots_[id];
        if (trace >= 0 && trace < 5) p.last[trace] = x;
        p.points.push_back({trace, x, y});
        p.calls.push_back("push " + std::to_string(trace) + " " + number(x) + " " + number(y));
    }
    void sync(PDEData&, StatusPlotId id) override { note(id, "sync"); }
    void rename(PDEData&, StatusPlotId id, const char* title) override {
        note(id, std::string("rename ") + title);
    }
    void setup_convergence(PDEData&, StatusPlotId id, int traces, double target) override {
        std::lock_guard<std::mutex> hold(mutex_);
        Plot& p = plots_[id];
        start(p, traces, 2);
        p.calls.push_back("convergence " + std::to_string(traces) + " " + number(target));
    }
    void setup_errors(PDEData&, StatusPlotId id, int traces, double target,
                      double floor) override {
        std::lock_guard<std::mutex> hold(mutex_);
        Plot& p = plots_[id];
        start(p, traces, traces);
        p.calls.push_back("errors " + std::to_string(traces) + " " + number(target) + " " +
                          number(floor));
    }
    void setup_time_errors(PDEData&, StatusPlotId id, int traces, double target1, double floor1,
                           double target2, double floor2) override {
        std::lock_guard<std::mutex> hold(mutex_);
        Plot& p = plots_[id];
        start(p, traces, traces);
        p.calls.push_back("time errors " + std::to_string(traces) + " " + number(target1) + " " +
                          number(floor1) + " " + number(target2) + " " + number(floor2));
    }
    void setup_log(PDEData&, StatusPlotId id, int traces) override {
        std::lock_guard<std::mutex> hold(mutex_);
        Plot& p = plots_[id];
        empty_traces(p);
        p.traces = traces;
        p.calls.push_back("log " + std::to_string(traces));
    }
    void clear(PDEData&, StatusPlotId id) override {
        std::lock_guard<std::mutex> hold(mutex_);
        Plot& p = plots_[id];
        empty_traces(p);
        p.calls.push_back("clear");
    }
    int traces(PDEData&, StatusPlotId id) override {
        std::lock_guard<std::mutex> hold(mutex_);
        return plots_[id].traces;
    }
    double last_x(PDEData&, StatusPlotId id, int trace) override {
        std::lock_guard<std::mutex> hold(mutex_);
        return trace >= 0 && trace < 5 ? plots_[id].last[trace] : 0;
    }

    static std::string number(double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return text;
    }

private:
    struct Plot {
        int traces = 0;
        double last[5] = {};
        std::vector<std::string> calls;
        std::vector<Point> points;
    };
    static void empty_traces(Plot& p) {
        for (double& x : p.last) x = 0;
    }
    /// A set-up: emptied, the trace count, the starting point 1 on the
    /// first `started` traces (at least two, as the plots do).
    static void start(Plot& p, int traces, int started) {
        empty_traces(p);
        p.traces = traces;
        for (int t = 0; t < 5 && (t < 2 || t < started); ++t) p.last[t] = 1;
    }
    void note(StatusPlotId id, std::string call) {
        std::lock_guard<std::mutex> hold(mutex_);
        plots_[id].calls.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::map<StatusPlotId, Plot> plots_;
};

/// Installs itself as the progress gauge for its lifetime; records the
/// handle and the request of every call.
class ProgressRecorder : public ProgressFront {
public:
    struct Call {
        void* handle;
        std::string request;  ///< "start <label>", "update", "increment", "idle"
    };
    ProgressRecorder() { set_progress_front(this); }
    ~ProgressRecorder() override { set_progress_front(nullptr); }

    std::vector<Call> calls() {
        std::lock_guard<std::mutex> hold(mutex_);
        return calls_;
    }
    /// The labels of the starts, in order.
    std::vector<std::string> starts() {
        std::vector<std::string> out;
        for (const Call& c : calls())
            if (c.request.rfind("start ", 0) == 0) out.push_back(c.request.substr(6));
        return out;
    }

    void start(void* handle, const char* message, int, bool) override {
        add(handle, std::string("start ") + (message ? message : ""));
    }
    void update(void* handle, int) override { add(handle, "update"); }
    void increment(void* handle, int) override { add(handle, "increment"); }
    void idle(void* handle) override { add(handle, "idle"); }

private:
    void add(void* handle, std::string request) {
        std::lock_guard<std::mutex> hold(mutex_);
        calls_.push_back({handle, std::move(request)});
    }
    std::mutex mutex_;
    std::vector<Call> calls_;
};
