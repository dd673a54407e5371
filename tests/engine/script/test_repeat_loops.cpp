// REPEAT loops: the stack of open loops, and whole scripts whose bodies the
// parser reads once per loop value, with the errors of loop headers and of
// ENDREPEAT.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <optional>
#include <string>
#include <vector>

#include "ScriptTestRun.h"
#include "script/PDEParser.h"
#include "script/PDEParserData.h"
#include "script/RepeatStack.h"

namespace {

TEST(RepeatStackRecords, PushStepAndPop) {
    RepeatStack loops;
    const TextLoc where(nullptr, 3, 1, 3, 9);
    for (int k = 1; k <= 40; ++k) EXPECT_EQ(loops.push(BString("I"), where, k, 1, 2 * k), k);
    EXPECT_EQ(loops.capacity, 64) << "grows by 32";
    EXPECT_EQ(loops.at(40).value, 40.0);
    EXPECT_EQ(loops.at(40).resume.end_column, 9);
    EXPECT_STREQ(loops.at(1).name.c_str(), "I");
    for (int k = 40; k >= 1; --k) loops.pop();
    EXPECT_EQ(loops.depth, 0);
    EXPECT_NE(message_of(caught([&] { loops.at(1); })).find("UNDEFINED REPEAT LOOP"),
              std::string::npos);

    // The limit is passed only by more than 1e-5 of the step.
    struct Case {
        double start, step, limit;
        int values;
    } cases[] = {{0, 0.1, 1, 11}, {3, -1, 1, 3}, {1, 1, 0, 1}, {0, 0.3, 1, 4}, {1, 1, 3, 3}};
    for (const Case& c : cases) {
        loops.push(BString("I"), where, c.start, c.step, c.limit);
        int values = 1;
        while (loops.advance()) ++values;
        loops.pop();
        EXPECT_EQ(values, c.values) << c.start << " by " << c.step << " to " << c.limit;
    }
}

/// Hands the expression of each definition "name = expression" (action 78)
/// to `values`, evaluated, and its name to `names`.
class LoopParser : public PDEParser {
public:
    ScriptTestRun* run = nullptr;
    std::vector<double> values;
    std::vector<std::string> names;
    using PDEParser::PDEParser;
    void reduce(int action, int first, int last_offset) override {
        if (action == 78) {
            ParseValue& v3 = data->values.at(first + 2);
            values.push_back(run->evaluate(v3.tree));
            names.emplace_back(data->values.at(first).ident->name.c_str());
            Free_Tree(&v3.tree);
        }
        PDEParser::reduce(action, first, last_offset);
    }
};

class RepeatLoops : public ::testing::Test {
protected:
    QuietThread quiet;
    ScriptTestRun run;
    ScriptRun* slot = &run;
    BStringVector lines;
    PDEParserData data{&slot};
    LoopParser parser{data};
    /// These scripts are read without a BOUNDARIES section, which END
    /// otherwise requires.
    bool boundaries = true;

    RepeatLoops() {
        parser.run = &run;
        run.add_name("U", Variable, 1);
    }

    std::optional<RTException> parse_text(const std::string& text) {
        parser.values.clear();
        parser.names.clear();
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
    /// The values "a = <body>" takes in a DEFINITIONS section holding the loop text.
    std::vector<double> values_of(const std::string& loops) {
        std::optional<RTException> e = parse_text("DEFINITIONS\n" + loops + "\nEND\n");
        if (e) ADD_FAILURE() << message_of(*e);
        return parser.values;
    }
};

TEST_F(RepeatLoops, BodyIsReadOncePerValue) {
    struct Case {
        const char* text;
        std::vector<double> values;
    } cases[] = {
        {"  REPEAT i = 1 TO 3\n    a = i\n  ENDREPEAT", {1, 2, 3}},
        // The last value survives the rounding of ten steps of 0.1.
        {"  REPEAT i = 0 BY 0.1 TO 1\n    a = 10*i\n  ENDREPEAT",
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"  REPEAT i = 0 BY 0.3 TO 1\n    a = 10*i\n  ENDREPEAT", {0, 3, 6, 9}},
        {"  REPEAT i = 3 BY -1 TO 1\n    a = i\n  ENDREPEAT", {3, 2, 1}},
        {"  REPEAT i = 1 TO 0\n    a = i\n  ENDREPEAT", {1}},
        {"  REPEAT i = 1 TO 2 BY 0.5\n    a = i\n  ENDREPEAT", {1, 1.5, 2}},
        // Header, body and end on one line: the body starts right after the limit.
        {"  REPEAT i = 1 TO 3 a = i ENDREPEAT", {1, 2, 3}},
        {"  REPEAT i = 1 TO 1+1 a = i ENDREPEAT b = 7", {1, 2, 7}},
        // Nested loops step separately.
        {"  REPEAT i = 1 TO 2\n    REPEAT j = 1 TO 3\n      a = 10*i + j\n    ENDREPEAT\n"
         "    b = -i\n  ENDREPEAT",
         {11, 12, 13, -1, 21, 22, 23, -2}},
        // A closed loop's name may be used again.
        {"  REPEAT i = 1 TO 2 a = i ENDREPEAT\n  REPEAT i = 5 TO 6 a = i ENDREPEAT", {1, 2, 5, 6}},
    };
    for (const Case& c : cases) {
        const std::vector<double> values = values_of(c.text);
        ASSERT_EQ(values.size(), c.values.size()) << c.text;
        // Sums of steps of 0.1 carry their rounding: a few units of the last place.
        for (size_t k = 0; k < values.size(); ++k) {
            EXPECT_NEAR(values[k], c.values[k], 1e-12) << c.text << " value " << k;
        }
        EXPECT_EQ(run.loops.depth, 0) << c.text;
        EXPECT_EQ(run.names.top, 1) << "the loops' scopes are gone: " << c.text;
    }
}

TEST_F(RepeatLoops, BodyDeclaresEveryTime) {
    // The body's own names are read afresh in every pass.
    EXPECT_EQ(values_of("  REPEAT k = 1 TO 2\n    a = k\n    b = 2*k\n  ENDREPEAT").size(), 4u);
    EXPECT_EQ(parser.names, (std::vector<std::string>{"A", "B", "A", "B"}));
    EXPECT_EQ(parser.values, (std::vector<double>{1, 2, 2, 4}));
}

struct LoopError {
    const char* text;
    const char* message;
    int line;
    int column;
};

class RepeatErrors : public RepeatLoops, public testing::WithParamInterface<LoopError> {};

TEST_P(RepeatErrors, AreRaisedAtTheirPlace) {
    const LoopError& c = GetParam();
    std::optional<RTException> e = parse_text(std::string("DEFINITIONS\n") + c.text + "\nEND\n");
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(e->category, 100);
    EXPECT_EQ(message_of(*e), c.message);
    ASSERT_TRUE(e->location);
    EXPECT_EQ(e->location->line, c.line) << c.text;
    EXPECT_EQ(e->location->column, c.column) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RepeatErrors,
    testing::Values(
        LoopError{"  a = 1\n  ENDREPEAT", "ENDREPEAT has no matching REPEAT", 3, 3},
        LoopError{"  REPEAT i = 1 TO 2 a = i ENDREPEAT\n  ENDREPEAT",
                  "ENDREPEAT has no matching REPEAT", 3, 3},
        LoopError{"  REPEAT i = 1 BY 0 TO 3\n  ENDREPEAT", "Loop Increment is ZERO", 2, 19},
        LoopError{"  REPEAT i = 1 TO 3 BY 1-1\n  ENDREPEAT", "Loop Increment is ZERO", 2, 24},
        LoopError{"  REPEAT i = 1 TO 2\n    REPEAT i = 1 TO 2\n    ENDREPEAT\n  ENDREPEAT",
                  "Name has already been defined", 3, 12},
        // A step too small to change the value would never end the loop.
        LoopError{"  REPEAT i = 1e20 TO 2e20\n  ENDREPEAT", "Loop Increment is ZERO", 3, 3},
        LoopError{"  REPEAT i = u TO 2\n  ENDREPEAT", "A Constant value is required", 2, 14}));

TEST_F(RepeatLoops, ALoopLeftOpenEndsWithItsParse) {
    // The script ends inside the loop; the next parse starts without the
    // loop, whose text is gone.
    parse_text("DEFINITIONS\n  REPEAT i = 1 TO 2\n    a = i\n");
    EXPECT_EQ(run.loops.depth, 1);
    std::optional<RTException> e = parse_text("DEFINITIONS\n  ENDREPEAT\nEND\n");
    ASSERT_TRUE(e);
    EXPECT_EQ(message_of(*e), "ENDREPEAT has no matching REPEAT");
    EXPECT_EQ(run.loops.depth, 0);
}

TEST_F(RepeatLoops, LoopsAndIncludeFiles) {
    char name[] = "/tmp/vantrel_repeat_XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    const std::string folder = std::string(name) + "/";
    auto write = [&](const char* file, const char* text) {
        FILE* f = std::fopen((folder + file).c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs(text, f);
        std::fclose(f);
    };
    // A loop inside an include file runs there; a loop around an INCLUDE
    // reads the file once per value.
    write("inner.pde", "REPEAT j = 1 TO 2 b = j ENDREPEAT\n");
    write("main.pde",
          "DEFINITIONS\n  REPEAT i = 1 TO 2\n    a = 10*i\n    #INCLUDE 'inner.pde'\n"
          "  ENDREPEAT\nEND\n");
    // A header read from an include file that has ended has no ENDREPEAT here.
    write("open.pde", "REPEAT k = 1 TO 2 b = k\n");
    write("stray.pde", "DEFINITIONS\n  #INCLUDE 'open.pde'\n  ENDREPEAT\nEND\n");
    run.directory = folder;
    ASSERT_TRUE(data.initialize((folder + "main.pde").c_str()));
    data.boundaries_given = boundaries;
    try {
        parser.parse();
    } catch (const RTException& e) {
        parser.release_stacks();
        ADD_FAILURE() << message_of(e);
    }
    EXPECT_EQ(parser.values, (std::vector<double>{10, 1, 2, 20, 1, 2}));

    parser.values.clear();
    ASSERT_TRUE(data.initialize((folder + "stray.pde").c_str()));
    data.boundaries_given = boundaries;
    const RTException e = caught([&] { parser.parse(); });
    parser.release_stacks();
    EXPECT_EQ(message_of(e), "ENDREPEAT has no matching REPEAT");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, 3);
    for (const char* file : {"inner.pde", "main.pde", "open.pde", "stray.pde"}) {
        std::remove((folder + file).c_str());
    }
    rmdir(name);
}

TEST_F(RepeatLoops, LoopNameMustBeNew) {
    run.add_parameter("P", 1, 0, 0.0);
    std::optional<RTException> e =
        parse_text("DEFINITIONS\n  REPEAT p = 1 TO 2\n  ENDREPEAT\nEND\n");
    ASSERT_TRUE(e);
    EXPECT_EQ(message_of(*e), "Name has already been defined");
}

}  // namespace
