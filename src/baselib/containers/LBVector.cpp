// LBVector: traced storage operations with the zero-store test, and the printer.

#include "containers/LBVector.h"

#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

// The label passed on names this operation, and the context lambda reads the trace scope opened on
// the line above, so that line has to come first.
void LBVector::create(int32_t len, int32_t lim) {
    TRACE_OWNER("LBVector::create", -1);
    make_storage(len, lim, names.create_label, [&] { return trace_scope_.context(); });
}

void LBVector::resize(int32_t len, int32_t lim) {
    TRACE_OWNER("LBVector::resize", -1);
    resize_storage(len, lim, names.resize_label, [&] { return trace_scope_.context(); });
}

void LBVector::release() {
    TRACE_OWNER("LBVector::release", -1);
    // Entry 0 is read only when there is storage behind it.
    if (limit > 0) {
        // Only the low byte of the index is tested: 1 raises the error, 256 passes.
        if ((index[0] & 0xff) != 0 || value[0] != 0) uncle("LBVector zero store!");
        free_storage(trace_scope_.context());
    }
    // Outside the block, so a row without storage also ends with length 0.
    length = 0;
}

void LBVector::print(FILE* file, const char* title, int width, int per_row) const {
    print_entries(file, title, per_row, [&](int32_t p) {
        std::fprintf(file, " (%*d %3d)", width, index[p], static_cast<unsigned>(value[p]));
    });
}
