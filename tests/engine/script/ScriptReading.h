#pragma once
// A fixture that reads whole scripts through the parser into a test run, and
// renders trees as one line for comparison.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ScriptTestRun.h"
#include "host/GlobalData.h"
#include "runtime/TextFormat.h"
#include "script/PDEParser.h"
#include "script/PDEParserData.h"

/// One level of a tree: operator, index (when not 0), operands; constants by value.
inline std::string shape(const Tree* t) {
    if (!t) return "null";
    if (t->op == TreeOp::realval) return format_string("%g", t->val);
    if (t->op == TreeOp::realzero) return "0";
    std::string s = t->op_name();
    if (t->index != 0) s += format_string("#%d", t->index);
    if (t->nleaf > 0) {
        s += "(";
        for (int i = 1; i <= t->nleaf; ++i) {
            if (i > 1) s += ",";
            s += shape(t->operand(i));
        }
        s += ")";
    }
    return s;
}

class ScriptReading : public ::testing::Test {
protected:
    QuietThread quiet;
    ScriptTestRun run;
    ScriptRun* slot = &run;
    BStringVector lines;
    PDEParserData data{&slot};
    PDEParser parser{data};
    /// These scripts are read without a BOUNDARIES section, which END
    /// otherwise requires.
    bool boundaries = true;

    ~ScriptReading() override {
        global_data().parameter_definitions.release_all();
        global_data().parameter_names.release_all();
    }

    /// Reads the script; the error that ended it, if any.
    std::optional<RTException> read(const std::string& text) {
        script_lines(lines, text);
        EXPECT_TRUE(data.initialize("script.pde", &lines));
        data.boundaries_given = boundaries;
        try {
            parser.parse();
        } catch (const RTException& e) {
            parser.release_stacks();
            return e;
        }
        return std::nullopt;
    }
    /// Reads a script that must be accepted.
    void accept(const std::string& text) {
        std::optional<RTException> e = read(text);
        ASSERT_FALSE(e) << message_of(*e) << "\nin:\n" << text;
    }
    /// The error of a script that must fail.
    RTException refuse(const std::string& text) {
        std::optional<RTException> e = read(text);
        if (!e) {
            ADD_FAILURE() << "accepted: " << text;
            return RTException();
        }
        return *e;
    }
    /// The script's record of a name; null when it has none.
    IDRecord* name(const char* text) { return find_name(*run.global, BString(text)); }
    /// The global definition of the parameter a name stands for, as a line.
    std::string definition(const char* text) {
        IDRecord* record = name(text);
        if (!record) return "no name";
        return shape(run.table.get(record->index, 0));
    }
    /// "-param" redefinitions, each "name=value".
    void redefine(std::initializer_list<const char*> texts) {
        GlobalData& g = global_data();
        for (BStringVector* list : {&g.parameter_definitions, &g.parameter_names}) {
            list->release_all();
            list->create(0, 8);
        }
        for (const char* text : texts) {
            g.parameter_definitions.append(text);
            const std::string whole(text);
            g.parameter_names.append(whole.substr(0, whole.find('=')).c_str());
        }
    }
};

struct ErrorCase {
    const char* label;
    const char* script;
    const char* message;
    int line;
    int column;
};

inline std::string error_case_name(const testing::TestParamInfo<ErrorCase>& info) {
    return info.param.label;
}

/// A table of scripts each refused with its message at its line and column.
class RefusedScripts : public ScriptReading, public testing::WithParamInterface<ErrorCase> {
protected:
    /// The error of the case's script, its message and place checked.
    RTException refused_at_place() {
        const ErrorCase& c = GetParam();
        RTException e = refuse(c.script);
        EXPECT_EQ(message_of(e), c.message);
        EXPECT_TRUE(e.location);
        if (e.location) {
            EXPECT_EQ(e.location->line, c.line);
            EXPECT_EQ(e.location->column, c.column);
        }
        return e;
    }
};
