/*
 * Reports a script error at a text location and ends by throwing it as an `RTException`. The
 * registered hook runs first, then the position, text and trace dump go to the log and to the
 * thread's own output if it has one. Last, the thread's error record is filled, reported and
 * thrown. The overload without a location passes a default one along the same path.
 */
#include "runtime/ParseError.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "runtime/Log.h"
#include "runtime/RTException.h"
#include "runtime/TextFile.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

std::atomic<ScriptErrorReport> g_report{nullptr};

}  // namespace

void set_script_error_report(ScriptErrorReport report) {
    g_report.store(report);
}
ScriptErrorReport script_error_report() {
    return g_report.load();
}

void Parse_Error(const TextLoc& where, const char* text, const char* text2, const char* text3) {
    // One load serves both the test and the call, so a hook cleared by another thread in between
    // cannot lead to a null call.
    if (ScriptErrorReport report = g_report.load()) report(where, text, text2, text3);
    ThreadContext* ctx = current_context();
    // The dump lives in the trace stack's buffer, which later calls reuse.
    const std::string dump = ctx->trace->called_from(10);
    const char* path = where.file ? where.file->path.c_str() : "";
    const char* first = text ? text : "";
    Log::write_flush(ctx->index, "Parse_Error at Line %d Col %d\n in file %s\n", where.line,
                     where.column, path);
    if (ctx->out) {
        std::fprintf(ctx->out, "Parse_Error at Line %d Cols %d-%d\n in file %s\n", where.line,
                     where.column, where.end_column, path);
    }
    Log::write_flush(ctx->index, "%s\n%s\n", first, dump.c_str());
    if (ctx->out) std::fprintf(ctx->out, "%s\n%s\n", first, dump.c_str());

    // The parts are joined without a separator, so callers supply their own spaces. The lines
    // written above carry only the first part.
    std::string message = first;
    if (text2) message += text2;
    if (text3) message += text3;
    // This is a reference into the context, so the record stays filled after the throw. The number
    // and detail are reset to keep an earlier error's values out.
    RTException& record = ctx->error;
    record.category = stop_parse;
    record.error_number = 0;
    record.message = RTText(message.c_str());
    record.detail = RTText();
    record.traceback = RTText(dump.c_str());
    // The location is copied because `where` may be a temporary, as in the overload below.
    record.location = std::make_shared<const TextLoc>(where);
    record.location_file = RTText(path);
    record.report(Log::stream(), "Parse_Error");
    record.report(ctx->out, "Parse_Error");
    throw RTException(record);
}

void Parse_Error(const char* text, const char* text2, const char* text3) {
    Parse_Error(TextLoc(), text, text2, text3);
}
