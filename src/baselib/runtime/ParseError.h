#pragma once
/// The entry through which a script error is raised: it names the place in the
/// script, writes the report to the log and to the calling thread's output file
/// and throws `RTException` of category 100 carrying a copy of the place. (The
/// form for an expression-tree node lives with the tree.)

#include "runtime/TextLoc.h"

/// A script error at a place in the text. text2 and text3 may be null; the
/// thrown message is the three texts joined, the reports show the first only.
[[noreturn]] void Parse_Error(const TextLoc& where, const char* text, const char* text2 = nullptr,
                              const char* text3 = nullptr);
/// A script error without a place (empty location: line 0, column 0).
[[noreturn]] void Parse_Error(const char* text, const char* text2 = nullptr,
                              const char* text3 = nullptr);

/// A program's own form of the script-error report (the batch program installs
/// its console form at start-up). It must throw; when none is installed, or it
/// returns, the standard report is made.
using ScriptErrorReport = void (*)(const TextLoc& where, const char* text, const char* text2,
                                   const char* text3);
void set_script_error_report(ScriptErrorReport report);
ScriptErrorReport script_error_report();
