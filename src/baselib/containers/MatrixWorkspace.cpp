/*
 * Keeps one solver record per thread context: the accessors build it on first request and then
 * return the same object until `free_matrix_work` destroys it.
 */
#include "containers/MatrixWorkspace.h"

#include "runtime/TraceStack.h"

void MatrixWorkspace::release() {
    scratch1.release();
    scratch2.release();
    pivot_marks.release();
    pivot_rows.release();
    pivot_columns.release();
    diagonal.release();
    increments.release();
    eigenvalues.release();
    spare.Release();
    eigenvectors.Release();
    copy.Release();
}

MatrixWorkspace& matrix_workspace(ThreadContext* context) {
    // A failed allocation throws before the pointer is set, so it stays null.
    if (!context->matrix_work) context->matrix_work = new MatrixWorkspace();
    return *context->matrix_work;
}

MatrixWorkspace& matrix_workspace() {
    return matrix_workspace(current_context());
}

void free_matrix_work(ThreadContext* context) {
    TRACE("ThreadContext::free_matrix_work");
    MatrixWorkspace* work = context->matrix_work;
    if (!work) return;
    // Cleared before the teardown, so the context never points at a record being destroyed; a
    // later `matrix_workspace` call builds a fresh one.
    context->matrix_work = nullptr;
    work->release();
    delete work;
}

void free_matrix_work() {
    free_matrix_work(current_context());
}
