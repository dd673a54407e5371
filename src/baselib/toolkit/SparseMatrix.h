#pragma once
/// The row-compressed sparse matrix of the whole system: the global block
/// matrices of the equation solvers, the iterative solver's preconditioner
/// matrices, the systems of curve, surface and table fitting. Rows and columns
/// are numbered from 1; each row is an `LDVector` of (column, value) entries
/// whose columns the inserting operations keep strictly ascending, so a row is
/// searched by bisection and two rows merge in one pass.
///
/// Storage, sizing, entry access, row edits and structural builders are in
/// SparseMatrix.cpp, element assembly in SparseMatrixAssembly.cpp, dense and
/// compressed conversions, windows and product patterns in
/// SparseMatrixConvert.cpp, the text dumps in SparseMatrixPrint.cpp.

#include <cstdint>
#include <cstdio>

#include "containers/DVector.h"
#include "containers/LDVector.h"
#include "containers/LLVector.h"
#include "containers/NVector.h"
#include "runtime/Mutex.h"
#include "toolkit/SparseProgress.h"

class BStringVector;
class DMatrix;
class LVector;
class LVector2;

/// Row-compressed sparse matrix. Owns its row slots (each row's arrays), the
/// column cross index and three work vectors; the slot array and the cross
/// index are counted in the byte total of the thread that allocates or frees
/// them. A matrix belongs to one thread at a time, except that several threads
/// may add element blocks through `load_submatrix`, which takes `lock`.
///
/// Zero-valued entries are structure: they stay until a row is shortened,
/// emptied or rebuilt, so repeated assemblies on one mesh reuse positions.
/// Columns above `columns` may occur (nothing rejects them on insertion);
/// `fill` removes them, and the conversions skip columns outside the target.
///
/// The destructor is not virtual: never delete a derived matrix through a
/// `SparseMatrix` pointer.
class SparseMatrix : public SparseProgress {
public:
    Mutex lock;                 ///< Serialises `load_submatrix` from several threads.
    int32_t digits = 10;        ///< Significant digits of the value prints.
    int32_t rows = 0;           ///< Rows in use, 1..`rows`.
    int32_t columns = 0;        ///< Number of columns.
    int32_t reserve = 0;        ///< Row slots allocated; at least `rows` after sizing.
    LDVector* row = nullptr;    ///< Owned. Slots 0..`reserve`; slot 0 is never used.
    LLVector* cross = nullptr;  ///< Owned. Column lists 0..`cross_slots` of (row, position).
    int32_t cross_slots = 0;    ///< `reserve` when `cross` was allocated.
    int64_t tag = 0;            ///< Caller's tag of the tagged `construct1`; never read here.
    uint8_t cross_valid = 0;    ///< True while `cross` describes the current rows.
    int32_t entry_total = 0;    ///< Entries counted by the last whole-matrix rowscale.
    int32_t zero_entries = 0;   ///< Zero-valued entries met by that rowscale.
    DVector work;               ///< Dense work column of the incomplete LU.
    NVector cursor;             ///< Per-row cursors of the transposed incomplete LU solve.
    NVector diagonal_position;  ///< Per-row position of the diagonal entry.

    SparseMatrix() = default;
    SparseMatrix(const SparseMatrix&) = delete;
    SparseMatrix& operator=(const SparseMatrix&) = delete;
    /// Releases as `release` does; the work vectors and the lock go with it.
    ~SparseMatrix();

    // ---- Construction, sizing and release. Storage held before is released.

    /// max(n, lim) + 1 empty slots; `rows` n, `columns` m, `reserve` max(n, lim).
    void construct1(int32_t n, int32_t m, int32_t lim);
    /// n + 1 empty slots, `reserve` n, and the caller's tag.
    void construct1(int32_t n, int32_t m, int64_t tag_value);
    /// Empty slots for the other's `rows`, `columns` and `reserve`; no entries.
    void construct2(const SparseMatrix& other);
    /// Sets the sizes, growing the slot array to max(n, lim) + 1 slots when
    /// needed (moving the rows, not copying them, and discarding the cross
    /// index). Never removes entries: rows beyond `rows` keep theirs and show
    /// them again when `rows` grows within the reserve. A lim below n (-1)
    /// asks for no more slots than rows.
    void resize1(int32_t n, int32_t m, int32_t lim);
    /// `resize1` to the other's sizes, then every row 1..other's `rows` gets
    /// the other row's length (with at least its capacity); entries not copied.
    void resize_like(const SparseMatrix& other);
    /// `resize_like`, the other's column indices, every value 0.
    void copy_structure(const SparseMatrix& other);
    /// Rows max(first, 1)..last become copies of the other's. A last below 1
    /// means all the other's rows and sizes this matrix like the other first.
    /// A last beyond either matrix's rows is refused ("BAD MATRIX MAP ROW").
    void copy_rows(const SparseMatrix& other, int32_t first, int32_t last);
    /// `copy_rows` with every value multiplied by w.
    void copy_rows_scaled(const SparseMatrix& other, int32_t first, int32_t last, double w);
    /// Frees every row's arrays, the slot array and the cross index; `rows`
    /// and `reserve` 0, `cross_valid` false; `columns` and `digits` kept.
    void release();
    void set_digits(int32_t n) { digits = n; }

    /// Empty column lists for slots 0..`reserve` (the previous index freed),
    /// counted like the slot array; `cross_slots` = `reserve`, `cross_valid`
    /// still false. The cross index builder fills and validates it.
    void allocate_cross();
    /// Frees the cross index; `cross_slots` 0 and `cross_valid` false.
    void free_cross();

    // ---- Entry access (1-based). The hint is the position where the row
    // search starts; it must not lie beyond the column's position or insertion
    // point (0 is always safe). A hint that does is treated as 0.

    /// The stored value; 0 when the row lies outside 1..`rows` or the entry is absent.
    double get(int32_t i, int32_t c) const;
    /// The entry's position in its row and its value, or 0 and 0.
    int32_t get_at(int32_t i, int32_t c, double& value) const;
    /// Overwrites or inserts (column order); returns the position. Row or
    /// column below 1: nothing, 0. Row above `rows`: "BAD MATRIX MAP ROW".
    int32_t set(int32_t i, int32_t c, int32_t hint, double x);
    /// Adds to or inserts (column order); returns the position. Row outside
    /// 1..`rows`: "BAD MATRIX MAP ROW". Columns below 1 are the caller's fault.
    int32_t add_entry(int32_t i, int32_t c, int32_t hint, double x);
    /// `add_entry`, except that a row or column below 1 (an unassigned
    /// equation or unknown) is ignored with result 0.
    int32_t load_entry(int32_t i, int32_t c, int32_t hint, double x);
    /// Multiplies an existing entry and returns its position; 0 when it is
    /// absent or the row or column is below 1. Row above `rows`: "BAD MATRIX MAP ROW".
    int32_t scale_entry(int32_t i, int32_t c, int32_t hint, double x);

    // ---- Assembly.

    /// Under `lock`: for i, j in 1..n (n = list's length), block(i, j) is
    /// added to (row_map[list[i]], column_map[list[j]]) when both are
    /// positive, zeros included. Local numbers outside a map, or a block
    /// smaller than n x n, are refused before anything is added.
    void load_submatrix(const LVector& list, const DMatrix& block, const LVector& row_map,
                        const LVector& column_map);
    /// Under `lock`: block(i, j) is added to (row_list[i], column_list[j]) for
    /// positive numbers when it is not exactly 0 (a NaN is loaded).
    void load_submatrix(const LVector& row_list, const LVector& column_list, const DMatrix& block);
    /// Adds values[k] to the existing entry (i, cols[k]) for every k; no lock.
    /// A missing entry writes the row's columns and the trace to the thread's
    /// output and throws "MISSING ELEMENT in Load_Mapped_Row".
    void Load_Mapped_Row(int32_t i, const LVector& cols, const DVector& values);
    /// Adds block(i, j) to the existing entry (list[i], list[j]); no lock, the
    /// caller is the only writer. A missing entry: as `Load_Mapped_Row`, with
    /// "MISSING ELEMENT in Load_Mapped_Block". Entries added before it stay.
    void Load_Mapped_Block(const LVector& list, const DMatrix& block);
    /// Entry (maps[block_row][i], maps[block_column][c]) := v for every entry
    /// (i, c, v) of B (through `set`). Range errors in a fixed order: "BLOCK
    /// ROW RANGE", "BLOCK COLUMN RANGE", then per row "NODE ROW RANGE" and per
    /// entry "NODE COLUMN RANGE"; what was loaded before an error stays.
    void load_block_map(const LVector2& maps, int32_t block_row, int32_t block_column,
                        const SparseMatrix& B);
    /// As `load_block_map`, adding (through `add_entry`) and skipping mapped
    /// numbers that are not positive.
    void add_block_map(const LVector2& maps, int32_t block_row, int32_t block_column,
                       const SparseMatrix& B);

    // ---- Row edits. Rows outside 1..`rows` are left alone.

    /// The row becomes the single entry (i, d), keeping its storage.
    void clear_row(int32_t i, double d);
    /// Column k leaves every row; then row k is the single entry (k, d).
    void isolate_row(int32_t k, double d);
    /// Folds row r2 into row r with weight x (off-diagonal values of r2 become
    /// 0, its diagonal d goes unscaled to (r, r), and (r2, r) := -x d), leaving
    /// row r2 as d (u_r2 - x u_r) = 0. Returns d; 0 without effect when a row
    /// lies above `rows` (or r2 below 1).
    double combine_rows(int32_t r, int32_t r2, double x);
    /// Every stored value := x; each row is cut before its first column above `columns`.
    void fill(double x);
    /// Every row's length := 0; storage kept.
    void empty_rows();
    void negate_row(int32_t k);
    void negate();
    /// Rows 1..n become their diagonal entry alone (0 where there was none).
    void keep_diagonal(int32_t n);
    /// Rows 1..n whose first column is at most n: the entries in columns 1..n
    /// become 0 and their sum (of magnitudes when `absolute`) goes to the
    /// diagonal entry, when the row has one.
    void lump(int32_t n, bool absolute);

    // ---- Structural builders.

    /// n x n identity, no extra reserve.
    void identity(int32_t n);
    /// The transpose of a square A by appending (i, v) to row c for each entry
    /// (i, c, v) in row order. A column outside 1..A's rows: "MATRIX SIZE MISMATCH".
    void transpose_of(const SparseMatrix& A);
    /// The transpose of A (rows ascending) built row by row with one cursor
    /// per row of A: quadratic in the sizes, no scatter.
    void transpose_by_scan(const SparseMatrix& A);
    /// Zero-valued structure of a system with several unknowns per node. The
    /// graph's row j lists the nodes coupled to node j (itself included,
    /// ascending). counts[order[j]] (counts[j] when order is empty) unknowns
    /// for node j; `unknowns` receives each node's count, `numbering` row j the
    /// global numbers of node j's unknowns (numbered node by node from 1). The
    /// matrix is square with t + extra rows (t unknowns); row capacity leaves
    /// room for extra more entries; the extra rows are emptied.
    void build_block_structure(const SparseMatrix& graph, const NVector& counts,
                               const LVector& order, NVector& unknowns, LVector2& numbering,
                               int32_t extra);

    // ---- Dense copies.

    /// D := the selected entries, transposed (D(c, i) = v): the matrix in the
    /// column-major order LAPACK reads. D is n x n (n = `rows`). parts 0
    /// selects all; else bit 4 left of the diagonal, 2 the diagonal, 1 right.
    void to_dense(DMatrix& D, int parts) const;
    /// As `to_dense`, not transposed (D(i, c) = v).
    void to_dense_rows(DMatrix& D, int parts) const;
    /// D := the window of nr rows from r0 and nc columns from c0.
    void dense_block(DMatrix& D, int32_t r0, int32_t c0, int32_t nr, int32_t nc) const;
    /// d sized to `rows`; d_i = the diagonal entry or 0.
    void get_diagonal(DVector& d) const;

    // ---- Windows, blocks and symmetry.

    /// Moves the window's entries into B (nr x nc, renumbered from 1); the
    /// rows keep their other entries in order.
    void extract_block(SparseMatrix& B, int32_t r0, int32_t c0, int32_t nr, int32_t nc);
    /// Copies the window into B; this matrix is unchanged.
    void copy_block(SparseMatrix& B, int32_t r0, int32_t c0, int32_t nr, int32_t nc) const;
    /// K gets this structure; then this := (A + A^T)/2 and K := (A - A^T)/2.
    /// The pattern must be structurally symmetric.
    void split_symmetric(SparseMatrix& K);
    /// In place: each entry (i, c), c <= i, and its mirror := their mean.
    void symmetrize();
    /// Appends (i, v) to row c for every entry (i, c, v) below the diagonal (unsorted).
    void mirror_lower();

    // ---- Columns.

    /// y sized to `rows`, y_i = entry (i, c) or 0. True when some y_i is not 0.
    bool get_column(DVector& y, int32_t c) const;
    /// Entry (i, c) := y_i for every y_i that is not 0 (a NaN counts).
    void set_column(const DVector& y, int32_t c);

    // ---- Compressed-row arrays.

    /// The nonzero entries by rows: starts[i] is row i's first place in values
    /// and cols, and one more start closes the last row.
    void to_csr(DVector& values, LVector& cols, LVector& starts) const;
    /// Sized n x n (n = starts' length - 1); entry k goes to the row whose
    /// start range holds k, appended (rows are not emptied first).
    void from_csr(const DVector& values, const LVector& cols, const LVector& starts);

    // ---- Pruning and filtered copies.

    /// Keeps the entries with |v| > tol.
    void drop_small(double tol);
    /// Per row, with s = sum of (scale[map[c]] v)^2 over the entries whose
    /// mapped index lies in scale: keeps entries mapped outside scale or with
    /// |scale[map[c]] v| > tol sqrt(s). Columns outside map count as outside.
    void drop_scaled(const NVector& map, const DVector& scale, double tol);
    /// Rows emptied, then B's entries with |v| > tol appended to the same rows.
    void copy_large(const SparseMatrix& B, double tol);

    // ---- Patterns of products (B's rows ascending).

    /// Sized like A with rows of (j, 0) for every row j of B sharing a column
    /// with row i of A: the pattern of A B^T. "MATRIX SIZE MISMATCH" unless
    /// A's columns stay within B's rows and B's within A's rows.
    void product_pattern(const SparseMatrix& A, const SparseMatrix& B);
    /// The pattern filled with A B^T (row dot products in extended precision).
    void product_values(const SparseMatrix& A, const SparseMatrix& B);
    /// The pattern of A A^T; with keep, entries take A's own value where A has one.
    void gram_pattern(const SparseMatrix& A, bool keep);
    /// A A^T.
    void gram_values(const SparseMatrix& A);
    /// Largest distance of a row's last column right of its row number
    /// (upper) and of its first column left of it (lower).
    void bandwidths(int32_t& upper, int32_t& lower) const;

    // ---- Prints to a text file. `dots` counts the empty rows written as "."
    // since the last line; a newline follows every 100th.

    void print_row_window(FILE* file, int32_t i, int32_t c0, int32_t width, int32_t& dots) const;
    void print_block(FILE* file, int32_t r0, int32_t c0, int32_t nr, int32_t nc,
                     const char* title) const;
    void print_row(FILE* file, int32_t i, int32_t& dots) const;
    void print(FILE* file, const char* title) const;
    /// Rows and columns labelled by variable name (names[variables[k]]) and,
    /// within the node list, node number.
    void print_row_named_window(FILE* file, int32_t i, int32_t c0, int32_t width,
                                const NVector& variables, const LVector& nodes,
                                const BStringVector& names, int32_t& dots) const;
    void print_block_named(FILE* file, int32_t r0, int32_t c0, int32_t nr, int32_t nc,
                           const NVector& variables, const LVector& nodes,
                           const BStringVector& names, const char* title) const;
    void print_row_named(FILE* file, int32_t i, const NVector& variables, const LVector& nodes,
                         const BStringVector& names, int32_t& dots) const;
    void print_named(FILE* file, const NVector& variables, const LVector& nodes,
                     const BStringVector& names, const char* title) const;
    /// rows x columns and the number of stored entries.
    void print_fill(FILE* file, const char* title) const;
    /// Dense table of columns first..last for every row.
    void print_dense(FILE* file, int32_t first, int32_t last, const char* title) const;
    /// Every row's column numbers, ten to a line.
    void print_structure(FILE* file, const char* title) const;
    /// Character picture of the pattern, at most 120 characters wide.
    void print_pattern(FILE* file, const char* title) const;
    /// Stored entries per block of the partition into blocks of the given sizes.
    void print_block_map(FILE* file, const char* title, const NVector& sizes) const;
    /// Band profile of every row.
    void print_profile(FILE* file, const char* title) const;
    /// Every block (i, j) of the index lists, through `print`.
    void print_blocks(FILE* file, const LVector2& lists, const char* title) const;

private:
    /// Frees the slot array (rows' arrays with it) and uncounts it.
    void free_slots();
    /// The row for an inserting operation: "BAD MATRIX MAP ROW" outside 1..`rows`.
    LDVector& checked_row(int32_t i);
    /// Shared body of the two block-map loads.
    void block_map(const LVector2& maps, int32_t block_row, int32_t block_column,
                   const SparseMatrix& B, bool add);
    /// Shared body of the two dense copies.
    void dense_copy(DMatrix& D, int parts, bool transposed) const;
    /// Shared body of the product patterns: rows of (j, 0) for the rows j of
    /// B that share a column with row i of A; keep takes A's values.
    void pattern_of(const SparseMatrix& A, const SparseMatrix& B, bool keep);
};
