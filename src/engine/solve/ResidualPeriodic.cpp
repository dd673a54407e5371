// The coefficient pairs of periodic boundaries and the agreement of the
// current solution on them.

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "domain/Face.h"
#include "domain/Joint.h"
#include "domain/Periodic.h"
#include "mesh/CompMesh.h"
#include "runtime/TraceStack.h"
#include "solve/Residual.h"

namespace {

/// The periodic record that names a boundary entity an image; the listed
/// sides are image sides.
int record_of_edge(const Edge& e) {
    return e.pimage > 0 ? e.pimage2 : 0;
}
int record_of_face(const Face& f) {
    return f.pimage > 0 ? f.pimage2 : 0;
}

}  // namespace

// Rebuilds the coefficient pairs of each periodic record from the listed image sides, then makes
// the current solution agree on them. An entry whose partner or record number is out of range is
// skipped, not reported.
void Residual::tabulate_periodic_bcs(PDEData& pd, CompMesh& mesh) {
    TRACE("Residual::tabulate_periodic_bcs");
    if (!mesh.domain) return;
    Domain& domain = *mesh.domain;
    const LVector& sides = pd.bct.pbcsides;
    if (domain.periodics.count == 0 || sides.length == 0) return;
    // All records are emptied before any side is read, because several sides can add pairs to the
    // same record and pairs of an earlier tabulation must not remain.
    for (int p = 1; p <= domain.periodics.count; ++p)
        domain.periodics.items[p]->coefficient_pairs.create(0, 0);
    if (mesh.dim == 1) {
        for (int k = 1; k <= sides.length; ++k) {
            // In one dimension the list holds node numbers instead of side numbers, as
            // `tabulate_bcs` fills it that way.
            const int n = sides[k], j = mesh.nbdid[n];
            if (j < 1 || j > domain.joints.count) continue;
            const Joint& J = *domain.joints[j];
            const int partner = J.pimage, record = J.pimage2;
            if (partner < 1 || record < 1 || record > domain.periodics.count) continue;
            if (partner > mesh.jnodelist.count || mesh.jnodelist[partner].length < 1) continue;
            const int m = mesh.jnodelist[partner][1];
            Periodic& P = *domain.periodics.items[record];
            P.tolerance = 10 * domain.tolerance.fuzz;
            for (int t = 1; t <= mesh.nodecoflist.count; ++t)
                P.coefficient_pairs.set(mesh.nodecoflist[t][n], mesh.nodecoflist[t][m]);
        }
    } else {
        for (int k = 1; k <= sides.length; ++k) {
            const int s = sides[k], b = mesh.sbdid[s];
            // A side beyond the end of `sideimage` counts as having no image.
            const int image = mesh.sideimage.length >= s ? mesh.sideimage[s] : 0;
            if (image < 1 || b < 1) continue;
            int record = 0;
            if (mesh.dim == 2 && b <= domain.edges.count) record = record_of_edge(*domain.edges[b]);
            if (mesh.dim == 3 && b <= domain.faces.count) record = record_of_face(*domain.faces[b]);
            if (record < 1 || record > domain.periodics.count) continue;
            PairList pairs;
            mesh.find_images(pairs, s, image, record);
            PairList& into = domain.periodics.items[record]->coefficient_pairs;
            for (int p = 1; p <= pairs.count; ++p) into.set(pairs[p].first, pairs[p].second);
        }
    }
    // This step writes to the solution, so it has to follow the loops that fill the pairs.
    periodic_consistency(pd, domain);
}

// Leaves u[a] = f * u[b] on each usable pair, where f is the record's weight for the variable.
// Variables without a weight are left alone.
void Residual::periodic_consistency(PDEData& pd, Domain& domain) {
    DVector2& u = pd.uset.values;
    for (int p = 1; p <= domain.periodics.count; ++p) {
        const Periodic& P = *domain.periodics.items[p];
        for (int k = 1; k <= P.coefficient_pairs.count; ++k) {
            const int a = P.coefficient_pairs[k].first, b = P.coefficient_pairs[k].second;
            for (int v = 1; v <= u.count && v <= P.weights.length; ++v) {
                if (pd.variable(v).global || pd.variable(v).move_coord != 0) continue;
                const double f = P.weights[v];
                if (f == 0 || a < 1 || b < 1 || a > u[v].length || b > u[v].length) continue;
                // With f = -1, u[a] = 3 and u[b] = -5, t is (-3 - 5) / 2 = -4, so b becomes -4 and
                // a becomes 4. Both old values must be read before either is overwritten.
                const double t = (f * u[v][a] + u[v][b]) / 2;
                u[v][b] = t;
                u[v][a] = f * t;
            }
        }
    }
}
