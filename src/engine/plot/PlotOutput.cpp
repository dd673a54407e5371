/*
 * Ends output streams and reports exports that were lost. A stream is either finished, where a
 * failed close becomes an exception, or dropped, and both null the caller's pointer so that a
 * second call does nothing. A refused open is logged first, reported as a failure when there is no
 * one to ask, and then handed to the pause.
 */
#include "plot/PlotOutput.h"

#include <cerrno>
#include <cstring>

#include "control/PDEData.h"
#include "host/GlobalData.h"
#include "plot/Plot.h"
#include "runtime/OutputFile.h"
#include "runtime/ParseError.h"
#include "runtime/RTException.h"

namespace PlotOutput {

void finish(std::FILE*& f) {
    if (!f) return;
    std::FILE* g = f;
    // Cleared before the close, so a Guard that runs while the exception below unwinds finds null
    // and does not touch the stream again.
    f = nullptr;
    const std::string path = OutputFile::name_of(g);
    const int error = OutputFile::close(g);
    if (error == 0) return;
    const std::string text = "Write: " + path;
    // Set after the string work, which could change errno.
    errno = error;
    throw RTException(text.c_str(), sys_err);
}

void drop(std::FILE*& f) {
    if (!f) return;
    OutputFile::discard(f);
    f = nullptr;
}

void report_failure(PDEData* problem, const std::string& text) {
    if (program_kind() == ProgramKind::batch) {
        std::fprintf(stdout, "***** %s\n", text.c_str());
        std::fflush(stdout);
    }
    if (!problem) return;
    problem->log(text.c_str());
    problem->run_host().mark_ended_in_error();
}

void refuse_open(Plot& plot, const char* message, int error) {
    PDEData* p = plot.problem_data();
    if (!p) return;
    p->log(message);
    if (p->no_dialogs || global_data().silent) {
        // No one to ask: the console says where and why, and the run, which
        // goes on without this export, ends as failed.
        std::string text = message;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        const std::string path = plot.output_path.c_str() ? plot.output_path.c_str() : "";
        if (path.empty() || text.find(path) == std::string::npos) text += " " + path;
        text += std::string(": ") + std::strerror(error);
        const TextLoc& at = plot.statement_loc;
        if (at.line > 0)
            text = "Line " + std::to_string(at.line) + " Col " + std::to_string(at.column) + ": " +
                   text;
        report_failure(p, text);
    }
    p->pause_quit(message, true);
}

}  // namespace PlotOutput
