#pragma once
/// How the plot and export writers finish their files: each file is put in
/// place whole when its writer ends normally (see `OutputFile`), and a
/// write or close that fails stops the run with the file's name and the
/// system's reason instead of leaving a cut or empty file behind unsaid.

#include <cstdio>
#include <exception>
#include <string>

class PDEData;
class Plot;

namespace PlotOutput {

/// Closes `f` (null afterwards) and puts its file in place. A failure of
/// any of its writes or of the close raises a system error (category 2)
/// "Write: <path>" with the system's reason. A null stream does nothing.
void finish(std::FILE*& f);

/// Drops what was written to `f` (null afterwards); the file's previous
/// version stays.
void drop(std::FILE*& f);

/// Shows a lost output on the console of the batch program and in the run
/// log, and marks the job as failed, for writers after which the run goes
/// on (its final status is still a failure).
void report_failure(PDEData* problem, const std::string& text);

/// A writer's file that cannot be opened (`error` the system's reason).
/// `message` goes to the run log; without anyone to ask, the console also
/// shows it with the plot's statement, the path and the reason, and the job
/// is marked failed; then `message` goes to `PDEData::pause_quit`, which
/// lets the run go on without the export unless the user ends it.
void refuse_open(Plot& plot, const char* message, int error);

/// Finishes a writer's stream when its scope ends: in place when the scope
/// ends normally, dropped when an exception leaves it.
class Guard {
public:
    explicit Guard(std::FILE*& stream) : f(stream), exceptions(std::uncaught_exceptions()) {}
    ~Guard() noexcept(false) {
        if (std::uncaught_exceptions() > exceptions) {
            drop(f);
        } else {
            finish(f);
        }
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    std::FILE*& f;
    int exceptions;
};

}  // namespace PlotOutput
