// The decoded form of degree-of-freedom codes, alone and as the containers'
// code printer behind IVector::print_codes.

#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "containers/DofCodePrinter.h"
#include "containers/IVector.h"
#include "mesh/Basis.h"

namespace {

std::string code_text(DofCode code) {
    MemoryFile f;
    Basis::print_code(f.get(), code);
    return f.text();
}

/// Code value = kind + 8 entity + 64 number + 256 degree + 1024 orientation.
constexpr DofCode code(int kind, int entity, int number, int degree, int oriented) {
    return static_cast<DofCode>(kind + 8 * entity + 64 * number + 256 * degree + 1024 * oriented);
}

struct CodeCase {
    DofCode code;
    const char* text;
};

TEST(BasisPrintCode, DecodesEveryField) {
    const CodeCase cases[] = {
        {code(1, 3, 1, 1, 0), "(N3,s1,o1) "},
        {code(2, 1, 2, 2, 1), "(S1,s2,o2)A"},
        {code(3, 6, 1, 3, 0), "(L6,s1,o3) "},
        {code(4, 1, 1, 3, 0), "(C1,s1,o3) "},
        {0, "(.0,s0,o0) "},
        // Kinds 5 to 7 exist in three bits but name no entity.
        {code(7, 7, 3, 3, 1), "(?7,s3,o3)A"},
        // Bits above 10 are not part of the code.
        {static_cast<DofCode>(0xf800 | code(1, 2, 1, 1, 0)), "(N2,s1,o1) "},
    };
    for (const CodeCase& c : cases) EXPECT_EQ(code_text(c.code), c.text) << c.code;
}

TEST(BasisPrintCode, ServesIVectorPrintCodesOnceInstalled) {
    Basis::install_code_printer();
    IVector v;
    v.push(code(1, 1, 1, 1, 0));
    v.push(code(2, 2, 1, 2, 1));
    v.push(code(4, 1, 1, 3, 0));
    MemoryFile f;
    v.print_codes(f.get(), "codes", 5, 2);
    set_dof_code_printer(nullptr);
    EXPECT_EQ(f.text(), "\n        codes\n    1 | (N1,s1,o1) (S2,s1,o2)A\n    3 | (C1,s1,o3) \n");
}

}  // namespace
