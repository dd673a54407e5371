/*
 * Builds the error, log and info texts for the vector and sparse row templates, in plain functions
 * that do not depend on the element type. The error functions format into a fixed stack buffer,
 * where snprintf cuts an overlong text short, and pass it to `trap`. They are declared noreturn,
 * so callers rely on control not coming back; the resize log, the info print and the destructor's
 * refusal do return.
 */
#include "containers/VectorCore.h"

#include <cctype>
#include <cstdio>

#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"

namespace vector_core {

namespace {
// Passing null for %s is undefined, and the uppercase loop in `report_reference` reads through the
// pointer.
const char* text_or_null(const char* text) {
    return text ? text : "(null)";
}
}  // namespace

// A full sparse row at limit 134217727 asks for 134217727 x 5 / 4 + 8 = 167772166, and that number
// is reported.
void capacity_error(int64_t requested, const char* label) {
    char message[160];
    std::snprintf(message, sizeof message, "Capacity %lld Too Large in %s",
                  static_cast<long long>(requested), text_or_null(label));
    trap(message);
}

void negative_length_error(int32_t length, const char* label) {
    char message[160];
    std::snprintf(message, sizeof message, "Negative Length %d in %s", length, text_or_null(label));
    trap(message);
}

void reference_error(const char* class_name, const char* what) {
    char message[160];
    std::snprintf(message, sizeof message, "Illegal %s Reference %s", text_or_null(class_name),
                  what);
    trap(message);
}

// An exception leaving this noexcept function would end the program, so it stops here.
void refuse_reference_destroy(const char* class_name) noexcept {
    try {
        reference_error(class_name, "Release");
    } catch (...) {
        // Recorded by the trap; the storage belongs to the viewed vector.
    }
}

// `resize_fully` calls this before `reference_error`, which does not return.
void log_reference_resize(const void* vector, const char* name, int32_t length, int32_t limit,
                          int32_t old_length, int32_t old_limit, const void* data, int ref) {
    Log::write_current_flush("RESIZE %p %s(%d,%d) was (%d,%d,%p) REF=%d\n", vector,
                             text_or_null(name), length, limit, old_length, old_limit, data, ref);
}

void report_reference(const char* class_name, const char* what, bool with_request, int32_t length,
                      int32_t limit, int32_t old_length, int32_t old_limit, const void* data) {
    char upper[64];
    const char* source = text_or_null(class_name);
    size_t i = 0;
    // Stops at 63 characters, leaving room for the terminator; "DVector" gives "DVECTOR".
    for (; source[i] && i + 1 < sizeof upper; ++i) {
        // The unsigned char cast keeps negative char values out of toupper, where they are
        // undefined.
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(source[i])));
    }
    upper[i] = '\0';
    char message[256];
    // Without a request, `length` and `limit` are ignored.
    if (with_request) {
        std::snprintf(message, sizeof message, "%s %sREF(%d,%d) was(%d,%d,%p)", what, upper, length,
                      limit, old_length, old_limit, data);
    } else {
        std::snprintf(message, sizeof message, "%s %sREF was(%d,%d,%p)", what, upper, old_length,
                      old_limit, data);
    }
    trap(message);
}

void print_info(FILE* file, const char* prefix, const char* suffix, int32_t length, int32_t limit,
                const void* data, bool reference) {
    if (!file) return;
    std::fprintf(file, reference ? "%s/Ref/(%d,%d,%p)%s" : "%s(%d,%d,%p)%s", text_or_null(prefix),
                 length, limit, data, text_or_null(suffix));
}

}  // namespace vector_core
