// Whole runs of extruded (layered) problems through the batch program: the
// materials of every layer in the VTK and TecPlot files, cut planes through
// the upper layers, and the volume of a curved one-layer cylinder.

#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramTesting.h"

namespace {

constexpr double pi = 3.14159265358979323846;

/// The unit square extruded through `surfaces` ("Z = 0" lines and the
/// layers between them), with u = x + y + z on the bottom, the top and the
/// sides: div(grad(u)) = 0 has that exact solution, which every order
/// reproduces.
std::string cube(const std::string& selects, const std::string& surfaces,
                 const std::string& regions, const std::string& plots) {
    return "TITLE 'layers'\nCOORDINATES\n  CARTESIAN3\nSELECT\n" + selects +
           "VARIABLES\n  u\nDEFINITIONS\n  k = 1\n  g = x + y + z\n"
           "EQUATIONS\n  u: div(grad(u)) = 0\nEXTRUSION\n" +
           surfaces +
           "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = g\n  SURFACE 'top' VALUE(u) = g\n" + regions +
           "PLOTS\n" + plots + "END\n";
}

const char* two_layers =
    "  SURFACE 'bottom' Z = 0\n  LAYER 'lower'\n  SURFACE 'middle' Z = 0.5\n"
    "  LAYER 'upper'\n  SURFACE 'top' Z = 1\n";

const char* whole_square =
    "  REGION 1\n    START(0, 0) VALUE(u) = g\n"
    "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";

/// Runs /usr/bin/python3 on `program` with `args`; its output, and false
/// when it failed.
bool python(const fs::path& folder, const std::string& program, const std::string& args,
            std::string& output) {
    write_text(folder / "check.py", program);
    const fs::path out = folder / "check.out";
    const std::string command = "/usr/bin/python3 '" + (folder / "check.py").string() + "' " +
                                args + " > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    output = read_text(out);
    return status == 0;
}

/// Reads a legacy VTK file with VTK's own reader and checks every cell of a
/// cube split at x = 0.5 into two regions and at z = 0.3 and 0.6 into three
/// layers: a linear tetrahedron, a material other than 0 that is the same
/// for two cells exactly when their definitions of k are, and at each of its
/// points the field u = x + y + z and k of the cell's region and layer
/// (3 in the left half of the middle layer, 2 in the right half, else 1).
/// Prints the number of materials.
const char* vtk_layers = R"PY(
import sys
import vtk
r = vtk.vtkUnstructuredGridReader()
r.SetFileName(sys.argv[1])
r.ReadAllScalarsOn()
r.Update()
g = r.GetOutput()
u = g.GetPointData().GetArray('u')
k = g.GetPointData().GetArray('k')
m = g.GetCellData().GetArray('material')
if u is None or k is None or m is None:
    sys.exit('missing array')
if g.GetNumberOfCells() == 0:
    sys.exit('no cells')
material_of_k = {}
for c in range(g.GetNumberOfCells()):
    if g.GetCellType(c) != 10:
        sys.exit('cell %d of type %d' % (c, g.GetCellType(c)))
    ids = g.GetCell(c).GetPointIds()
    pts = [ids.GetId(i) for i in range(4)]
    if any(p < 0 or p >= g.GetNumberOfPoints() for p in pts):
        sys.exit('cell %d refers to point %s' % (c, pts))
    xs = [g.GetPoint(p) for p in pts]
    cx = sum(p[0] for p in xs) / 4
    cz = sum(p[2] for p in xs) / 4
    want = 2 if cx > 0.5 else (3 if 0.3 < cz < 0.6 else 1)
    mat = m.GetValue(c)
    if mat < 1:
        sys.exit('cell %d at x=%g z=%g has material %d' % (c, cx, cz, mat))
    if material_of_k.setdefault(want, mat) != mat:
        sys.exit('k=%d in materials %d and %d' % (want, material_of_k[want], mat))
    for p, x in zip(pts, xs):
        if k.GetValue(p) != want:
            sys.exit('k=%g at a point of cell %d at x=%g z=%g' % (k.GetValue(p), c, cx, cz))
        if abs(u.GetValue(p) - sum(x)) > 1e-4:
            sys.exit('u at %s is %g' % (x, u.GetValue(p)))
if len(set(material_of_k.values())) != len(material_of_k):
    sys.exit('materials %s' % material_of_k)
print(len(material_of_k))
)PY";

/// Walks every zone of a 3-D TecPlot file of the variables x, y, z, u and k:
/// N node lines, E tetrahedra of indices 1..N, u = x + y + z at every node
/// and one value of k per zone; prints the zones' k values in order.
const char* tec_layers = R"PY(
import sys
lines = open(sys.argv[1]).read().split('\n')
assert lines[1] == 'VARIABLES="X","Y","Z","u","k"', lines[1]
j = 2
ks = []
while j < len(lines) and lines[j]:
    z = lines[j]
    assert z.startswith('ZONE N=') and 'ET=TETRAHEDRON' in z, z
    n = int(z.split('N=')[1].split()[0])
    e = int(z.split('E=')[1].split()[0])
    j += 1
    zone_k = set()
    for i in range(n):
        x, y, w, u, k = [float(v) for v in lines[j].split()]
        assert abs(u - (x + y + w)) < 1e-4, lines[j]
        zone_k.add(k)
        j += 1
    for i in range(e):
        ids = [int(v) for v in lines[j].split()]
        assert len(ids) == 4 and all(1 <= v <= n for v in ids), lines[j]
        j += 1
    assert len(zone_k) == 1, zone_k
    ks.append('%g' % zone_k.pop())
print(' '.join(ks))
)PY";

// Three layers over two regions: every cell of every layer has its 3-D
// region's material, so the VTK file is whole and TecPlot writes one zone
// per material. Once the upper layers' cells had material 0: their VTK
// points were numbered -1 and TecPlot stopped with "Zero material index".
TEST(ExtrudedMaterials, EveryCellOfEveryLayerHasItsRegionsMaterial) {
    ProgramFolder folder;
    const std::string surfaces =
        "  SURFACE 'bottom' Z = 0\n  LAYER 'low'\n  SURFACE Z = 0.3\n  LAYER 'mid'\n"
        "  SURFACE Z = 0.6\n  LAYER 'high'\n  SURFACE 'top' Z = 1\n";
    const std::string regions =
        "  REGION 1\n    LAYER 2 k = 3\n    START(0, 0) VALUE(u) = g\n"
        "    LINE TO (0.5, 0) TO (0.5, 1) TO (0, 1) TO CLOSE\n"
        "  REGION 2\n    k = 2\n    START(0.5, 0) VALUE(u) = g\n"
        "    LINE TO (1, 0) TO (1, 1) TO (0.5, 1) TO CLOSE\n";
    write_text(folder.path / "layers.pde", cube("  ORDER = 1\n  NGRID = 5\n", surfaces, regions,
                                                "  VTK(u, k)\n  TECPLOT(u, k)\n"));
    const ProgramRun run = run_program(folder.path, {"-S", "layers"});
    ASSERT_EQ(run.status, 0) << run.out;
    const fs::path out = folder.path / "layers_output";
    std::string read;
    EXPECT_TRUE(python(folder.path, vtk_layers, "'" + (out / "layers_01.vtk").string() + "'", read))
        << read;
    EXPECT_EQ(read, "3\n");
    std::string zones;
    EXPECT_TRUE(
        python(folder.path, tec_layers, "'" + (out / "layers_02.tec").string() + "'", zones))
        << zones;
    EXPECT_EQ(zones, "1 2 3\n") << "one zone per material, in material order";
}

/// The printed table of a cut-plane contour: its two axes and the values
/// row by row (the second axis outer).
struct CutTable {
    std::vector<double> first, second, data;
};

CutTable read_cut_table(const std::string& text) {
    CutTable t;
    std::vector<double>* into = nullptr;
    std::istringstream in(text.substr(text.find('}') + 1));
    const std::regex axis(R"(^\s*\S+\s+\d+\s*$)"), data(R"(^\s*DATA\s*$)");
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, data)) {
            into = &t.data;
        } else if (std::regex_match(line, axis)) {
            into = t.first.empty() ? &t.first : &t.second;
        } else if (into != nullptr) {
            std::istringstream values(line);
            for (double v; values >> v;) into->push_back(v);
        }
    }
    return t;
}

// A contour on a cut plane that reaches the upper layer ends and prints
// the exact solution. The plane's plot mesh is interpolated at nodes drawn
// 0.3 % of the way towards their triangle's centre, at most 0.02 from it,
// where |grad u| in the plane is at most sqrt(2): 0.003 x 0.02 x 1.42 =
// 8.5e-5, with the snap of nodes within 1e-3 of a plot spacing (0.017) onto
// the plane adding at most 3e-5, so 1.5e-4 holds; a wrong slice gives 1e-2
// and more. With the default workers, so the plane's plot validation also
// fills its finder from a worker of the pool.
TEST(ExtrudedCutPlanes, PrintTheExactSolutionThroughTheUpperLayer) {
    struct Case {
        const char* plane;
        double (*exact)(double, double);
    } cases[] = {
        {"x = 0.4", [](double y, double z) { return 0.4 + y + z; }},
        {"z = 0.75", [](double x, double y) { return x + y + 0.75; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plane);
        ProgramFolder folder;
        write_text(folder.path / "cut.pde",
                   cube("  ORDER = 1\n", two_layers, whole_square,
                        std::string("  CONTOUR(u) ON ") + c.plane + " PRINT\n"));
        const ProgramRun run = run_program(folder.path, {"-S", "cut"}, 120);
        ASSERT_FALSE(run.timed_out);
        ASSERT_EQ(run.status, 0) << run.out;
        const CutTable t = read_cut_table(read_text(folder.path / "cut_output" / "cut.p01"));
        ASSERT_EQ(t.first.size(), 101u);
        ASSERT_EQ(t.second.size(), 101u);
        ASSERT_EQ(t.data.size(), t.first.size() * t.second.size());
        EXPECT_NEAR(t.first.back() - t.first.front(), 1, 1e-9);
        EXPECT_NEAR(t.second.back() - t.second.front(), 1, 1e-9);
        double worst = 0;
        for (size_t j = 0; j < t.second.size(); ++j) {
            for (size_t i = 0; i < t.first.size(); ++i) {
                const double v = t.data[j * t.first.size() + i];
                worst = std::max(worst, std::fabs(v - c.exact(t.first[i], t.second[j])));
            }
        }
        EXPECT_LT(worst, 1.5e-4);
    }
}

/// The unit disk bounded by one full ARC, extruded from z = 0 to z = 1;
/// u = z solves div(grad(u)) = 0 with the natural wall. Reports the volume
/// less pi.
std::string cylinder(const std::string& selects) {
    return "TITLE 'cylinder'\nCOORDINATES\n  CARTESIAN3\nSELECT\n" + selects +
           "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\nEXTRUSION\n"
           "  SURFACE 'bottom' Z = 0\n  LAYER 'one'\n  SURFACE 'top' Z = 1\n"
           "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0\n  SURFACE 'top' VALUE(u) = 1\n"
           "  REGION 1\n    START(1, 0) NATURAL(u) = 0\n    ARC(CENTER = 0, 0) ANGLE = 360\n"
           "PLOTS\n  SUMMARY PRINT\n    REPORT (INTEGRAL(1) - pi) AS \"err\"\nEND\n";
}

/// The number printed after "err=" in the run's summary; NaN without one.
double reported_error(const fs::path& folder, const std::string& name) {
    const std::string text = read_text(folder / (name + "_output") / (name + ".p01"));
    const size_t at = text.find("err=");
    return at == std::string::npos ? std::nan("") : std::atof(text.c_str() + at + 4);
}

// The cylinder's wall and rims are curved cells at geometric order 2, so its
// volume is pi to 1e-5 of it: the rims' 32 arc pieces and the wall's
// triangles interpolated quadratically leave 8.1e-6 (2.6e-6 of pi), where
// straight cells miss by 1.9e-2. Once the rims' legs stayed chords (the
// edge lift found no script domain), 1.8e-3 short, and then their
// midpoints stopped on a chord of a seventh of the leg, 4.7e-5 short.
// Every order above 1 curves the cells, CURVEALL or not.
TEST(ExtrudedCylinder, CurvedWallsGiveTheVolumeOfTheCylinder) {
    struct Case {
        const char* selects;
    } cases[] = {
        {"  ORDER = 2\n  CURVEALL = ON\n  NGRID = 10\n"},
        {"  ORDER = 2\n  NGRID = 10\n"},
        {"  ORDER = 3\n  CURVEALL = ON\n  NGRID = 10\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selects);
        ProgramFolder folder;
        write_text(folder.path / "disk.pde", cylinder(c.selects));
        const ProgramRun run = run_program(folder.path, {"-S", "disk"});
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_LT(std::fabs(reported_error(folder.path, "disk")), 1e-5 * pi);
    }
}

/// The bare cylinder (no variables) at a grid count: its volume less pi.
std::string bare_cylinder(int ngrid) {
    return "TITLE 'bare'\nCOORDINATES\n  CARTESIAN3\nSELECT\n  ORDER = 2\n  NGRID = " +
           std::to_string(ngrid) +
           "\nEXTRUSION\n  SURFACE 'bottom' Z = 0\n  LAYER 'one'\n  SURFACE 'top' Z = 1\n"
           "BOUNDARIES\n  REGION 1\n    START(1, 0) ARC(CENTER = 0, 0) ANGLE = 360\n"
           "PLOTS\n  SUMMARY PRINT\n    REPORT (INTEGRAL(1) - pi) AS \"err\"\nEND\n";
}

// The wall of the cylinder is four quarter faces, each meshed flat and put
// on the wall; at every grid count the bounding mesh closes, and the volume
// falls to pi at the fourth order of the quadratic cells' fit to a circle:
// from 1.5e-4 at NGRID 5 (the bound's 2e-4) to 2.4e-8 at NGRID 40. Once the
// walls' nodes were smoothed across the x-y plane, which folded the quarter
// faces near their ends at NGRID 12, 20, 30 and 40.
TEST(ExtrudedCylinder, EveryGridCountMeshesTheCylinderAndTheVolumeConverges) {
    constexpr int first = 5, last = 40, lanes = 4;
    struct Result {
        ProgramRun run;
        double error = std::nan("");
    };
    std::vector<Result> results(last + 1);
    // Four runs at once: each is the program on its own folder.
    std::vector<std::thread> workers;
    for (int lane = 0; lane < lanes; ++lane) {
        workers.emplace_back([&, lane] {
            for (int n = first + lane; n <= last; n += lanes) {
                ProgramFolder folder;
                write_text(folder.path / "bare.pde", bare_cylinder(n));
                results[n].run = run_program(folder.path, {"-S", "bare"}, 280);
                results[n].error = reported_error(folder.path, "bare");
            }
        });
    }
    for (std::thread& t : workers) t.join();
    for (int n = first; n <= last; ++n) {
        SCOPED_TRACE("NGRID = " + std::to_string(n));
        const Result& r = results[n];
        EXPECT_EQ(r.run.status, 0) << r.run.out;
        EXPECT_LT(std::fabs(r.error), 2e-4 * std::pow(5.0 / n, 4));
    }
}

}  // namespace

namespace {

// The exports of a two-layer run: with the timing switch the log holds the
// TecPlot export's two timing lines, linearising first; the VTK file holds
// the gradient once, as a vector, beside u.
TEST(ExtrudedExports, TimeTheTecPlotStepsAndWriteAVectorOnce) {
    ProgramFolder folder;
    write_text(folder.path / "out.pde", cube("  ORDER = 1\n  NGRID = 5\n", two_layers, whole_square,
                                             "  TECPLOT(u)\n  VTK(u, grad(u))\n"));
    const ProgramRun run = run_program(folder.path, {"-TM", "-S", "out"});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string log = read_text(folder.user("Q8console_debug.txt"));
    const std::regex lines(
        R"(Timing: TecPlot Linearize ms=\d+\n(.*\n)*.*Timing: TecPlot time ms=\d+\n)");
    EXPECT_TRUE(std::regex_search(log, lines)) << log;
    const std::string vtk = read_text(folder.path / "out_output" / "out_02.vtk");
    std::vector<std::string> arrays;
    std::istringstream in(vtk);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("SCALARS ", 0) == 0 || line.rfind("VECTORS ", 0) == 0)
            arrays.push_back(line);
    }
    EXPECT_EQ(arrays, (std::vector<std::string>{"SCALARS u float", "VECTORS grad(u) float",
                                                "SCALARS material int"}));
}

}  // namespace
