/*
 * Builds the exception records that are thrown, logs their construction and prints them when
 * caught. The two constructors without an origin text take the trace from the calling thread's
 * context, and for sys_err they also take errno. Texts are kept as shared heap copies, so copying
 * an exception does not copy its strings. The category table supplies the names that report
 * prints.
 */
#include "runtime/RTException.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/Log.h"
#include "runtime/TextFormat.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

// The row with code 0 must stay last, because category_index stops its search there.
const RTExceptionCategory rt_exception_categories[] = {
    {1, "stop_exec"},    {2, "sys_err"},       {255, "stop_quit"},   {100, "stop_parse"},
    {101, "stop_close"}, {102, "stop_stages"}, {103, "stop_grids"},  {104, "stop_resits"},
    {105, "stop_modes"}, {106, "stop_step"},   {107, "stop_solver"}, {108, "stop_now"},
    {0, "no_more"},
};

RTText::RTText(const char* text) {
    const char* source = text ? text : "";
    const size_t length = std::strlen(source);
    char* copy = new char[length + 1];
    // The extra byte copies the NUL.
    std::memcpy(copy, source, length + 1);
    text_ = std::shared_ptr<const char[]>(copy);
}

namespace {

/// Construction lines go straight to the log stream as one call each.
void log_plain(const char* text) {
    // Without a log stream the line is dropped.
    if (FILE* log = Log::stream()) std::fputs(text, log);
}

void log_chain(ThreadContext* ctx, int n) {
    if (FILE* log = Log::stream()) std::fprintf(log, "%s\n", ctx->trace->print_chain(n));
}

const char* text_or_empty(const char* t) {
    return t ? t : "";
}

}  // namespace

// Does not read errno, so error_number stays 0 here even for category 2.
RTException::RTException(const char* msg, const char* origin, int cat)
    : category(cat), message(msg), traceback(origin) {
    log_plain(format_string("Construct RTException (%d)%s\nFrom %s\n", cat, message.get(),
                            traceback.get())
                  .c_str());
}

RTException::RTException(const char* msg, int cat) : category(cat) {
    const int saved_errno = errno;  // before anything can log
    ThreadContext* ctx = current_context();
    if (cat == sys_err) {
        error_number = saved_errno;
        log_plain(
            format_string("Construct RTException sys_err %d Thread %d\n", saved_errno, ctx->index)
                .c_str());
        log_chain(ctx, 5);
        // The system's text follows on a second line: "open" with ENOENT gives "open", then "No
        // such file or directory".
        message =
            RTText(format_string("%s\n%s", text_or_empty(msg), std::strerror(saved_errno)).c_str());
    } else {
        log_plain(format_string("Construct RTException (Cat %d) Thread %d msg=%p %s\n", cat,
                                ctx->index, static_cast<const void*>(msg), text_or_empty(msg))
                      .c_str());
        log_chain(ctx, 5);
        message = RTText(msg);
    }
    traceback = RTText(ctx->trace->called_from(10));
    log_plain(format_string("  Trace %s\n", traceback.get()).c_str());
}

RTException::RTException(int cat) : category(cat) {
    // Taken before the context lookup and the logging, either of which may change errno.
    const int saved_errno = errno;
    ThreadContext* ctx = current_context();
    log_plain(format_string("Construct RTException (Cat %d) Thread %d\n", cat, ctx->index).c_str());
    log_chain(ctx, 5);
    // For other categories message and traceback stay null, so report prints neither.
    if (cat == sys_err) {
        error_number = saved_errno;
        message = RTText(std::strerror(saved_errno));
        traceback = RTText(ctx->trace->called_from(10));
    }
}

void RTException::clear() {
    *this = RTException();
}

// The returned pointer belongs to detail and dies with the last exception copy that shares the
// text.
const char* RTException::set_detail(const char* text) {
    detail = RTText(text);
    return detail.get();
}

// Code 255 gives row 2; an absent code runs on to the terminator.
int RTException::category_index(int code) {
    int i = 0;
    while (rt_exception_categories[i].code != 0 && rt_exception_categories[i].code != code) ++i;
    return i;
}

const char* RTException::category_name(int code) {
    if (code == stop_exec) return "";
    // The row may be the terminator's, so its code is compared again before the name is used.
    const int i = category_index(code);
    // Codes outside 0..255 must not alias a row through the 8-bit code.
    if (code < 0 || code > 255 || rt_exception_categories[i].code != code) return "no_more";
    return rt_exception_categories[i].name;
}

void RTException::report(FILE* file, const char* catcher) const {
    const char* name = category_name(category);
    const char* who = text_or_empty(catcher);
    Log::write_current_flush("%s Catches RTException %s(%d,%p,%p)\n", who, name, category,
                             static_cast<const void*>(message.get()),
                             static_cast<const void*>(traceback.get()));
    // The log has its line by now; the message and traceback texts go only to the file.
    if (!file) return;
    std::fprintf(file, "%s Catches RTException %s(%d,%p,%p)\n", who, name, category,
                 static_cast<const void*>(message.get()),
                 static_cast<const void*>(traceback.get()));
    if (message) std::fprintf(file, "errmsg: %s\n", message.get());
    if (traceback) std::fprintf(file, "Traceback:\n%s\n", traceback.get());
}

char* copy_text(const char* text) {
    const char* source = text ? text : "";
    const size_t length = std::strlen(source);
    // Uses malloc rather than new, because append_text may pass the block to realloc.
    char* copy = static_cast<char*>(std::malloc(length + 1));
    std::memcpy(copy, source, length + 1);
    return copy;
}

char* append_text(char* text, const char* more) {
    if (!text) return copy_text(more);
    if (!more) return text;
    const size_t a = std::strlen(text);
    const size_t b = std::strlen(more);
    // The old pointer must not be used afterwards, since realloc may move the block. Appending
    // "cde" to "ab" asks for 6 bytes and copies 4, NUL included, to offset 2.
    char* grown = static_cast<char*>(std::realloc(text, a + b + 1));
    std::memcpy(grown + a, more, b + 1);
    return grown;
}
