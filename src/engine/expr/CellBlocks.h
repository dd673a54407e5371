// Cell loops on the run's worker pool whose sums stay in cell order: the
// workers compute each cell's part into a slot of its block, the job thread
// adds the slots up cell by cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "containers/DVector2.h"
#include "expr/TreeVector.h"

class Evaluator;
class ElementMesh;
class PDEData;
class SolutionSet;
class Tree;
class ThreadContext;

namespace cell_blocks {

/// A worker's scratch rows, kept across its cells.
struct CellScratch {
    DVector2 rows;
};

/// One cell's work on a worker: cell c, slot `at` of its block, with the
/// worker's own evaluator. Writes only to that slot.
using CellWork = std::function<void(Evaluator& E, CellScratch& scratch, int c, size_t at)>;

/// The cells a loop visits.
using CellTest = std::function<bool(int c)>;

/// The thread's error and report streams closed for a scope: a worker's
/// reports would only repeat, out of order, what the serial loop reports.
class QuietStreams {
public:
    explicit QuietStreams(ThreadContext* ctx);
    ~QuietStreams();
    QuietStreams(const QuietStreams&) = delete;
    QuietStreams& operator=(const QuietStreams&) = delete;

private:
    ThreadContext* ctx_;
    FILE* out_;
    FILE* err_;
};

/// True when the tree draws random numbers, whose values follow the order
/// of the draws; a user function's body is out of sight and counts.
bool draws_random(const Tree* t);
bool draws_random(const treeVECTOR& list);
bool draws_random(const treeVECTOR2D& rows);

/// True when an initial value or any definition of the run draws random
/// numbers. Every definition counts: one reaches others through arrays,
/// stages and regions alike.
bool definitions_draw_random(PDEData& problem);

/// Cells per block when each keeps `per_cell` doubles: the store stays near
/// 32 MB on any mesh of `cells` cells.
int block_size(int cells, size_t per_cell);

/// What one loop over the cells needs: the run, the evaluator slot and the
/// mesh, set and time the workers' evaluators are bound to.
struct CellLoop {
    PDEData* problem = nullptr;
    PDEData** slot = nullptr;
    const ElementMesh* mesh = nullptr;
    int cells = 0;
    SolutionSet* set = nullptr;
    double time = 0;
    const char* label = "cells";
    /// When set, the evaluator status bits the workers raised are added here.
    uint8_t* status = nullptr;
};

/// Runs `work` for every cell that `visit` takes on the workers, `block`
/// cells at a time, then on the job thread `take(c, at)` for those cells in
/// cell order and `between()` after each block. Returns the last cell taken
/// (0 for none); -1 as soon as a block had an irregular cell (an error, or a
/// fractional power of a negative number, which evaluators count across
/// cells): its results are not taken, and the caller runs its serial loop
/// from the start, whose reports, counts and error are the ones to give.
int on_workers(const CellLoop& loop, int block, const CellTest& visit, const CellWork& work,
               const std::function<void(int c, size_t at)>& take,
               const std::function<void()>& between);

}  // namespace cell_blocks
