#pragma once
/// Element basis records of the mesh core. So far only what the containers
/// reach: the decoded form of a degree-of-freedom code.

#include <cstdint>
#include <cstdio>

/// One code per local basis function: bits 0-2 the entity kind (1 node,
/// 2 side, 3 leg, 4 cell interior), bits 3-5 the local entity number, bits 6-7
/// the function's number on that entity, bits 8-9 its degree, bit 10 set when
/// the function depends on the orientation of its side or leg.
using DofCode = uint16_t;

/// An element basis record.
class Basis {
public:
    /// Writes the code decoded, without a newline: "(%c%d,s%d,o%d) ", or
    /// "(%c%d,s%d,o%d)A" when it is orientation-dependent. The letter names the
    /// kind: '.' for 0, then N, S, L, C; kinds 5-7, which no code uses, print
    /// '?'.
    static void print_code(FILE* file, DofCode code);

    /// Makes `print_code` the containers' code printer (`IVector::print_codes`).
    /// Called when the basis tables are built at start-up.
    static void install_code_printer();
};
