// TRANSFER, TRANSFERMESH, TRANSFERMESHTIME and RESTART statements: finding
// the file, reading it through the transfer reader, binding its fields to
// names, the mesh-transfer slot, and the refusals. The files are read by a
// small reader of the tests' own that follows the reader's interface.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ScriptReading.h"
#include "control/Config.h"
#include "control/DataTables.h"
#include "control/TableFile.h"

namespace {

/// Reads "Vantrel v<digit>" and then "FIELDS <count>": versions 5 to 8 are
/// readable; every field is a mesh field.
class CountingTransfer : public Transfer {
public:
    // Reads exactly two words and judges the second by its single digit. The size test comes
    // first, so an empty word never reaches the index and "v10" is turned down. A false result is
    // what the refusal test sees as "Version Error".
    bool read_header() override {
        if (word() != "Vantrel") return false;
        const std::string v = word();
        return v.size() == 2 && v[0] == 'v' && v[1] >= '5' && v[1] <= '8';
    }
    // Runs on from where read_header stopped. The token kind is checked before int_value is used,
    // which is how "FIELDS x" ends in "Integer expected".
    void load_transfer() override {
        if (word() != "FIELDS") error("Expected FIELDS");
        if (reader->next() != BToken::kind_integer) error("Integer expected");
        field_count = static_cast<int>(reader->int_value);
        items.assign(static_cast<size_t>(field_count), Item{1, 0});
    }
    // The tests stop once names are bound to fields, so no values are needed here.
    void time_slice(ElementContext&, int, int) override {}

private:
    /// The next identifier, comments skipped; "" for any other token.
    std::string word() {
        // The token is consumed even when it is no identifier. Skipping comments lets old.xfr open
        // with a comment line and still be judged by its version.
        int kind = reader->next();
        while (kind == BToken::kind_comment) kind = reader->next();
        // The pointer is tested because a std::string must not be built from null.
        return kind == BToken::kind_identifier && reader->word.c_str() ? reader->word.c_str() : "";
    }
};

class TransferStatements : public ScriptReading {
protected:
    std::filesystem::path folder;
    Config preferences;
    Config* saved_preferences = nullptr;
    std::string saved_home;

    TransferStatements() {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/vantrel_transfers_XXXXXX";
        folder = mkdtemp(pattern);
        // The trailing slash is needed for file names to be joined straight onto the directory;
        // path() gives the same result for comparison.
        run.directory = folder.string() + "/";
        // This is where the engine is handed the test reader instead of a real one.
        run.transfers.make = [] { return std::make_unique<CountingTransfer>(); };
        // Starts at 1 so that a test can see a mesh transfer clear it and a plain transfer leave
        // it alone.
        run.pde.autoload_mesh = 1;
        // The preferences file lives in the test's own folder.
        const char* home = std::getenv("HOME");
        // Copied into a string, since the pointer from getenv may not survive the setenv below.
        saved_home = home ? home : "";
        setenv("HOME", folder.c_str(), 1);
        preferences.init();
        preferences.file_path.assign((folder / "vantrel8.ini").c_str());
        saved_preferences = global_data().preferences;
        // The global pointer now refers to a member of this fixture, so the destructor must put
        // the old one back before the member is gone.
        global_data().preferences = &preferences;
    }
    ~TransferStatements() override {
        global_data().preferences = saved_preferences;
        setenv("HOME", saved_home.c_str(), 1);
        std::filesystem::remove_all(folder);
    }

    void write(const std::string& name, const char* text) {
        // Makes subfolders such as script_output on the way. The stream is a temporary, closed at
        // the end of its statement, so the text is on disk before a script is read.
        std::filesystem::create_directories((folder / name).parent_path());
        std::ofstream(folder / name) << text;
    }
    std::string path(const std::string& name) { return (folder / name).string(); }
    /// The definition of a name as a line, with the field of a transfer leaf.
    std::string field(const char* text) {
        // The names are passed in capitals, as the parser stores them. A transfer leaf prints as
        // transfer number, then field number: the second field of the first transfer is
        // "xferval#1.2".
        IDRecord* r = name(text);
        const Tree* t = r ? run.table.get(r->index, 0) : nullptr;
        if (!t || t->op != TreeOp::xferval) return shape(t);
        return format_string("xferval#%d.%d", t->index, t->idat());
    }
};

// Three names meet two fields. The refusal comes at the third, and the two bindings already made
// stay in place.
TEST_F(TransferStatements, NamesAreBoundToTheFieldsInOrder) {
    write("two.xfr", "Vantrel v8\nFIELDS 2\n");
    RTException e = refuse("DEFINITIONS\n  TRANSFER('two.xfr', u, v, w)\nEND\n");
    EXPECT_EQ(message_of(e), "No Data For This Name");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, 2);
    // Column 29 is the w, the first name without a field.
    EXPECT_EQ(e.location->column, 29);
    EXPECT_EQ(field("U"), "xferval#1.1");
    EXPECT_EQ(field("V"), "xferval#1.2");
    ASSERT_EQ(run.transfers.count(), 1);
    const Transfer& t = *run.transfers.get(1);
    EXPECT_EQ(std::string(t.path.c_str()), path("two.xfr"));
    EXPECT_EQ(t.transfer_number, 1);
    EXPECT_EQ(t.mesh_flag, 0);
    EXPECT_EQ(t.statement_loc.line, 2);
    // The reader lives only while the file is read.
    EXPECT_EQ(t.reader, nullptr);
    EXPECT_EQ(run.pde.transfers, &run.transfers);
    EXPECT_EQ(run.progress_titles, (std::vector<std::string>{"Transfer"}));
    EXPECT_EQ(run.pde.autoload_mesh, 1);  // not a mesh transfer
}

TEST_F(TransferStatements, MeshTransferTakesTheSlotOnce) {
    write("m.xfr", "Vantrel v8\nFIELDS 1\n");
    // The restart file has to exist, or the refusal would be for a missing file and not for the
    // conflict.
    write("script_output/script_restart.xfr", "Vantrel v8\nFIELDS 1\n");
    RTException e = refuse("DEFINITIONS\n  TRANSFERMESH('m.xfr', u)\n  RESTART\nEND\n");
    EXPECT_EQ(message_of(e), "Conflicting Mesh Transfers");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, 3);
    // The first transfer keeps the slot; the refused one does not replace it.
    EXPECT_EQ(run.pde.mesh_transfer, run.transfers.get(1));
    EXPECT_EQ(run.transfers.get(1)->mesh_flag, 1);
    EXPECT_EQ(run.transfers.get(1)->time_flag, 0);
    EXPECT_EQ(run.pde.autoload_mesh, 0);
    // The second transfer was added before the conflict was seen.
    EXPECT_EQ(run.transfers.count(), 2);
}

// Output consolidation decides the place: with it the file is sought in script_output, without it
// beside the script.
TEST_F(TransferStatements, RestartFindsTheRunsOwnFile) {
    struct Case {
        bool consolidate;
        const char* file;
    };
    for (const Case c :
         {Case{true, "script_output/script_restart.xfr"}, Case{false, "script_restart.xfr"}}) {
        SCOPED_TRACE(c.file);
        // Both places are emptied in each round, so the file of the first round cannot be found by
        // the second.
        std::filesystem::remove_all(folder / "script_output");
        std::filesystem::remove(folder / "script_restart.xfr");
        write(c.file, "Vantrel v7\nFIELDS 3\n");
        preferences.consolidate_output = c.consolidate;
        // The slot is emptied by hand, because a filled one would make the second RESTART a
        // conflicting mesh transfer.
        run.pde.mesh_transfer = nullptr;
        run.pde.autoload_mesh = 1;
        accept("DEFINITIONS\n  RESTART\nEND\n");
        Transfer* t = run.pde.mesh_transfer;
        ASSERT_TRUE(t);
        EXPECT_EQ(std::string(t->path.c_str()), path(c.file));
        // RESTART sets all three flags, whereas TRANSFERMESH leaves the time flag at 0.
        EXPECT_EQ(t->restart_flag, 1);
        EXPECT_EQ(t->time_flag, 1);
        EXPECT_EQ(t->mesh_flag, 1);
        EXPECT_EQ(run.pde.autoload_mesh, 0);
    }
}

TEST_F(TransferStatements, RestartNamedFileInInitialValues) {
    write("old.xfr", "Vantrel v8\nFIELDS 1\n");
    accept("VARIABLES u\nINITIAL VALUES\n  RESTART('old.xfr')\nEND\n");
    ASSERT_TRUE(run.pde.mesh_transfer);
    EXPECT_EQ(std::string(run.pde.mesh_transfer->path.c_str()), path("old.xfr"));
    EXPECT_EQ(run.pde.mesh_transfer->restart_flag, 1);
}

TEST_F(TransferStatements, TransferMeshTimeNoticeStopsTheFirstRunOnly) {
    write("m.xfr", "Vantrel v8\nFIELDS 1\n");
    const std::string script = "DEFINITIONS\n  TRANSFERMESHTIME('m.xfr', u)\nEND\n";
    RTException e = refuse(script);
    // rfind with position 0 can match only at the start, so this tests how the message begins.
    EXPECT_EQ(message_of(e).rfind("\"TRANSFERMESHTIME\" is deprecated. \n", 0), 0u)
        << message_of(e);
    EXPECT_TRUE(preferences.transfer_mesh_time_noticed);
    // The preference was written at once.
    std::ifstream written(folder / "vantrel8.ini");
    std::stringstream text;
    text << written.rdbuf();
    EXPECT_NE(text.str().find("[TRANSFERMESHTIME]"), std::string::npos) << text.str();
    // The notice comes before any file is read, so no transfer was added.
    EXPECT_EQ(run.transfers.count(), 0);

    // The very same script passes now, because the preference set by the first run silences the
    // notice.
    accept(script);
    ASSERT_TRUE(run.pde.mesh_transfer);
    EXPECT_EQ(run.pde.mesh_transfer->time_flag, 1);
    EXPECT_EQ(field("U"), "xferval#1.1");
}

TEST_F(TransferStatements, StagedNameReadsTheStagesFile) {
    write("a.xfr", "Vantrel v8\nFIELDS 1\n");
    write("b.xfr", "Vantrel v8\nFIELDS 1\n");
    // Stages count from 1, so stage 2 picks 'b.xfr'. Both files exist, which leaves the path as
    // the proof of the choice.
    run.stage = 2;
    accept("DEFINITIONS\n  f = STAGED ('a.xfr', 'b.xfr')\n  TRANSFER(f, u)\nEND\n");
    ASSERT_EQ(run.transfers.count(), 1);
    EXPECT_EQ(std::string(run.transfers.get(1)->path.c_str()), path("b.xfr"));
    EXPECT_EQ(run.pde.staged_transfer, 1);
}

TEST_F(TransferStatements, QuietReadLogsAndClearsItsSlot) {
    write("bad.xfr", "Vantrel v8\nFIELDS x\n");
    accept("DEFINITIONS\nEND\n");
    ParseValue v;
    v.loc.line = 1;
    Transfer* slot = nullptr;
    // Called directly, not through a statement. The failure comes back as false with a logged
    // message, where the same fault in a script would be thrown.
    EXPECT_FALSE(data.transferer(v, path("bad.xfr").c_str(), &slot, false, true));
    EXPECT_EQ(slot, nullptr);
    // A failed read leaves the empty transfer in the list.
    EXPECT_EQ(run.transfers.count(), 1);
    const std::string out = quiet.output.text();
    EXPECT_NE(out.find("Abort Transfer: Invalid Transfer File\n '" + path("bad.xfr") +
                       "':\n Integer expected\n"),
              std::string::npos)
        << out;
    // A good file read quietly fills the slot.
    write("good.xfr", "Vantrel v8\nFIELDS 1\n");
    EXPECT_TRUE(data.transferer(v, path("good.xfr").c_str(), &slot, false, true));
    // The good file gets number 2 because the failed one still holds number 1; v.integer hands the
    // same number back.
    EXPECT_EQ(slot, run.transfers.get(2));
    EXPECT_EQ(v.integer, 2);
}

TEST_F(TransferStatements, Refusals) {
    write("two.xfr", "Vantrel v8\nFIELDS 2\n");
    write("old.xfr", "! an old file\nVantrel v9\nFIELDS 2\n");
    write("short.xfr", "Vantrel v8\n  COUNTS 2\n");
    // A folder with the right name exists but cannot be read as a file, which gives a different
    // message from a missing one.
    std::filesystem::create_directory(folder / "folder.xfr");
    struct Case {
        const char* script;
        std::string message;
        int line;
        int column;
    };
    const Case cases[] = {
        {"DEFINITIONS\n  TRANSFER('none.xfr', u)\nEND\n",
         "Missing Transfer File: " + path("none.xfr") + "\n", 2, 12},
        {"DEFINITIONS\n  s = 'two.xfr'\n  TRANSFER(s, u)\nEND\n", "Transfer1 sees ILLEGAL 43\n", 3,
         3},
        {"DEFINITIONS\n  t = 'two.xfr'\n  TRANSFERMESH(t, u)\nEND\n",
         "TransferMesh1 sees ILLEGAL 43\n", 3, 3},
        {"DEFINITIONS\n  n = 5\n  TRANSFER(n, u)\nEND\n", "File Name Expected", 3, 12},
        {"DEFINITIONS\n  TRANSFER(q, u)\nEND\n", "File Name Expected", 2, 12},
        // Placed in the transfer file, at its version word.
        {"DEFINITIONS\n  TRANSFER('old.xfr', u)\nEND\n",
         "Invalid Transfer File\n '" + path("old.xfr") + "':\n Version Error", 2, 9},
        {"DEFINITIONS\n  TRANSFER('short.xfr', u)\nEND\n",
         "Invalid Transfer File\n '" + path("short.xfr") + "':\n Expected FIELDS", 2, 3},
        {"DEFINITIONS\n  RESTART('none.xfr')\nEND\n",
         "Missing Transfer File: " + path("none.xfr") + "\n", 2, 11},
        {"DEFINITIONS\n  TRANSFER('folder.xfr', u)\nEND\n", "Error Opening Transfer File", 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        RTException e = refuse(c.script);
        EXPECT_EQ(message_of(e), c.message);
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->line, c.line);
        EXPECT_EQ(e.location->column, c.column);
        // An error placed in a transfer file names that file after the parse.
        if (c.message.rfind("Invalid Transfer File", 0) == 0) {
            // Must hold before the next line follows the pointer to the file's path.
            ASSERT_TRUE(e.location->file);
            EXPECT_NE(c.message.find(e.location->file->path.c_str()), std::string::npos);
        }
        // Keeps a slot filled by one case from turning the next refusal into a mesh conflict.
        run.pde.mesh_transfer = nullptr;
    }
}

}  // namespace
