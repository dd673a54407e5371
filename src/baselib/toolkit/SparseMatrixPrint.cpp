// SparseMatrix text dumps: rows and windows of values (plain and labelled by
// variable and node), fill counts, dense tables, structure lists and the
// pattern, block-map and profile pictures. Debug output: a row number outside
// the matrix prints nothing, and nothing here fails.

#include <algorithm>
#include <cstdlib>
#include <string>

#include "containers/DMatrix.h"
#include "containers/LVector.h"
#include "containers/LVector2.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/TextFormat.h"
#include "runtime/TraceStack.h"
#include "toolkit/SparseMatrix.h"

namespace {

using matrix_core::text_or_null;

/// Digits of a block-map count; counts above 61 show as the last one.
constexpr char count_digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// The index of the last character in the table: 10 digits and twice 26 letters make 62 characters,
// numbered from 0.
constexpr int largest_count_digit = 61;

/// Rows written as one dot each before a line break.
constexpr int32_t dots_per_line = 100;

bool in_window(int32_t c, int32_t c0, int32_t width) {
    // Comparing the difference avoids forming c0 + width, which could overflow for a wide window.
    // With c0 = 5 and width 3, columns 5, 6 and 7 are inside.
    return c >= c0 && c - c0 < width;
}

/// True when the row holds an entry in the window. Rows built by pushing need
/// not be ascending, so every entry is looked at.
bool window_holds(const LDVector& r, int32_t c0, int32_t width) {
    for (int32_t p = 1; p <= r.length; ++p) {
        if (in_window(r.index[p], c0, width)) return true;
    }
    return false;
}

/// An empty window is one dot, a newline after every 100th; otherwise dots
/// pending are closed with a newline. True when the window has entries.
bool open_window(FILE* file, const LDVector& r, int32_t c0, int32_t width, int32_t& dots) {
    if (!window_holds(r, c0, width)) {
        std::fputc('.', file);
        // The count belongs to the caller and runs on from row to row, so a series of empty rows
        // shares one line of dots.
        if (++dots >= dots_per_line) {
            std::fputc('\n', file);
            dots = 0;
        }
        return false;
    }
    if (dots > 0) {
        std::fputc('\n', file);
        dots = 0;
    }
    return true;
}

/// "\n%s\n" with the title, then print_one(i, dots) for rows first..first+n-1,
/// then a newline when dots are pending.
template <class PrintOne>
void print_rows(FILE* file, const char* title, int32_t first, int32_t n, PrintOne print_one) {
    std::fprintf(file, "\n%s\n", text_or_null(title));
    int32_t dots = 0;
    // The range is not clipped here; the row printers passed in return at once for a row outside
    // the matrix.
    for (int32_t i = first; i < first + n; ++i) print_one(i, dots);
    if (dots > 0) std::fputc('\n', file);
}

/// Names an equation or unknown k by its variable: names[variables[k]], or
/// the empty text when either index lies outside its list.
const char* variable_name(int32_t k, const NVector& variables, const BStringVector& names) {
    if (k < 1 || k > variables.length) return "";
    const int32_t v = variables[k];
    if (v < 1 || v > names.count) return "";
    return names[v].c_str();
}

}  // namespace

void SparseMatrix::print_row_window(FILE* file, int32_t i, int32_t c0, int32_t width,
                                    int32_t& dots) const {
    // This return comes before the window is opened, so a row outside the matrix does not even
    // leave a dot and the pending count stays as it was.
    if (!file || !row || i < 1 || i > rows) return;
    const LDVector& r = row[i];
    if (!open_window(file, r, c0, width, dots)) return;
    std::fprintf(file, "ROW %u OF %u @%p MAP @%p DATA @%p\n", static_cast<unsigned>(i),
                 static_cast<unsigned>(rows), static_cast<const void*>(&r),
                 static_cast<const void*>(r.index), static_cast<const void*>(r.value));
    BString text;
    int on_line = 0;
    for (int32_t p = 1; p <= r.length; ++p) {
        if (!in_window(r.index[p], c0, width)) continue;
        text.format_double(digits, false, false, r.value[p]);
        std::fprintf(file, "(%5d)%10s ", r.index[p], text.c_str());
        // Printed entries are counted rather than p, so entries outside the window leave no gaps
        // in the lines of five. After a full line the count is 0 and the closing newline below is
        // not written twice.
        if (++on_line == 5) {
            std::fputc('\n', file);
            on_line = 0;
        }
    }
    if (on_line > 0) std::fputc('\n', file);
}

void SparseMatrix::print_block(FILE* file, int32_t r0, int32_t c0, int32_t nr, int32_t nc,
                               const char* title) const {
    if (!file) return;
    // A matrix without rows or a block without extent still prints its title, so the dump shows
    // that the call was made.
    if (!row || nr == 0 || nc == 0) {
        std::fprintf(file, "\n%s\n", text_or_null(title));
        return;
    }
    print_rows(file, title, r0, nr,
               [&](int32_t i, int32_t& dots) { print_row_window(file, i, c0, nc, dots); });
}

void SparseMatrix::print_row(FILE* file, int32_t i, int32_t& dots) const {
    // The window spans columns 1 to `rows`, the extent of a square matrix.
    print_row_window(file, i, 1, rows, dots);
}

void SparseMatrix::print(FILE* file, const char* title) const {
    if (!file) return;
    print_rows(file, title, 1, rows, [&](int32_t i, int32_t& dots) { print_row(file, i, dots); });
}

void SparseMatrix::print_row_named_window(FILE* file, int32_t i, int32_t c0, int32_t width,
                                          const NVector& variables, const LVector& nodes,
                                          const BStringVector& names, int32_t& dots) const {
    if (!file || !row || i < 1 || i > rows) return;
    const LDVector& r = row[i];
    if (!open_window(file, r, c0, width, dots)) return;
    std::fprintf(file, "ROW %d", i);
    // The label is the variable's name and the node number. The node list may be shorter than the
    // matrix; beyond it only the name is shown, and the text is empty when the variable is not
    // known either.
    if (i <= nodes.length) {
        std::fprintf(file, " (%s.%d): \n", variable_name(i, variables, names), nodes[i]);
    } else {
        std::fprintf(file, " (%s): \n", variable_name(i, variables, names));
    }
    BString text;
    int on_line = 0;
    for (int32_t p = 1; p <= r.length; ++p) {
        const int32_t c = r.index[p];
        // The window was opened for any stored entry, but only nonzero values are listed, so a row
        // holding nothing but stored zeros there prints its heading alone.
        if (!in_window(c, c0, width) || r.value[p] == 0.0) continue;
        text.from_double(r.value[p]);
        if (c >= 1 && c <= nodes.length) {
            std::fprintf(file, "%8s(%s.%d) ", text.c_str(), variable_name(c, variables, names),
                         nodes[c]);
        } else {
            std::fprintf(file, "%8s(%s) ", text.c_str(), variable_name(c, variables, names));
        }
        if (++on_line > 4) {
            std::fputc('\n', file);
            on_line = 0;
        }
    }
    if (on_line > 0) std::fputc('\n', file);
}

void SparseMatrix::print_block_named(FILE* file, int32_t r0, int32_t c0, int32_t nr, int32_t nc,
                                     const NVector& variables, const LVector& nodes,
                                     const BStringVector& names, const char* title) const {
    if (!file) return;
    if (!row || nr == 0 || nc == 0) {
        std::fprintf(file, "\n%s\n", text_or_null(title));
        return;
    }
    // The node list, the variables and the names are indexed by matrix row and column, not by
    // position within the block, so they are passed on without an offset.
    print_rows(file, title, r0, nr, [&](int32_t i, int32_t& dots) {
        print_row_named_window(file, i, c0, nc, variables, nodes, names, dots);
    });
}

void SparseMatrix::print_row_named(FILE* file, int32_t i, const NVector& variables,
                                   const LVector& nodes, const BStringVector& names,
                                   int32_t& dots) const {
    print_row_named_window(file, i, 1, rows, variables, nodes, names, dots);
}

void SparseMatrix::print_named(FILE* file, const NVector& variables, const LVector& nodes,
                               const BStringVector& names, const char* title) const {
    if (!file) return;
    print_rows(file, title, 1, rows, [&](int32_t i, int32_t& dots) {
        print_row_named(file, i, variables, nodes, names, dots);
    });
}

void SparseMatrix::print_fill(FILE* file, const char* title) const {
    if (!file || !row) return;
    long long stored = 0;
    // Counts stored entries, including those whose value is zero.
    for (int32_t i = 1; i <= rows; ++i) stored += row[i].length;
    // Wide counts: rows x columns of a large mesh does not fit 32 bits.
    std::fprintf(file, "\n%s N2=%lld Fill=%lld\n", text_or_null(title),
                 static_cast<long long>(rows) * columns, stored);
}

void SparseMatrix::print_dense(FILE* file, int32_t first, int32_t last, const char* title) const {
    if (!file) return;
    TRACE("SparseMatrix::print_dense");
    std::fprintf(file, "\n%s\n", text_or_null(title));
    std::fprintf(file, "%12s", "");
    for (int32_t c = first; c <= last; ++c) std::fprintf(file, "%6d    ", c);
    std::fputc('\n', file);
    // One group of ten dashes for each column and one more for the row label: columns 1 to 5 give
    // six groups.
    for (int32_t k = 0; k < last - first + 2; ++k) std::fputs("----------", file);
    std::fputc('\n', file);
    // A range with last below first counts as no columns; the rows then show their labels only.
    const int32_t n = std::max(last - first + 1, 0);
    DVector line(n, "SparseMatrix::print_dense");
    BString text;
    for (int32_t i = 1; i <= rows; ++i) {
        // Only stored entries are written into the line, so the values of the previous row must be
        // cleared first. An absent entry and a stored zero look the same in the table.
        line.fill(0.0);
        const LDVector& r = row[i];
        for (int32_t p = 1; p <= r.length; ++p) {
            const int32_t c = r.index[p];
            if (c >= first && c <= last) line[c - first + 1] = r.value[p];
        }
        std::fprintf(file, "%6d | ", i);
        for (int32_t k = 1; k <= n; ++k) {
            text.from_double(line[k]);
            std::fprintf(file, "%10s ", text.c_str());
        }
        std::fputc('\n', file);
    }
    line.release();
}

void SparseMatrix::print_structure(FILE* file, const char* title) const {
    if (!file) return;
    std::fprintf(file, "\n%s\n", text_or_null(title));
    for (int32_t i = 1; i <= rows; ++i) {
        const LDVector& r = row[i];
        std::fprintf(file, "ROW %u\n", static_cast<unsigned>(i));
        for (int32_t p = 1; p <= r.length; ++p) {
            std::fprintf(file, "%5d ", r.index[p]);
            // Every entry is printed, so p itself serves as the count. Fifteen entries break after
            // the tenth and once more below; an empty row adds no blank line.
            if (p % 10 == 0) std::fputc('\n', file);
        }
        if (r.length % 10 != 0) std::fputc('\n', file);
    }
}

void SparseMatrix::print_pattern(FILE* file, const char* title) const {
    if (!file) return;
    // Rounded up, so that the picture is at most 120 characters wide: 120 rows give 1 element per
    // character, 121 give 2, and 300 give 3 with a width of 100.
    const int32_t e = (rows + 119) / 120;
    std::fprintf(file, "\n%s\n", text_or_null(title));
    std::fprintf(file, "(Each X represents %d elements)\n", e);
    if (e == 0) return;  // no rows: nothing to draw
    const int32_t w = (rows + e - 1) / e;
    std::string line(static_cast<size_t>(w), ' ');
    for (int32_t i = 1; i <= rows; ++i) {
        const LDVector& r = row[i];
        for (int32_t p = 1; p <= r.length; ++p) {
            const int32_t c = r.index[p];
            if (c < 1) continue;
            // Columns are grouped from 1: with e = 3, columns 1 to 3 fall into character 1 and 4
            // to 6 into character 2. The test below leaves out groups beyond the width, which is
            // taken from the row count.
            const int32_t k = (c + e - 1) / e;
            if (k <= w) line[static_cast<size_t>(k - 1)] = r.value[p] != 0.0 ? 'X' : '0';
        }
        // A line gathers the entries of e successive rows and is then printed and blanked, so rows
        // and columns are reduced by the same factor.
        if (i % e == 0) {
            std::fprintf(file, "%s\n", line.c_str());
            line.assign(static_cast<size_t>(w), ' ');
        }
    }
    // The last rows when they do not fill a whole group.
    if (rows % e != 0) std::fprintf(file, "%s\n", line.c_str());
}

void SparseMatrix::print_block_map(FILE* file, const char* title, const NVector& sizes) const {
    if (!file) return;
    TRACE("SparseMatrix::print_block_map");
    std::fprintf(file, "\n%s\n", text_or_null(title));
    const int32_t nb = sizes.length;
    LVector base(nb, "SparseMatrix::print_block_map");
    int32_t running = 0;
    for (int32_t b = 1; b <= nb; ++b) {
        // The base is the number of rows before the block, which covers base + 1 to base + size.
        // Sizes 3, 2, 4 give bases 0, 3, 5. The same sizes divide the columns.
        base[b] = running;
        running += sizes[b];
    }
    base.print(file, "Base indices", 6, 10);
    std::fprintf(file, "Matrix Block Map (Showing number of nonzero entries in each block)\n");
    LVector count(nb, "SparseMatrix::print_block_map");
    for (int32_t b = 1; b <= nb; ++b) {
        count.fill(0);
        // The sizes may add up to more than the matrix has; rows past its end are cut off.
        const int32_t last = std::min(base[b] + static_cast<int32_t>(sizes[b]), rows);
        for (int32_t i = base[b] + 1; i <= last; ++i) {
            const LDVector& r = row[i];
            for (int32_t p = 1; p <= r.length; ++p) {
                const int32_t c = r.index[p];
                if (c < 1) continue;
                // Searches for the first block whose end reaches c: with sizes 3, 2, 4, column 5
                // stops at block 2, which ends at 3 + 2. A column past the last block leaves bc at
                // nb + 1 and is not counted.
                int32_t bc = 1;
                while (bc <= nb && c > base[bc] + sizes[bc]) ++bc;
                // The count is of stored entries, whatever their values, although the heading
                // speaks of nonzero ones.
                if (bc <= nb) ++count[bc];
            }
        }
        std::fprintf(file, "(%2d) ", static_cast<int>(sizes[b]));
        for (int32_t bc = 1; bc <= nb; ++bc) {
            const int32_t n = count[bc];
            // A count of 10 shows as a, 36 as A, and 61 or more as Z; a dot keeps empty blocks
            // apart from the digits.
            std::fputc(n == 0 ? '.' : count_digits[std::min(n, largest_count_digit)], file);
        }
        std::fputc('\n', file);
    }
    base.release();
    count.release();
}

void SparseMatrix::print_profile(FILE* file, const char* title) const {
    if (!file) return;
    int32_t w = 0;
    for (int32_t i = 1; i <= rows; ++i) {
        const LDVector& r = row[i];
        // w is the largest distance of an entry from the diagonal on either side; it fixes the
        // scale for the whole picture, so it has to be known before the first line is drawn.
        for (int32_t p = 1; p <= r.length; ++p) w = std::max(w, std::abs(r.index[p] - i));
    }
    // The band is 2w + 1 diagonals wide. A w of 59 gives 119 diagonals and 1 per character; 60
    // gives 121 and 2 per character.
    const int32_t e = (2 * w + 1) / 120 + 1;
    const size_t width = static_cast<size_t>((2 * w + 1) / e + 2);
    std::fprintf(file, "\n%s\n", text_or_null(title));
    std::fprintf(file, "(%d elements per column)\n", e);
    std::string line;
    for (int32_t i = 1; i <= rows; ++i) {
        line.assign(width, ' ');
        // The diagonal sits at the same character in each line, and its mark is set even when the
        // row has no entry there.
        line[static_cast<size_t>(w / e)] = 'O';
        int32_t left = 0;
        int32_t right = 0;
        const LDVector& r = row[i];
        for (int32_t p = 1; p <= r.length; ++p) {
            const int32_t d = r.index[p] - i;
            // d lies between -w and w, so d + w runs from 0 to 2w and its character is within the
            // line. With w = 60 and e = 2 the last index is 60 in a line of 62.
            char& mark = line[static_cast<size_t>((d + w) / e)];
            if (d == 0) {
                mark = 'O';
            } else if (mark == ' ') {
                mark = 'X';
            }
            // The row's true reach is kept besides the scaled picture: row 5 with columns 3 and 6
            // prints -2 on the left and +1 on the right.
            left = std::max(left, -d);
            right = std::max(right, d);
        }
        std::fprintf(file, "%5d|%5d %s +%d\n", i, -left, line.c_str(), right);
    }
}

void SparseMatrix::print_blocks(FILE* file, const LVector2& lists, const char* title) const {
    if (!file) return;
    TRACE("SparseMatrix::print_blocks");
    std::fprintf(file, "\n%s\n", text_or_null(title));
    // One matrix is reused for all pairs of lists, resized and emptied for each pair.
    SparseMatrix block;
    for (int32_t bi = 1; bi <= lists.count; ++bi) {
        const LVector& li = lists[bi];
        for (int32_t bj = 1; bj <= lists.count; ++bj) {
            const LVector& lj = lists[bj];
            block.resize1(li.length, lj.length, -1);
            // A row whose list entry is not positive stays empty (one dot).
            block.empty_rows();
            for (int32_t k = 1; k <= li.length; ++k) {
                if (li[k] <= 0) continue;
                for (int32_t l = 1; l <= lj.length; ++l) {
                    double v = 0.0;
                    // Entries are renumbered by their places in the lists, so the dump shows k and
                    // l rather than the rows and columns of this matrix. A list entry that is not
                    // positive yields nothing, and l rises, so the pushed columns ascend.
                    if (lj[l] > 0 && get_at(li[k], lj[l], v) > 0) block.row[k].push(l, v);
                }
            }
            // The formatted title is a temporary that lives until the end of this statement, which
            // covers the whole print call.
            block.print(file, format_string("%s[%d][%d]", text_or_null(title), bi, bj).c_str());
        }
    }
    block.release();
}
