// The operator table against a transcription of the operator list made
// independently of the table's source.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "LogCapture.h"
#include "expr/OpTable.h"
#include "expr/Tree.h"
#include "runtime/BString.h"

namespace {

// One hand-written row of the operator list. The rows are brace-initialised by position, so the
// order of these fields must match the columns. Numbers are plain ints and names plain C strings,
// so the expectations depend on neither the enumeration nor the table's own types.
struct ExpectedRow {
    // The key of the row: the tests look the table up by this value, not by the position in the
    // array. The codes run from 0 to 211 without a gap, so a new operator in the middle renumbers
    // every row after it.
    int code;
    // The table's own spelling, which need not be the enumerator's: codes 21 to 23 start with a
    // percent sign, which no C++ identifier can hold.
    const char* op_name;
    // Operand count, 0 to 3. It does not follow from the group: the complex group 5 holds complex0
    // with 0 operands, realpart with 1 and complexval with 2.
    int leaves;
    // Group number, 0 to 7, the same numbering that op_group_name takes: addop has 2, which reads
    // as binops.
    int group;
    // 1 when the operands may be swapped, otherwise 0; compared with the lowest bit of the table's
    // field.
    int commute;
    // The name used in messages. It is compared character for character, so its spelling has to
    // follow the table's, and it is not unique: ltnop and leqop share one.
    const char* trap_name;
    // The printed symbol. Many rows hold a single blank here, which is not the same as an empty
    // string: the comparison would fail on the latter.
    const char* symbol;
};

// code, OpName, operands, group, commutative, TrapName, symbol
const ExpectedRow expected_rows[] = {
    {0, "undef", 0, 0, 0, "Undefined", "???"},
    {1, "realzero", 0, 0, 0, "Real Zero", "0"},
    {2, "realval", 0, 0, 0, "Real Value", " "},
    {3, "coordop", 0, 0, 0, "Coordinate", " "},
    {4, "varble", 0, 0, 0, "Variable", " "},
    {5, "vardot", 0, 0, 0, "dt(variable)", " "},
    {6, "oldvarble", 0, 0, 0, "Old Variable", " "},
    {7, "varpower", 0, 0, 0, "Power Component", " "},
    {8, "globalvar", 0, 0, 0, "Global", " "},
    {9, "globaldot", 0, 0, 0, "dt(global)", " "},
    {10, "jump", 0, 0, 0, "jump(variable)", " "},
    {11, "varrayref", 0, 0, 0, "Array Variable Ref", " "},
    {12, "garrayref", 0, 0, 0, "Array Global Ref", " "},
    {13, "arrayref", 0, 0, 0, "Array Reference", " "},
    {14, "matrixref", 0, 0, 0, "Matrix Reference", " "},
    {15, "farrayref", 0, 0, 0, "Func Array Reference", " "},
    {16, "param", 0, 0, 0, "Parameter", " "},
    {17, "stageparam", 0, 0, 0, "Staged Param", " "},
    {18, "stageval", 0, 0, 0, "Staged Value", "Stage#"},
    {19, "fargop", 0, 0, 0, "Function arg", " "},
    {20, "voljac", 0, 0, 0, "Vol Jacobian", "VolJ"},
    {21, "%Rlambda", 0, 0, 0, "Real Eigenvalue", "RLambda"},
    {22, "%Ilambda", 0, 0, 0, "Imag Eigenvalue", "ILambda"},
    {23, "%Lambda", 0, 0, 0, "Eigenvalue", "Lambda"},
    {24, "mode", 0, 0, 0, "Mode", "Mode#"},
    {25, "febasis", 0, 0, 0, "FEM basis", "Beta"},
    {26, "treestring", 0, 0, 0, "String Ref", "String"},
    {27, "tableval", 0, 0, 0, "Table Value", "Table"},
    {28, "tablentry", 0, 0, 0, "Table Entry", "Table"},
    {29, "xferval", 0, 0, 0, "Transfer Value", "Xfer"},
    {30, "fitfun", 0, 0, 0, "Fit()", "Fit"},
    {31, "resolfun", 0, 0, 0, "Resolve()", "Resolve"},
    {32, "SAVE", 0, 0, 0, "Save()", "Save"},
    {33, "LUMP", 0, 0, 0, "Lump()", "Lump"},
    {34, "partfun", 0, 0, 0, "Parts()", "Parts"},
    {35, "globalmin", 0, 0, 0, "GlobalMin", "Gmin"},
    {36, "globalmax", 0, 0, 0, "GlobalMax", "Gmax"},
    {37, "gminspot", 0, 0, 0, "MIN Location", "GminX"},
    {38, "gmaxspot", 0, 0, 0, "MAX Location", "GmaxX"},
    {39, "timemin", 0, 0, 0, "TimeMin", "Tmin"},
    {40, "timemax", 0, 0, 0, "TimeMax", "Tmax"},
    {41, "tminspot", 0, 0, 0, "MIN Time", "TMinX"},
    {42, "tmaxspot", 0, 0, 0, "MAX Time", "TMaxX"},
    {43, "areaint", 0, 0, 0, "Area Integral", "Aintegral"},
    {44, "volint", 0, 0, 0, "Volume Integral", "Vintegral"},
    {45, "surfint", 0, 0, 0, "Surface Integral", "Sintegral"},
    {46, "bdryint", 0, 0, 0, "Boundary Integal", "Bintegral"},
    {47, "timeint", 0, 0, 0, "Time Integral", "Tintegral"},
    {48, "jelem", 0, 0, 0, "Jacobian Element", "Jac"},
    {49, "deltat", 0, 0, 0, "Deltat", "Dt"},
    {50, "dotwate", 0, 0, 0, "DotWate", "W/Dt"},
    {51, "valop", 0, 0, 0, "VAL", "Val"},
    {52, "sumvar", 0, 0, 0, "Sum Variable", "SumVar"},
    {53, "scalesize", 0, 0, 0, "Feature Size", "Scale"},
    {54, "cellsize", 0, 0, 0, "Cell Size", "Csize"},
    {55, "celldx2", 0, 0, 0, "Cell XSize", "Cdx2"},
    {56, "celldy2", 0, 0, 0, "Cell YSize", "Cdy2"},
    {57, "celldz2", 0, 0, 0, "Cell ZSize", "Cdz2"},
    {58, "errorval", 0, 0, 0, "Cell Error", "Xerror"},
    {59, "unormx", 0, 0, 0, "Unormal.x", "Nx"},
    {60, "unormy", 0, 0, 0, "Unormal.y", "Ny"},
    {61, "unormz", 0, 0, 0, "Unormal.z", "Nz"},
    {62, "utanx", 0, 0, 0, "Utangent.x", "Tx"},
    {63, "utany", 0, 0, 0, "Utangent.y", "Ty"},
    {64, "utanz", 0, 0, 0, "Utangent.z", "Tz"},
    {65, "timerror", 0, 0, 0, "Time Error", "Terror"},
    {66, "unitx", 0, 0, 0, "UnitX", "UnitX"},
    {67, "unity", 0, 0, 0, "UnitY", "UnitY"},
    {68, "unitz", 0, 0, 0, "UnitZ", "UnitZ"},
    {69, "Edgedistop", 0, 0, 0, "Edge Distance", "EDist"},
    {70, "negateop", 1, 1, 0, "Negate", "-"},
    {71, "intpower", 1, 1, 0, "int Power", "^"},
    {72, "square", 1, 1, 0, "Square", "Sqr"},
    {73, "sqrt", 1, 1, 0, "Sqrt", "Sqrt"},
    {74, "round", 1, 1, 0, "Round", "Rnd"},
    {75, "abs", 1, 1, 0, "Abs", "Abs"},
    {76, "asinop", 1, 1, 0, "Asin", "Asin"},
    {77, "acosop", 1, 1, 0, "Acos", "Acos"},
    {78, "atanop", 1, 1, 0, "Atan", "Atan"},
    {79, "sinop", 1, 1, 0, "Sin", "Sin"},
    {80, "cosop", 1, 1, 0, "Cos", "Cos"},
    {81, "tanop", 1, 1, 0, "Tan", "Tan"},
    {82, "cotop", 1, 1, 0, "Cot", "Cot"},
    {83, "sinhop", 1, 1, 0, "Sinh", "Sinh"},
    {84, "coshop", 1, 1, 0, "Cosh", "Cosh"},
    {85, "tanhop", 1, 1, 0, "Tanh", "Tanh"},
    {86, "sechop", 1, 1, 0, "Sech", "Sech"},
    {87, "cothhop", 1, 1, 0, "Coth", "Coth"},
    {88, "cschop", 1, 1, 0, "Csch", "Csch"},
    {89, "besjop", 1, 1, 0, "Bessel J", "BesJ"},
    {90, "besyop", 1, 1, 0, "Bessel Y", "BesY"},
    {91, "besiop", 1, 1, 0, "Bessel I", "BesI"},
    {92, "beskop", 1, 1, 0, "Bessel K", "BesK"},
    {93, "erfcop", 1, 1, 0, "Erfc", "Erfc"},
    {94, "erfop", 1, 1, 0, "Erf", "Erf"},
    {95, "expop", 1, 1, 0, "Exp", "Exp"},
    {96, "log10op", 1, 1, 0, "Log10", "Log10"},
    {97, "logop", 1, 1, 0, "Ln", "Ln"},
    {98, "recipop", 1, 1, 0, "Reciprocal", "1/"},
    {99, "signop", 1, 1, 0, "Sign", "Sign"},
    {100, "ustepf", 1, 1, 0, "Ustep", "Ustep"},
    {101, "upfactor", 1, 1, 0, "Upwind Factor", "UP"},
    {102, "lognot", 1, 1, 0, "Logical NOT", "!"},
    {103, "passive", 1, 1, 0, "Passive", "Passive"},
    {104, "gamma", 1, 1, 0, "Gamma", "Gamma"},
    {105, "eifun", 1, 1, 0, "Expint", "EI"},
    {106, "expint", 1, 1, 0, "Expint", "Eint"},
    {107, "randomf", 1, 1, 0, "Random", "Random"},
    {108, "varrayix", 1, 1, 0, "Array Variable Indexer", " "},
    {109, "garrayix", 1, 1, 0, "Array Global Indexer", " "},
    {110, "arrayix", 1, 1, 0, "Array Indexer", " "},
    {111, "transposop", 1, 1, 0, "Transpose", "Transpose"},
    {112, "invertop", 1, 1, 0, "Inverse", "Inverse"},
    {113, "addop", 2, 2, 1, "Add", "+"},
    {114, "subop", 2, 2, 0, "Subtract", "-"},
    {115, "mulop", 2, 2, 1, "Multiply", "*"},
    {116, "divop", 2, 2, 0, "Divide", "/"},
    {117, "modop", 2, 2, 0, "Mod", "Mod"},
    {118, "powerop", 2, 2, 0, "Power", "^"},
    {119, "muladdop", 2, 2, 0, "Dot Product", "Dot"},
    {120, "mulmulop", 2, 2, 0, "Matrix Multiply", "**"},
    {121, "divdivop", 2, 2, 0, "Matrix Inverse", "//"},
    {122, "atan2op", 2, 2, 0, "Atan2", "Atan2"},
    {123, "atan2piop", 2, 2, 0, "Atan2pi", "Atan2pi"},
    {124, "minop", 2, 2, 1, "MIN", "Min"},
    {125, "maxop", 2, 2, 1, "MAX", "Max"},
    {126, "urampf", 2, 2, 0, "Uramp", "Uramp"},
    {127, "upulsef", 2, 2, 0, "Upulse", "Upulse"},
    {128, "ltnop", 2, 2, 0, "Less", "<"},
    {129, "leqop", 2, 2, 0, "Less", "<="},
    {130, "equop", 2, 2, 1, "Equal", "=="},
    {131, "neqop", 2, 2, 1, "Not Equal", "!="},
    {132, "geqop", 2, 2, 0, "Greater", ">="},
    {133, "gtrop", 2, 2, 0, "Greater", ">"},
    {134, "logor", 2, 2, 1, "Or", "|"},
    {135, "logand", 2, 2, 1, "And", "&"},
    {136, "gammai", 2, 2, 0, "Gamma", "Gamma"},
    {137, "matrixix", 2, 2, 0, "Matrix Index", " "},
    {138, "integral", 1, 3, 0, "Integral", " "},
    {139, "bintegral", 1, 3, 0, "Bintegral", " "},
    {140, "deriv", 1, 4, 0, "Derivative", " "},
    {141, "vdiv", 1, 4, 0, "Divergence", "DIV"},
    {142, "grad", 1, 4, 0, "Gradient", "GRAD"},
    {143, "vcurl", 1, 4, 0, "Curl", "CURL"},
    {144, "del2", 1, 4, 0, "Del2", "Del2"},
    {145, "complex0", 0, 5, 0, "Complex Zero", " "},
    {146, "complexval", 2, 5, 0, "Complex Value", "Complex"},
    {147, "realpart", 1, 5, 0, "Real()", "Real"},
    {148, "imagpart", 1, 5, 0, "Imag()", "Imag"},
    {149, "cexpop", 1, 5, 0, "Cexp()", "Cexp"},
    {150, "cexpop2", 2, 5, 0, "Cexp2()", "Cexp2"},
    {151, "cargop", 1, 5, 0, "Carg()", "Carg"},
    {152, "cargop2", 2, 5, 0, "Carg2()", "Carg"},
    {153, "conjg", 1, 5, 0, "Conj()", "Conj"},
    {154, "clogop", 1, 5, 0, "Clog()", "Clog"},
    {155, "clog2", 2, 5, 0, "Clog2()", "Clog"},
    {156, "cabsop", 1, 5, 0, "Cabs()", "Cabs"},
    {157, "cabs2", 2, 5, 0, "Cabs2()", "Cabs"},
    {158, "csqrtop", 1, 5, 0, "Csqrt()", "Csqrt"},
    {159, "csqrtop2", 2, 5, 0, "Csqrt2()", "Csqrt"},
    {160, "nullvector", 0, 6, 0, "NULL Vector", " "},
    {161, "vector", 3, 6, 0, "Vector", " "},
    {162, "vdot", 2, 6, 1, "Dot", "<.>"},
    {163, "vcross", 2, 6, 0, "Cross", "<x>"},
    {164, "vmul", 2, 6, 0, "Vmul", "<*>"},
    {165, "vecleng", 1, 6, 0, "Length()", "Length"},
    {166, "vecleng2", 1, 6, 0, "Length2()", "Length2"},
    {167, "vxcomp", 1, 6, 0, "Xcomp()", "Xcomp"},
    {168, "vycomp", 1, 6, 0, "Ycomp()", "Ycomp"},
    {169, "vzcomp", 1, 6, 0, "Zcomp()", "Zcomp"},
    {170, "vncomp", 1, 6, 0, "Normal()", "Normal"},
    {171, "vtcomp", 1, 6, 0, "Tangential()", " "},
    {172, "unormop", 0, 6, 0, "Unit Normal()", " "},
    {173, "tensor", 3, 6, 0, "Tensor", "Tensor"},
    {174, "txxcomp", 1, 6, 0, "XXcomp()", "TXX"},
    {175, "txycomp", 1, 6, 0, "XYcomp()", "TXY"},
    {176, "txzcomp", 1, 6, 0, "XZcomp()", "TXZ"},
    {177, "tyxcomp", 1, 6, 0, "YXcomp()", "TYX"},
    {178, "tyycomp", 1, 6, 0, "YYcomp()", "TYY"},
    {179, "tyzcomp", 1, 6, 0, "YZcomp()", "TYZ"},
    {180, "tzxcomp", 1, 6, 0, "ZXcomp()", "TZX"},
    {181, "tzycomp", 1, 6, 0, "ZYcomp()", "TZY"},
    {182, "tzzcomp", 1, 6, 0, "ZZcomp()", "TZZ"},
    {183, "ifthen", 3, 7, 0, "If", " "},
    {184, "swageif", 3, 7, 0, "Swage", "Swage"},
    {185, "rampif", 3, 7, 0, "Ramp", "Ramp"},
    {186, "fuzzop", 1, 7, 0, "Fuzz", "Fuzz"},
    {187, "fuzzdif", 2, 7, 0, "D(Fuzz)", "fuzzdif"},
    {188, "floorop", 3, 7, 0, "Floor", "Floor"},
    {189, "ceilop", 3, 7, 0, "Ceiling", "Ceiling"},
    {190, "pointvec", 3, 7, 0, "Point Vector", "Point"},
    {191, "pointval", 3, 7, 0, "Point Coord", "Point"},
    {192, "movepoint", 0, 7, 0, "Movable Point", "Point"},
    {193, "nodexyz", 1, 7, 0, "Node Coord", "Node"},
    {194, "function", 1, 7, 0, "Function Call", "Call"},
    {195, "argchain", 2, 7, 0, "Argument Chain", "Arg"},
    {196, "sumop", 3, 7, 0, "Sum()", "Sum"},
    {197, "evalop", 2, 7, 0, "Eval()", "Eval"},
    {198, "subdef", 1, 7, 0, "CSE Define", "CSEDef"},
    {199, "subref", 0, 7, 0, "CSE Reference", "CSERef"},
    {200, "kkkrhs", 2, 7, 0, "Segregate RHS", "RHS"},
    {201, "kkktime", 2, 7, 0, "Segregate Time", "Time"},
    {202, "kkkord", 3, 7, 0, "Segregate Order", "Order"},
    {203, "kkkxyz", 3, 7, 0, "Segregate Coord", "Coord"},
    {204, "cubicf", 0, 7, 0, "Spline surf func", "Spline"},
    {205, "cubicg", 0, 7, 0, "Spline surf grad", "SplineGrad"},
    {206, "cylspec", 3, 7, 0, "Cylinder data", "CYL"},
    {207, "Frontop", 0, 7, 0, "Front data", "FRONT"},
    {208, "bxposop", 1, 7, 0, "Xboundary", "Xboundary"},
    {209, "byposop", 1, 7, 0, "Yboundary", "Yboundary"},
    {210, "bzposop", 1, 7, 0, "Zboundary", "Zboundary"},
    {211, "lastop", 0, 7, 0, "Illegal op", "!@#$%"},
};

// Checks each row by three routes that must agree: the record itself, the static lookups by code,
// and a node built from the code.
TEST(OpTable, EveryRowMatchesTheOperatorList) {
    // Codes 0 to 211 make 212 rows, the closing lastop row included. The count guards against a
    // row lost from the transcription, which the loop below would pass over in silence.
    ASSERT_EQ(sizeof(expected_rows) / sizeof(expected_rows[0]), 212u);
    for (const ExpectedRow& e : expected_rows) {
        // The checks below do not stop the test, so one run lists every mismatch; the trace adds
        // the code and name to each, since the compared values alone would not tell which row
        // failed.
        SCOPED_TRACE(testing::Message() << "code " << e.code << " " << e.op_name);
        const OpRecord& r = OpTable::row(e.code);
        // Compares addresses, not contents: row() must hand out the table's own element for a code
        // inside the table, not a copy or the sentinel.
        EXPECT_EQ(&r, &OpTable::rows[e.code]);
        EXPECT_EQ(r.leaves, e.leaves);
        EXPECT_EQ(static_cast<int>(r.group), e.group);
        // Only the lowest bit is the commutative flag for this test; whatever the other bits hold
        // is masked off and left unchecked.
        EXPECT_EQ(r.commute & 1, e.commute);
        // Text comparison is needed here, because equal string literals in two source files need
        // not share an address.
        EXPECT_STREQ(r.OpName, e.op_name);
        EXPECT_STREQ(r.TrapName, e.trap_name);
        EXPECT_STREQ(r.symbol, e.symbol);
        // The lookups taking a plain int must give the same text as the fields of the record read
        // above.
        EXPECT_STREQ(OpTable::trap_name(e.code), e.trap_name);
        EXPECT_STREQ(OpTable::symbol(e.code), e.symbol);
        // A node takes its operand count and group from its row.
        Tree node(e.code);
        EXPECT_EQ(node.code(), e.code);
        // Nothing has been attached to the node yet, so the count comes from the operator alone: a
        // fresh node of code 113 already reports 2 operands.
        EXPECT_EQ(node.nleaf, e.leaves);
        EXPECT_EQ(static_cast<int>(node.group), e.group);
    }
}

// Looking up a code beyond the table must not read past its end: it falls back to row 211. The
// loop starts at 211 itself, the last real row, and runs to 255, the largest value of an unsigned
// byte.
TEST(OpTable, CodesPastTheTableReadTheSentinelRow) {
    for (int code = 211; code <= 255; ++code) {
        SCOPED_TRACE(code);
        // The same address for every code shows that the sentinel row itself is returned, not a
        // lookalike.
        EXPECT_EQ(&OpTable::row(code), &OpTable::rows[211]);
        EXPECT_STREQ(OpTable::op_name(code), "lastop");
        EXPECT_STREQ(OpTable::trap_name(code), "Illegal op");
        EXPECT_STREQ(OpTable::symbol(code), "!@#$%");
        // The lookup taking a TreeOp needs the same fallback, since a cast can produce a value
        // that matches no enumerator.
        EXPECT_STREQ(OpTable::trap_name(static_cast<TreeOp>(code)), "Illegal op");
    }
    // A node goes further than the lookups: it does not keep the code it was given. Built from
    // 250, it holds lastop as its operator, so later comparisons of op see the sentinel.
    Tree node(250);
    EXPECT_EQ(node.op, TreeOp::lastop);
    EXPECT_STREQ(node.trap_name(), "Illegal op");
}

// Collects the commuting codes through commutes() and compares whole sets, so a flag wrongly set
// fails as surely as one missing.
TEST(OpTable, ExactlyNineOperatorsCommute) {
    std::set<int> commuting;
    for (int code = 0; code < op_table_rows; ++code) {
        if (OpTable::commutes(static_cast<TreeOp>(code))) commuting.insert(code);
    }
    // Add, multiply, min, max, equal, not equal, or, and, and the vector dot product. Matrix
    // multiply (120) and the cross product (163) stay out, because swapping their operands changes
    // the result.
    const std::set<int> expected = {113, 115, 124, 125, 130, 131, 134, 135, 162};
    EXPECT_EQ(commuting, expected);
}

// The other tests mostly go by number; this one ties enumerators to rows. The samples are spread
// from the first code to the last, so a shift in the numbering shows in those after it: were addop
// to become 112, its lookup would read invertop.
TEST(OpTable, CodesOfTheEnumerationMatchTheirRows) {
    // Pairs an enumerator with the name its row must carry.
    struct Named {
        TreeOp op;
        const char* op_name;
    };
    const Named named[] = {
        {TreeOp::undef, "undef"},
        {TreeOp::Rlambda, "%Rlambda"},
        {TreeOp::Ilambda, "%Ilambda"},
        {TreeOp::Lambda, "%Lambda"},
        {TreeOp::Edgedistop, "Edgedistop"},
        {TreeOp::addop, "addop"},
        {TreeOp::geqop, "geqop"},
        {TreeOp::gtrop, "gtrop"},
        {TreeOp::vdot, "vdot"},
        {TreeOp::subref, "subref"},
        {TreeOp::bzposop, "bzposop"},
        {TreeOp::lastop, "lastop"},
    };
    for (const Named& n : named) EXPECT_STREQ(OpTable::op_name(n.op), n.op_name);
}

// Trap names do not identify an operator: three pairs share theirs. Code that has to tell such
// operators apart must use the code, the OpName or, as the last two checks show for geqop and
// gtrop, the symbol.
TEST(OpTable, MessagesCannotTellSomePairsApart) {
    EXPECT_STREQ(OpTable::trap_name(TreeOp::ltnop), "Less");
    EXPECT_STREQ(OpTable::trap_name(TreeOp::leqop), "Less");
    EXPECT_STREQ(OpTable::trap_name(TreeOp::geqop), "Greater");
    EXPECT_STREQ(OpTable::trap_name(TreeOp::gtrop), "Greater");
    EXPECT_STREQ(OpTable::trap_name(TreeOp::eifun), "Expint");
    EXPECT_STREQ(OpTable::trap_name(TreeOp::expint), "Expint");
    EXPECT_STREQ(OpTable::symbol(TreeOp::geqop), ">=");
    EXPECT_STREQ(OpTable::symbol(TreeOp::gtrop), ">");
}

TEST(OpTable, GroupNames) {
    // The position in this list is the group number, as in the group column of the expected rows.
    // The last entry is no group but the fallback text.
    const char* names[] = {"leafops",    "unops",     "binops",   "integrops", "derivops",
                           "complexops", "vectorops", "weirdops", "BADGROUP"};
    for (int g = 0; g < 8; ++g) EXPECT_STREQ(op_group_name(g), names[g]);
    // 8 is the first number past the last group and 255 the largest a byte can hold; both must
    // give the fallback text.
    EXPECT_STREQ(op_group_name(8), "BADGROUP");
    EXPECT_STREQ(op_group_name(255), "BADGROUP");
}

TEST(OpTable, NameCopiedIntoAString) {
    // Starts with text longer than either name, so that a copy which appended, or left the old
    // tail in place, would show in the comparison.
    BString name("previous text");
    OpTable::op_name(115, name);
    EXPECT_STREQ(name.c_str(), "mulop");
    // 240 lies past the table, so this form falls back to the sentinel row as well, and again
    // replaces what the string held.
    OpTable::op_name(240, name);
    EXPECT_STREQ(name.c_str(), "lastop");
}

// The listing gives one line per node, with the counts, the flag and both names. Neither node has
// operands attached, so Leaves=2 for addop is the operator's count and not a count of children.
TEST(OpTable, OperatorListingOfANode) {
    MemoryFile out;
    Tree add(TreeOp::addop);
    Tree::print_op_row(&add, out.get());
    Tree bad(TreeOp::bdryint);
    // Goes to the same file as the first listing, so the expected text also fixes that each call
    // ends its own line and adds after the earlier output.
    Tree::print_op_row(&bad, out.get());
    EXPECT_EQ(out.text(),
              "Leaves=2 Group=2 Commute=1 OpName=addop TrapName=Add\n"
              "Leaves=0 Group=0 Commute=0 OpName=bdryint TrapName=Boundary Integal\n");
}

}  // namespace
