/*
 * Prints basis records as text, decoding each packed function code into letter and numbers, and
 * registers that decoder as the containers' code printer.
 */
#include "mesh/Basis.h"

#include "containers/DofCodePrinter.h"

void Basis::print_code(FILE* file, DofCode code) {
    // Three bits select the letter; the table covers all eight values so that
    // no code reads past it.
    static const char kind_letters[8] = {'.', 'N', 'S', 'L', 'C', '?', '?', '?'};
    // For example, 0x78A has kind 2, entity 1, number 2, degree 3 and bit 10 set, and prints as
    // (S1,s2,o3)A.
    const char letter = kind_letters[code & 7];
    const int entity = (code >> 3) & 7;
    const int number = (code >> 6) & 3;
    const int degree = (code >> 8) & 3;
    std::fprintf(file, (code & 0x400) ? "(%c%d,s%d,o%d)A" : "(%c%d,s%d,o%d) ", letter, entity,
                 number, degree);
}

void Basis::install_code_printer() {
    set_dof_code_printer(&Basis::print_code);
}

void Basis::print(FILE* file, const char* prefix) const {
    std::fprintf(file, "%s BASIS %d %s\n", prefix, id, name);
    std::fprintf(file, "Dim=%d Ord=%d Nlin=%d Ndof=%d Nodec=%d Sidec=%d Legc=%d Cellc=%d\n", Dim,
                 Ord, Nlin, Ndof, Nodec, Sidec, Legc, Cellc);
    // The closing 0 ends the list, and a null list prints no code lines.
    for (int k = 0; codes && codes[k] >= 1; ++k) {
        std::fprintf(file, "%d ", k);
        print_code(file, codes[k]);
        std::fputc('\n', file);
    }
    std::fputc('\n', file);
}
