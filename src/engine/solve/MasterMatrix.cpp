/*
 * Builds the row numbering of the linear system and moves values between the solution arrays and
 * vectors in row order. A numbering starts with reset_map, takes one map_row call per unknown and
 * ends with map_matrix, which sizes the storage, sets the views and works out the block sizes. The
 * counts I, B, G and K are the shared state: block bases, views and the row tests of the load
 * operations are all derived from them. Rows must therefore be requested block by block in that
 * order. The transfers then use the row's position to choose the array and its stored variable and
 * node to choose the element.
 */
#include "solve/MasterMatrix.h"

#include <algorithm>

#include "containers/MatrixWorkspace.h"
#include "host/GlobalData.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "toolkit/SparseProducts.h"

namespace {

/// Makes `view` a reference to elements base+1..base+n of `whole`.
void set_view(DVector& view, DVector& whole, int base, int n) {
    // Shifting the pointer by base lets the view keep counting from 1: with base 5, view[1] is
    // whole[6]. An empty block gets a null pointer instead of an address at the end of the
    // storage.
    view.data = n > 0 ? whole.data + base : nullptr;
    view.length = n;
    view.limit = n;
    view.ref = 1;
}

void drop_view(DVector& view) {
    view.data = nullptr;
    view.length = 0;
    view.limit = 0;
    view.ref = 0;
}

}  // namespace

MasterMatrix::MasterMatrix() {
    owner = thread_index();
    FALLBACK = process_switches().FALLBACK.load() ? 1 : 0;
    r.name = "MasterMatrix r";
    x.name = "MasterMatrix x";
}

MasterMatrix::~MasterMatrix() noexcept {
    // Views must not free the storage they look at.
    clear_views();
}

void MasterMatrix::clear_views() {
    for (DVector* v : {&rI, &rB, &rG, &rK, &rM, &xI, &xB, &xG, &xK, &xM}) drop_view(*v);
}

int MasterMatrix::caller(int thread) const {
    return thread >= 0 ? thread : thread_index();
}

// The pointer is kept, so the strategy must outlive its use here. Call this before map_matrix,
// because block_sizes reads lublocksize from it to decide whether to merge blocks. The copied
// settings do not follow later changes to the strategy.
void MasterMatrix::set_strategy(CGStrategy& s) {
    TRACE("MasterMatrix::set_strategy");
    strategy = &s;
    method = s.Method;
    precon = s.Precon;
    DIRECT = s.direct;
    DIRECT_LIMIT = s.directlimit;
    DIRECT_BLIMIT = s.directblimit;
    MKL = s.MKL;
    names.copy(s.Vnames);
    // Orthomin cannot run with the block-inverse preconditioner.
    if (method == cg_method::Orthomin && precon == cg_precon::BlockInv) method = cg_method::Lanczos;
}

// ---------------------------------------------------------------------------
// Mapping.

void MasterMatrix::reset_map() {
    TRACE("MasterMatrix::reset_map");
    for (FSparseMatrix* m : {&Tmx, &BB, &IB, &GB, &KB}) m->empty_rows();
    // map_row numbers from T + 1, so the counts have to restart at 0 for the first row to be row
    // 1.
    I = B = G = K = M = T = 0;
    base_B = base_G = base_K = 0;
    row_node.resize(0, -1);
    row_variable.resize(0, -1);
    V1.resize(0, -1);
    V2.resize(0, -1);
    V3.resize(0, -1);
    // Rows of an earlier numbering must not survive into this one.
    for (int v = 1; v <= VCRowmap.count; ++v) VCRowmap[v].fill(0);
    global_rows.fill(0);
    constraint_rows.fill(0);
    brows_touch_i = 0;
    reduced = 0;
    scale_globals = 0;
    interior_blocks = node_blocks = g_block = k_block = norm_rows = 0;
    merged_count = merged_g_block = merged_k_block = 0;
    biggest_block = 0;
    node_sizes.resize(0, -1);
    merged_sizes.resize(0, -1);
}

// Stores a row and grows the map on demand. New slots are set to 0 explicitly, because row_of
// reports 0 as "not an unknown".
void MasterMatrix::set_map(int variable, int node, int row) {
    if (variable > VCRowmap.count) {
        const int old = VCRowmap.count;
        VCRowmap.Resize(variable, 0);
        for (int v = old + 1; v <= variable; ++v) VCRowmap[v].resize(0, -1);
    }
    LVector& map = VCRowmap[variable];
    if (map.length < node) {
        const int old = map.length;
        map.resize(node, -1);
        for (int k = old + 1; k <= node; ++k) map[k] = 0;
    }
    map[node] = row;
}

namespace {

void set_entry(LVector& list, int k, int value) {
    if (list.length < k) {
        const int old = list.length;
        list.resize(k, -1);
        for (int j = old + 1; j <= k; ++j) list[j] = 0;
    }
    list[k] = value;
}

}  // namespace

int MasterMatrix::map_row(char letter, int variable, int node) {
    if (letter != 'I' && letter != 'B' && letter != 'G' && letter != 'K') {
        char text[32];
        std::snprintf(text, sizeof text, "Map Illegal Block %c", letter);
        Parse_Error(text);
    }
    if (variable < 1 || node < 1) Exec_Error("Map row without variable or node");
    const int row = ++T;
    row_node.push(node);
    row_variable.push(static_cast<uint16_t>(variable));
    switch (letter) {
        case 'I':
            ++I;
            ++M;
            set_map(variable, node, row);
            break;
        case 'B':
            ++B;
            ++M;
            set_map(variable, node, row);
            break;
        case 'G':
            ++G;
            // A global can be found in two ways: row_of(variable, 1) through the general map, and
            // global_row by its own number, which arrives here as node.
            set_map(variable, 1, row);
            set_entry(global_rows, node, row);
            break;
        default:
            ++K;
            set_map(variable, 1, row);
            // Constraints are listed by the running count K, not by node, so constraint_row(k)
            // means the k-th constraint mapped.
            set_entry(constraint_rows, K, row);
            break;
    }
    return row;
}

int MasterMatrix::row_of(int variable, int node) const {
    if (variable < 1 || variable > VCRowmap.count || node < 1) return 0;
    const LVector& map = VCRowmap[variable];
    return node <= map.length ? map[node] : 0;
}

int MasterMatrix::global_row(int g) const {
    return g >= 1 && g <= global_rows.length ? global_rows[g] : 0;
}

int MasterMatrix::constraint_row(int k) const {
    return k >= 1 && k <= constraint_rows.length ? constraint_rows[k] : 0;
}

// Turns the finished counts into storage and blocks. With no rows it sets the flag and returns,
// leaving vectors, views and block sizes untouched.
void MasterMatrix::map_matrix() {
    TRACE("MasterMatrix::map_matrix");
    matrix_workspace();
    mapped = 1;
    if (T <= 0) return;
    Tmx.resize1(T, T, T);
    Tmx.empty_rows();
    // The views point into r and x, whose storage may move when they are resized. They are dropped
    // first and set again only after the bases are known.
    clear_views();
    r.resize(T, T);
    r.fill(0);
    x.resize(T, T);
    x.fill(0);
    solver.set_matrix(&Tmx, "Tmx");
    // With I=5, B=2, G=1 and K=1 the bases are 5, 7 and 8, so the B rows are 6 and 7, the global
    // is row 8 and the constraint is row 9.
    base_B = I;
    base_G = I + B;
    base_K = I + B + G;
    block_views();
    for (int k = base_K + 1; k <= T; ++k) Tmx.load_entry(k, k, 0, 0.0);
    block_sizes();
}

void MasterMatrix::block_views() {
    clear_views();
    set_view(rI, r, 0, I);
    set_view(rB, r, I, B);
    set_view(rG, r, I + B, G);
    set_view(rK, r, I + B + G, K);
    set_view(rM, r, 0, M);
    set_view(xI, x, 0, I);
    set_view(xB, x, I, B);
    set_view(xG, x, I + B, G);
    set_view(xK, x, I + B + G, K);
    set_view(xM, x, 0, M);
}

void MasterMatrix::block_sizes() {
    TRACE("MasterMatrix::block_sizes");
    node_sizes.resize(0, -1);
    interior_blocks = 0;
    biggest_block = 0;
    // A block never straddles the I/B boundary: the interior blocks alone
    // are merged later.
    int start = 1;
    for (int i = 2; i <= M + 1; ++i) {
        // The test i > M has to come first. It closes the last block and keeps row_node from being
        // read past the nodal rows.
        const bool ends = i > M || i == I + 1 || row_node[i] != row_node[i - 1];
        if (!ends) continue;
        const int size = i - start;
        node_sizes.push(static_cast<uint16_t>(size));
        biggest_block = std::max<uint16_t>(biggest_block, static_cast<uint16_t>(size));
        if (start <= I) ++interior_blocks;
        start = i;
    }
    if (M == 0) node_sizes.resize(0, -1);
    node_blocks = node_sizes.length;
    g_block = k_block = 0;
    if (G > 0) g_block = node_sizes.push(static_cast<uint16_t>(G));
    if (K > 0) k_block = node_sizes.push(static_cast<uint16_t>(K));
    norm_rows = I + B + G;
    long total = 0;
    for (int k = 1; k <= node_sizes.length; ++k) total += node_sizes[k];
    // Sizes are stored in 16 bits, so a block of more than 65535 rows would be cut short; the sum
    // then falls below T and the run stops here.
    if (total != T) Exec_Error("Blocking error");
    if (strategy && strategy->lublocksize > 0) merge_blocks(strategy->lublocksize);
}

// Packs interior node blocks greedily into blocks of up to n rows; boundary blocks are copied as
// they are. With n=5 the sizes 2, 2, 3, 6, 1 become 4, 3, 6, 1: a node block larger than n is kept
// whole, because nodes are never split.
void MasterMatrix::merge_blocks(int n) {
    TRACE("MasterMatrix::merge_blocks");
    merged_sizes.resize(0, -1);
    int current = 0;
    for (int k = 1; k <= interior_blocks; ++k) {
        const int size = node_sizes[k];
        // An empty block is never closed, even before a node block above n.
        if (current > 0 && current + size > n) {
            merged_sizes.push(static_cast<uint16_t>(current));
            current = 0;
        }
        current += size;
    }
    if (current > 0) merged_sizes.push(static_cast<uint16_t>(current));
    for (int k = interior_blocks + 1; k <= node_blocks; ++k) merged_sizes.push(node_sizes[k]);
    merged_g_block = merged_k_block = 0;
    if (G > 0) merged_g_block = merged_sizes.push(static_cast<uint16_t>(G));
    if (K > 0) merged_k_block = merged_sizes.push(static_cast<uint16_t>(K));
    merged_count = merged_sizes.length;
    if (debug_flag("MMX")) {
        if (FILE* out = current_context()->out) merged_sizes.print(out, "Merged blocks", 6, 10);
    }
    long total = 0;
    for (int k = 1; k <= merged_sizes.length; ++k) total += merged_sizes[k];
    if (total != T) Exec_Error("Blocking error");
}

// ---------------------------------------------------------------------------
// Zeroing.

void MasterMatrix::zero() {
    // Clears values and keeps the numbering: counts, row maps and block sizes stay valid for the
    // next assembly. The right-hand side is not touched; zero_rhs does that.
    TRACE("MasterMatrix::zero");
    for (FSparseMatrix* m : {&Tmx, &BB, &IB, &GB, &KB}) m->fill(0);
    brows_touch_i = 0;
    reduced = 0;
    mapped = 0;
    V1.resize(0, -1);
    V2.resize(0, -1);
    V3.resize(0, -1);
}

void MasterMatrix::zero_rhs() {
    r.fill(0);
}

// ---------------------------------------------------------------------------
// Transfers.

void MasterMatrix::row_info(int row, int& variable, int& node) const {
    if (row < 1 || row > row_node.length) {
        variable = node = 0;
        return;
    }
    variable = row_variable[row];
    node = row_node[row];
}

namespace {

/// Element k of a vector, 0 outside it.
double element(const DVector& v, int k) {
    return k >= 1 && k <= v.length ? v[k] : 0.0;
}

}  // namespace

// Reads the solution arrays into one vector of length T. A row whose element lies outside its
// array yields 0 instead of failing.
void MasterMatrix::gather(DVector& u, const DVector2& ucof, const DVector& gval,
                          const DVector& kval) const {
    TRACE("MasterMatrix::gather");
    u.resize(T, T);
    for (int i = 1; i <= T; ++i) {
        const int v = row_variable[i];
        const int n = row_node[i];
        if (i <= M) {
            u[i] = v <= ucof.count ? element(ucof[v], n) : 0.0;
        } else if (i <= M + G) {
            // For G and K rows the stored node is the number of the global or constraint, so it
            // indexes the array directly.
            u[i] = element(gval, n);
        } else {
            u[i] = element(kval, n);
        }
    }
}

namespace {

/// ucof[v][n], gval[g] or kval[k] of row i: the place a solution value goes.
double* place_of(const MasterMatrix& m, int i, DVector2& ucof, DVector& gval, DVector& kval) {
    const int v = m.row_variable[i];
    const int n = m.row_node[i];
    DVector* target = nullptr;
    if (i <= m.M) {
        if (v > ucof.count) return nullptr;
        target = &ucof[v];
    } else {
        target = i <= m.M + m.G ? &gval : &kval;
    }
    // A null result makes the scatter loops skip the row.
    return n >= 1 && n <= target->length ? &(*target)[n] : nullptr;
}

}  // namespace

void MasterMatrix::scatter(DVector2& ucof, DVector& gval, DVector& kval, const DVector& u) const {
    TRACE("MasterMatrix::scatter");
    // Coefficients without a row therefore end up 0. The adding forms below leave them as they
    // were, which suits a correction to an existing solution.
    ucof.fill(0.0);
    gval.resize(G, G);
    kval.resize(K, K);
    for (int i = 1; i <= T && i <= u.length; ++i) {
        if (double* p = place_of(*this, i, ucof, gval, kval)) *p = u[i];
    }
}

void MasterMatrix::scatter_add(DVector2& ucof, DVector& gval, DVector& kval,
                               const DVector& u) const {
    scatter_add_scaled(ucof, gval, kval, u, 1.0);
}

void MasterMatrix::scatter_add_scaled(DVector2& ucof, DVector& gval, DVector& kval,
                                      const DVector& u, double factor) const {
    TRACE("MasterMatrix::scatter_add_scaled");
    if (gval.length < G) gval.resize(G, G);
    if (kval.length < K) kval.resize(K, K);
    // The second bound lets a vector shorter than T update only the leading rows.
    for (int i = 1; i <= T && i <= u.length; ++i) {
        if (double* p = place_of(*this, i, ucof, gval, kval)) *p += factor * u[i];
    }
}
