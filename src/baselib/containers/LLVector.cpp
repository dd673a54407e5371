// LLVector: storage with the owner rules and the zero-store test, the
// printer; LLVector2's printer.

#include "containers/LLVector.h"

#include "runtime/ErrorEntries.h"

void LLVector::release() {
    release_owned([this] {
        // Entries start at position 1, so entry 0 should still hold its initial zeros. Only low
        // bytes are tested: 1 raises the error, 0x100 passes.
        if ((index[0] & 0xff) != 0 || (value[0] & 0xff) != 0) uncle("LLVector zero store!");
    });
}

void LLVector::print(FILE* file, const char* title, int width, int per_row) const {
    print_entries(file, title, per_row, [&](int32_t p) {
        // The one width applies to both the index and the value.
        std::fprintf(file, " (%*d %*d)", width, index[p], width, value[p]);
    });
}

void LLVector2::print(FILE* file, const char* title, int width, int per_row) const {
    if (!file) return;
    char row_name[nested_row::title_size];
    // With no rows, nothing is written, the title included.
    for (int r = 1; r <= count; ++r) {
        rows[r].print(file, row_title(row_name, title, r), width, per_row);
    }
}
