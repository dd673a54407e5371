// A close request or Stop Now that arrives while a stage works ends the run
// as that request, whichever stage meets it: meshing, the solve (its
// assembly first), the plots and the exports. Catchers on the way once
// raised it again as a script error at the expression evaluated last (an
// empty "ERROR" there, and a job that never closed), or took it for a failed
// export and went on.

#include <string>

#include "BatchRunTesting.h"

namespace {

/// The stages as built; the request is written into the job's control word
/// as the chosen stage starts, so that stage's first poll meets it.
class StoppingStages : public Control {
public:
    StoppingStages() {
        Control::install();
        set_control_stages(this);
    }
    ~StoppingStages() override { set_control_stages(nullptr); }
    std::string at;
    int word = 0;
    int do_gridgen(PDEData& p) override {
        arm(p, "gridgen");
        return Control::do_gridgen(p);
    }
    int do_runjob(PDEData& p) override {
        arm(p, "runjob");
        return Control::do_runjob(p);
    }
    int do_finalplots(PDEData& p) override {
        arm(p, "finalplots");
        return Control::do_finalplots(p);
    }

private:
    void arm(PDEData& p, const char* stage) {
        if (at == stage && p.job) p.job->control_word = word;
    }
};

class RunStops : public BatchRunTest {};

/// A run on the unit square, fine enough that the workers' cell loops poll:
/// a time run (its plots at the final time, inside the solve stage) or a
/// steady one (its plots in the final-plot stage).
std::string square_run(bool time, const std::string& plots) {
    return std::string("TITLE 'stops'\nSELECT\n  NGRID = 30\n  ORDER = 1\nVARIABLES\n  u\n") +
           (time ? "INITIAL VALUES\n  u = sin(pi*x)*sin(pi*y)\n"
                   "EQUATIONS\n  u: dt(u) = div(grad(u)) + 1\n"
                 : "EQUATIONS\n  u: div(grad(u)) + 1 = 0\n") +
           "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n" +
           (time ? "TIME 0 TO 0.01\nPLOTS\n  FOR t = 0.01\n" : "PLOTS\n") + plots + "END\n";
}

TEST_F(RunStops, AStopMetInAnyStageEndsTheRunAsThatStop) {
    struct Stage {
        const char* what;
        const char* at;
        bool time;
        std::string plots;
        const char* before;  ///< The log line of the stage before, "" for none.
        const char* after;   ///< The log line of the stage stopped.
    } const stages[] = {
        {"meshing", "gridgen", true, "    CONTOUR(u)\n", "", "Mesh Generation Complete"},
        {"assembly and solve", "runjob", true, "    CONTOUR(u)\n", "Mesh Generation Complete",
         "Step 2 "},
        {"plot", "finalplots", false,
         "    CONTOUR(u)\n    ELEVATION(u) FROM (0, 0.5) TO (1, 0.5)\n", "GRID 1 ", "--DONE--"},
        {"export", "finalplots", false,
         "    TRANSFER(u) FILE 'out.xfr'\n    VTK(u) FILE 'out.vtk'\n", "GRID 1 ", "--DONE--"},
    };
    int count = 0;
    struct Request {
        int word;
        bool stop_now;
    } const requests[] = {{control_close, false}, {control_finish, true}};
    for (const Stage& s : stages) {
        for (const Request& r : requests) {
            SCOPED_TRACE(testing::Message() << s.what << (r.stop_now ? ", Stop Now" : ", close"));
            StoppingStages stopping;
            stopping.at = s.at;
            stopping.word = r.word;
            dialogs.clear();
            StdoutCapture out;
            // A name of its own: a run reads the mesh an earlier one of the
            // same name left.
            const std::string name = "stops" + std::to_string(++count);
            run(square_run(s.time, s.plots), name);
            const std::string log = file(name + "_log.txt");
            EXPECT_EQ(log.find("*****"), std::string::npos) << log;
            EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
            // Stopped in that stage: the one before it is done, it is not.
            EXPECT_NE(log.find(s.before), std::string::npos) << log;
            EXPECT_EQ(log.find(s.after), std::string::npos) << log;
            std::string shown;
            for (const DialogRecorder::Call& c : dialogs.calls()) shown += c.title + ": " + c.message + "\n";
            EXPECT_EQ(shown.find("EXPORT FAILED"), std::string::npos) << shown;
            if (r.stop_now) {
                EXPECT_NE(shown.find("Interrupt: Program Stopped by User!"), std::string::npos)
                    << shown;
                EXPECT_NE(log.find(" User Interrupt"), std::string::npos) << log;
            } else {
                EXPECT_EQ(shown, "");
            }
        }
    }
}

}  // namespace
