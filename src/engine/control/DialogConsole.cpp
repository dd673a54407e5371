// Console forms of the engine dialogs and of the script-error report.

#include "control/DialogConsole.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host/GlobalData.h"
#include "runtime/Log.h"
#include "runtime/RTException.h"
#include "runtime/TextFile.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

const char* text(const char* t) {
    return t ? t : "";
}

/// The text of a script error raised again elsewhere (a worker's error
/// raised on the job thread at the failing tree) already begins with this
/// report's "Line %d Col %d: " and ends with its line end: without them, so
/// the place is named once.
std::string own_text(const char* message) {
    std::string t = text(message);
    int line = 0, column = 0, used = 0;
    if (std::sscanf(t.c_str(), "Line %d Col %d: %n", &line, &column, &used) == 2 && used > 0) {
        t.erase(0, static_cast<size_t>(used));
        while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    }
    return t;
}

bool silent() {
    return global_data().silent;
}

/// The calling thread's error file when it is one of its own: on the main
/// thread it is standard output, where the line is printed anyway.
FILE* own_error_file() {
    ThreadContext* ctx = current_context();
    FILE* err = ctx ? ctx->err : nullptr;
    if (!err || err == stdout) return nullptr;
    return err;
}

/// Writes a line to the thread's own error file, flushed.
void to_error_file(const std::string& line) {
    if (FILE* err = own_error_file()) {
        std::fputs(line.c_str(), err);
        std::fflush(err);
    }
}

void to_stdout(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

std::string titled(const char* title, const char* message) {
    return std::string(text(title)) + ": " + text(message);
}

std::string question(const char* title, const char* message) {
    return titled(title, message) + ":\nContinue(y/n)? ";
}

}  // namespace

bool ConsoleDialogs::read_word(std::string& word, int keep) {
    word.clear();
    int c;
    do {
        c = std::getchar();
    } while (c == ' ' || c == '\t' || c == '\r' || c == '\n');
    if (c == EOF) {
        std::clearerr(stdin);
        return false;
    }
    for (; c != EOF && c != ' ' && c != '\t' && c != '\r' && c != '\n'; c = std::getchar()) {
        if (static_cast<int>(word.size()) < keep) word.push_back(static_cast<char>(c));
    }
    if (c == EOF) std::clearerr(stdin);
    return true;
}

bool ConsoleDialogs::read_yes() {
    std::string word;
    if (!read_word(word, answer_bytes)) return false;
    return word[0] == 'Y' || word[0] == 'y';
}

void ConsoleDialogs::askok(void*, const char* title, const char* message, int kind, bool) {
    TraceScope trace("Dialog::askok");
    if (kind == dialog_warning) {
        const bool has_title = title && *title;
        const std::string line = has_title ? "Warning: " + titled(title, message) + "\n"
                                           : "Warning: " + std::string(text(message)) + "\n";
        to_error_file(line);
        to_stdout(line);
        return;
    }
    if (kind == dialog_error) {
        const std::string line = "Halt: " + titled(title, message) + "\n";
        to_error_file(line);
        to_stdout(line);
        return;
    }
    to_error_file("Warning: " + titled(title, message) + "\n");
    to_stdout(titled(title, message) + ": OK to continue? ");
    if (silent()) {
        to_stdout("\n");
        return;
    }
    std::string word;
    read_word(word, acknowledge_bytes);
}

bool ConsoleDialogs::askyesno(void*, const char* title, const char* message, bool default_answer,
                              int, bool) {
    TraceScope trace("Dialog::askyesno");
    to_stdout(question(title, message));
    if (silent()) return default_answer;
    return read_yes();
}

void ConsoleDialogs::pause_quit(void*, const char* title, const char* message, bool) {
    TraceScope trace("Dialog::pause_quit");
    to_stdout(question(title, message));
    if (silent()) return;
    if (!read_yes()) throw RTException(stop_quit);
}

int ConsoleDialogs::yesnodlg(void*, const char*, const char*, const char*, const char*, const char*,
                             bool) {
    return 1;
}

bool ConsoleDialogs::get_double(void*, double*, const char*, const char*) {
    return false;
}

void console_script_error(const TextLoc& where, const char* message, const char* text2,
                          const char* text3) {
    ThreadContext* ctx = current_context();
    const std::string own = own_text(message);
    // A place in a data file read for the script is named with the file.
    const std::string file = where.file && where.file->named_in_errors
                                 ? std::string(where.file->path.c_str()) + " "
                                 : std::string();
    const int needed = std::snprintf(nullptr, 0, "%sLine %d Col %d: %s ", file.c_str(), where.line,
                                     where.column, own.c_str());
    std::string line(static_cast<size_t>(needed > 0 ? needed : 0), '\0');
    std::snprintf(line.data(), line.size() + 1, "%sLine %d Col %d: %s ", file.c_str(), where.line,
                  where.column, own.c_str());
    // The thread's buffer keeps what fits, for whoever reads it after the throw.
    std::snprintf(ctx->buffer, ThreadContext::buffer_size, "%s", line.c_str());
    Log::write_flush(ctx->index, "%s", line.c_str());
    if (ctx->out) std::fputs(line.c_str(), ctx->out);
    if (ctx->err && ctx->err != ctx->out) std::fputs(line.c_str(), ctx->err);
    if (ctx->err) std::fflush(ctx->err);

    std::string full = line;
    if (text2) full += text2;
    if (text3) full += text3;
    full += "\n";
    RTException error;
    error.category = stop_parse;
    error.message = RTText(full.c_str());
    error.traceback = RTText(ctx->trace->called_from(10));
    error.location = std::make_shared<const TextLoc>(where);
    error.location_file = RTText(where.file ? where.file->path.c_str() : "");
    throw error;
}
