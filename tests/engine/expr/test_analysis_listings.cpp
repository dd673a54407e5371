// The analysis summaries and listings against golden files in listings/:
// two equations (one without a Jacobian in its own unknown), a value
// condition on one region's edge and a natural one on the interface of two
// regions, a contour plot, a summary report, an integral and an unused
// parameter; plainly, with FULLTREES, for coded text and with DEBUG
// FORMULAS. Running with VANTREL_REGENERATE_GOLDEN=1 rewrites the golden
// files and prints what changed.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "FormulasTestSupport.h"
#include "GoldenFiles.h"

using namespace formulas_testing;

namespace {

const std::string golden_dir = std::string(TEST_SOURCE_DIR) + "/listings/";

void expect_golden(const std::string& name, const std::string& text) {
    golden::expect_golden(golden_dir + name + ".golden", name, text);
}

struct Variant {
    const char* name;
    bool fulltrees = false;
    bool coded = false;
    bool debug = false;
};

class Listings : public FormulasFixture, public testing::WithParamInterface<Variant> {
public:
    /// The problem every variant lists.
    void build_problem() {
        unknowns(2);
        define("g", "3");
        equation(1, "vdiv(k*grad(u)) - f");
        // No v: its own Jacobian is zero, and still listed.
        equation(2, "u - x");
        condition(bc_value, 1, "0", {1});
        condition(bc_natural, 1, "1", {5});
        item(TreeOp::volint, build("u"));
        plot(PlotKinds::contour, {build("u")});
        Plot& summary = plot(PlotKinds::summary, {});
        summary.report_exprs.push();
        summary.report_exprs[1].push(build("k*v"));
    }
};

TEST_P(Listings, MatchTheirGoldenFiles) {
    const Variant& v = GetParam();
    build_problem();
    problem_.FULLTREES = v.fulltrees ? 1 : 0;
    problem_.coded_text = v.coded;
    problem_.debug_formulas = v.debug ? 1 : 0;
    analyze();
    const std::string text = listing();
    EXPECT_EQ(text.find("0x"), std::string::npos) << "an address in the listing";
    expect_golden(v.name, text);
}

INSTANTIATE_TEST_SUITE_P(Variants, Listings,
                         testing::Values(Variant{"plain"}, Variant{"fulltrees", true},
                                         Variant{"coded", false, true, true},
                                         Variant{"debug", false, false, true}),
                         [](const testing::TestParamInfo<Variant>& i) { return i.param.name; });

using ListingChecks = FormulasFixture;

// Every unused name takes the table's name width; a line ends once its
// widths pass 120.
TEST_F(ListingChecks, UnusedParametersBreakPast120Columns) {
    for (int k = 1; k <= 12; ++k) define(("unused_parameter_" + std::to_string(k)).c_str(), "1");
    table_.name_width = 19;
    MemoryFile out;
    formulas_.print_closing(out.get());
    const std::string text = out.text();
    const std::string head = "\n==UNUSED== PARAMETER DEFINITIONS:\n";
    const size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << text;
    std::istringstream lines(text.substr(at + head.size()));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        ++count;
        // Seven names of 20 columns pass 120; the line ends after the seventh.
        EXPECT_LE(line.size(), 140u) << line;
    }
    EXPECT_EQ(count, 2);
    EXPECT_NE(text.find("=== 0 STORED COMMON SUBEXPRESSIONS ==="), std::string::npos);
}

TEST_F(ListingChecks, DebugListingHeadings) {
    unknowns(2);
    struct Case {
        int v, r, w;
        const char* heading;
    } cases[] = {
        {1, 0, 0, "LABEL [u]\n"},
        {1, 0, 2, "LABEL [u][v]\n"},
        {2, 3, 0, "REGION 3 LABEL [v]\n"},
        {1, 2, 2, "REGION 2 LABEL [u][v]\n"},
        {1, 2, 5, "REGION 2 LABEL [u][]\n"},
    };
    for (const Case& c : cases) {
        Tree* t = build("x");
        const size_t before = listing().size();
        formulas_.dbeqn(c.v, c.r, c.w, t, "LABEL");
        EXPECT_EQ(listing().substr(before), std::string(c.heading) + "x\n");
        Free_Tree(&t);
    }
    // Coded text is never listed.
    problem_.coded_text = true;
    Tree* t = build("x");
    const size_t before = listing().size();
    formulas_.dbeqn(1, 0, 0, t, "LABEL");
    Free_Tree(&t);
    EXPECT_EQ(listing().size(), before);
}

std::vector<std::string>& logged() {
    static std::vector<std::string> lines;
    return lines;
}

// A mesh mover without a condition where a variable it is coupled to has one.
TEST_F(ListingChecks, MeshMoversNeedAConditionOnEveryEdge) {
    unknowns(2);
    equation(1, "vdiv(grad(u)) - v");
    equation(2, "vdiv(grad(v))");
    condition(bc_value, 2, "0", {2, 3});
    problem_.MOVING = 1;
    problem_.variables[1].move_coord = 1;
    problem_.movers[1] = 1;
    logged().clear();
    mesh_run_link().job_log = [](PDEData&, const char* text, bool) { logged().push_back(text); };
    analyze();
    ASSERT_EQ(logged().size(), 2u);
    EXPECT_EQ(logged()[0],
              "Mesh mover u needs a Boundary condition on Edge 2.\nIt is not uniquely defined by "
              "BC on v\n");
    EXPECT_NE(logged()[1].find("Edge 3."), std::string::npos);
}

}  // namespace
