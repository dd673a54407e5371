// The transfer files a run writes (the initial-mesh dump after gridding and
// the restart file at its end) keep their exact bytes: small runs of each
// kind of mesh (1-D, 2-D and 3-D, ORDER 1 to 3, curved sides and legs, two
// materials, a time run with histories) are compared with the files beside
// this test. One solver thread and no regridding keep the solved values
// reproducible to the last digit.

#include <algorithm>
#include <string>
#include <vector>

#include "../control/BatchRunTesting.h"
#include "GoldenFiles.h"

namespace {

struct Case {
    const char* name;
    std::string script;
};

const std::string fixed = "  THREADS = 1\n  REGRID = OFF\n";

const std::vector<Case> cases = {
    {"disk2",
     "TITLE 'disk2'\nSELECT\n" + fixed +
         "  ORDER = 2\n  NGRID = 4\nVARIABLES\n  u\nDEFINITIONS\n  k = 1\nEQUATIONS\n"
         "  u: div(k*grad(u)) + 4 = 0\nBOUNDARIES\n  REGION 1\n"
         "    START(2,0) VALUE(u) = 0 ARC(CENTER=0,0) ANGLE=360\n  REGION 2 'core'\n    k = 3\n"
         "    START(1,0) ARC(CENTER=0,0) ANGLE=360\nEND\n"},
    {"ell3", "TITLE 'ell3'\nSELECT\n" + fixed +
                 "  ORDER = 3\n  NGRID = 5\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 4\n"
                 "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = x^2+y^2 LINE TO (2,0) TO (2,1) "
                 "TO (1,1) TO (1,2) TO (0,2) TO CLOSE\nEND\n"},
    {"box1",
     "TITLE 'box1'\nCOORDINATES\n  CARTESIAN3\nSELECT\n" + fixed +
         "  ORDER = 1\n  NGRID = 3\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 6\n"
         "EXTRUSION\n  SURFACE 'bottom' z = 0\n  LAYER 'lower'\n  SURFACE 'middle' z = 0.5\n"
         "  LAYER 'upper'\n  SURFACE 'top' z = 1\nBOUNDARIES\n  REGION 'box'\n"
         "    START(0,0) VALUE(u) = x^2+y^2+z^2 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n"},
    {"cyl2", "TITLE 'cyl2'\nCOORDINATES\n  CARTESIAN3\nSELECT\n" + fixed +
                 "  ORDER = 2\n  NGRID = 2\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 6\n"
                 "EXTRUSION\n  SURFACE 'bottom' z = 0\n  LAYER 'only'\n  SURFACE 'top' z = 1\n"
                 "BOUNDARIES\n  SURFACE 'top' VALUE(u) = x^2+y^2+z^2\n"
                 "  SURFACE 'bottom' VALUE(u) = x^2+y^2+z^2\n  REGION 'disk'\n"
                 "    START(1,0) VALUE(u) = x^2+y^2+z^2 ARC(CENTER=0,0) ANGLE=360\nEND\n"},
    {"heat1", "TITLE 'heat1'\nCOORDINATES\n  CARTESIAN1\nSELECT\n" + fixed +
                  "  ORDER = 2\n  NGRID = 8\nVARIABLES\n  u\nINITIAL VALUES\n  u = sin(pi*x)\n"
                  "EQUATIONS\n  u: dt(u) = dxx(u)\nBOUNDARIES\n  REGION 1\n"
                  "    START(0) POINT VALUE(u)=0 LINE TO (1) POINT VALUE(u)=0\nTIME 0 TO 0.05\n"
                  "HISTORIES\n  HISTORY(u) AT (0.5) (0.25)\nEND\n"},
};

/// The file after its header block, which names the run's time and folder.
std::string body(const std::string& text) {
    const size_t end = text.find("\n}\n");
    return end == std::string::npos ? text : text.substr(end + 3);
}

class TransferBytes : public BuiltStagesRunTest, public testing::WithParamInterface<Case> {};

TEST_P(TransferBytes, InitialMeshAndRestartFilesKeepTheirBytes) {
    const Case& c = GetParam();
    StdoutCapture out;
    run(c.script, c.name);
    for (const char* kind : {"_initialmesh.xfr", "_restart.xfr"}) {
        const std::string name = std::string(c.name) + kind;
        const std::string written = file(name);
        ASSERT_FALSE(written.empty()) << name << " was not written";
        golden::expect_golden(std::string(TEST_SOURCE_DIR) + "/golden_transfer/" + name, name,
                              body(written));
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, TransferBytes, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

/// A mesh of several thousand nodes, sides and cells, whose initial-mesh
/// file is written in blocks on the run's workers: the bytes are those one
/// thread writes. (The solved values of a threaded run may differ in the
/// last digit, so only the mesh dump is compared.)
TEST_F(BuiltStagesRunTest, WorkersWriteTheInitialMeshAsOneThreadDoes) {
    const std::string script =
        "TITLE 'square'\nSELECT\n  REGRID = OFF\n  ORDER = 2\n  NGRID = 70\nVARIABLES\n  u\n"
        "EQUATIONS\n  u: div(grad(u)) = 4\nBOUNDARIES\n  REGION 1\n"
        "    START(0,0) VALUE(u) = x^2+y^2 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
    std::string bodies[2];
    const int threads[2] = {1, 4};
    for (int k = 0; k < 2; ++k) {
        const std::string name = "square" + std::to_string(threads[k]);
        run_with_threads(script, threads[k], name);
        bodies[k] = body(file(name + "_initialmesh.xfr"));
    }
    ASSERT_GT(std::count(bodies[0].begin(), bodies[0].end(), '\n'), 30000);
    EXPECT_TRUE(bodies[0] == bodies[1])
        << bodies[0].size() << " bytes against " << bodies[1].size();
}

}  // namespace
