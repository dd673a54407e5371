// Whole scripts parsed into the problem description and summarised; each
// summary must equal its golden file. Running with VANTREL_REGENERATE_GOLDEN=1
// rewrites the golden files and prints what changed, so a change of the
// summary is always seen before it is kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "GoldenFiles.h"
#include "ScriptReading.h"
#include "ScriptSummary.h"

namespace {

// The folder comes from the build, so the tests find their files from whatever directory they are
// started in. The closing "/" matters, as names are appended directly.
const std::string fixture_dir = std::string(TEST_SOURCE_DIR) + "/summaries/";

struct Fixture {
    const char* name;
    // Like modes, a setting that the script itself does not make but its parsing depends on.
    // Reading copies both into the run before the parser starts; "drum_modes" is the one that uses
    // them, with 3 modes.
    bool eigen = false;
    int modes = 0;  ///< Preset: SELECT MODES is read by a later selector set.
};

/// One script read into a fresh test run.
class Reading {
public:
    QuietThread quiet;
    ScriptTestRun run;
    // Everything is set here, before parse_into() is called, because the parser consults the run
    // while it reads. Relative names in the script's directives are looked up in the fixture
    // folder.
    Reading(const Fixture& f) {
        run.directory = fixture_dir;
        run.eigen = f.eigen;
        run.pde.MODES = f.modes;
    }
};

/// Parses the file into the run; the error that ended the parse, if any.
std::optional<RTException> parse_into(PDEParserData& data, PDEParser& parser,
                                      const std::string& path) {
    // A file that cannot be opened gives an empty exception and not nullopt, so the caller still
    // sees a failure. It has no location, which is why the test's messages check for one.
    if (!data.initialize(path.c_str())) return RTException();
    data.boundaries_given = true;
    try {
        parser.parse();
    } catch (const RTException& e) {
        // The exception leaves the parser in the middle of its work, with its stacks still filled.
        // They are released before the error is handed back by value.
        parser.release_stacks();
        return e;
    }
    return std::nullopt;
}

class ScriptSummaries : public testing::TestWithParam<Fixture> {
protected:
    // These two tables are global and outlive the test's own run. They are emptied after each
    // fixture, so that parameters of one script are not met by the next.
    ~ScriptSummaries() override {
        global_data().parameter_definitions.release_all();
        global_data().parameter_names.release_all();
    }
};

TEST_P(ScriptSummaries, MatchTheirGoldenFiles) {
    const Fixture& f = GetParam();
    const std::string script = fixture_dir + f.name + ".pde";
    const std::string golden = fixture_dir + f.name + ".golden";
    Reading first(f);
    // The parser data keeps the address of this pointer. Turning the pointer to another run later
    // moves data and parser to it without building them anew.
    ScriptRun* slot = &first.run;
    PDEParserData data{&slot};
    PDEParser parser{data};
    std::optional<RTException> e = parse_into(data, parser, script);
    // The message is evaluated only if the check fails, that is, when there is an error, so the
    // optional may be dereferenced in it.
    ASSERT_FALSE(e) << message_of(*e) << " at line " << (e->location ? e->location->line : 0)
                    << " column " << (e->location ? e->location->column : 0);
    const std::string summary = script_summary(first.run);
    // An address differs from one run to the next, and a golden file containing one could never
    // match reliably.
    EXPECT_EQ(summary.find("0x"), std::string::npos) << "an address in the summary";

    golden::expect_golden(golden, f.name, summary, "parsed");

    // A stage re-parse: the same parser data reads the script again into a
    // fresh problem, which must come out the same.
    Reading second(f);
    // From here on the same parser data fills the second run. Anything it still held from the
    // first parse would show up as a difference in the summary.
    slot = &second.run;
    e = parse_into(data, parser, script);
    ASSERT_FALSE(e) << message_of(*e) << " at line " << (e->location ? e->location->line : 0)
                    << " column " << (e->location ? e->location->column : 0);
    const std::string again = script_summary(second.run);
    // Compared with the first summary and not with the golden file, so it also has meaning while
    // golden files are being rewritten. EXPECT_TRUE keeps the failure message to the differences
    // instead of printing both texts in full.
    EXPECT_TRUE(again == summary) << golden::differences(summary, again, "parsed");
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptSummaries,
                         testing::Values(Fixture{"steady_plate"}, Fixture{"transient_bar"},
                                         Fixture{"drum_modes", true, 3}, Fixture{"block_layers"},
                                         Fixture{"channel_bcs"}),
                         [](const testing::TestParamInfo<Fixture>& info) {
                             // Names each test after its script. GoogleTest accepts only letters,
                             // digits and underscores here and needs the names to be unique, so a
                             // new fixture has to be named accordingly.
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// One refused script per section: the message and its place.
class RefusedSections : public RefusedScripts {};

TEST_P(RefusedSections, AtTheirPlace) {
    // The check itself is in the base class; this test only binds it to the cases listed below.
    refused_at_place();
}

INSTANTIATE_TEST_SUITE_P(
    Sections, RefusedSections,
    testing::Values(
        ErrorCase{"title", "TITLE 12\nEND\n",
                  "Vantrel grammar does not allow '<integer>' in this location.\nSome of the 9 "
                  "allowable symbols are:\n<string>\n<string.ident>\nCURRENT_DIRECTORY\n",
                  1, 7},
        ErrorCase{"select", "SELECT\n  errlim = u\nVARIABLES\n  u\nEND\n", "Undefined Name: U\n", 2,
                  12},
        ErrorCase{"coordinates", "COORDINATES\n  cartesian7\nEND\n", "BAD COORDINATE SPECIFIER", 2,
                  3},
        ErrorCase{"variables", "VARIABLES\n  u\n  u\nEND\n", "Name has already been defined", 3, 3},
        ErrorCase{"global_variables", "VARIABLES\n  u\nGLOBAL VARIABLES\n  u\nEND\n",
                  "Name has already been defined", 4, 3},
        ErrorCase{"definitions", "DEFINITIONS\n  k = 1\n  k = 2\nEND\n",
                  "Name has already been defined", 3, 3},
        ErrorCase{"materials", "DEFINITIONS\n  k\nMATERIALS\n  'a': k = q\nEND\n",
                  "Undefined Name: Q\n", 4, 12},
        ErrorCase{"initial_values", "VARIABLES\n  u\nINITIAL VALUES\n  v = 1\nEND\n",
                  "The name of a VARIABLE is required", 4, 3},
        ErrorCase{"equations", "VARIABLES\n  u\nEQUATIONS\n  u: u = 1\n  u: u = 2\nEND\n",
                  "This Variable already has an associated Equation", 5, 3},
        ErrorCase{"constraints", "VARIABLES\n  u\nCONSTRAINTS\n  integral(u) = v\nEND\n",
                  "Undefined Name: V\n", 4, 17},
        ErrorCase{"minimize",
                  "VARIABLES\n  u\nDEFINITIONS\n  p = 1\nMINIMIZE integral(u) VS p(0, u)\nEND\n",
                  "A Constant value is required", 5, 30},
        ErrorCase{"time", "VARIABLES\n  u\nTIME 1 TO u\nEND\n", "A Constant value is required", 3,
                  11},
        ErrorCase{"boundaries",
                  "VARIABLES\n  u\nBOUNDARIES\n  REGION 'a'\n    START(0,0) LINE TO (1,0) TO "
                  "(0,1) TO CLOSE\n  REGION 'a'\nEND\n",
                  "Duplicated Domain component Name: a\nComponent names must be unique.", 6, 10},
        ErrorCase{"plots", "VARIABLES\n  u\nPLOTS\n  CONTOUR(u) SHINY\nEND\n", "Illegal Name SHINY",
                  4, 14},
        ErrorCase{"monitors", "VARIABLES\n  u\nMONITORS\n  CONTOUR(u) ON 'nowhere'\nEND\n",
                  "Unknown Name: nowhere", 4, 17},
        ErrorCase{"histories", "VARIABLES\n  u\nHISTORIES\n  HISTORY(u) AT (0,0)\nEND\n",
                  "Problem is neither time dependent nor staged.", 4, 3},
        ErrorCase{"repeat",
                  "VARIABLES\n  u\nPLOTS\n  REPEAT i = 1 TO u\n  CONTOUR(u)\n  ENDREPEAT\nEND\n",
                  "A Constant value is required", 4, 19},
        ErrorCase{"include", "VARIABLES\n  u\n#INCLUDE 'no_such_file.inc'\nEND\n",
                  "Missing Include File\nno_such_file.inc", 3, 1},
        ErrorCase{"end", "VARIABLES\n  u\nEND 'x' +\n",
                  "Vantrel grammar does not allow '<eof>' in this location.\nSome of the 6 "
                  "allowable symbols are:\n<string>\n<string.ident>\nCURRENT_DIRECTORY\n<dollar>\n",
                  4, 1}),
    error_case_name);

}  // namespace
