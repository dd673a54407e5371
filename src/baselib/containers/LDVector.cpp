// LDVector: storage with the owner rules and the entry-0 test, ordered stores,
// searches, sums, sorts and the printer; LDVector2's printer.

#include "containers/LDVector.h"

#include <cmath>

#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"

void LDVector::release() {
    release_owned([this] {
        // A NaN fails the comparison and counts as overwritten.
        if (index[0] != 0 || !(value[0] == 0.0)) {
            // The reset must come before the error is raised, or the next release would fail the
            // same test again.
            index[0] = 0;
            value[0] = 0.0;
            uncle("LDVector[0] corrupt!");
        }
    });
}

LDVector& LDVector::move(LDVector& src) {
    // A row moved onto itself would otherwise free the storage it is about to take.
    if (&src == this) return *this;
    if (limit > 0) release();
    take_storage(src);
    return *this;
}

LDVector& LDVector::scaled(const LDVector& src, double w) {
    if (&src == this) {
        for (int32_t p = 1; p <= length; ++p) value[p] *= w;
        return *this;
    }
    // Only the capacity matters here; when it suffices, the length is set after the copy.
    if (limit < src.length) xresize(src.length, src.limit);
    for (int32_t p = 1; p <= src.length; ++p) {
        index[p] = src.index[p];
        value[p] = w * src.value[p];
    }
    length = src.length;
    return *this;
}

LDVector& LDVector::negate() {
    for (int32_t p = 1; p <= length; ++p) value[p] = -value[p];
    return *this;
}

// Relies on ascending indices: the scan stops at the first index not below key. With indices 2, 5,
// 9 and key 7 it stops at position 3, and 9 moves up to 4; key 12 passes them all and is appended.
int32_t LDVector::set(int32_t key, double v) {
    for (int32_t p = 1; p <= length; ++p) {
        if (index[p] == key) {
            value[p] = v;
            return p;
        }
        if (index[p] > key) {
            open_at(p, key, v);
            return p;
        }
    }
    return append(key, v);
}

// Values must already ascend. With 1, 3, 5 a new 3 goes to position 3, after the equal value and
// before 5, while a new 5 is not stored and 3 is returned.
int32_t LDVector::insert_by_value(int32_t key, double v) {
    const int32_t n = length;
    if (n == 0) return append(key, v);
    if (v > value[n]) return append(key, v);
    if (v == value[n]) return n;
    for (int32_t p = 1; p <= n; ++p) {
        if (value[p] > v) {
            open_at(p, key, v);
            return p;
        }
    }
    // Reached only when a NaN is involved: a value below the last one always finds a larger entry
    // in the loop.
    return 0;
}

int32_t LDVector::push_unique(int32_t key, double v) {
    if (length == 0) return append(key, v);
    const int32_t found = find_key(key);
    if (found > 0) return found;
    // An index of 0 marks a reusable entry. The key is looked for first, since filling a free
    // entry at once could store the same index twice.
    const int32_t slot = find_key(0);
    if (slot > 0) {
        index[slot] = key;
        value[slot] = v;
        return slot;
    }
    return append(key, v);
}

int32_t LDVector::bracket_from(int32_t key, int32_t* cursor) const {
    if (cursor == nullptr) return bracket(key, 0, 0);
    // A reference, so each new answer is also the caller's next starting point.
    int32_t& c = *cursor;
    if (c <= 0) {
        c = bracket(key, 0, 0);
    } else if (c >= length) {
        c = bracket(key, c, 0);
    } else if (index[c] > key) {
        // The key lies before the cursor, so only positions 1 to c are searched.
        c = bracket(key, 1, c);
    } else if (index[c + 1] < key) {
        c = bracket(key, c, 0);
    }
    return c;
}

double LDVector::total() const {
    double s = 0.0;
    for (int32_t p = 1; p <= length; ++p) s += value[p];
    return s;
}

double LDVector::sum_abs() const {
    double s = 0.0;
    for (int32_t p = 1; p <= length; ++p) s += std::fabs(value[p]);
    return s;
}

double LDVector::norm() const {
    double s = 0.0;
    for (int32_t p = 1; p <= length; ++p) s += value[p] * value[p];
    return std::sqrt(s);
}

void LDVector::sort_by_index() {
    // The lambda only supplies the sort key.
    exchange_sort([this](int32_t p) { return index[p]; });
}

void LDVector::sort_by_value() {
    exchange_sort([this](int32_t p) { return value[p]; });
}

void LDVector::order_by_value(LVector& order) const {
    const int32_t n = length;
    // Resized only when the length differs or the storage is too small, so repeated calls on rows
    // of equal length reuse it.
    if (order.length != n || order.limit < n) order.resize(n, n);
    // Compares values through their positions and rearranges only the positions: values 3.0, 1.0,
    // 2.0 give the order 2, 3, 1.
    int_vector::heap_sort_index(order.data, n,
                                [this](int32_t p, int32_t q) { return value[p] < value[q]; });
}

void LDVector::print(FILE* file, const char* title, int digits, int per_row) const {
    // One text object serves all entries; each number is printed before the next replaces it.
    BString text;
    print_entries(file, title, per_row, [&](int32_t p) {
        text.format_double(digits, false, false, value[p]);
        std::fprintf(file, " (%6d)%s", index[p], text.c_str());
    });
}

void LDVector2::print(FILE* file, const char* title, int digits, int per_row) const {
    if (!file) return;
    char row_name[nested_row::title_size];
    // Rows are numbered from 1, and a vector without rows prints nothing at all, not even the
    // title.
    for (int r = 1; r <= count; ++r) {
        rows[r].print(file, row_title(row_name, title, r), digits, per_row);
    }
}
