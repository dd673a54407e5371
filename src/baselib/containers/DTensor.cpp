/*
 * Keeps a tensor as one matrix of stacked slices and does the slice work through short-lived
 * matrix views of those rows. Sizing checks the products, sizes the matrix and then records the
 * slice fields on which the later row arithmetic depends. The four-index class turns a block pair
 * into a slice number and leaves the element work to the three-index methods.
 */
#include "containers/DTensor.h"

#include <algorithm>

#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"

namespace {

const char* const set_mismatch = "Size Mismatch in DTensor3::set";
const char* const get_mismatch = "Size Mismatch in DTensor3::get";

/// A view of one slice, built for one operation and dismantled on every way
/// out so that its destruction frees nothing.
class SliceView {
public:
    SliceView(const DTensor3& t, int32_t k) {
        // Slice k starts at row (k - 1) P + 1: with P = 4, slice 3 covers rows 9 to 12. The cast
        // lets a const tensor be viewed too; `get` relies on this and only reads through the view.
        view.view_rows(const_cast<DTensor3&>(t), (k - 1) * t.P + 1, t.P);
    }
    ~SliceView() { view.dismantle(); }
    SliceView(const SliceView&) = delete;
    SliceView& operator=(const SliceView&) = delete;
    DMatrix view;
};

/// a x b for extents that must not be negative and whose product must fit
/// the record.
int32_t extent(int32_t a, int32_t b, const char* label) {
    if (a < 0) vector_core::negative_length_error(a, label);
    if (b < 0) vector_core::negative_length_error(b, label);
    // The product is formed in 64 bits, where two 32-bit factors cannot overflow. 50000 x 50000
    // gives 2500000000, which is above INT32_MAX and is reported instead of wrapping.
    const int64_t n = static_cast<int64_t>(a) * b;
    if (n > INT32_MAX) vector_core::capacity_error(n, label);
    return static_cast<int32_t>(n);
}

/// p x reserve; a negative reserve asks for no extra room.
int32_t reserve_rows(int32_t p, int32_t reserve, const char* label) {
    return extent(p, std::max(reserve, 0), label);
}

}  // namespace

// ------------------------------------------------------------ DTensor3

void DTensor3::Create(int32_t k, int32_t p, int32_t q, int32_t reserve) {
    // Both products are checked before the matrix is created, so an extent that is negative or too
    // large is reported while the fields still describe the old shape.
    const int32_t rows = extent(k, p, "DTensor3::Create");
    const int32_t slice = extent(p, q, "DTensor3::Create");
    DMatrix::Create(rows, q, reserve_rows(p, reserve, "DTensor3::Create"));
    K = k;
    PQ = slice;
    P = p;
}

void DTensor3::Resize(int32_t k, int32_t p, int32_t q, int32_t reserve) {
    const int32_t rows = extent(k, p, "DTensor3::Resize");
    const int32_t slice = extent(p, q, "DTensor3::Resize");
    const int32_t extra = reserve_rows(p, reserve, "DTensor3::Resize");
    // Storage is left alone when the matrix shape is unchanged and the reserve fits. Going from 2
    // slices of 6 rows to 3 slices of 4 keeps the same 12 rows; just the fields below change, and
    // the same elements are regrouped.
    if (rows != I || q != J || extra > Ilim) DMatrix::Resize(rows, q, extra);
    K = k;
    PQ = slice;
    P = p;
}

void DTensor3::check_shape(const DMatrix& M, const char* message) const {
    if (M.I != P || M.J != J) trap(message);
}

void DTensor3::add(int32_t k, const DMatrix& M) {
    check_shape(M, set_mismatch);
    // The view does no range check of its own, so k must be proved to lie in 1..K before the row
    // offset is computed from it.
    matrix_core::check_index(k, K, name, "DTensor3::add");
    SliceView slice(*this, k);
    slice.view += M;
}

void DTensor3::set(int32_t k, const DMatrix& M) {
    check_shape(M, set_mismatch);
    matrix_core::check_index(k, K, name, "DTensor3::set");
    SliceView slice(*this, k);
    slice.view = M;
}

void DTensor3::get(DMatrix& M, int32_t k) const {
    // M is not sized here: the caller must bring it with the shape of a slice.
    check_shape(M, get_mismatch);
    matrix_core::check_index(k, K, name, "DTensor3::get");
    SliceView slice(*this, k);
    M = slice.view;
}

void DTensor3::set_diagonal(double a, double d) {
    // The pattern is built once and copied to each slice. An error in building it arises before
    // any slice is written.
    DMatrix pattern;
    pattern.Create(P, J, 0);
    pattern.set_diagonal(a, d);
    for (int32_t k = 1; k <= K; ++k) {
        SliceView slice(*this, k);
        slice.view = pattern;
    }
}

void DTensor3::fill(double x) {
    for (int32_t k = 1; k <= K; ++k) {
        SliceView slice(*this, k);
        slice.view.fill(x);
    }
}

void DTensor3::print(FILE* file, const char* title, int digits, int columns) const {
    if (!file) return;
    std::fprintf(file, "%s\n", matrix_core::text_or_null(title));
    // The value is also the loop step below, and a step of 0 would never end. With J = 7 and 3
    // columns the blocks are 1-3, 4-6 and 7.
    if (columns < 1) columns = 1;
    for (int32_t first = 1; first <= J; first += columns) {
        const int32_t last = std::min(J, first + columns - 1);
        std::fputs("    ", file);
        for (int32_t j = first; j <= last; ++j) std::fprintf(file, "%*d", digits + 2, j);
        std::fputc('\n', file);
        for (int32_t k = 1; k <= K; ++k) {
            std::fprintf(file, "--- %d ------------------------------\n", k);
            for (int32_t i = 1; i <= P; ++i) {
                std::fprintf(file, "%6d", i);
                // Rows and columns both count from 1, so element (1, 1) lies at `base[J + 1]`.
                // With P = 2 and J = 3, slice 2, row 1, column 2 is matrix row 3 and `base[11]`.
                const int32_t row = (k - 1) * P + i;
                for (int32_t j = first; j <= last; ++j) put_value(file, base[row * J + j], digits);
                std::fputc('\n', file);
            }
        }
    }
}

// ------------------------------------------------------------ DTensor4

void DTensor4::Create(int32_t n1, int32_t n2, int32_t p, int32_t q, int32_t reserve) {
    DTensor3::Create(extent(n1, n2, "DTensor4::Create"), p, q,
                     extent(n1, std::max(reserve, 0), "DTensor4::Create"));
    m1 = n1;
    m2 = n2;
    // `PQ` is the value that `DTensor3::Create` has just set, so this must follow that call.
    m2PQ = extent(n2, PQ, "DTensor4::Create");
}

void DTensor4::Resize(int32_t n1, int32_t n2, int32_t p, int32_t q, int32_t reserve) {
    DTensor3::Resize(extent(n1, n2, "DTensor4::Resize"), p, q,
                     extent(n2, std::max(reserve, 0), "DTensor4::Resize"));
    // The block counts are set even if the storage stayed as it was: 2 x 6 and 3 x 4 blocks both
    // make 12 slices.
    m1 = n1;
    m2 = n2;
    m2PQ = extent(n2, PQ, "DTensor4::Resize");
}

int32_t DTensor4::slice_for(int32_t i, int32_t j, const DMatrix& M, const char* message) const {
    check_shape(M, message);
    // Each index is checked against its own bound, because the slice number alone would hide a
    // mistake: with m2 = 3, block (1, 4) would give slice 4, which belongs to block (2, 1).
    matrix_core::check_index(i, m1, name, "DTensor4 block row");
    matrix_core::check_index(j, m2, name, "DTensor4 block column");
    return (i - 1) * m2 + j;
}

void DTensor4::add(int32_t i, int32_t j, const DMatrix& M) {
    DTensor3::add(slice_for(i, j, M, set_mismatch), M);
}

void DTensor4::set(int32_t i, int32_t j, const DMatrix& M) {
    DTensor3::set(slice_for(i, j, M, set_mismatch), M);
}

void DTensor4::get(DMatrix& M, int32_t i, int32_t j) const {
    DTensor3::get(M, slice_for(i, j, M, get_mismatch));
}
