#pragma once
/// The entries through which engine code raises errors. Each writes a record
/// of the error to the log and to the calling thread's output file, then
/// throws an `RTException`.

/// Which program's form of `Fatal_Error` and `Exec_Error` is used; the program
/// sets it at start-up (the GUI form is the default).
enum class ErrorStyle { gui, batch };
void set_error_style(ErrorStyle style);
ErrorStyle error_style();

/// Internal consistency failure, with the thread's trace in its output file.
[[noreturn]] void trap(const char* message);
/// Internal consistency failure, briefer record.
[[noreturn]] void uncle(const char* message);
/// Container index out of range: "Index Error [i] of n in name (detail)".
[[noreturn]] void index_error(int index, int length, const char* name, const char* detail);
/// Container length mismatch: "Length Error a:b in name".
[[noreturn]] void length_error(int a, int b, const char* name);
/// A run error that halts the run ("Run Halted.").
[[noreturn]] void Fatal_Error(const char* text);
/// An internal processing error.
[[noreturn]] void Exec_Error(const char* text);
/// Closes the job (category 101).
[[noreturn]] void throw_stop_close();
[[noreturn]] void throw_stop_close(const char* message);
/// User interrupt, stop now (category 108).
[[noreturn]] void throw_stop_now();

/// The named DEBUG selector of the run the calling thread serves; 0 when the
/// thread serves no run or run control has not installed its hook.
int debug_flag(const char* name);
