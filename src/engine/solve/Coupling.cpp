// The threaded cell loop of the matrix assembly.

#include "solve/Coupling.h"

#include <algorithm>
#include <cmath>

MatrixWork::~MatrixWork() {
    delete[] blocks;
}

void MatrixWork::size_blocks(int A, int N) {
    if (A != block_count) {
        delete[] blocks;
        blocks = A > 0 ? new DMatrix[static_cast<size_t>(A) * A] : nullptr;
        block_count = A;
    }
    for (int k = 0; k < A * A; ++k) {
        blocks[k].Resize(N, N, 0);
        blocks[k].fill(0);
    }
    present.resize(A * A, A * A);
    for (int k = 1; k <= A * A; ++k) present[k] = 1;
}

int Coupling::progress_exponent(int cells) {
    const double n = std::max(33.0, 0.01 * cells);
    return static_cast<int>(std::floor(std::log2(n)));
}
