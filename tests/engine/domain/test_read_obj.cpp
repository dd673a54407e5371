// Reading Wavefront OBJ surface meshes: the face groups and their names,
// quadrilaterals, the refusals of malformed files, the name scan and the
// starter script written from it.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "domain/Domain.h"
#include "domain/ReadOBJ.h"
#include "runtime/ThreadContext.h"
#include "runtime/RTException.h"

namespace {

// Reads small OBJ files, mostly written by the tests themselves, and checks what ReadOBJ makes of
// them. read_obj fills the vertices and one triangle list per group, scan_names collects the
// distinct names alone, write_script turns such names into a script, and validate_import reports
// legs shared by three triangles. A malformed file makes read_obj return false, while an illegal
// corner number throws an RTException. Success is true for read_obj but 0 for scan_names and
// write_script. The fixture gives each test a folder of its own and removes it afterwards.
const std::string fixtures = std::string(TEST_SOURCE_DIR) + "/obj/";
const char* const triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

std::vector<std::string> names(const BStringVector& v) {
    std::vector<std::string> out;
    for (int k = 1; k <= v.count; ++k) out.emplace_back(v[k].c_str());
    return out;
}

std::string message(const RTException& e) {
    return e.message ? e.message.get() : "";
}

/// A folder for the files a test writes.
class ObjFiles : public ::testing::Test {
protected:
    std::filesystem::path folder;
    ObjFiles() {
        // mkdtemp writes the folder's final name over the six X's, so it needs a writable array
        // and not a string literal.
        char pattern[] = "/tmp/vantrel_obj_XXXXXX";
        folder = mkdtemp(pattern);
    }
    ~ObjFiles() override { std::filesystem::remove_all(folder); }
    BString write(const std::string& text, const char* name = "m.obj") {
        // The temporary stream is closed at the end of this statement, so the text is written out
        // before the path is returned. Binary mode keeps the CR LF line ends of some cases as they
        // are.
        std::ofstream(folder / name, std::ios::binary) << text;
        return BString((folder / name).string().c_str());
    }
    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// One input and the four name lists expected from it. groupname and groupobject have one entry per
// group in file order, repeats included; groupnames and objectnames hold a name once. Groups a, b,
// a therefore give a, b in groupnames.
struct NamingCase {
    const char* what;
    std::string faces;  // after three vertices
    std::vector<std::string> groupname, groupobject, groupnames, objectnames;
};

TEST_F(ObjFiles, GroupsAndObjectsAreNamedAsTheFileSays) {
    // A group without a name is numbered by its place, so the second becomes Unnamed_Group_2. The
    // object list holds an empty name only when the file names no object: faces before the first
    // object leave an empty entry in groupobject, but objectnames has just A.
    const std::vector<NamingCase> cases = {
        {"no o or g", "f 1 2 3\n", {"Unnamed_Group_1"}, {""}, {"Unnamed_Group_1"}, {""}},
        {"first word of a group", "g my group\nf 1 2 3\n", {"my"}, {""}, {"my"}, {""}},
        {"object words joined",
         "o My Part\nf 1 2 3\n",
         {"Unnamed_Group_1"},
         {"MyPart"},
         {"Unnamed_Group_1"},
         {"MyPart"}},
        {"second g replaces the first", "g a\ng b\nf 1 2 3\n", {"b"}, {""}, {"b"}, {""}},
        {"a name used twice",
         "g a\nf 1 2 3\ng b\nf 1 3 2\ng a\nf 2 1 3\n",
         {"a", "b", "a"},
         {"", "", ""},
         {"a", "b"},
         {""}},
        {"faces before the first object",
         "f 1 2 3\no A\nf 1 3 2\n",
         {"Unnamed_Group_1", "Unnamed_Group_2"},
         {"", "A"},
         {"Unnamed_Group_1", "Unnamed_Group_2"},
         {"A"}},
        {"an object keeps its later groups",
         "o A\ng s1\nf 1 2 3\ng s2\nf 1 3 2\n",
         {"s1", "s2"},
         {"A", "A"},
         {"s1", "s2"},
         {"A"}},
        {"CR LF line ends", "g lid\r\nf 1 2 3\r\n", {"lid"}, {""}, {"lid"}, {""}},
        {"other records skipped",
         "# c\ns 1\nusemtl x\nvt 0 0\nvn 0 0 1\nG x\nf 1 2 3\n",
         {"Unnamed_Group_1"},
         {""},
         {"Unnamed_Group_1"},
         {""}},
    };
    for (const NamingCase& c : cases) {
        const BString path = write(triangle + c.faces);
        ReadOBJ obj;
        ASSERT_TRUE(obj.read_obj(path, TextLoc())) << c.what;
        EXPECT_EQ(obj.groupfaces.count, obj.groupname.count) << c.what;
        EXPECT_EQ(names(obj.groupname), c.groupname) << c.what;
        EXPECT_EQ(names(obj.groupobject), c.groupobject) << c.what;
        EXPECT_EQ(names(obj.groupnames), c.groupnames) << c.what;
        EXPECT_EQ(names(obj.objectnames), c.objectnames) << c.what;
        // The GUI's scan finds the same distinct names.
        BStringVector objects, groups;
        ASSERT_EQ(ReadOBJ::scan_names(path, objects, groups), 0) << c.what;
        EXPECT_EQ(names(groups), c.groupnames) << c.what;
        EXPECT_EQ(names(objects), c.objectnames) << c.what;
    }
}

TEST_F(ObjFiles, QuadrilateralGetsItsCentreAndFourTriangles) {
    ReadOBJ obj;
    // Only the part of a corner before the first slash counts, and the blank after the last corner
    // adds no further corner.
    ASSERT_TRUE(obj.read_obj(
        write("v 0 0 0\nv 2 0 0\nv 2 2 0\nv 0 2 4\nf 1/4/7 2//7 3 4\nf 1 2 3 \n"), TextLoc()));
    ASSERT_EQ(obj.vertices.length, 5);
    // The centre is the mean of the four corners: x = (0+2+2+0)/4, y = (0+0+2+2)/4 and z =
    // (0+0+0+4)/4, all 1. It is appended as vertex 5.
    EXPECT_DOUBLE_EQ(obj.vertices[5].x, 1);
    EXPECT_DOUBLE_EQ(obj.vertices[5].y, 1);
    EXPECT_DOUBLE_EQ(obj.vertices[5].z, 1);
    ASSERT_EQ(obj.groupfaces.count, 1);
    const LPoint3Vector& t = obj.groupfaces[1];
    ASSERT_EQ(t.length, 5);
    // The first four rows join one side of the quadrilateral to the centre, going round in corner
    // order; the plain triangle follows unchanged.
    const int expected[5][3] = {{1, 2, 5}, {2, 3, 5}, {3, 4, 5}, {4, 1, 5}, {1, 2, 3}};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(t[k + 1].x, expected[k][0]) << k;
        EXPECT_EQ(t[k + 1].y, expected[k][1]) << k;
        EXPECT_EQ(t[k + 1].z, expected[k][2]) << k;
    }
}

TEST_F(ObjFiles, IllegalCornerStopsTheRun) {
    // Each is a script error placed at the corner in the file (line 4, the
    // column of the corner), never an internal error without a place.
    const std::vector<std::pair<std::string, int>> faces = {
        {"f 0 1 2\n", 3},    {"f 1 -2 3\n", 5},  {"f 1 2 4\n", 7},
        {"f 1 2 3 -1\n", 9}, {"f 1 2 3 4\n", 9}, {"f 1 2 2147483648\n", 7},
    };
    for (const auto& [f, column] : faces) {
        ReadOBJ obj;
        const BString path = write(triangle + f);
        try {
            obj.read_obj(path, TextLoc());
            ADD_FAILURE() << f;
        } catch (const RTException& e) {
            EXPECT_EQ(message(e), "OBJ face definition uses illegal vertex index\n") << f;
            EXPECT_EQ(e.category, 100) << f;
            ASSERT_TRUE(e.location) << f;
            EXPECT_EQ(e.location->line, 4) << f;
            EXPECT_EQ(e.location->column, column) << f;
            EXPECT_STREQ(e.location_file.get(), path.c_str()) << f;
        }
    }
    ReadOBJ obj;
    EXPECT_THROW(obj.read_obj(BString((fixtures + "vertex_past_32_bits.obj").c_str()), TextLoc()),
                 RTException);
}

TEST_F(ObjFiles, MalformedFilesAreRefused) {
    struct Case {
        const char* what;
        std::string text;
        // True when scan_names refuses the text as well. The scan passes bad coordinates and a
        // face with too few corners, but stops at missing or overlong names, a line without a
        // token and an overlong line.
        bool scan_refuses;
    };
    const std::string long_name(128, 'n');
    const std::vector<Case> cases = {
        {"two coordinates", "v 1 2\n", false},
        {"coordinate not a number", "v 1 x 3\n", false},
        {"infinite coordinate", "v 1 inf 3\n", false},
        {"nameless group", std::string(triangle) + "g \nf 1 2 3\n", true},
        {"nameless object", std::string(triangle) + "o  \r\nf 1 2 3\n", true},
        {"face of two corners", std::string(triangle) + "f 1 2\n", false},
        {"line without a token", std::string(triangle) + "f 1 2 3\n   ", true},
        {"name past 127 characters", std::string(triangle) + "g " + long_name + "\nf 1 2 3\n",
         true},
        {"line past 1023 characters", std::string(triangle) + "# " + std::string(1100, 'x') + "\n",
         true},
    };
    for (const Case& c : cases) {
        const BString path = write(c.text);
        ReadOBJ obj;
        EXPECT_FALSE(obj.read_obj(path, TextLoc())) << c.what;
        BStringVector objects, groups;
        EXPECT_EQ(ReadOBJ::scan_names(path, objects, groups), c.scan_refuses ? 1 : 0) << c.what;
    }
    ReadOBJ obj;
    EXPECT_FALSE(obj.read_obj(BString((fixtures + "nonfinite_coordinate.obj").c_str()), TextLoc()));
    EXPECT_FALSE(obj.read_obj(BString((folder / "absent.obj").string().c_str()), TextLoc()));
    BStringVector objects, groups;
    EXPECT_EQ(
        ReadOBJ::scan_names(BString((folder / "absent.obj").string().c_str()), objects, groups), 1);
    // A name of exactly 127 characters is still a name.
    EXPECT_TRUE(obj.read_obj(
        write(std::string(triangle) + "g " + std::string(127, 'n') + "\nf 1 2 3\n"), TextLoc()));
}

TEST_F(ObjFiles, StarterScriptOfAnUnnamedBox) {
    BStringVector objects, groups;
    ASSERT_EQ(ReadOBJ::scan_names(BString((fixtures + "box.obj").c_str()), objects, groups), 0);
    const std::filesystem::path script = folder / "box.pde";
    ASSERT_EQ(
        ReadOBJ::write_script(BString(script.string().c_str()), BString("box"), objects, groups),
        0);
    // Both files are read in binary mode, so the script has to match the stored one down to its
    // line ends.
    EXPECT_EQ(slurp(script), slurp(fixtures + "box.pde.golden"));
}

TEST_F(ObjFiles, NamedGroupsKeepTheirPlaceInTheValues) {
    BStringVector objects, groups;
    const BString path = write(std::string(triangle) + "f 1 2 3\ng lid\nf 1 3 2\n");
    ASSERT_EQ(ReadOBJ::scan_names(path, objects, groups), 0);
    const std::filesystem::path script = folder / "m.pde";
    ASSERT_EQ(
        ReadOBJ::write_script(BString(script.string().c_str()), BString("m"), objects, groups), 0);
    const std::string text = slurp(script);
    EXPECT_NE(text.find("\n  'Unnamed_Group_1' : nobc(u) !"), std::string::npos) << text;
    // The value given to lid is 2 since it is the second group; the unnamed first group gets nobc
    // but still uses up its number.
    EXPECT_NE(text.find("\n  'lid' : value(u) = 2\n"), std::string::npos) << text;
}

TEST_F(ObjFiles, NamesTheScriptCannotQuoteAreRefused) {
    struct Case {
        const char* what;
        const char* base;
        const char* object;
        const char* group;
    };
    // Names go into the script between single quotes, so a quote inside one would end it early.
    const std::vector<Case> cases = {
        {"quote in an object", "m", "it's", "g"},       {"quote in a group", "m", "a", "x'y"},
        {"tab in a group", "m", "a", "x\ty"},           {"quote in the base", "o'm", "a", "g"},
        {"double quote in the base", "o\"m", "a", "g"},
    };
    for (const Case& c : cases) {
        BStringVector objects, groups;
        objects.append(c.object);
        groups.append(c.group);
        const std::filesystem::path script = folder / "q.pde";
        EXPECT_EQ(ReadOBJ::write_script(BString(script.string().c_str()), BString(c.base), objects,
                                        groups),
                  1)
            << c.what;
        // A refusal leaves no script file behind, not even an empty one.
        EXPECT_FALSE(std::filesystem::exists(script)) << c.what;
    }
    BStringVector none;
    // The folder does not exist, so the script cannot be created; the result is 1 and not an
    // exception.
    EXPECT_EQ(ReadOBJ::write_script(BString((folder / "no/such/x.pde").string().c_str()),
                                    BString("x"), none, none),
              1);
}

TEST_F(ObjFiles, LegOfThreeTrianglesIsReportedAndTheImportGoesOn) {
    struct Case {
        const char* faces;
        const char* first_line;
    };
    // The leg between vertices 1 and 2 is in all three faces, and its place in the first face
    // decides the heading: corners 1 and 2 of f 1 2 3 give XY, corners 2 and 3 of f 3 1 2 give YZ,
    // and the closing leg of f 2 3 1 gives ZX.
    const std::vector<Case> cases = {
        {"f 1 2 3\nf 2 1 4\nf 1 2 4\n", "OBJ file error - XYcells found 3 faces sharing a leg :\n"},
        {"f 3 1 2\nf 2 1 4\nf 1 2 4\n", "OBJ file error - YZcells found 3 faces sharing a leg :\n"},
        {"f 2 3 1\nf 2 1 4\nf 1 2 4\n", "OBJ file error - ZXcells found 3 faces sharing a leg :\n"},
    };
    for (const Case& c : cases) {
        ReadOBJ obj;
        ASSERT_TRUE(obj.read_obj(
            write(std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 2\n") + c.faces), TextLoc()));
        Domain domain;
        obj.domain = &domain;
        MemoryFile out;
        ThreadContext* ctx = current_context();
        // The report goes to the thread's output file, so that is diverted to memory for the call.
        // The old one has to be put back before out is destroyed at the end of the pass, or the
        // context would point at a file that is gone.
        FILE* previous = ctx->out;
        ctx->out = out.get();
        const bool ok = obj.validate_import();
        ctx->out = previous;
        // A leg shared by three faces is only reported; the import still counts as good.
        EXPECT_TRUE(ok);
        const std::string text = out.text();
        EXPECT_EQ(text.rfind(c.first_line, 0), 0u) << text;
        EXPECT_NE(text.find("    f 2 (2,1,4)\n          v 2 (1,0,0)\n          v 1 (0,0,0)\n"
                            "          v 4 (0,0,2)\n"),
                  std::string::npos)
            << text;
        // Validation also leaves the domain with the bounds of the mesh: z runs from 0 to 2.
        EXPECT_DOUBLE_EQ(domain.tolerance.bounds.size.z, 2);
    }
    // A closed surface has no such leg.
    ReadOBJ box;
    ASSERT_TRUE(box.read_obj(BString((fixtures + "box.obj").c_str()), TextLoc()));
    MemoryFile out;
    ThreadContext* ctx = current_context();
    FILE* previous = ctx->out;
    ctx->out = out.get();
    // box is given no domain here, and the check still runs.
    EXPECT_TRUE(box.validate_import());
    ctx->out = previous;
    EXPECT_EQ(out.text(), "");
}

}  // namespace
