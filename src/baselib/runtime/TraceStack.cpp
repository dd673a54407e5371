/*
 * Keeps a stack of name addresses that fills its array from the high end down, and turns it into
 * text for error reports. TraceScope pushes on entry and removes the entry on exit; a name that
 * does not match raises an error, or is only logged while an exception is in flight. print_chain
 * and called_from both write into the stack's one dump buffer, so each call replaces the text
 * returned by the one before. trace_all and report_fault put such dumps out for the threads in the
 * table.
 */
#include "runtime/TraceStack.h"

#include <cstring>

#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/ThreadContext.h"

namespace {
const char* const no_trace_text = "*NO TRACEBACK DATA*";
}

TraceStack::TraceStack() : dump(new char[1024]()) {}

TraceStack::TraceStack(const TraceStack& other)
    : top(other.top), count(other.count), dump(new char[1024]()), owner(other.owner) {
    // A source without slots leaves items null, and the copy gets its array on its first push. The
    // array is new but the name addresses are shared, so comparisons by identity still hold.
    if (count > 0) {
        items = new const char*[count];
        std::memcpy(items, other.items, sizeof(const char*) * count);
    }
}

TraceStack::~TraceStack() {
    delete[] items;
    delete[] dump;
}

void TraceStack::grow() {
    const int new_count = count + grow_step;
    // Tested before anything is allocated or moved, so on overflow the entries are still as they
    // were. The limit is 128 steps of 64.
    if (new_count > max_entries) uncle("TRACEBACK OVERFLOW.");
    const char** fresh = new const char*[new_count]();
    if (items) {
        std::memcpy(fresh + grow_step, items, sizeof(const char*) * count);
        delete[] items;
    }
    items = fresh;
    count = new_count;
    // Growing from 64 to 128 slots moves the entries to 64..127 and leaves top at 63, the free
    // slot that push fills next. The first growth, from 0 to 64, also gives 63.
    top = grow_step - 1;
}

void TraceStack::compose_message(char* out, int size, const char* name) const {
    const char* top_entry = top < count ? items[top] : nullptr;
    std::snprintf(out, size, "STACK ERROR LEAVING %p(%p)%s\nTOP ENTRY IS (%p)%s",
                  static_cast<const void*>(this), static_cast<const void*>(name),
                  name ? name : "(null)", static_cast<const void*>(top_entry),
                  top_entry ? top_entry : "(null)");
}

void TraceStack::leave_error(const char* name) {
    // Undoes the step pop has made already, so that the message shows the entry that did not match
    // as the top one.
    --top;  // the mismatching entry stays on the stack
    char message[512];
    compose_message(message, sizeof message, name);
    uncle(message);
}

void TraceStack::leave(const char* name) {
    const int t = top;
    top = t + 1;
    // The range test comes first because on an empty stack t equals count, which is past the
    // array. That case then counts as a mismatch and top is put back to count.
    if (t < count && items[t] == name) return;
    --top;
    char message[512];
    compose_message(message, sizeof message, name);
    Log::write_current_flush("%s\n", message);
}

const char* TraceStack::print_chain(int n) {
    if (count == 0) {
        std::snprintf(dump, dump_limit, "%s", no_trace_text);
        return dump;
    }
    int length = 0;
    dump[0] = '\0';
    for (int i = top; i < count && i < top + n; ++i) {
        const char* name = items[i] ? items[i] : "(null)";
        // The 3 is for the arrow and the trailing space: "abc" becomes "<-abc ", 6 characters.
        const int add = static_cast<int>(std::strlen(name)) + 3;
        // A name that would not fit with its terminator is left out whole, and the older ones
        // after it are dropped too.
        if (length + add >= dump_limit) break;
        std::snprintf(dump + length, dump_limit - length, "<-%s ", name);
        length += add;
    }
    return dump;
}

void TraceStack::print_chain(FILE* stream, int n) {
    const char* text = print_chain(n);
    if (stream) std::fprintf(stream, "%s\n", text);
}

const char* TraceStack::called_from(int n) {
    if (count == 0) {
        std::snprintf(dump, dump_limit, "%s", no_trace_text);
        return dump;
    }
    int length = 0;
    dump[0] = '\0';
    int lines = 0;
    char text[400];
    // Counts lines rather than entries, so a deep recursion takes one line and the operations that
    // led to it still show.
    for (int i = top; i < count && lines <= n;) {
        int run = 1;
        while (i + run < count && items[i + run] == items[i]) ++run;
        const char* name = items[i] ? items[i] : "(null)";
        // Three equal entries in a row print as "(  3)Called from"; the five dashes of a single
        // entry keep the names aligned.
        const int add = run == 1 ? std::snprintf(text, sizeof text, "-----Called from %s\n", name)
                                 : std::snprintf(text, sizeof text, "(%3d)Called from %s\n", run, name);
        if (add < 0 || add >= static_cast<int>(sizeof text) || length + add >= dump_limit) break;
        // One byte more than the line's length copies the terminator, so dump is a complete string
        // after each line.
        std::memcpy(dump + length, text, add + 1);
        length += add;
        ++lines;
        i += run;
    }
    return dump;
}

const char* TraceStack::dump_n(FILE* stream, int n) {
    // Built even when the stream is null, since the caller also gets the text as the result.
    const char* text = called_from(n);
    if (stream) {
        std::fputs(text, stream);
        std::fprintf(stream, "Table %p\n", static_cast<const void*>(this));
    }
    return text;
}

// Compares addresses, not characters. If the name is not on the stack, top runs up to count and
// the stack ends up empty.
void TraceStack::rewind_to(const char* name) {
    while (top < count && items[top] != name) ++top;
}

const char* TraceStack::entry(int k) const {
    if (k < 0 || top + k >= count) return nullptr;
    return items[top + k];
}

const char* TraceStack::entry_text(int k) const {
    const char* e = entry(k);
    return e ? e : "(null)";
}

void trace_all(FILE* stream) {
    if (!stream) return;
    ThreadTable& table = thread_table();
    const int used = table.count.load(std::memory_order_acquire);
    std::fprintf(stream, "\n\n TRACE_ALL(%d)\n\n", used);
    for (int i = 0; i < used; ++i) {
        ThreadContext* ctx = table.contexts[i].load(std::memory_order_acquire);
        // Skips slots without a context, so the thread numbers printed can have gaps below the
        // count in the heading.
        if (!ctx) continue;
        std::fprintf(stream, "Thread %d\n", ctx->index);
        if (ctx->trace) ctx->trace->dump_to(stream);
        std::fputc('\n', stream);
    }
    std::fflush(stream);
}

void report_fault(TraceStack* stack, const char* operation) {
    const char* fault = stack ? stack->fault : "";
    std::fprintf(stdout, "Error in %s: %s\n", operation, fault);
    Log::write_current_flush("Error in %s: %s\n", operation, fault);
    trace_all(Log::stream());
}

TraceScope::TraceScope(const char* name)
    : context_(current_context()), stack_(context_->trace), name_(name) {
    // If push raises the overflow error, the scope was never constructed, so its destructor does
    // not run and nothing is popped.
    stack_->push(name);
}

// Makes no lookup, so the context's lookup count does not change.
TraceScope::TraceScope(const char* name, ThreadContext* context)
    : context_(context), stack_(context_->trace), name_(name) {
    stack_->push(name);
}

// The owner check runs before the push, so the chain in a mismatch report ends at the caller and
// does not yet hold this name.
TraceScope::TraceScope(const char* name, int owner)
    : context_(trace_context(owner, name)), stack_(context_->trace), name_(name) {
    stack_->push(name);
}
