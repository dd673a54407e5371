#pragma once
/// The op codes of the display-list word stream. The names are part of the
/// program's vocabulary: the text dump of a list writes them.

#include <cstdint>

enum DrawListOp : int32_t {
    DLend = 0,
    DLpenwidthop = 1,
    DLpenstyleop = 2,
    DLpencolorop = 3,
    DLbrushcolorop = 4,
    DLcolorop = 5,  ///< Operand: pen index << 16 | brush index.
    DLcolorop6 = 6,
    DLdot = 7,
    DLdotp = 8,
    DLmove = 9,
    DLmovep = 10,
    DLdraw = 11,
    DLdrawp = 12,
    DLline = 13,
    DLlinep = 14,
    DLrect = 15,
    DLrectp = 16,
    DLrectfill = 17,
    DLrectfillp = 18,
    DLellipse = 19,
    DLellipsep = 20,
    DLellipsefill = 21,
    DLellipsefillp = 22,
    DLarc = 23,
    DLarcp = 24,
    DLarcfill = 25,
    DLarcfillp = 26,
    DLpoly = 27,
    DLpolyp = 28,
    DLpolyfill = 29,
    DLpolyfillp = 30,
    DLflood = 31,
    DLfloodp = 32,
    DLgetimage = 33,
    DLputimage = 34,
    DLprint = 35,
    DLclipwin = 36,
    DLclipwinp = 37,
    DLunclip = 38,
    DLtxfont = 39,
    DLtxcenter = 40,
    DLtxcolor = 41,
    DLstartplot = 42,
    DLsetplotmap = 43,
    DLglBegin = 44,
    DLglEnd = 45,
    DLglLineWidth = 46,
    DLglColor4 = 47,
    DLglLineList = 48,
    DLglBoundBox = 49,
    DLglColorIndexedVerts = 50,
    DLglVertIndexedCells = 51,
    DLglVertIndexedLines = 52,
    DLlast = 53,  ///< End of the table; never written. Codes above 52 are illegal.
};

/// The name of a code below `DLlast`, else null.
const char* draw_list_op_name(int code);
