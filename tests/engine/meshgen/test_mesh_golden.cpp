// The meshes the batch program generates for a table of small domains stay
// what they were: node and cell counts, every node position (to 1e-12 of
// the mesh's extent) and every cell's node list are compared with a golden
// summary beside this file. Speed-ups of the mesher must leave them alone;
// VANTREL_REGENERATE_GOLDEN=1 rewrites a summary that differs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "../control/BatchRunTesting.h"
#include "GoldenFiles.h"
#include "mesh/CompMesh.h"

namespace {

/// The stages up to the analysis; the solve stage only takes the summary of
/// the first mesh and ends the run.
class SummaryStages : public Control {
public:
    SummaryStages() { set_control_stages(this); }
    ~SummaryStages() override { set_control_stages(nullptr); }
    std::string summary;
    int do_runjob(PDEData& p) override {
        if (p.comp_mesh) summary = summarize(*p.comp_mesh);
        return PDEDone;
    }
    void do_close(PDEData&) override {}

    /// "nodes N cells C extent E", then a line "n x y" per live node (in full
    /// precision) and "c a b c" per live cell.
    static std::string summarize(const CompMesh& m) {
        int nodes = 0, cells = 0;
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        for (int n = 1; n <= m.nnodes; ++n) {
            if (!(m.nodeflags[n] & NodeFlags::LIVE)) continue;
            ++nodes;
            lo[0] = std::min(lo[0], m.pos[n].x), hi[0] = std::max(hi[0], m.pos[n].x);
            lo[1] = std::min(lo[1], m.pos[n].y), hi[1] = std::max(hi[1], m.pos[n].y);
        }
        for (int c = 1; c <= m.ncells; ++c) cells += (m.cellflags[c] & CellFlags::LIVE) ? 1 : 0;
        const double extent = std::max(hi[0] - lo[0], hi[1] - lo[1]);
        std::string out;
        char line[160];
        std::snprintf(line, sizeof line, "nodes %d cells %d extent %.17g\n", nodes, cells, extent);
        out += line;
        for (int n = 1; n <= m.nnodes; ++n) {
            if (!(m.nodeflags[n] & NodeFlags::LIVE)) continue;
            std::snprintf(line, sizeof line, "n %d %.17g %.17g\n", n, m.pos[n].x, m.pos[n].y);
            out += line;
        }
        for (int c = 1; c <= m.ncells; ++c) {
            if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
            std::snprintf(line, sizeof line, "c %d", c);
            out += line;
            for (int k = 1; k <= m.nvert; ++k) out += " " + std::to_string(m.nodix(c, k));
            out += "\n";
        }
        return out;
    }
};

/// Where two summaries differ: counts and cell lists exactly, positions
/// beyond 1e-12 of the extent. Empty when they agree.
std::string compare(const std::string& want, const std::string& got) {
    std::istringstream a(want), b(got);
    std::string la, lb;
    double extent = 0;
    for (int line = 1;; ++line) {
        const bool ea = !std::getline(a, la), eb = !std::getline(b, lb);
        if (ea && eb) return "";
        const std::string where = "line " + std::to_string(line) + ": golden '" +
                                  (ea ? "<end>" : la) + "', made '" + (eb ? "<end>" : lb) + "'";
        if (ea || eb) return where;
        if (line == 1) {
            int n1, c1, n2, c2;
            double e2;
            if (std::sscanf(la.c_str(), "nodes %d cells %d extent %lf", &n1, &c1, &extent) != 3 ||
                std::sscanf(lb.c_str(), "nodes %d cells %d extent %lf", &n2, &c2, &e2) != 3 ||
                n1 != n2 || c1 != c2) {
                return where;
            }
            continue;
        }
        if (la.rfind("n ", 0) == 0 && lb.rfind("n ", 0) == 0) {
            int i1, i2;
            double x1, y1, x2, y2;
            if (std::sscanf(la.c_str(), "n %d %lf %lf", &i1, &x1, &y1) != 3 ||
                std::sscanf(lb.c_str(), "n %d %lf %lf", &i2, &x2, &y2) != 3 || i1 != i2 ||
                std::fabs(x1 - x2) > 1e-12 * extent || std::fabs(y1 - y2) > 1e-12 * extent) {
                return where;
            }
            continue;
        }
        if (la != lb) return where;
    }
}

const char* head = "SELECT\n  ORDER = 1\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n";

struct Case {
    const char* name;
    std::string script;
};

const Case cases[] = {
    {"square30", std::string("TITLE 'square'\nSELECT\n  NGRID = 30\n") + head +
                     "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) "
                     "TO (0,1) TO CLOSE\nEND\n"},
    {"disk", std::string("TITLE 'disk'\n") + head +
                 "BOUNDARIES\n  REGION 1\n    START(1,0) VALUE(u) = 0 ARC(CENTER=0,0) "
                 "ANGLE=180\n    ARC(CENTER=0,0) ANGLE=180\nEND\n"},
    {"ell_hole_two_materials",
     std::string("TITLE 'ell'\n") + head +
         "BOUNDARIES\n  REGION 1 'outer'\n    START(0,0) VALUE(u) = 0 LINE TO (2,0) TO (2,1) TO "
         "(1,1) TO (1,2) TO (0,2) TO CLOSE\n"
         "  EXCLUDE 'hole'\n    START(0.3,0.3) LINE TO (0.6,0.3) TO (0.6,0.6) TO (0.3,0.6) TO "
         "CLOSE\n"
         "  REGION 2 'core'\n    START(1.2,0.2) LINE TO (1.8,0.2) TO (1.8,0.8) TO (1.2,0.8) TO "
         "CLOSE\nEND\n"},
    {"feature_spacing", std::string("TITLE 'feature'\n") + head +
                            "BOUNDARIES\n  REGION 1\n    MESH_SPACING = 0.04 + 0.1*x\n"
                            "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                            "  FEATURE 'crack'\n    START(0.2,0.3) LINE TO (0.7,0.6)\nEND\n"},
    {"periodic_pair",
     std::string("TITLE 'periodic'\n") + head +
         "BOUNDARIES\n  REGION 1\n    START(0,0) LINE TO (1,0) TO (1,1)\n"
         "    PERIODIC(x, y-1) LINE TO (0,1)\n    VALUE(u) = 0 LINE TO CLOSE\nEND\n"},
    {"point_density",
     std::string("TITLE 'density'\n") + head +
         "BOUNDARIES\n  REGION 1\n    MESH_DENSITY = 4 + 60*exp(-80*((x-0.3)^2 + (y-0.6)^2))\n"
         "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n"},
};

class GoldenMesh : public BatchRunTest, public testing::WithParamInterface<Case> {
protected:
    SummaryStages stages;
};

TEST_P(GoldenMesh, MatchesItsSummary) {
    const Case& c = GetParam();
    run(c.script, c.name);
    ASSERT_FALSE(stages.summary.empty()) << file(std::string(c.name) + "_log.txt");
    const std::string path = std::string(TEST_SOURCE_DIR) + "/golden_mesh/" + c.name + ".txt";
    if (const char* regen = std::getenv("VANTREL_REGENERATE_GOLDEN"); regen && *regen == '1') {
        golden::expect_golden(path, c.name, stages.summary, "made");
        return;
    }
    const std::string want = golden::read_file(path);
    ASSERT_FALSE(want.empty()) << "no golden summary at " << path;
    EXPECT_EQ(compare(want, stages.summary), "") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Domains, GoldenMesh, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
