/*
 * Holds one process-wide callback in an atomic pointer, through which codes are printed.
 */
#include "containers/DofCodePrinter.h"

#include <atomic>

namespace {
std::atomic<DofCodePrinter> installed{nullptr};
}  // namespace

void set_dof_code_printer(DofCodePrinter printer) {
    installed.store(printer, std::memory_order_release);
}

void print_dof_code(FILE* file, uint16_t code) {
    // Loaded once, so a concurrent uninstall cannot null the pointer between test and call.
    const DofCodePrinter printer = installed.load(std::memory_order_acquire);
    if (printer) {
        printer(file, code);
    } else {
        std::fprintf(file, "%u ", static_cast<unsigned>(code));
    }
}
