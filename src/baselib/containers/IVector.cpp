// IVector: the shared integer operations at 16 bits, and the code printer.

#include "containers/IVector.h"

#include "containers/DofCodePrinter.h"
#include "containers/IntVectorOpsImpl.h"

template class IntVectorOps<int16_t, IVector, LVector>;

void IVector::print_codes(FILE* file, const char* title, int /*width*/, int per_row) const {
    if (!file) return;
    int_vector::print_title(file, title);
    const int16_t* x = data;
    int_vector::print_rows(
        file, 1, length, per_row, true,
        [file](int32_t k) { std::fprintf(file, "%5u | ", static_cast<unsigned>(k)); },
        [file, x](int32_t k) { print_dof_code(file, static_cast<uint16_t>(x[k])); });
}
