// The grid and analysis stages on scripts written to a temporary folder and
// run as jobs of the batch program: the first mesh of a 1-D and a 2-D
// domain, the links of each run kind's solution arrays, the initial-mesh
// dump and the run log's lines.

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "BatchRunTesting.h"
#include "control/ControlStage.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "runtime/RTException.h"

namespace {

/// The stages as built up to the analysis; the solve stage only runs the
/// test's look at the analysed problem and ends the run.
class GridStages : public Control {
public:
    GridStages() { set_control_stages(this); }
    ~GridStages() override { set_control_stages(nullptr); }
    std::function<void(PDEData&)> look;
    bool solved = false;
    int do_runjob(PDEData& p) override {
        solved = true;
        if (look) look(p);
        return PDEDone;
    }
    void do_close(PDEData&) override {}
};

class GridStage : public BatchRunTest {
protected:
    GridStages stages;
};

const char* steady2d =
    "TITLE 'heat'\nSELECT\n  THREADS = 4\n  ORDER = 2\nVARIABLES\n  u\nEQUATIONS\n"
    "  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u)=0 LINE TO (1,0) "
    "TO (1,1) TO (0,1) TO CLOSE\nEND\n";

const char* time1d =
    "TITLE 'rod'\nCOORDINATES\n  CARTESIAN1\nSELECT\n  ORDER = 2\nVARIABLES\n  u\nEQUATIONS\n"
    "  u: dt(u) = dxx(u)\nBOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u)=0 LINE TO (1) "
    "POINT VALUE(u)=0\nTIME 0 TO 1\nEND\n";

const char* eigen1d =
    "TITLE 'modes'\nCOORDINATES\n  CARTESIAN1\nSELECT\n  MODES = 3\nVARIABLES\n  u\nEQUATIONS\n"
    "  u: dxx(u) + lambda*u = 0\nBOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u)=0 LINE TO "
    "(1) POINT VALUE(u)=0\nEND\n";

std::vector<std::string> links_of(const PDEData& p) {
    std::vector<std::string> names;
    if (p.comp_mesh)
        for (const BString& s : p.comp_mesh->ucofid) {
            // The variable's name is matched without letter case, as the script reads it.
            std::string n = s.c_str();
            const size_t end = n.find_first_of(".#");
            for (size_t k = 0; k < n.size() && k < end; ++k)
                n[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(n[k])));
            names.push_back(n);
        }
    return names;
}

TEST_F(GridStage, EachRunKindLinksItsSolutionArrays) {
    struct Case {
        const char* name;
        const char* script;
        std::vector<std::string> links;
    } cases[] = {
        {"heat", steady2d, {"u"}},
        {"rod", time1d, {"u.P", "u.N", "u.M", "u.L", "u.T", "u.TN"}},
        {"modes", eigen1d, {"u#1", "u#2", "u#3", "u#4", "u#5", "u#6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> links;
        int cells = 0;
        size_t linked = 0, dof = 0;
        stages.solved = false;
        stages.look = [&](PDEData& p) {
            links = links_of(p);
            cells = p.comp_mesh->ncells;
            linked = p.comp_mesh->ucoflist.size();
            dof = static_cast<size_t>(p.comp_mesh->meshdof);
        };
        run(c.script, c.name);
        ASSERT_TRUE(stages.solved) << file(std::string(c.name) + "_log.txt");
        EXPECT_EQ(links, c.links);
        EXPECT_GT(cells, 0);
        EXPECT_EQ(linked, c.links.size());
        EXPECT_GT(dof, 0u);
    }
}

TEST_F(GridStage, AFreshMeshIsDumpedAndTheNextRunImportsIt) {
    run(steady2d, "heat");
    ASSERT_TRUE(stages.solved);
    const std::string log = file("heat_log.txt");
    const std::string dump = folder.path + "/heat_initialmesh.xfr";
    const size_t generated = log.find("Mesh Generation Complete");
    const size_t written = log.find("Mesh dump written to " + dump);
    EXPECT_NE(generated, std::string::npos) << log;
    EXPECT_NE(written, std::string::npos) << log;
    EXPECT_LT(generated, written);
    // The domain and the mesh only, in block order; no values.
    const std::string text = file("heat_initialmesh.xfr");
    ASSERT_EQ(text.rfind("{\n", 0), 0u) << text.substr(0, 200);
    const size_t product = text.find("}\n Vantrel v800 Transfer File\n 2 DIMENSIONS\n X\n Y\n");
    ASSERT_NE(product, std::string::npos) << text.substr(0, 400);
    size_t at = product;
    for (const char* block :
         {" BASIS ", " CELLDOF\n", " XBASIS ", " MATERIALS\n", " NGRID\n", " 5 FLAGS ",
          " MESHDOF\n", " 0 VARIABLES\n", " MESHCONTROLS ", " JOINTS ", " EDGES ", " REGIONS ",
          " NODES ", " SIDES ", " CELLS ", " BORDERS\n", "\n0 ENDFILE\n"}) {
        const size_t next = text.find(block, at);
        ASSERT_NE(next, std::string::npos) << block;
        at = next;
    }
    EXPECT_EQ(at + 11, text.size());
    EXPECT_EQ(text.find("COEFFICIENTS"), std::string::npos);

    // The second run of the script takes that mesh and writes no dump.
    int cells = 0;
    stages.look = [&](PDEData& p) { cells = p.comp_mesh->ncells; };
    stages.solved = false;
    run(steady2d, "heat");
    ASSERT_TRUE(stages.solved);
    const std::string second = file("heat_log.txt");
    EXPECT_NE(second.find("Mesh Import Complete"), std::string::npos) << second;
    EXPECT_EQ(second.find("Mesh dump written"), std::string::npos) << second;
    EXPECT_GT(cells, 0);
    EXPECT_EQ(file("heat_initialmesh.xfr"), text);
}

}  // namespace
