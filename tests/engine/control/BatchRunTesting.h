// Test frames for whole runs: scripts written to a temporary folder and run
// as jobs of the batch program.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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
    /// Runs the script with "THREADS = n" (and the initial-value debug level
    /// 3) put first in its SELECT section: the text of its run log, and what
    /// it wrote to the console when asked. The script must have a SELECT.
    std::string run_with_threads(const std::string& script, int threads, const std::string& name,
                                 std::string* console = nullptr) {
        std::string text = script;
        text.insert(text.find("SELECT\n") + 7,
                    "  THREADS = " + std::to_string(threads) + "\n  DEBUG(DBINIT = 3)\n");
        StdoutCapture out;
        run(text, name);
        if (console) *console = out.text();
        return file(name + "_log.txt");
    }
};

/// The same with the stages as built.
class BuiltStagesRunTest : public BatchRunTest {
protected:
    Control& stages = Control::install();

    /// Runs the script; the text of its first print file. A time run numbers
    /// its print files by drawing: `drawing` ("_1", ...) names the one to read.
    std::string printed(const std::string& script, const std::string& name,
                        const std::string& drawing = "") {
        StdoutCapture out;
        run(script, name);
        return file(name + drawing + ".p01");
    }

    void TearDown() override { set_control_stages(nullptr); }
};

/// The number printed as " <label>= <value>" in a print file; NaN when absent.
inline double reported(const std::string& text, const std::string& label) {
    const std::string key = " " + label + "=";
    const size_t at = text.find(key);
    if (at == std::string::npos) return NAN;
    const char* start = text.c_str() + at + key.size();
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    return end == start ? NAN : value;
}

/// The text after "<label>=" on each line of a print file that has one, in
/// order (one per mode on an eigenvalue summary page).
inline std::vector<std::string> labelled_text(const std::string& text, const std::string& label) {
    std::vector<std::string> values;
    std::istringstream in(text);
    std::string line;
    const std::string key = " " + label + "=";
    while (std::getline(in, line)) {
        const size_t at = (" " + line).find(key);
        if (at == std::string::npos) continue;
        std::string rest = line.substr(at + key.size() - 1);
        // A complex value is one "(re,im)" token; a real one ends at a blank.
        size_t end = rest.find_first_not_of(' ');
        if (end == std::string::npos) end = rest.size();
        if (end < rest.size() && rest[end] == '(') {
            end = rest.find(')', end);
            end = end == std::string::npos ? rest.size() : end + 1;
        } else {
            end = rest.find(' ', end);
            if (end == std::string::npos) end = rest.size();
        }
        values.push_back(rest.substr(0, end));
    }
    return values;
}

/// The values of an eigenvalue file after its "EIGENVALUES" line.
inline std::vector<double> eigenvalues(const std::string& text) {
    std::vector<double> values;
    const size_t at = text.find("EIGENVALUES");
    if (at == std::string::npos) return values;
    std::istringstream in(text.substr(at + 11));
    std::string line;
    while (std::getline(in, line)) {
        int k = 0;
        double v = 0;
        if (std::sscanf(line.c_str(), "%d: %lf", &k, &v) == 2) values.push_back(v);
    }
    return values;
}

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
