#pragma once
/// Element basis records of the mesh core: which local entity each basis
/// function of a cell lives on, its degree, whether its sign follows the
/// orientation of its side or leg, and the local point it is anchored at. The
/// eleven records themselves and their start-up are `BasisTable`.

#include <cstdint>
#include <cstdio>

class DVector;
class Locator;
class PointTable;

/// One code per local basis function: bits 0-2 the entity kind (1 node,
/// 2 side, 3 leg, 4 cell interior), bits 3-5 the local entity number, bits 6-7
/// the function's number on that entity, bits 8-9 its degree, bit 10 set when
/// the function depends on the orientation of its side or leg.
using DofCode = uint16_t;

/// Magnitude of the orientation factor of the cubic side and leg functions.
/// It is the value the meshes have always stored, slightly above 6 sqrt(3)
/// (10.392304845413264); results depend on this exact value.
inline constexpr double cubic_factor = 10.392633701232565;

/// An element basis record: one function family of segments, triangles or
/// tetrahedra. Records are static data completed by `BasisTable::build` and
/// read-only afterwards.
class Basis {
public:
    int32_t id;              ///< Position in the table, 0-10.
    uint8_t Dim;             ///< Space dimension 1-3 (0 for "no_basis").
    uint8_t Ord;             ///< Polynomial order 1-3.
    uint8_t Nlin;            ///< Printed with the record; read by no operation.
    uint8_t Sidenodes;       ///< Nodes on one side of the cell.
    uint8_t Ndof;            ///< Local basis functions per cell.
    uint8_t Nodec;           ///< Functions per node.
    uint8_t Sidec;           ///< Functions per side (a face in 3-D).
    uint8_t Legc;            ///< Functions per leg.
    uint8_t Cellc;           ///< Functions of the cell interior.
    const DofCode* codes;    ///< Ndof codes in function order and a 0; null for record 0.
    const char* name;        ///< At most 8 characters.
    float bfactor;           ///< Kept in single precision as tabled; read by no operation.
    PointTable* nodepoints;  ///< Owned: the local point of each function; built at start-up.
    PointTable* altpoints;   ///< Owned: as `nodepoints`, cubic side and leg points reversed.

    /// Writes the code decoded, without a newline: "(%c%d,s%d,o%d) ", or
    /// "(%c%d,s%d,o%d)A" when it is orientation-dependent. The letter names the
    /// kind: '.' for 0, then N, S, L, C; kinds 5-7, which no code uses, print
    /// '?'.
    static void print_code(FILE* file, DofCode code);

    /// Makes `print_code` the containers' code printer (`IVector::print_codes`).
    /// Called when the basis tables are built at start-up.
    static void install_code_printer();

    /// Writes the record: a heading line with the prefix, id and name, a line
    /// of counts, one line per code with its 0-based index, and an empty line.
    void print(FILE* file, const char* prefix) const;

    /// All function values at the point into out[1..Ndof] (one entry, 1, for
    /// "no_basis"); out is resized only when its length differs. Returns Ndof.
    /// The cubic side and leg functions read the point's orientation factors.
    int values(const Locator& point, DVector& out) const;

    /// Function number (the low 8 bits of `number`) of the family this record
    /// belongs to -- the line functions 1-4, the triangle functions 1-10 or the
    /// tetrahedron functions 1-20, whatever this record's own Ndof -- at the
    /// point; 0 for a number outside the family, 1 for "no_basis".
    double power_function(const Locator& point, int number) const;

    /// The name of a derivative selector ("U", "UX" ... "UZZZ"): octal
    /// digits of the coordinates, x = 1, y = 2, z = 3; "illegal" for any
    /// other code.
    static const char* derivative_name(int selector);
};
