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
#include "ExportDriver.h"
#include "control/ControlStage.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "mesh/BasisTable.h"
#include "plot/DoPlot.h"
#include "plot/Plot.h"
#include "runtime/ThreadContext.h"

namespace {

using plot_testing::ExportDriver;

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

/// Walks every zone of a TecPlot file: N node lines of the variables' count,
/// E cell lines of indices 1..N; prints the zones' N and E.
const char* tec_walker = R"PY(
import sys
lines = open(sys.argv[1]).read().split('\n')
assert lines[0].startswith('TITLE="') and lines[0].endswith('"'), lines[0]
assert lines[1].upper().startswith('VARIABLES="X","Y"'), lines[1]
nvars = lines[1].count(',') + 1
k = 2
out = []
while k < len(lines) and lines[k]:
    z = lines[k]
    assert z.startswith('ZONE N='), z
    n = int(z.split('N=')[1].split()[0])
    e = int(z.split('E=')[1].split()[0])
    k += 1
    for i in range(n):
        assert len(lines[k].split()) == nvars and lines[k].endswith(' '), lines[k]
        k += 1
    for i in range(e):
        ids = [int(w) for w in lines[k].split()]
        assert len(ids) == 3 and all(1 <= j <= n for j in ids), lines[k]
        k += 1
    out.append('%d %d' % (n, e))
print(' '.join(out))
)PY";

/// Reads a one-zone TecPlot file with meshio; prints points, triangles and
/// the largest miss of u against x^2 - y^2.
const char* tec_meshio = R"PY(
import sys
import meshio
m = meshio.read(sys.argv[1], file_format='tecplot')
tri = sum(len(c.data) for c in m.cells if c.type == 'triangle')
u = m.point_data['u']
miss = max(abs(u[i] - (p[0] ** 2 - p[1] ** 2)) for i, p in enumerate(m.points))
print(len(m.points), tri, 'ok' if miss < 1e-4 else miss)
)PY";

std::string python_output(const std::string& folder, const std::string& script,
                          const std::string& path) {
    write_file(folder + "/run.py", script);
    const std::string command =
        "/usr/bin/python3 " + folder + "/run.py '" + path + "' > " + folder + "/run.out 2>&1";
    const int status = std::system(command.c_str());
    return (status == 0 ? "" : "FAILED ") + read_file(folder + "/run.out");
}

TEST_F(VtkExport, TecPlotWritesAZonePerMaterialAndMeshioReadsOne) {
    // Two materials: k differs between the halves x < 1 and x > 1.
    const std::string two =
        "TITLE 'tec'\nSELECT\n  ORDER = 2\nVARIABLES\n  u\nDEFINITIONS\n  k = 1\n"
        "EQUATIONS\n  u: div(k*grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
        "    START(0,0) VALUE(u)=x^2-y^2 LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n"
        "  REGION 2\n    k = 2\n    START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n"
        "PLOTS\n  TECPLOT(u)\n  VTK(u)\nEND\n";
    run(two, "tec");
    const std::string text = read_file(output("tec", "tec_01.tec"));
    ASSERT_FALSE(text.empty()) << read_file(output("tec", "tec_log.txt")) << printed;
    EXPECT_EQ(text.rfind("TITLE=\"tec : u\"\nVARIABLES=\"X\",\"Y\",\"u\"\n", 0), 0u)
        << text.substr(0, 80);
    EXPECT_EQ(text.find("TIME"), std::string::npos);
    const std::string zones = python_output(folder.path, tec_walker, output("tec", "tec_01.tec"));
    int n1 = 0, e1 = 0, n2 = 0, e2 = 0;
    ASSERT_EQ(std::sscanf(zones.c_str(), "%d %d %d %d", &n1, &e1, &n2, &e2), 4) << zones;
    // The quadratic cells are split in four, as VTK writes them.
    const std::string vtk = read_file(output("tec", "tec_02.vtk"));
    int points = 0, cells = 0;
    ASSERT_EQ(std::sscanf(vtk.c_str() + vtk.find("CELLS "), "CELLS %d", &cells), 1);
    ASSERT_EQ(std::sscanf(vtk.c_str() + vtk.find("POINTS "), "POINTS %d", &points), 1);
    EXPECT_EQ(e1 + e2, cells);
    // The interface nodes are in both zones, as they are VTK points of both materials.
    EXPECT_EQ(n1 + n2, points);
    EXPECT_NE(text.find("T=\"MATERIAL 2\""), std::string::npos);

    run(slab("one", "", "  TECPLOT(u)\n"), "one");
    const std::string read = python_output(folder.path, tec_meshio, output("one", "one_01.tec"));
    const std::string walked = python_output(folder.path, tec_walker, output("one", "one_01.tec"));
    int n = 0, e = 0;
    ASSERT_EQ(std::sscanf(walked.c_str(), "%d %d", &n, &e), 2) << walked;
    EXPECT_EQ(read, std::to_string(n) + " " + std::to_string(e) + " ok\n");
}
