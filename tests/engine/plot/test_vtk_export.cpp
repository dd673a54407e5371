// The VTK export in whole runs: the legacy layout read by structure, and the
// file read back by VTK's own reader (python3-vtk9) where it is installed:
// point and cell counts, cell types, every point's values against the exact
// solution and the material of every cell.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../control/ControlTesting.h"
#include "../control/JobTesting.h"
#include "control/ControlStage.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "mesh/BasisTable.h"
#include "plot/DoPlot.h"
#include "plot/Plot.h"
#include "runtime/ThreadContext.h"

namespace {

/// The plot driver's export step as the driver runs it: each export of the
/// list once, with the job thread's evaluators bound to the current solution.
class ExportDriver : public DoPlot::Driver {
public:
    /// Runs on each export before it writes.
    std::function<void(Plot&)> prepare;
    void show_plots(PDEData&, const NVector&) override {}
    int show_monitors(PDEData&, const NVector&, int) override { return 0; }
    void do_exports(PDEData& p, const NVector& exports) override {
        if (p.mesh == nullptr) return;
        const int owner = ::thread_index();
        Evaluator* first = Evaluator::get_evaluator(owner);
        Evaluator* second = Evaluator::get_evaluator(owner);
        for (Evaluator* e : {first, second}) {
            e->attach(p.handle);
            e->bind_mesh(p.mesh->element_mesh());
            e->set_solution(p.current_solution, p.current_time);
        }
        try {
            for (int k = 1; k <= exports.length; ++k) {
                Plot* plot = p.plot_list[exports[k]];
                if (plot == nullptr) continue;
                if (prepare) prepare(*plot);
                plot->do_plot(true, *first, *second);
            }
        } catch (...) {
            Evaluator::release_evaluator(second);
            Evaluator::release_evaluator(first);
            throw;
        }
        Evaluator::release_evaluator(second);
        Evaluator::release_evaluator(first);
    }
};

/// Reads the file with VTK's legacy reader and checks every point's u and
/// grad(u) against u = x^2 - y^2 and the material of every cell; prints
/// "points cells" when all holds.
const char* vtk_checker = R"PY(
import sys
import vtk
r = vtk.vtkUnstructuredGridReader()
r.SetFileName(sys.argv[1])
r.ReadAllScalarsOn()
r.ReadAllVectorsOn()
r.Update()
g = r.GetOutput()
n, c = g.GetNumberOfPoints(), g.GetNumberOfCells()
for k in range(c):
    if g.GetCellType(k) != 5:
        sys.exit('cell %d of type %d' % (k, g.GetCellType(k)))
u = g.GetPointData().GetArray('u')
v = g.GetPointData().GetArray('grad(u)')
m = g.GetCellData().GetArray('material')
if u is None or v is None or m is None:
    sys.exit('missing array')
for k in range(n):
    x, y, _ = g.GetPoint(k)
    if abs(u.GetValue(k) - (x * x - y * y)) > 1e-4:
        sys.exit('u at %g %g is %g' % (x, y, u.GetValue(k)))
    gx, gy, gz = v.GetTuple3(k)
    if abs(gx - 2 * x) > 1e-4 or abs(gy + 2 * y) > 1e-4 or gz != 0:
        sys.exit('grad(u) at %g %g is %g %g %g' % (x, y, gx, gy, gz))
for k in range(c):
    if m.GetValue(k) != 1:
        sys.exit('material %d' % m.GetValue(k))
print(n, c)
)PY";

class VtkExport : public ::testing::Test {
protected:
    TempFolder folder;
    BatchProgram batch;
    DialogRecorder dialogs;
    ExportDriver driver;
    Control& stages = Control::install();

    static void SetUpTestSuite() { BasisTable::build(); }
    void SetUp() override {
        global_data().no_consolidated_output = false;
        DoPlot::set_driver(&driver);
        write_file(folder.path + "/check.py", vtk_checker);
    }
    void TearDown() override {
        DoPlot::set_driver(nullptr);
        set_control_stages(nullptr);
    }
    void run(const std::string& script, const std::string& name) {
        write_file(folder.path + "/" + name + ".pde", script);
        StdoutCapture out;
        run_batch_job(folder.path + "/" + name + ".pde");
        printed = out.text();
    }
    std::string output(const std::string& name, const std::string& file) {
        return folder.path + "/" + name + "_output/" + file;
    }
    std::string printed;
};

/// u = x^2 - y^2 on 0 < x < 2, 0 < y < 1: harmonic, so the quadratic
/// solution is exact.
std::string slab(const std::string& title, const std::string& select, const std::string& plots) {
    return "TITLE '" + title + "'\nSELECT\n  ORDER = 2\n" + select +
           "VARIABLES\n  u\nDEFINITIONS\n  f = x^2 - y^2\n"
           "EQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
           "    START(0,0) VALUE(u)=f LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\nPLOTS\n" +
           plots + "END\n";
}

/// The whitespace-separated words of the text after the line that starts with head.
std::vector<std::string> words_after(const std::string& text, const std::string& head, int n) {
    std::vector<std::string> out;
    const size_t at = text.find("\n" + head);
    if (at == std::string::npos) return out;
    std::istringstream in(text.substr(text.find('\n', at + 1) + 1));
    std::string w;
    while (static_cast<int>(out.size()) < n && in >> w) out.push_back(w);
    return out;
}

}  // namespace

TEST_F(VtkExport, TheLegacyGridHasLinearTrianglesAndTheExactValues) {
    run(slab("vtk", "", "  VTK(u, grad(u))\n"), "vtk");
    const std::string text = read_file(output("vtk", "vtk_01.vtk"));
    ASSERT_FALSE(text.empty()) << read_file(output("vtk", "vtk_log.txt")) << printed;
    EXPECT_EQ(text.rfind("# vtk DataFile Version 3.0\n", 0), 0u);
    const size_t title_end = text.find('\n', 27);
    EXPECT_EQ(text[title_end - 1], '"');
    EXPECT_EQ(text.substr(title_end + 1, 32), "ASCII\nDATASET UNSTRUCTURED_GRID\n");
    int points = 0, cells = 0, size = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + text.find("POINTS "), "POINTS %d float", &points), 1);
    ASSERT_EQ(std::sscanf(text.c_str() + text.find("CELLS "), "CELLS %d %d", &cells, &size), 2);
    EXPECT_EQ(size, 4 * cells);
    EXPECT_EQ(cells % 4, 0);  // four linear triangles per quadratic cell
    for (const std::string& w : words_after(text, "CELL_TYPES", cells)) EXPECT_EQ(w, "5");
    EXPECT_NE(text.find("SCALARS u float\nLOOKUP_TABLE default\n"), std::string::npos);
    EXPECT_NE(text.find("VECTORS grad(u) float\n"), std::string::npos);
    EXPECT_NE(text.find("CELL_DATA " + std::to_string(cells) + "\nSCALARS material int\n"),
              std::string::npos);
    const std::string log = read_file(output("vtk", "vtk_log.txt"));
    EXPECT_NE((log + printed).find("VTKLIN_EXPORT tri3 nodespercell=3\n"), std::string::npos)
        << log << printed;
    if (std::system("/usr/bin/python3 -c 'import vtk' > /dev/null 2>&1") != 0) {
        ADD_FAILURE() << "python3-vtk9 is not installed (tools/setup installs it)";
        return;
    }
    const std::string command = "/usr/bin/python3 " + folder.path + "/check.py '" +
                                output("vtk", "vtk_01.vtk") + "' > " + folder.path +
                                "/check.out 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << read_file(folder.path + "/check.out");
    EXPECT_EQ(read_file(folder.path + "/check.out"),
              std::to_string(points) + " " + std::to_string(cells) + "\n");
}

TEST_F(VtkExport, VectorsOffWritesScalarsAndVtklinWritesTheSameFile) {
    run(slab("same", "  VTK_VECTORS = OFF\n", "  VTK(u, grad(u))\n  VTKLIN(u, grad(u))\n"), "same");
    const std::string a = read_file(output("same", "same_01.vtk"));
    const std::string b = read_file(output("same", "same_02.vtk"));
    ASSERT_FALSE(a.empty()) << read_file(output("same", "same_log.txt")) << printed;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.find("VECTORS"), std::string::npos);
    // The vector is written as its components, one SCALARS array each.
    EXPECT_NE(a.find("SCALARS grad(u)"), std::string::npos) << a.substr(0, 200);
}
