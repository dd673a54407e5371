#pragma once
/// The batch program `Vantrel8n`: runs the script named on its command line
/// as one job without any window. Its main thread never computes: after the
/// start-up it serves the task queue that the job threads fill, until the
/// last job record is gone.

#include <cstdio>

/// The application object: the command line and how the run went.
class Vantrel {
public:
    int argc = 0;
    char** argv = nullptr;
    /// Set when something failed that the exit status must show: a missing
    /// script, a job that could not start, an error of the main loop or of
    /// the shut-down.
    bool failed = false;

    /// Start-up; true when the main loop is to run.
    bool OnInit();
    /// The main loop; 0 after a normal end, 1 after a reported error.
    int OnRun();
    /// Shut-down; 0, or 1 after a reported error.
    int OnExit();

private:
    /// Completes the script path and starts its job; false when the program
    /// is to shut down at once.
    bool start_job(const class BString& path);

    FILE* main_debug_ = nullptr;   ///< Owned: "Vantrel8_debug.txt".
    FILE* console_log_ = nullptr;  ///< Owned: "Q8console_debug.txt"; open until the end.
};

/// Installs the batch program's forms of the engine's front-end services:
/// the program kind, the console dialogs and script-error report, the error
/// style, the stage functions and the program's sides of the queued tasks.
void install_batch_program();

/// The process: 1 with fewer than two arguments; otherwise start-up, main
/// loop and shut-down, then 1 when a script was missing, a job could not
/// start or ended by an error, or the loop or the shut-down failed, else 0.
int batch_main(int argc, char** argv);
