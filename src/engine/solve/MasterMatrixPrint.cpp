// The debug-file prints of the global matrix, by blocks.

#include <string>

#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "solve/MasterMatrix.h"

namespace {

// Gives the current thread's debug stream; it can be null, so the callers below test it before
// they print.
FILE* debug_file() {
    return current_context()->out;
}

const char* block_word(char letter) {
    switch (letter) {
        case 'I':
            return "Interior";
        case 'B':
            return "Boundary";
        case 'G':
            return "Global";
        default:
            return "Constraint";
    }
}

/// The block letters a selector stands for.
std::string expand(char letter) {
    if (letter == '*') return "IBGK";
    if (letter == 'M') return "IB";
    return std::string(1, letter);
}

}  // namespace

// Rows are numbered from 1 in the order I, B, G, K, with M closing the main rows. With I=6, B=2,
// M=8, G=1 and T=10, 'B' gives 7..8, 'G' 9..9 and 'K' 10..10. A block of size zero comes back with
// last below first, which callers must treat as empty. On an unknown letter the result is false
// and both outputs stay unset.
bool MasterMatrix::block_range(char letter, int& first, int& last) const {
    switch (letter) {
        case 'I':
            first = 1, last = I;
            return true;
        case 'B':
            first = I + 1, last = I + B;
            return true;
        case 'M':
            first = 1, last = M;
            return true;
        case 'G':
            first = M + 1, last = M + G;
            return true;
        case 'K':
            first = M + G + 1, last = T;
            return true;
        default:
            return false;
    }
}

void MasterMatrix::print_blocks(const char* title, const char* letters) {
    TRACE("MasterMatrix::print_blocks");
    FILE* out = debug_file();
    if (!out) return;
    // A missing selector means all blocks, and a single letter serves for rows and columns alike:
    // "G" prints GG, "IB" prints interior rows against boundary columns.
    const char rl = letters && letters[0] ? letters[0] : '*';
    const char cl = letters && letters[0] && letters[1] ? letters[1] : rl;
    std::fprintf(out, "\n%s %s MATRIX %c%c length=%d\n", title ? title : "", "Tmx", rl, cl, T);
    std::fprintf(out, "I=%d B=%d M=%d G=%d K=%d T=%d\n", I, B, M, G, K, T);
    // The named print takes the node numbers as an LVector, so they are copied entry by entry,
    // counting from 1.
    LVector nodes;
    nodes.resize(row_node.length, -1);
    for (int k = 1; k <= row_node.length; ++k) nodes[k] = row_node[k];
    auto block = [&](const char* heading, int r0, int c0, int nr, int nc) {
        if (labelled) {
            Tmx.print_block_named(out, r0, c0, nr, nc, row_variable, nodes, names, heading);
        } else {
            Tmx.print_block(out, r0, c0, nr, nc, heading);
        }
    };
    // 'T' in either position wins over the other letter and prints the whole matrix as one block,
    // with no split by kind.
    if (rl == 'T' || cl == 'T') {
        block("== T matrix ==", 1, 1, T, T);
        return;
    }
    for (char a : expand(rl)) {
        for (char b : expand(cl)) {
            int r0, r1, c0, c1;
            block_range(a, r0, r1);
            block_range(b, c0, c1);
            // Skips blocks without rows or columns, so a system with K=0 prints no constraint
            // headings.
            if (r1 < r0 || c1 < c0) continue;
            const std::string heading = std::string("== ") + a + b +
                                        " matrix ==\n== " + block_word(a) + " to " + block_word(b) +
                                        " Couplings ==";
            block(heading.c_str(), r0, c0, r1 - r0 + 1, c1 - c0 + 1);
        }
    }
}

void MasterMatrix::print_matrix(const char* title, const char* letters) {
    TRACE("MasterMatrix::print_matrix");
    // Once reduce has split the matrix, Tmx holds the symmetrized part alone. Both parts are then
    // printed under separate titles, since neither is the full system by itself.
    if (!split_symmetric) {
        print_blocks(title, letters);
        return;
    }
    const std::string sym = std::string("SYMMETRIZED ") + (title ? title : "");
    print_blocks(sym.c_str(), letters);
    if (FILE* out = debug_file()) {
        const std::string non = std::string("NONSYMMETRIC ") + (title ? title : "");
        antisymmetric.print(out, non.c_str());
    }
}

namespace {

// Prints ten values to a line and stops at the end of v even if the block reaches further. For 23
// values the lines hold 10, 10 and 3, and the last newline comes after the loop; for 20 values
// column is back at 0, so no blank line follows.
void print_values(FILE* out, const char* heading, const DVector& v, int first, int last) {
    std::fprintf(out, "%s\n", heading);
    int column = 0;
    for (int i = first; i <= last && i <= v.length; ++i) {
        std::fprintf(out, " %9.4g", v[i]);
        if (++column == 10) {
            std::fputc('\n', out);
            column = 0;
        }
    }
    if (column) std::fputc('\n', out);
}

void print_vector(const MasterMatrix& m, FILE* out, const char* title, const char* letters,
                  const DVector& v, const char* kind) {
    if (!out) return;
    if (title) std::fprintf(out, "%s\n", title);
    const char letter = letters && letters[0] ? letters[0] : '*';
    for (char a : expand(letter)) {
        // The range starts out empty, so a letter outside I, B, G and K, 'T' among them, falls
        // through the switch and prints no values.
        int first = 0, last = -1;
        switch (a) {
            case 'I':
                first = 1, last = m.I;
                break;
            case 'B':
                first = m.I + 1, last = m.I + m.B;
                break;
            case 'G':
                first = m.M + 1, last = m.M + m.G;
                break;
            case 'K':
                first = m.M + m.G + 1, last = m.T;
                break;
            default:
                break;
        }
        if (last < first) continue;
        const std::string heading = std::string("== ") + (kind[0] == 'u' ? "u" : "") + a +
                                    (kind[0] == 'u' ? "" : " rhs") + " ==";
        print_values(out, heading.c_str(), v, first, last);
    }
}

}  // namespace

void MasterMatrix::print_rhs(const char* title, const char* letters) {
    print_vector(*this, debug_file(), title, letters, r, "rhs");
}

void MasterMatrix::print_solution(const char* title, const char* letters) {
    print_vector(*this, debug_file(), title, letters, x, "u");
}

void MasterMatrix::print_summary(const char* title) {
    FILE* out = debug_file();
    if (!out) return;
    std::fprintf(out, "%s SUMMARY\n", title ? title : "");
    // The loops below pair these sizes as rows by columns, so I=6 and B=2 appear as "IB[6][2]".
    const int size[4] = {I, B, G, K};
    const char* row_names[4] = {"I", "B", "G", "K"};
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b)
            std::fprintf(out, "%s%s[%d][%d] ", row_names[a], row_names[b], size[a], size[b]);
        std::fputc('\n', out);
    }
    std::fprintf(out, "Imethod=%s Iprecon=%s Irelerr=%g Ilimit=%d\n", cg_method_name(method),
                 cg_precon_name(precon), strategy ? strategy->Relerr : solver.Relerr,
                 strategy ? strategy->Itlimit : solver.Itlimit);
}

void MasterMatrix::print_row(int variable, int node) {
    FILE* out = debug_file();
    const int R = row_of(variable, node);
    // A row number below 1 stands for no row and prints nothing, which lets the overload for
    // several nodes pass its list on unchecked.
    if (!out || R < 1) return;
    int dots = 0;
    Tmx.print_row(out, R, dots);
}

void MasterMatrix::print_row(int variable, const LVector& nodes) {
    for (int k = 1; k <= nodes.length; ++k) print_row(variable, nodes[k]);
}
