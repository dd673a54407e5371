#pragma once
/// The sparse matrix of the equation solvers: a `SparseMatrix` whose
/// progress hooks report to the job of a problem (gauge, service tick and
/// stop code). Only the system matrix of a run carries the problem; blocks
/// and diagnostic copies report nothing.

#include "toolkit/SparseMatrix.h"

class PDEData;

/// Never deleted through a `SparseMatrix` pointer (that destructor is not virtual).
class FSparseMatrix : public SparseMatrix {
public:
    PDEData* problem = nullptr;  ///< Not owned. Null: the hooks do nothing.

    FSparseMatrix() = default;
    explicit FSparseMatrix(PDEData* owner) : problem(owner) {}

    /// Starts the job's gauge with the label and count; returns 0.
    int32_t progress_start(const char* label, int32_t count) override;
    void progress_update(int32_t handle, int32_t position) override;
    /// The gauge restarts as a percentage gauge with an empty label.
    void progress_end(int32_t handle) override;
    /// The convergence plot point; the console program keeps no plot.
    void status_point(double value) override;
    /// The job's service point (time rows and interrupt poll).
    void service() override;
    /// True once the job's stop code asks the solver itself to stop (above 106).
    bool stop_requested() override;
};
