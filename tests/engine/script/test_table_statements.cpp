// TABLE and TABLEDEF statements: finding the file, binding its coordinates
// to script names, and the refusals of the statement.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ScriptReading.h"
#include "control/DataTables.h"

namespace {

// Gives each test a new folder of its own and makes it the run's script folder, so a script can
// name its table files without a path.
class TableStatements : public ScriptReading {
protected:
    std::filesystem::path folder;

    TableStatements() {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vantrel_tables_XXXXXX";
        folder = mkdtemp(pattern);
        run.directory = folder.string() + "/";
    }
    // Removing the folder in the destructor also clears it after a failed test.
    ~TableStatements() override { std::filesystem::remove_all(folder); }

    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // script reads it. An existing file of that name is overwritten.
    void write(const char* name, const char* text) { std::ofstream(folder / name) << text; }
    std::string message(const RTException& e) { return e.message ? e.message.get() : ""; }
    /// The definition of a name of the definition scope, as a line.
    std::string defined(const char* text) {
        // Names are found in upper case, so a script's k is asked for as "K". The record's index
        // then leads to the definition, which shape turns into text.
        IDRecord* r = find_name(*run.global, BString(text));
        return r ? shape(run.table.get(r->index, 0)) : "no name";
    }
};

TEST_F(TableStatements, FileInTheScriptFolderIsReadAtTheSecondTry) {
    write("t.tbl", "x 3 0 1 2 data 0 1 4\n");
    accept("DEFINITIONS\n  k = TABLE('t.tbl')\nEND\n");
    ASSERT_EQ(run.tables.count(), 1);
    const Table& t = *run.tables.get(1);
    // The table keeps the full path although the script gives only the bare name.
    EXPECT_EQ(std::string(t.name.text), (folder / "t.tbl").string());
    EXPECT_EQ(t.dependencies[0], 1);
    EXPECT_EQ(t.data, (std::vector<double>{0, 1, 4}));
    EXPECT_EQ(t.linear.F1.length, 3);
    EXPECT_EQ(defined("K"), "tableval#1");
    // The editor is asked to save a page of either name before it is read.
    ASSERT_EQ(run.saved_pages.size(), 2u);
    EXPECT_EQ(run.saved_pages[1], (folder / "t.tbl").string());
}

TEST_F(TableStatements, OverrideNameWinsOverTheFileName) {
    write("t.tbl", "x 2 0 1 data 5 6\n");
    accept("DEFINITIONS\n  k = TABLE('t.tbl', y)\nEND\n");
    // The file itself names x, which would give 1 as in the test above; the y of the statement
    // makes it 2.
    EXPECT_EQ(run.tables.get(1)->dependencies[0], 2);
}

TEST_F(TableStatements, TabledefFillsOneTablePerName) {
    write("two.tbl", "x 2 0 1 data 1 2 data 3 4\n");
    accept("DEFINITIONS\n  TABLEDEF('two.tbl', a, b)\nEND\n");
    ASSERT_EQ(run.tables.count(), 2);
    // The data blocks of the file are handed out in the order of the names, and both tables share
    // the one list of coordinates.
    EXPECT_EQ(run.tables.get(1)->data, (std::vector<double>{1, 2}));
    EXPECT_EQ(run.tables.get(2)->data, (std::vector<double>{3, 4}));
    EXPECT_EQ(defined("A"), "tableval#1");
    EXPECT_EQ(defined("B"), "tableval#2");
}

TEST_F(TableStatements, ModifiersApplyToTheTablesRead) {
    write("t.tbl", "x 2 0 1 data 3 4\n");
    accept("DEFINITIONS\n  k = BLOCK TABLE('t.tbl')\nEND\n");
    EXPECT_EQ(run.tables.get(1)->modifier, Table::modifier_block);
    // The file gives two coordinates, but BLOCK leaves three in the linear form, so its length
    // need not match the file.
    EXPECT_EQ(run.tables.get(1)->linear.X.length, 3);
}

TEST_F(TableStatements, StagedModifiersKeepTheirArguments) {
    write("t.tbl", "x 3 0 1 2 data 0 1 4\n");
    accept(
        "DEFINITIONS\n  k = SMOOTH(0*stage) TABLE('t.tbl')\n  j = SMOOTH(0) TABLE('t.tbl')\n"
        "  f = BLOCK(0.1 + 0*stage) TABULATE VS x (0, 1) : x\nEND\n");
    // A new stage applies the modifier again from the copies the table keeps.
    const Table& k = *run.tables.get(1);
    // Both SMOOTH arguments evaluate to 0; what differs is that this one mentions stage. Only then
    // are the stage and the expression kept, while the constant one below leaves 0 and null.
    EXPECT_EQ(k.stage, 1);
    EXPECT_EQ(shape(k.arguments[0]), "mulop(0,stageval)");
    EXPECT_EQ(k.arguments[1], nullptr);
    EXPECT_EQ(run.tables.get(2)->stage, 0);
    EXPECT_EQ(run.tables.get(2)->arguments[0], nullptr);
    // Table 3 comes from TABULATE and not from a file, and keeps its argument in the same way.
    EXPECT_EQ(run.tables.get(3)->stage, 1);
    EXPECT_EQ(shape(run.tables.get(3)->arguments[0]), "addop(0.1,mulop(0,stageval))");
}

TEST_F(TableStatements, Refusals) {
    write("t.tbl", "x 2 0 1 data 1 2\n");
    write("one.tbl", "x 2 0 1 data 1 2\n");
    // The third coordinate falls from 2 back to 1, which breaks the rising order.
    write("bad.tbl", "x 3 0 2 1 data 1 2\n");
    struct Case {
        const char* script;
        std::string message;
        int line;
    };
    const Case cases[] = {
        {"DEFINITIONS\n  k = TABLE('none.tbl')\nEND\n",
         "Missing TABLE File " + (folder / "none.tbl").string(), 2},
        {"DEFINITIONS\n  k = TABLE('t.tbl', q)\nEND\n", "Bad dependency selector", 2},
        {"DEFINITIONS\n  t = 1\n  k = TABLE(t)\nEND\n", "File Name Expected", 3},
        {"DEFINITIONS\n  TABLEDEF('one.tbl', a, b)\nEND\n",
         "Table <" + (folder / "one.tbl").string() +
             "> Has NO DATA\nPlease EXIT Vantrel and repair it.",
         2},
        {"DEFINITIONS\n  k = TABLE('bad.tbl')\nEND\n",
         "Table coordinates must be monotonic increasing.", 1},
        {"DEFINITIONS\n  k = BLOCK TABLE('two2.tbl')\nEND\n", "", 0},
    };
    write("two2.tbl", "x 2 0 1 y 2 0 1 data 1 2 3 4\n");
    for (const Case& c : cases) {
        RTException e = refuse(c.script);
        const std::string expected =
            c.message.empty() ? "Only 1D Tables can be BLOCKed" : c.message;
        EXPECT_EQ(message(e), expected) << c.script;
        if (c.line > 0 && e.location) {
            EXPECT_EQ(e.location->line, c.line) << c.script;
        }
        // After any error the statement's reader is gone.
        EXPECT_FALSE(data.table_reader);
        // All cases share one run, so tables made before an error are dropped to keep them out of
        // the next case.
        run.tables.truncate(0);
    }
}

TEST_F(TableStatements, AnErrorInTheTableFileStillNamesItAfterTheReaderIsGone) {
    write("bad.tbl", "x 3 0 2 1 data 1 2\n");
    RTException e = refuse("DEFINITIONS\n  k = TABLE('bad.tbl')\nEND\n");
    EXPECT_FALSE(data.table_reader);
    // The exception must carry the file name itself, since the reader that was working on the file
    // no longer exists when the name is read.
    ASSERT_TRUE(e.location_file);
    EXPECT_EQ(std::string(e.location_file.get()), (folder / "bad.tbl").string());
}

}  // namespace
