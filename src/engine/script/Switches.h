#pragma once
/// The SELECT, INITIAL SELECT and DEBUG vocabulary. Each selector either
/// writes its setting at once (immediate) or records a pending store in the
/// problem's load lists, which run control applies at set points of the run
/// (recorded). The checks run in a fixed order and the first match wins.

#include <cstdint>

class BString;
class PDEParserData;
class ParseValue;

struct Switches {
    /// A name, name ON or name OFF: value 1 for ON, 0 for OFF.
    /// "Undefined SELECTOR" when no selector takes it.
    static void selectflag(PDEParserData& data, ParseValue& item, int value);
    /// A name with a number. "Undefined Selector: %s\n" when no selector
    /// takes it, and for immediate selectors outside SELECT.
    static void selectvalue(PDEParserData& data, ParseValue& item, double x);
    /// One DEBUG name with its level: recorded for every stage, and the
    /// switches of a known name set at once.
    static void debugflag(PDEParserData& data, const BString& name, int level);

    /// Recorded stores: when the item's name is `name`, appends the store to
    /// the list of the section (SELECT, INITIAL SELECT) and to `allloads`
    /// and answers true; otherwise false.
    static bool loadflag(PDEParserData& data, const ParseValue& item, const char* name,
                         uint8_t* target, int value);
    static bool loadint(PDEParserData& data, const ParseValue& item, const char* name,
                        int32_t* target, int32_t value);
    static bool loadreal(PDEParserData& data, const ParseValue& item, const char* name,
                         double* target, double value);

    /// The integer form of a selector value: truncated toward zero below
    /// 1e9 in magnitude, else 0.
    static int32_t integer_form(double x);
};
