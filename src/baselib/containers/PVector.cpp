// PVector: untraced, uncounted pointer storage, searches and printers.

#include "containers/PVector.h"

#include <algorithm>
#include <cstring>

#include "containers/IntVectorOps.h"
#include "containers/VectorCore.h"
#include "runtime/ErrorEntries.h"

namespace {

// Both callers pass the larger of length and capacity as `lim`, so the upper check bounds the
// length too.
void check_shape(int32_t len, int32_t lim, const char* label) {
    if (len < 0) vector_core::negative_length_error(len, label);
    if (lim > vector_core::max_limit) vector_core::capacity_error(lim, label);
}

}  // namespace

void PVector::create(int32_t len, int32_t lim) {
    lim = std::max(len, lim);
    check_shape(len, lim, "PVector::create");
    if (limit > 0) release();
    if (lim > 0) {
        // Slot 0 is an extra slot below element 1; the trailing `()` zeroes it along with the
        // rest, which the check in `release` relies on.
        data = new void*[static_cast<size_t>(lim) + 1]();
        limit = lim;
    } else {
        data = nullptr;
        limit = 0;
    }
    length = len;
}

void PVector::resize(int32_t len, int32_t lim) {
    const int32_t m = std::max(len, lim);
    check_shape(len, m, "PVector::resize");
    if (limit == 0) {
        create(len, m);
        return;
    }
    if (limit < m) {
        void** fresh = new void*[static_cast<size_t>(m) + 1]();
        // Copies slot 0 and the slots beyond `length` too, so an overwritten slot 0 is still
        // noticed by a later `release`.
        std::memcpy(fresh, data, (static_cast<size_t>(limit) + 1) * sizeof(void*));
        delete[] data;
        data = fresh;
        limit = m;
    }
    length = len;
}

void PVector::release() {
    if (limit > 0) {
        // Slot 0 starts as zero and holds no element, so a nonzero low byte means something wrote
        // below element 1.
        if ((reinterpret_cast<uintptr_t>(data[0]) & 0xff) != 0) uncle("PVector zero store!");
        delete[] data;
    }
    length = 0;
    limit = 0;
    data = nullptr;
}

PVector& PVector::operator=(const PVector& src) {
    if (&src == this) return *this;
    // Storage that already fits is kept: a target with limit 8 taking 6 entries copies into its
    // own block.
    if (limit < src.length && (length != src.length || limit < src.limit)) {
        resize(src.length, src.limit);
    }
    // An empty source may have null `data`, so no address is formed from it.
    if (src.length > 0) {
        std::memmove(data + 1, src.data + 1, static_cast<size_t>(src.length) * sizeof(void*));
    }
    length = src.length;
    return *this;
}

PVector& PVector::move(PVector& src) {
    if (&src == this) return *this;
    if (limit > 0) release();
    data = src.data;
    length = src.length;
    limit = src.limit;
    ref = src.ref;
    // The source must forget the block, or both vectors would free it.
    src.data = nullptr;
    src.length = 0;
    src.limit = 0;
    src.ref = 0;
    return *this;
}

void PVector::fill(void* p) {
    for (int32_t k = 1; k <= length; ++k) data[k] = p;
}

int32_t PVector::push(void* p) {
    const int32_t n = length;
    if (n >= limit) {
        // Computed in 64 bits so the product cannot overflow before the limit check.
        const int64_t grown = static_cast<int64_t>(limit) * (grow_div + 1) / grow_div + grow_add;
        if (grown > vector_core::max_limit) vector_core::capacity_error(grown, "PVector::resize");
        resize(n + 1, static_cast<int32_t>(grown));
    }
    length = n + 1;
    data[n + 1] = p;
    return n + 1;
}

// Returns the position of `p`, or 0 for null. Null entries count as free places: adding c to [a,
// null, b] stores it at 2 and leaves the length at 3.
int32_t PVector::push_unique(void* p) {
    if (p == nullptr) return 0;
    const int32_t found = find(p);
    if (found > 0) return found;
    for (int32_t k = 1; k <= length; ++k) {
        if (data[k] == nullptr) {
            data[k] = p;
            return k;
        }
    }
    return push(p);
}

// Null can mean an empty vector or a stored null. The popped pointer also stays in its slot beyond
// the new length.
void* PVector::pop() {
    if (length <= 0) return nullptr;
    return data[length--];
}

int32_t PVector::find(const void* p) const {
    for (int32_t k = 1; k <= length; ++k) {
        if (data[k] == p) return k;
    }
    return -1;
}

// Drops only the first match and returns its old position. With 5 entries and a match at 2,
// entries 3..5 move to 2..4 and slot 5 becomes null.
int32_t PVector::remove(const void* p) {
    const int32_t k = find(p);
    if (k < 0) return -1;
    const int32_t n = length;
    std::memmove(data + k, data + k + 1, static_cast<size_t>(n - k) * sizeof(void*));
    data[n] = nullptr;
    length = n - 1;
    return k;
}

// Unlike `remove`, returns the new length, so 0 means the last entry went, and leaves the old
// pointer in the vacated slot.
int32_t PVector::remove_at(int32_t k) {
    const int32_t n = length;
    if (k < 1 || k > n) return -1;
    std::memmove(data + k, data + k + 1, static_cast<size_t>(n - k) * sizeof(void*));
    length = n - 1;
    return length;
}

void PVector::print(FILE* file, const char* title, int per_line) const {
    if (!file) return;
    int_vector::print_title(file, title);
    void* const* x = data;
    int_vector::print_rows(
        file, 1, length, per_line, true,
        [file](int32_t k) { std::fprintf(file, "%5u | ", static_cast<unsigned>(k)); },
        [file, x](int32_t k) { std::fprintf(file, "%8p ", x[k]); });
}

void PVector::print_named(FILE* file, const char* label, int per_line) const {
    if (!file) return;
    const char* text = label ? label : "(null)";
    const size_t width = std::strlen(text);
    if (length == 0) {
        // An empty vector whose label ends in `]`, such as "x[3]", prints nothing.
        if (width > 0 && text[width - 1] != ']') std::fprintf(file, "%s\n", text);
        return;
    }
    std::fputs(text, file);
    void* const* x = data;
    const int pad = static_cast<int>(width);
    int_vector::print_rows(
        file, 1, length, per_line, true,
        [file, pad](int32_t k) {
            // Row 1 follows the label on its line; later rows are indented by the label's width.
            if (k > 1) std::fprintf(file, "%*s| ", pad, " ");
        },
        [file, x](int32_t k) { std::fprintf(file, "%8p ", x[k]); });
}
