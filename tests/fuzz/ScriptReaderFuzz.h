#pragma once
// One pass of the script reader and parser over arbitrary bytes, shared by the
// fuzz program and the corpus replay test.
//
// Input: the text of a main script, optionally followed by a line holding
// exactly `include_separator` and the text of an include file. Both are
// written as files into a private temporary folder ("main.pde" and
// "inc.pde"), the folder being the script's own, so that `#INCLUDE 'inc.pde'`
// reads the second part through the same file reader a user's script takes.

#include <cstddef>
#include <cstdint>
#include <string>

/// The line that separates the main script from the include file.
inline constexpr const char* include_separator = "=== inc.pde ===";

/// How a pass ended.
enum class ReaderVerdict {
    accepted,            ///< Parsed to the end.
    located_error,       ///< A script error naming a line and column (both at least 1).
    main_line_too_long,  ///< The main script's own over-long line: refused naming the file.
    unlocated_error,     ///< A script error without a usable place: a fault.
    other_error,         ///< Any other exception: a fault.
};

struct ReaderOutcome {
    ReaderVerdict verdict = ReaderVerdict::accepted;
    int category = 0;
    int line = 0;
    int column = 0;
    std::string message;
    std::string file;  ///< Path of the file the place is in.
};

/// Reads and parses the input once. Never throws; a crash, a hang or a
/// sanitizer report is the fault the fuzzer looks for, and an outcome of
/// `unlocated_error` or `other_error` is one too.
ReaderOutcome read_script_input(const uint8_t* data, size_t size);

/// The folder the input files are written to (made on first use, removed at exit).
const std::string& fuzz_folder();

/// Whether the outcome is one the reader may give.
inline bool is_sound(const ReaderOutcome& o) {
    return o.verdict == ReaderVerdict::accepted || o.verdict == ReaderVerdict::located_error ||
           o.verdict == ReaderVerdict::main_line_too_long;
}
