#pragma once
/// The three element-matrix trees of the run's fit matrix (mass, stiffness,
/// boundary), made once per equation analysis by `Fit::build_fit_trees`.

class Tree;

/// Owns its trees.
struct FitTrees {
    Tree* mass = nullptr;       ///< Integral of phi_i phi_j.
    Tree* stiffness = nullptr;  ///< Integral of grad phi_i . grad phi_j.
    Tree* boundary = nullptr;   ///< Side integral of phi_i d(phi_j)/dn.

    FitTrees() = default;
    FitTrees(const FitTrees&) = delete;
    FitTrees& operator=(const FitTrees&) = delete;
    ~FitTrees() { clear(); }
    /// Frees the three trees.
    void clear();
};
