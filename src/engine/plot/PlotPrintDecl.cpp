// Print files of plots: raise until the print-file code lands.
#include "plot/Plot.h"
#include "runtime/ErrorEntries.h"

std::FILE* Plot::get_print_file(int) {
    Exec_Error("Plot::get_print_file not built");
}

void Plot::print_header(std::FILE*, int) {
    Exec_Error("Plot::print_header not built");
}
