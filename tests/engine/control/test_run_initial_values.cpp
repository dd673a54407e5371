// Whole runs whose initial values, saved fields and restart files must hold a
// polynomial field the basis carries: the values of a cubic side are taken at
// the points the conversion into coefficients reads, from both directions of
// a side shared by two cells (the structured square holds both).

#include <gtest/gtest.h>

#include <string>

#include "BatchRunTesting.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Tree.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEvaluation.h"
#include "plot/DataExport.h"
#include "plot/TransferFile.h"

namespace {

class InitialValueRun : public BuiltStagesRunTest {};

/// A field of the basis's degree and its Laplacian.
struct Field {
    int order;
    const char* u;
    const char* laplacian;
};

const Field fields[] = {
    {1, "x + y", "0"},     {2, "x + y", "0"},     {3, "x + y", "0"},
    {2, "x^2 + x*y", "2"}, {3, "x^2 + x*y", "2"}, {3, "x^3 + x*y^2", "8*x"},
};

std::string label(const Field& f) {
    return "ORDER " + std::to_string(f.order) + ", u = " + f.u;
}

/// The field as initial value and as value on the whole square; its own
/// source keeps it the solution at every time.
std::string script(const Field& f, bool time) {
    const std::string u = f.u;
    return "TITLE 'exact start'\nSELECT\n  ORDER = " + std::to_string(f.order) +
           "\n  NGRID = 4\nVARIABLES\n  u(threshold=1)\nDEFINITIONS\n  s = SAVE(" + u +
           ")\nINITIAL VALUES\n  u = " + u +
           "\nEQUATIONS\n  u: " + (time ? "dt(u) = div(grad(u)) - " : "div(grad(u)) = ") +
           f.laplacian + "\nBOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = " + u +
           "\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n" +
           (time ? "TIME 0 TO 1e-4\nPLOTS\n  FOR t = 0\n" : "PLOTS\n") +
           "  SUMMARY PRINT\n    REPORT GLOBALMAX(abs(u - (" + u + "))) AS \"emax\"\n" +
           "    REPORT INTEGRAL((u - (" + u + "))^2) AS \"e2\"\n" + "    REPORT INTEGRAL((s - (" +
           u + "))^2) AS \"s2\"\nEND\n";
}

/// The error of the first linear step in a steady run's log; -1 when absent.
double first_step_error(const std::string& log) {
    const std::string key = "Linear Step 1 Error=";
    const size_t at = log.find(key);
    return at == std::string::npos ? -1 : std::strtod(log.c_str() + at + key.size(), nullptr);
}

// The values at t = 0 are the field's own: every coefficient of the
// interpolation is exact, so what is left is rounding of sums of a few
// terms of size 1.
TEST_F(InitialValueRun, ATimeRunStartsFromTheFieldItselfAtEveryOrder) {
    for (const Field& f : fields) {
        SCOPED_TRACE(label(f));
        const std::string text = printed(script(f, true), "start", "_1");
        EXPECT_LE(reported(text, "emax"), 1e-12) << text;
        EXPECT_LE(reported(text, "e2"), 1e-24) << text;
        // SAVE converts its point values through the same table.
        EXPECT_LE(reported(text, "s2"), 1e-24) << text;
    }
}

// A steady run started from its exact solution has nothing left to correct:
// the first linear step's error is the residual's rounding.
TEST_F(InitialValueRun, ASteadyRunFromTheExactSolutionNeedsNoCorrection) {
    for (const Field& f : fields) {
        SCOPED_TRACE(label(f));
        const std::string text = printed(script(f, false), "steady");
        EXPECT_LE(first_step_error(file("steady_log.txt")), 1e-12) << file("steady_log.txt");
        EXPECT_LE(reported(text, "emax"), 1e-12) << text;
        EXPECT_LE(reported(text, "s2"), 1e-24) << text;
    }
}

/// u at p from a transfer file; NAN when the file or the point cannot be read.
double transferred(const std::string& path, const DPoint3& p) {
    TransferFile t;
    t.path.assign(path.c_str());
    if (!t.open_reader(1 << 16, 10000) || !t.read_header()) return NAN;
    t.load_transfer();
    t.close_reader();
    if (!t.core_mesh) return NAN;
    t.core_mesh->finder.build_finder(*t.core_mesh, "Transferer");
    ElementContext at;
    at.bind_mesh(t.mesh->element_mesh());
    at.locator.x = p.x, at.locator.y = p.y, at.locator.z = 0;
    const int cell = t.mesh->find_cell(at.locator, p, true, 0, 0, 1e-6);
    if (cell <= 0) return NAN;
    t.mesh->load_cell(at, cell);
    at.locator.localize(p);
    t.time_slice(at, 1, cell);
    return at.locator.eval_derivative(0, 0, 0, at.tslice);
}

class TransferRun : public BatchRunTest {
protected:
    RunEndStages stages;
};

// A TRANSFER export per material: the right half's cells reach the sides on
// x = 0.5 first in its own block, some of them against the side's reference
// direction, and its coefficients must still give the field back.
TEST_F(TransferRun, ACubicExportPerMaterialGivesTheLinearFieldBack) {
    bool written = false;
    stages.at_end = [&](PDEData& p) {
        CompMesh& mesh = *p.comp_mesh;
        ElementContext context;
        for (int c = 1; c <= mesh.ncells; ++c)
            if (mesh.map_point(c, context).x > 0.5) mesh.cellmat[c] = 2;
        DataExport e(PlotKinds::transfer, p.handle);
        e.format_version = 8;
        e.file_name.assign("cubic_out.xfr");
        e.exprs.push(new Tree(TreeOp::varble, 1));
        e.expr_names.append("u");
        e.region_exprs.allocate(1, 1);
        e.region_exprs[1].push(new Tree(TreeOp::varble, 1));
        BorrowedEvaluator evaluator(p.mesh->element_mesh(), &p.uset, ::thread_index(), 0);
        written = e.transfer_export(*evaluator);
        for (int c = 1; c <= mesh.ncells; ++c) mesh.cellmat[c] = 1;
    };
    run(script(fields[2], false), "cubic");
    ASSERT_TRUE(written) << file("cubic_log.txt");
    const std::string path = folder.path + "/cubic_out.xfr";
    for (double x : {0.05, 0.3, 0.45, 0.55, 0.61, 0.77, 0.95})
        for (double y : {0.04, 0.37, 0.5, 0.83}) {
            // The file's texts carry about twelve digits.
            EXPECT_NEAR(transferred(path, DPoint3{x, y, 0}), x + y, 1e-9) << x << "," << y;
        }
}

}  // namespace
