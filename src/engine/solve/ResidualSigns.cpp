// The signs of the equations, from their Time Jacobians.

#include <string>

#include "containers/DMatrix.h"
#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/Region.h"
#include "expr/Equation.h"
#include "expr/Evaluator.h"
#include "expr/Formulas.h"
#include "expr/Tree.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "runtime/ParseError.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "solve/Residual.h"

namespace {

const Tree* time_tree(const Equation& eq, int region, int variable) {
    if (region > eq.time_jacobian.count) return nullptr;
    const treeVECTOR& row = eq.time_jacobian[region];
    return variable <= row.count ? row[variable] : nullptr;
}

}  // namespace

void Residual::equation_signs(PDEData& pd, CompMesh& mesh, Evaluator& E) {
    TRACE("Residual::equation_signs");
    if (!pd.formulas) return;
    const EquationList& list = pd.formulas->equations;
    const int regions = mesh.domain ? mesh.domain->regions.count : pd.region_count;
    for (int k = 1; k <= list.count; ++k) {
        Equation& eq = list.at(k);
        if (eq.kind != 1 || eq.variable < 1 || eq.sign != 0) continue;
        double s = 0;
        for (int r = 1; r <= regions && s == 0; ++r) {
            if (mesh.domain && mesh.domain->regions[r]->kind != 0) continue;
            const Tree* tree = time_tree(eq, r, eq.variable);
            if (!tree) continue;
            int cell = 0;
            for (int c = 1; c <= mesh.ncells && cell == 0; ++c)
                if ((mesh.cellflags[c] & CellFlags::LIVE) && mesh.cellreg[c] == r) cell = c;
            if (cell == 0) continue;
            try {
                mesh.load_element(E.element, cell);
                E.locator = &E.element.locator;
                E.volume_weights();
                DMatrix J;
                E.vol_jacobian(J, tree);
                if (J.I >= 1 && J.J >= 1) s = J(1, 1);
            } catch (const RTException& x) {
                const std::string text = x.message.get() ? x.message.get() : "";
                FILE* out = current_context()->out;
                if (out) {
                    std::fprintf(out, "EQUATION_SIGNS: %s\n", text.c_str());
                    Tree::print_tree(tree, out, "EVALUATING");
                }
                Parse_Error(tree->where, text.c_str());
            }
        }
        if (s > 0) eq.sign = 1;
        if (s < 0) eq.sign = -1;
    }
}
