// The start vectors and start eigenvalues of an eigenvalue run.
#include <cmath>

#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/Formulas.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "runtime/TraceStack.h"
#include "solve/InitialVal.h"
#include "toolkit/RanTable.h"

namespace {

/// The TRIGINIT mode j at a point: one quarter-wave per unit of j along each
/// axis of the box, so every mode vanishes on the box's lowest coordinate
/// lines and the modes differ in shape.
double trig_mode(int j, int dim, const DPoint3& p, const DRect3& box) {
    const double k = j * (M_PI / 2);
    const double lx = box.xmax - box.xmin, ly = box.ymax - box.ymin, lz = box.zmax - box.zmin;
    double value = std::sin(k * (p.x - box.xmin) / (lx > 0 ? lx : 1));
    if (dim >= 2) value *= std::sin(k * (p.y - box.ymin) / (ly > 0 ? ly : 1));
    if (dim >= 3) value *= std::sin(k * (p.z - box.zmin) / (lz > 0 ? lz : 1));
    return value;
}

}  // namespace

void InitialVal::init_eigen(PDEData& problem, CompMesh& mesh, Evaluator& evaluator) {
    TRACE("InitialVal::init_eigen");
    SolutionSetList& list = problem.eigu;
    const int m = list.count;
    const int F = problem.field_count();
    const int D = mesh.meshdof;
    const Tree* lambda = problem.formulas ? problem.formulas->initial_lambda : nullptr;
    if (problem.eigenvalues_real.length < m) problem.eigenvalues_real.resize(m, m);
    if (problem.eigenvalues_imag.length < m) problem.eigenvalues_imag.resize(m, m);
    const int saved_mode = problem.eigenmode;
    for (int j = 1; j <= m; ++j) {
        // The expression may read MODE: it is the start-vector number here.
        problem.eigenmode = j;
        problem.eigenvalues_real[j] = lambda ? evaluator.eval_root(lambda) : 1.0;
        problem.eigenvalues_imag[j] = 0;
        SolutionSet& set = list[j];
        if (set.values.count < F) set.resize(F, 0, false, set.basis_codes);
        for (int v = 1; v <= F; ++v) {
            set.values[v].resize(D, D);
            set.values[v].fill(0);
        }
    }
    problem.eigenmode = saved_mode;
    if (F == 0 || m == 0) return;
    mesh.node_bounds();
    const DRect3 box = mesh.bounds;
    thread_local RanTable fallback;
    RanTable& random = problem.random ? *problem.random : fallback;
    for (int v = 1; v <= F; ++v)
        for (int j = 1; j <= m; ++j) {
            DVector& row = list[j].values[v];
            for (int n = 1; n <= mesh.nnodes; ++n) {
                if (!(mesh.nodeflags[n] & NodeFlags::LIVE)) continue;
                const int a = mesh.nodecoflist.count >= 1 ? mesh.nodecoflist[1][n] : 0;
                if (a < 1 || a > D) continue;
                double value;
                if (problem.TRIGINIT)
                    value = trig_mode(j, mesh.dim, mesh.pos[n], box);
                else if (problem.ONEINIT)
                    value = static_cast<double>(m);
                else
                    value = random.ranf();
                row[a] = value;
            }
        }
}
