// Test frames for whole runs: scripts written to a temporary folder and run
// as jobs of the batch program.
#pragma once

#include <functional>
#include <string>

#include "JobTesting.h"
#include "control/ControlStage.h"
#include "mesh/BasisTable.h"

/// A temporary folder, the batch program and recorded dialogs, with output
/// kept beside the script; the stages are the test's own.
class BatchRunTest : public ::testing::Test {
protected:
    TempFolder folder;
    BatchProgram batch;
    DialogRecorder dialogs;

    /// The program builds the basis table at start-up; the run-end restart
    /// places values at its points.
    static void SetUpTestSuite() { BasisTable::build(); }
    void SetUp() override { global_data().no_consolidated_output = true; }
    /// Writes the script as <name>.pde in the folder and runs it as a job.
    void run(const std::string& script, const std::string& name) {
        write_file(folder.path + "/" + name + ".pde", script);
        run_batch_job(folder.path + "/" + name + ".pde");
    }
    std::string file(const std::string& name) { return read_file(folder.path + "/" + name); }
};

/// The same with the stages as built.
class BuiltStagesRunTest : public BatchRunTest {
protected:
    Control& stages = Control::install();

    void TearDown() override { set_control_stages(nullptr); }
};

/// The stages as built; the run-end hook runs the test's own exports
/// instead of writing the restart file.
class RunEndStages : public Control {
public:
    RunEndStages() {
        Control::install();
        set_control_stages(this);
    }
    ~RunEndStages() override { set_control_stages(nullptr); }
    std::function<void(PDEData&)> at_end;
    void restart_export(PDEData& p, const char*) override {
        if (at_end) at_end(p);
    }
};
