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
    // The vector is written whole, not also as its components.
    EXPECT_EQ(text.find("SCALARS grad(u)."), std::string::npos);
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

namespace {

/// The lines of a text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

/// The data lines of the array whose head line starts with `head`: the
/// lines after it (and after LOOKUP_TABLE) up to the next section head.
std::vector<std::string> block_after(const std::vector<std::string>& lines,
                                     const std::string& head) {
    std::vector<std::string> out;
    size_t k = 0;
    while (k < lines.size() && lines[k].rfind(head, 0) != 0) ++k;
    if (k == lines.size()) return out;
    ++k;
    if (k < lines.size() && lines[k].rfind("LOOKUP_TABLE", 0) == 0) ++k;
    for (; k < lines.size(); ++k) {
        const std::string& l = lines[k];
        if (!l.empty() && l[0] != ' ') break;
        out.push_back(l);
    }
    return out;
}

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

/// Checks the line layout of a block of `count` items written `per_line` to
/// a line with one line end after the last (an empty line after a full one).
void expect_lines(const std::vector<std::string>& block, int count, int per_line, int words_each,
                  const std::string& what) {
    SCOPED_TRACE(what);
    const int full = count / per_line;
    ASSERT_EQ(static_cast<int>(block.size()), full + 1);
    for (int k = 0; k < full; ++k) {
        EXPECT_EQ(static_cast<int>(words_of(block[static_cast<size_t>(k)]).size()),
                  per_line * words_each)
            << block[static_cast<size_t>(k)];
    }
    EXPECT_EQ(static_cast<int>(words_of(block.back()).size()), (count % per_line) * words_each);
}

}  // namespace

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
        "PLOTS\n  TECPLOT(u)\n  VTK(u)\n  ACUMESH(u)\nEND\n";
    run(two, "tec");
    // ACUMESH in 2-D writes the TecPlot layout without face tags.
    const std::vector<std::string> acu = lines_of(read_file(output("tec", "tec_03.acu")));
    ASSERT_GT(acu.size(), 3u);
    for (size_t k = 1; k < acu.size(); ++k) EXPECT_EQ(acu[k].find(" : "), std::string::npos);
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
    // VTK numbers the points material by material from 0: each cell refers
    // to the copies of its own material.
    {
        std::istringstream in(vtk.substr(vtk.find('\n', vtk.find("CELLS ")) + 1));
        std::vector<std::vector<int>> refs;
        for (int k = 0; k < cells; ++k) {
            int v = 0;
            in >> v;
            std::vector<int> ids(static_cast<size_t>(v));
            for (int& id : ids) in >> id;
            refs.push_back(ids);
        }
        std::vector<std::string> mats;
        for (const std::string& line : block_after(lines_of(vtk), "SCALARS material int"))
            for (const std::string& w : words_of(line)) mats.push_back(w);
        ASSERT_EQ(static_cast<int>(mats.size()), cells);
        for (int k = 0; k < cells; ++k) {
            const bool first = mats[static_cast<size_t>(k)] == "1";
            for (int id : refs[static_cast<size_t>(k)]) {
                EXPECT_TRUE(first ? id >= 0 && id < n1 : id >= n1 && id < n1 + n2)
                    << "cell " << k << " point " << id;
            }
        }
    }

    run(slab("one", "", "  TECPLOT(u)\n"), "one");
    const std::string read = python_output(folder.path, tec_meshio, output("one", "one_01.tec"));
    const std::string walked = python_output(folder.path, tec_walker, output("one", "one_01.tec"));
    int n = 0, e = 0;
    ASSERT_EQ(std::sscanf(walked.c_str(), "%d %d", &n, &e), 2) << walked;
    EXPECT_EQ(read, std::to_string(n) + " " + std::to_string(e) + " ok\n");
}

TEST_F(VtkExport, ValuesAreCleanedInWritingOrderClampedAndBrokenIntoLines) {
    // The step is 1 left of x = 1 and 1e-20 right of it: a 1e-20 written
    // after a 1 of its column is below 1e-15 of the running maximum and
    // becomes 0; before the first 1 it stays. The label's blanks become "_".
    run(slab("clean", "", "  VTK(if x < 1 then 1 else 1e-20, 1e-20, 1e40, grad(u))\n"), "clean");
    const std::string text = read_file(output("clean", "clean_01.vtk"));
    ASSERT_FALSE(text.empty()) << read_file(output("clean", "clean_log.txt")) << printed;
    const std::vector<std::string> lines = lines_of(text);
    int points = 0, cells = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + text.find("POINTS "), "POINTS %d", &points), 1);
    ASSERT_EQ(std::sscanf(text.c_str() + text.find("CELLS "), "CELLS %d", &cells), 1);

    // The label's blanks are written as "_": the head line keeps three words.
    std::string head;
    for (const std::string& l : lines) {
        if (l.rfind("SCALARS if", 0) == 0) head = l;
    }
    ASSERT_EQ(words_of(head).size(), 3u) << text.substr(text.find("POINT_DATA"), 200);
    EXPECT_EQ(head.find('_') != std::string::npos, true) << head;
    const std::vector<std::string> step = block_after(lines, head);
    ASSERT_FALSE(step.empty());
    expect_lines(step, points, 10, 1, "step");
    bool one = false;
    int zeros = 0, kept = 0;
    for (const std::string& line : step) {
        for (const std::string& w : words_of(line)) {
            if (w == "1") {
                one = true;
            } else if (!one) {
                EXPECT_EQ(w, "1e-20");
                ++kept;
            } else {
                EXPECT_EQ(w, "0");
                ++zeros;
            }
        }
    }
    EXPECT_TRUE(one);
    EXPECT_GT(zeros, 0);
    (void)kept;  // the mesher may start on either side of x = 1

    for (const std::string& line : block_after(lines, "SCALARS 1e-20 float"))
        for (const std::string& w : words_of(line)) EXPECT_EQ(w, "1e-20");
    const std::vector<std::string> huge = block_after(lines, "SCALARS 1e40 float");
    ASSERT_FALSE(huge.empty());
    for (const std::string& line : huge)
        for (const std::string& w : words_of(line)) EXPECT_EQ(w, "1e+37");

    expect_lines(block_after(lines, "VECTORS grad(u) float"), points, 5, 3, "vectors");
    expect_lines(block_after(lines, "CELL_TYPES"), cells, 10, 1, "cell types");
    expect_lines(block_after(lines, "SCALARS material int"), cells, 10, 1, "materials");
}

TEST_F(VtkExport, MergedTimeExportsAppendZonesAndDataSets) {
    const std::string heat =
        "TITLE 'heat'\nSELECT\n  NGRID = 4\nVARIABLES\n  u\nINITIAL VALUES\n"
        "  u = sin(pi*x)*sin(pi*y)\nEQUATIONS\n  u: dt(u) = div(grad(u))\nBOUNDARIES\n"
        "  REGION 1\n    START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "TIME 0 TO 0.02\nPLOTS\n  FOR T = 0.01, 0.02\n  TECPLOT(u)\n  VTK(u) MERGE\nEND\n";
    run(heat, "heat");
    const std::string tec = read_file(output("heat", "heat_01.tec"));
    const std::string vtk = read_file(output("heat", "heat_02.vtk"));
    ASSERT_FALSE(tec.empty()) << read_file(output("heat", "heat_log.txt")) << printed;
    ASSERT_FALSE(vtk.empty()) << read_file(output("heat", "heat_log.txt")) << printed;
    auto count = [](const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    const std::vector<std::string> lines = lines_of(tec);
    int zones = 0;
    for (size_t k = 0; k < lines.size(); ++k) {
        if (lines[k].rfind("ZONE ", 0) != 0) continue;
        ++zones;
        // The time goes inside the zone title, then its own line follows.
        EXPECT_NE(lines[k].find(" TIME="), std::string::npos) << lines[k];
        EXPECT_EQ(lines[k].back(), '"') << lines[k];
        ASSERT_LT(k + 1, lines.size());
        double t = 0;
        int strand = 0;
        EXPECT_EQ(std::sscanf(lines[k + 1].c_str(), "SOLUTIONTIME=%lg STRANDID=%d", &t, &strand), 2)
            << lines[k + 1];
        EXPECT_EQ(strand, 1);
        EXPECT_GT(t, 0);
    }
    EXPECT_GE(zones, 2);
    EXPECT_EQ(count(tec, "TITLE="), 1);
    EXPECT_EQ(count(tec, "VARIABLES="), 1);
    // The merged VTK file: the header once, a data set per export.
    EXPECT_EQ(count(vtk, "# vtk DataFile Version 3.0\n"), 1);
    EXPECT_EQ(count(vtk, "ASCII\n"), 1);
    EXPECT_EQ(count(vtk, "DATASET UNSTRUCTURED_GRID\n"), zones);
}
