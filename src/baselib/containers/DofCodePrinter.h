#pragma once
/// The printer of the element basis's degree-of-freedom codes, which the
/// mesh core owns. The containers only hold the hook: the mesh core installs
/// its printer when the basis tables are built, and `IVector::print_codes`
/// calls it for each element.

#include <cstdint>
#include <cstdio>

/// Writes one 16-bit code in decoded form, without a newline.
using DofCodePrinter = void (*)(FILE* file, uint16_t code);

/// Installs the printer; null uninstalls.
void set_dof_code_printer(DofCodePrinter printer);

/// Writes the code through the installed printer; while none is installed the
/// code is written as "%u " so that no entry is lost.
void print_dof_code(FILE* file, uint16_t code);
