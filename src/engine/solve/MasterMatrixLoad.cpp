// The load operations of the global matrix: each holds the matrix's mutex
// for its whole work, so any number of worker threads may call them at once.
// A thread that records its loads writes only its own log and takes no lock.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "solve/MasterMatrix.h"

namespace {

/// Character k (from 0) of the block code, 0 beyond its end.
char code_at(const char* letters, int k) {
    if (!letters) return 0;
    // Stops at the terminator, so a short code is never read beyond its end: position 2 of "M"
    // gives 0, which counts as no letter and no minus.
    for (int j = 0; j < k; ++j)
        if (letters[j] == 0) return 0;
    return letters[k];
}

// For "MG-" position 2 gives -1, while "MG" gives 1. Callers choose the position, because the
// minus follows one letter in right-hand side codes and two in matrix codes.
double sign_at(const char* letters, int k) {
    return code_at(letters, k) == '-' ? -1.0 : 1.0;
}

bool is_nodal(char c) {
    return c == 'B' || c == 'I' || c == 'M';
}

/// An interior-row letter test: I and M load I rows, B and M the rows after them.
bool takes_row(char letter, int row, int interior) {
    if (row <= interior) return letter == 'I' || letter == 'M';
    return letter == 'B' || letter == 'M';
}

[[noreturn]] void illegal(const char* format, const char* letters) {
    // The code comes from the calling solver; the text is built to its size.
    std::string text(format);
    // Only the first %s is replaced, and a null code becomes empty text. Callers rely on this
    // function not returning.
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, letters ? letters : "");
    Exec_Error(text.c_str());
}

/// The calling thread's log and the matrix it records for.
struct Recording {
    const MasterMatrix* matrix = nullptr;
    LoadLog* log = nullptr;
};
// One slot per thread: a thread can record for one matrix at a time, and starting on a second one
// ends the first recording.
thread_local Recording recording_here;

LoadLog* log_of(const MasterMatrix* m) {
    // Comparing the matrix lets a recording thread still load directly, under the lock, into any
    // other matrix.
    return recording_here.matrix == m ? recording_here.log : nullptr;
}

/// The matrix's mutex, unless the calling thread records.
class LoadHold {
public:
    LoadHold(MasterMatrix& m, const char* name, int thread) {
        // A recording thread writes nothing shared, so the optional stays empty and workers do not
        // wait for each other. Otherwise the lock lasts as long as this object, which is why the
        // load methods create it as their first statement.
        if (!log_of(&m)) hold_.emplace(m.lock, name, thread);
    }

private:
    std::optional<Locker> hold_;
};

// Matrix loads pass through here, so the choice between log and matrix is made in one place.
// Writing to Tmx elsewhere in a load would bypass the log and its fixed order of summation.
void put_entry(MasterMatrix& m, int row, int column, double value) {
    if (LoadLog* log = log_of(&m))
        log->entries.push_back({row, column, value});
    else
        m.Tmx.load_entry(row, column, 0, value);
}

void put_rhs(MasterMatrix& m, int row, double value) {
    if (LoadLog* log = log_of(&m))
        log->entries.push_back({row, 0, value});
    else
        m.r[row] += value;
}

// The flag goes to the log while recording, so that workers do not write the shared member; apply
// merges it later. The reduction needs it to know whether the boundary rows can be split off.
void touch_brows(MasterMatrix& m) {
    if (LoadLog* log = log_of(&m))
        log->brows_touch_i = true;
    else
        m.brows_touch_i = 1;
}

}  // namespace

void MasterMatrix::record_loads(LoadLog* log) {
    // Passing null clears the thread's slot whichever matrix it is called on. The log is not owned
    // and must live until recording ends.
    recording_here = log ? Recording{this, log} : Recording{};
}

LoadLog* MasterMatrix::recording() const {
    return log_of(this);
}

// Replays entries in stored order, so that sums round the same way in each run. The calling thread
// must not be recording for this matrix, or put_entry would append the matrix entries to a log
// instead of adding them to Tmx.
void MasterMatrix::apply(const LoadLog& log) {
    for (const LoadLog::Entry& e : log.entries) {
        if (e.column == 0)
            r[e.row] += e.value;
        else
            put_entry(*this, e.row, e.column, e.value);
    }
    if (log.brows_touch_i) brows_touch_i = 1;
}

void MasterMatrix::load_submatrix(const char* letters, const LVector& nodes, const DMatrix& E,
                                  int v, int w, int thread) {
    LoadHold hold(*this, "MasterMatrix::load_submatrix", caller(thread));
    load_submatrix_unlocked(letters, nodes, E, v, w);
}

void MasterMatrix::load_submatrix_unlocked(const char* letters, const LVector& nodes,
                                           const DMatrix& E, int v, int w) {
    const char first = code_at(letters, 0);
    // The minus is accepted after one letter or two, so "M-" and "MM-" both subtract.
    const double s = code_at(letters, 1) == '-' || code_at(letters, 2) == '-' ? -1.0 : 1.0;
    if (!is_nodal(first)) return;
    const int k = nodes.length;
    // E is indexed by position in nodes, the matrix by row. Take v equal to w, I=10 and nodes 7
    // and 9 in rows 3 and 12: E(1,2) goes to (3,12) and E(2,1) to (12,3). The second is a boundary
    // row in an interior column, so it also raises the flag.
    for (int i = 1; i <= k; ++i) {
        const int R = row_of(v, nodes[i]);
        if (R < 1 || !takes_row(first, R, I)) continue;
        for (int j = 1; j <= k; ++j) {
            const double e = E(i, j);
            if (e == 0) continue;
            const int C = row_of(w, nodes[j]);
            if (C < 1) continue;
            put_entry(*this, R, C, s * e);
            if (R > I && C <= I) touch_brows(*this);
        }
    }
}

// The rectangular form: rows and columns have their own node lists, and E needs a row for each row
// node and a column for each column node. Here the minus counts only in third place.
void MasterMatrix::mixed_load_submatrix(const char* letters, const LVector& row_nodes,
                                        const LVector& column_nodes, const DMatrix& E, int v, int w,
                                        int thread) {
    LoadHold hold(*this, "MasterMatrix::mixed_load_submatrix", caller(thread));
    const char first = code_at(letters, 0);
    const double s = sign_at(letters, 2);
    if (!is_nodal(first)) return;
    for (int i = 1; i <= row_nodes.length; ++i) {
        const int R = row_of(v, row_nodes[i]);
        if (R < 1 || !takes_row(first, R, I)) continue;
        for (int j = 1; j <= column_nodes.length; ++j) {
            const double e = E(i, j);
            if (e == 0) continue;
            const int C = row_of(w, column_nodes[j]);
            if (C < 1) continue;
            put_entry(*this, R, C, s * e);
            if (R > I && C <= I) touch_brows(*this);
        }
    }
}

// The code selects one of three layouts, and v and g change roles with it. For a nodal first
// letter, v is the variable and g the global or constraint; for "GM" and for K, v is the global or
// constraint and g the variable whose nodes are listed.
void MasterMatrix::load_subvector(const char* letters, const LVector& nodes, const DVector& e,
                                  int v, int g, int thread) {
    LoadHold hold(*this, "MasterMatrix::load_subvector", caller(thread));
    const char first = code_at(letters, 0);
    const char second = code_at(letters, 1);
    const double s = sign_at(letters, 2);
    const int k = std::min(nodes.length, e.length);
    if (is_nodal(first) && (second == 'G' || second == 'K')) {
        const int C = second == 'G' ? global_row(g) : constraint_row(g);
        for (int i = 1; i <= k; ++i) {
            if (e[i] == 0) continue;
            const int R = row_of(v, nodes[i]);
            if (R < 1) continue;
            // The row letter filters rows only when loading against a global; against a
            // constraint, each node that has a row is loaded.
            if (second == 'G' && !takes_row(first, R, I)) continue;
            put_entry(*this, R, C, s * e[i]);
        }
        return;
    }
    if (first == 'G' && second == 'M') {
        const int R = global_row(v);
        for (int i = 1; i <= k; ++i) {
            if (e[i] != 0) put_entry(*this, R, row_of(g, nodes[i]), s * e[i]);
        }
        return;
    }
    if (first == 'K') {
        // Constraints are the last block, so the row follows from the counts: with I=5, B=2, G=1
        // and v=1 it is 9, the same row that constraint_row(1) gives when the constraints were
        // mapped last.
        const int R = I + B + G + v;
        const int C = constraint_row(v);
        for (int i = 1; i <= k; ++i) {
            if (e[i] == 0) continue;
            const int Q = row_of(g, nodes[i]);
            if (Q < 1) continue;
            put_entry(*this, R, Q, s * e[i]);
            // The constraint row receives each mapped node, but the mirrored entry in the
            // constraint's column is made for interior rows only.
            if (Q <= I) put_entry(*this, Q, C, s * e[i]);
        }
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "ILLEGAL LOAD_SUBVECTOR(%c,%c)\n", first ? first : ' ',
                  second ? second : ' ');
    Parse_Error(text);
}

// Loads one matrix row. The first letter only has to be nodal or '*' and does not filter the row;
// a B in second place drops the interior columns.
void MasterMatrix::load_subvector(const char* letters, int c, int v, const LVector& nodes,
                                  const DVector& e, int w, int thread) {
    LoadHold hold(*this, "MasterMatrix::load_subvector", caller(thread));
    const char first = code_at(letters, 0);
    if (first != '*' && !is_nodal(first)) return;
    const bool skip_interior = code_at(letters, 1) == 'B';
    const double s = sign_at(letters, 2);
    const int k = nodes.length;
    const int m = e.length;
    if (m != k) {
        if (FILE* out = current_context()->out)
            std::fprintf(out, "Load_Subvector length mismatch %d::%d\n", k, m);
    }
    // Needed before the loop, since min(i, 0) would read element 0 of an empty vector.
    if (m < 1) return;
    const int R = row_of(v, c);
    if (R < 1) return;
    for (int i = 1; i <= k; ++i) {
        // When e is shorter than nodes its last value is repeated: four nodes with two values use
        // e[1], e[2], e[2], e[2].
        const double value = e[std::min(i, m)];
        if (value == 0) continue;
        const int Q = row_of(w, nodes[i]);
        if (Q < 1) continue;
        if (skip_interior && Q <= I) continue;
        put_entry(*this, R, Q, s * value);
        if (R > I && Q <= I) touch_brows(*this);
    }
}

// Loads a single value. Both nodal letters refer to the same node, so this couples two variables
// at one node, or one of them with a global.
void MasterMatrix::load_element(const char* letters, int node, int v, int w, double x_value,
                                int thread) {
    LoadHold hold(*this, "MasterMatrix::load_element", caller(thread));
    if (x_value == 0) return;
    const char first = code_at(letters, 0);
    const char second = code_at(letters, 1);
    const double value = sign_at(letters, 2) * x_value;
    int R = 0, C = 0;
    if (is_nodal(first)) {
        R = row_of(v, node);
    } else if (first == 'G') {
        R = global_row(v);
    } else {
        return;
    }
    if (is_nodal(second)) {
        C = row_of(w, node);
    } else if (second == 'G') {
        C = global_row(w);
    } else {
        return;
    }
    if (R < 1 || C < 1) return;
    put_entry(*this, R, C, value);
    // The limit R <= M keeps global rows out of the flag, which speaks of boundary rows only.
    if (R > I && R <= M && C <= I) touch_brows(*this);
}

double MasterMatrix::combine_rows(int a, int b, int v, double f, int thread) {
    return combine_rows(a, b, v, v, f, thread);
}

double MasterMatrix::combine_rows(int a, int b, int v, int w, double f, int thread) {
    // Takes the lock even on a recording thread and works on Tmx as it stands. Loads still waiting
    // in a log are not seen, so logs must be applied first.
    Locker hold(lock, "MasterMatrix::combine_rows", caller(thread));
    const int Ra = row_of(v, a);
    const int Rb = row_of(w, b);
    // Both rows must be interior. Otherwise nothing is changed and 0 is returned.
    if (Ra < 1 || Ra > I || Rb < 1 || Rb > I) return 0;
    return Tmx.combine_rows(Ra, Rb, f);
}

void MasterMatrix::clear_row(const char* letters, int node, int v, double x_value, int thread) {
    Locker hold(lock, "MasterMatrix::clear_row", caller(thread));
    const char second = code_at(letters, 1);
    // Only the second letter is checked, because the whole row is cleared whatever block it is in.
    if (second != 'M' && second != '*') illegal("Illegal clear_row(%s)", letters);
    const int R = row_of(v, node);
    if (R >= 1) Tmx.clear_row(R, x_value);
}

void MasterMatrix::load_rhs(const char* letters, const LVector& nodes, const DVector& e, int v,
                            int thread) {
    LoadHold hold(*this, "MasterMatrix::load_rhs", caller(thread));
    const char first = code_at(letters, 0);
    if (!is_nodal(first)) illegal("Illegal Load_Rhs(%s)", letters);
    const double s = sign_at(letters, 1);
    const int k = std::min(nodes.length, e.length);
    for (int i = 1; i <= k; ++i) {
        if (e[i] == 0) continue;
        const int R = row_of(v, nodes[i]);
        // The length test covers a right-hand side that is not yet sized for the current rows.
        if (R < 1 || R > r.length || !takes_row(first, R, I)) continue;
        put_rhs(*this, R, s * e[i]);
    }
}

void MasterMatrix::load_rhs(const char* letters, int v, int node, double x_value, int thread) {
    LoadHold hold(*this, "MasterMatrix::load_rhs", caller(thread));
    const char first = code_at(letters, 0);
    const bool minus = code_at(letters, 1) == '-';
    int R = 0;
    if (is_nodal(first)) {
        R = row_of(v, node);
    } else if (first == 'G') {
        R = global_row(v);
    } else if (first == 'K') {
        // Both forms give the same row when the constraints were mapped last, since M is I + B:
        // M=7, G=1 and v=1 give 9.
        R = minus ? v + G + M : constraint_row(v);
    } else {
        illegal("Illegal Load_Rhs(%s)", letters);
    }
    if (x_value == 0 || R < 1 || R > r.length) return;
    put_rhs(*this, R, minus ? -x_value : x_value);
}

void MasterMatrix::clear_rhs(const char* letters, int v, int node, int thread) {
    Locker hold(lock, "MasterMatrix::clear_rhs", caller(thread));
    const char first = code_at(letters, 0);
    int R = 0;
    if (is_nodal(first)) {
        R = row_of(v, node);
    } else if (first == 'G') {
        R = global_row(v);
    } else if (first == 'K') {
        R = constraint_row(v);
    } else {
        illegal("Illegal clear_Rhs(%s)", letters);
    }
    if (R >= 1 && R <= r.length) r[R] = 0;
}

void MasterMatrix::combine_rhs(int a, int b, int v, double f, double y, int thread) {
    combine_rhs(a, b, v, v, f, y, thread);
}

// The right-hand side counterpart of combine_rows, with the same limit to interior rows. With
// r[Ra]=2, r[Rb]=4, f=0.5 and y=0 it leaves 4 and 0. The sum must come first, because the next
// line overwrites r[Rb].
void MasterMatrix::combine_rhs(int a, int b, int v, int w, double f, double y, int thread) {
    Locker hold(lock, "MasterMatrix::combine_rhs", caller(thread));
    const int Ra = row_of(v, a);
    const int Rb = row_of(w, b);
    if (Ra < 1 || Ra > I || Rb < 1 || Rb > I) return;
    r[Ra] += f * r[Rb];
    r[Rb] = y;
}

double MasterMatrix::rhs_value(int v, int node) const {
    // Reads without the lock, so use it when no load is in progress. A pair without a row gives 0,
    // and terms still in a log are not included.
    const int R = row_of(v, node);
    return R >= 1 && R <= r.length ? r[R] : 0.0;
}
