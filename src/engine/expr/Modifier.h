#pragma once
/// The expression analyzer: the working object through which trees are
/// rewritten. It binds the problem, the current region and stage and the
/// owning thread, and carries the state that the simplifier and the other
/// rewriting passes share while they work. Each thread that rewrites trees
/// uses its own.

#include <cstdint>
#include <vector>

class PDEData;
class Tree;

class Modifier {
public:
    /// Index of the thread that initialised the analyzer; its trace stack
    /// receives every trace entry of the analyzer's operations.
    int16_t thread = 0;
    /// Change flag handed to the simplifier by the analyzer's own operations.
    bool simplify_changed = false;
    /// `copy_params` marks every parameter it meets as referenced.
    bool mark_references = false;
    /// `copy_params` expands user-function calls.
    bool expand_functions = false;
    int32_t region = 0;      ///< Current region (0: none).
    int32_t stage = 0;       ///< Stage of staged parameters.
    int32_t depth = 0;       ///< Recursion depth of the analyzer's walkers.
    int32_t call_depth = 0;  ///< Current user-function call level (0: none).
    /// Not owned. The address of the job's problem slot; null when the
    /// analyzer serves no problem.
    PDEData** pde = nullptr;
    /// The classifier's user-function call frames: the function numbers of
    /// the calls being classified, innermost last, and in step with them one
    /// class per argument (entry 0 for argument 1).
    std::vector<uint16_t> class_calls;
    std::vector<std::vector<uint8_t>> class_args;

    Modifier(PDEData** problem, int region, int stage);
    Modifier(const Modifier&) = delete;
    Modifier& operator=(const Modifier&) = delete;

    /// Binds the problem and the calling thread, clears the flags and
    /// counters and stores region and stage.
    void init(PDEData** problem, int region, int stage);
    /// The bound problem; null when there is none.
    PDEData* problem() const { return pde ? *pde : nullptr; }
    /// Space dimension of the bound problem; 2 (the default coordinate
    /// system) without one.
    int dimension() const;

    // Vector-calculus expansions, used by the simplifier on literal vectors
    // and tensors. Each takes its operator node and returns its replacement.
    // Until the expansions are in place they return the node unchanged.
    /// Derivative of a vector along one coordinate.
    Tree* dervec(Tree* node);
    Tree* expand_vdiv(Tree* node);
    Tree* expand_grad(Tree* node);
    Tree* expand_vcurl(Tree* node);
    /// Del2 of a vector.
    Tree* del2vec(Tree* node);
};
