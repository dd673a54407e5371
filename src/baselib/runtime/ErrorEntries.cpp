/*
 * Raises run errors by throwing RTException, with the output file and trace taken from the calling
 * thread's context. index_error and length_error format a message and end in trap. Fatal_Error and
 * Exec_Error build a full record including the trace, and the process-wide error style decides
 * where it is kept and reported. The throw_stop entries only throw and write nothing themselves.
 */
#include "runtime/ErrorEntries.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "runtime/Log.h"
#include "runtime/TextFormat.h"
#include "runtime/RTException.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

std::atomic<ErrorStyle> g_style{ErrorStyle::gui};

// A null message becomes empty text, since neither %s nor std::string may be given a null pointer.
const char* safe(const char* t) {
    return t ? t : "";
}

/// Builds the record of a halting error in `record`: message, the trace dump
/// and category 1.
void fill_record(RTException& record, const std::string& text, const char* dump) {
    record.category = stop_exec;
    record.error_number = 0;
    record.message = RTText(text.c_str());
    record.detail = RTText();
    record.traceback = RTText(dump);
    // ctx->error is filled again for each error in the GUI style, so a location left by an earlier
    // one must be cleared.
    record.location.reset();
    record.location_file = RTText();
}

}  // namespace

void set_error_style(ErrorStyle style) {
    g_style.store(style);
}
ErrorStyle error_style() {
    return g_style.load();
}

void trap(const char* message) {
    ThreadContext* ctx = current_context();
    const char* text = safe(message);
    if (FILE* log = Log::stream()) {
        std::fprintf(log, "TRAP: %s\n", text);
        // Flushed before the throw, so the line does not wait in the buffer while the stack
        // unwinds.
        std::fflush(log);
    }
    if (ctx->out) {
        std::fprintf(ctx->out, "TRAP: %s\n", text);
        ctx->trace->print_chain(ctx->out, 10);
    }
    throw RTException(text, stop_exec);
}

void uncle(const char* message) {
    ThreadContext* ctx = current_context();
    const char* text = safe(message);
    Log::write_flush(ctx->index, "UNCLE: %s\n", text);
    if (ctx->out) std::fprintf(ctx->out, "UNCLE: %s\n", text);
    throw RTException(text, stop_exec);
}

void index_error(int index, int length, const char* name, const char* detail) {
    // trap does not return, so these tests need no else, and the last call is reached only with
    // both texts present. Index 7 of 5 in "rows" without detail gives "Index Error [7] of 5 in
    // rows (null)".
    if (!name) trap(format_string("Index Error [%d] of %d", index, length).c_str());
    if (!detail)
        trap(format_string("Index Error [%d] of %d in %s (null)", index, length, name).c_str());
    trap(format_string("Index Error [%d] of %d in %s (%s)", index, length, name, detail).c_str());
}

void length_error(int a, int b, const char* name) {
    trap(format_string("Length Error %d:%d in %s", a, b, name ? name : "(null)").c_str());
}

void Fatal_Error(const char* text) {
    ThreadContext* ctx = current_context();
    const std::string dump = ctx->trace->called_from(10);
    const std::string built = format_string("Error: \n%s\n%s", safe(text), "Run Halted.");
    Log::write_flush(ctx->index, "%s\n", built.c_str());
    if (ctx->out) std::fprintf(ctx->out, "%s\n", built.c_str());
    // The batch form throws a fresh record and leaves ctx->error alone. The GUI form fills
    // ctx->error, reports it and throws a new object built from it, so the record also stays with
    // the thread.
    if (error_style() == ErrorStyle::batch) {
        RTException record;
        fill_record(record, built, dump.c_str());
        throw record;
    }
    fill_record(ctx->error, built, dump.c_str());
    ctx->error.report(Log::stream(), "Fatal_Error");
    ctx->error.report(ctx->out, "Fatal_Error");
    throw RTException(ctx->error);
}

void Exec_Error(const char* text) {
    ThreadContext* ctx = current_context();
    const std::string dump = ctx->trace->called_from(10);
    const std::string built = format_string(
        "Error: %s\n%s", safe(text),
        "An internal processing error has occurred.\n       Please contact Torvell Inc.");
    // Unlike in Fatal_Error, only the batch form writes the text to the log here; the GUI form
    // uses the thread's output file.
    if (error_style() == ErrorStyle::batch) {
        Log::write_flush(ctx->index, "%s\n", built.c_str());
        if (ctx->out) std::fprintf(ctx->out, "%s\n", built.c_str());
        RTException record;
        fill_record(record, built, dump.c_str());
        throw record;
    }
    if (ctx->out) std::fprintf(ctx->out, "%s\n", built.c_str());
    fill_record(ctx->error, built, dump.c_str());
    ctx->error.report(ctx->out, "Exec_Error");
    throw RTException(ctx->error);
}

void throw_stop_close() {
    throw RTException(stop_close);
}
void throw_stop_close(const char* message) {
    throw RTException(safe(message), stop_close);
}
void throw_stop_now() {
    throw RTException(stop_now);
}

int debug_flag(const char* name) {
    ThreadContext* ctx = current_context();
    auto hook = runtime_settings().debug_flag_of;
    // Both tests come before the call, so the hook is never handed a null pool.
    if (!hook || !ctx->evaluator_pool) return 0;
    return hook(ctx->evaluator_pool, name);
}
