// The operations that DVector2 alone has: row-wise worker-pool forms, square
// roots and the column printer.

#include "containers/DVector2.h"

#include "containers/DVectorParallel.h"

// The pool form is a template argument, so each public operation is one instantiation, and the
// form must match the `PoolForm` signature exactly. The pool and the scalar reach each row's call
// unchanged.
template <DVector2::PoolForm Form>
DVector2& DVector2::rows_by(ServiceThreadVector* pool, double s) {
    return each_row([pool, s](DVector& x) { Form(x, pool, s); });
}

template <DVector2::PoolFormWith Form>
DVector2& DVector2::rows_with(const DVector2& a, ServiceThreadVector* pool) {
    return each_row_with(a, [pool](DVector& x, const DVector& y) { Form(x, y, pool); });
}

template <DVector2::PoolFormPair Form>
DVector2& DVector2::rows_of(const DVector2& a, const DVector2& b, ServiceThreadVector* pool) {
    return combine_rows(
        a, b, [pool](DVector& x, const DVector& y, const DVector& z) { Form(x, y, z, pool); });
}

DVector2& DVector2::negate(ServiceThreadVector* pool) {
    // The pool negation takes no scalar, so it does not fit `rows_by` and is called directly.
    return each_row([pool](DVector& x) { parallel::negate(x, pool); });
}

DVector2& DVector2::copy(const DVector2& a, ServiceThreadVector* pool) {
    // Copying onto itself would change nothing, so it ends before any resizing.
    if (&a == this) return *this;
    // Room is judged by `limit`, not `count`: a table with limit 8 and 2 rows takes 5 rows without
    // a resize. The loop may therefore write rows above the old `count`, which is brought up to
    // date last.
    if (limit < a.count) Resize(a.count, a.limit);
    for (int r = 1; r <= a.count; ++r) parallel::copy(rows[r], a.rows[r], pool);
    count = a.count;
    return *this;
}

// The in-place operations with a second operand differ just in the form they name; row r of a is
// paired with row r here.
DVector2& DVector2::add(const DVector2& a, ServiceThreadVector* pool) {
    return rows_with<parallel::add>(a, pool);
}
DVector2& DVector2::sub(const DVector2& a, ServiceThreadVector* pool) {
    return rows_with<parallel::sub>(a, pool);
}
DVector2& DVector2::mul(const DVector2& a, ServiceThreadVector* pool) {
    return rows_with<parallel::mul>(a, pool);
}
DVector2& DVector2::div(const DVector2& a, ServiceThreadVector* pool) {
    return rows_with<parallel::div>(a, pool);
}

DVector2& DVector2::addc(ServiceThreadVector* pool, double s) {
    return rows_by<parallel::addc>(pool, s);
}
DVector2& DVector2::subc(ServiceThreadVector* pool, double s) {
    return rows_by<parallel::subc>(pool, s);
}
DVector2& DVector2::mulc(ServiceThreadVector* pool, double s) {
    return rows_by<parallel::mulc>(pool, s);
}
DVector2& DVector2::divc(ServiceThreadVector* pool, double s) {
    return rows_by<parallel::divc>(pool, s);
}

// The three-operand forms go through `combine_rows`, the same route as the single-thread versions,
// so both follow one rule for sizing the result.
DVector2& DVector2::sum(const DVector2& a, const DVector2& b, ServiceThreadVector* pool) {
    return rows_of<parallel::sum>(a, b, pool);
}
DVector2& DVector2::diff(const DVector2& a, const DVector2& b, ServiceThreadVector* pool) {
    return rows_of<parallel::diff>(a, b, pool);
}
DVector2& DVector2::prod(const DVector2& a, const DVector2& b, ServiceThreadVector* pool) {
    return rows_of<parallel::prod>(a, b, pool);
}
DVector2& DVector2::quot(const DVector2& a, const DVector2& b, ServiceThreadVector* pool) {
    return rows_of<parallel::quot>(a, b, pool);
}

DVector2& DVector2::sqrt() {
    return each_row([](DVector& x) { x.sqrt(); });
}

DVector2& DVector2::sqrt_of(const DVector2& a) {
    // The shape is set first so that each row of a has a row here to receive its roots.
    Resize(a.count, a.limit);
    return each_row_with(a, [](DVector& x, const DVector& y) { x.sqrt_of(y); });
}

void DVector2::print_columns(FILE* file, const char* label, int d, int per_line) const {
    if (!file) return;
    std::fprintf(file, "%s(%d)\n", text_of(label), count);
    int columns = 0;
    for (int r = 1; r <= count; ++r) columns = std::max(columns, rows[r].length);
    // Covers a table without rows as well as one whose rows are all empty; the heading has already
    // been printed by then.
    if (columns == 0) return;
    DVector column(count);
    char title[nested_row::title_size];
    for (int j = 1; j <= columns; ++j) {
        // One work vector serves all columns, since each pass overwrites every element. With rows
        // of length 2 and 3, column 3 holds 0 and then the second row's third value.
        for (int r = 1; r <= count; ++r) column[r] = j <= rows[r].length ? rows[r][j] : 0;
        // A long label is cut to the buffer's size. If formatting fails, the title is made empty
        // so that the printer still gets a terminated string.
        if (std::snprintf(title, sizeof title, "%s[*][%d]", text_of(label), j) < 0) title[0] = 0;
        column.print_named(file, title, d, per_line);
    }
}
