// BOUNDARIES IMPORT OBJ and IMPORT FILE: the run's OBJ record, the second
// try beside the script, and the warning of a file that cannot be read.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScriptReading.h"
#include "control/Dialog.h"
#include "domain/ReadOBJ.h"

namespace {

/// Records the boxes the actions show.
class Boxes : public DialogFront {
public:
    std::vector<std::string> shown;
    Boxes() { set_dialog_front(this); }
    ~Boxes() override { set_dialog_front(nullptr); }
    void askok(void*, const char* title, const char* message, int, bool) override {
        shown.push_back(std::string(title) + "|" + message);
    }
    bool askyesno(void*, const char*, const char*, bool d, int, bool) override { return d; }
    void pause_quit(void*, const char*, const char*, bool) override {}
    int yesnodlg(void*, const char*, const char*, const char*, const char*, const char*,
                 bool) override {
        return 0;
    }
    bool get_double(void*, double*, const char*, const char*) override { return false; }
};

class ImportObj : public ScriptReading {
protected:
    Boxes boxes;
    std::filesystem::path folder;
    ImportObj() {
        char pattern[] = "/tmp/vantrel_import_obj_XXXXXX";
        folder = mkdtemp(pattern);
        run.directory = folder.string() + "/";
        boundaries = false;
        run.pde.AUTOMESH = 1;
    }
    ~ImportObj() override { std::filesystem::remove_all(folder); }
    std::string script(const char* file) {
        return std::string("BOUNDARIES\n  IMPORT OBJ '") + file + "'\nEND\n";
    }
};

TEST_F(ImportObj, FileBesideTheScriptBecomesTheRunsRecord) {
    std::ofstream(folder / "tri.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\ng lid\nf 1 2 3\n";
    accept(script("tri.obj"));
    ASSERT_NE(run.pde.obj_reader, nullptr);
    const ReadOBJ& obj = *run.pde.obj_reader;
    EXPECT_EQ(obj.vertices.length, 3);
    ASSERT_EQ(obj.groupnames.count, 1);
    EXPECT_STREQ(obj.groupnames[1].c_str(), "lid");
    EXPECT_EQ(obj.importloc.line, 2);
    EXPECT_EQ(obj.pde, run.problem_handle());
    EXPECT_TRUE(data.boundaries_given);
    EXPECT_EQ(run.pde.AUTOMESH, 0);
    EXPECT_EQ(run.pde.REJECT_FACELINK, 0);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ImportObj, UnreadableFileWarnsAndLeavesNoBoundaries) {
    std::ofstream(folder / "bad.obj") << "v 1 2\n";
    for (const char* file : {"bad.obj", "missing.obj"}) {
        boxes.shown.clear();
        RTException e = refuse(script(file));
        EXPECT_NE(message_of(e).find("No BOUNDARIES Specified"), std::string::npos)
            << message_of(e);
        EXPECT_EQ(run.pde.obj_reader, nullptr);
        EXPECT_EQ(run.pde.REJECT_FACELINK, 1);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0], std::string("Read Error|Error reading OBJ file : ") + file);
    }
}

TEST_F(ImportObj, ImportFileSaysItIsNotThere) {
    global_data().silent = false;
    boundaries = true;
    accept("BOUNDARIES\n  IMPORT FILE 'x.dat'\nEND\n");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0], "PDEParser|ImportFile not implemented");
}

}  // namespace
