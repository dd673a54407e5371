// Contour plots: AT points, levels, the two drawings of one page.
#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "plot/Plot.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"

void Plot::get_atpoints(Evaluator& evaluator) {
    PDEData* run = problem_data();
    const int dimension = run ? run->dimension : 2;
    for (int i = 1; i <= at_exprs.count; ++i) {
        const int node = i <= at_nodes.length ? at_nodes[i] : 0;
        if (node != 0) {
            // The computation mesh keeps no table of history points, so
            // every numbered point lies beyond it.
            Parse_Error(statement_loc, "'AT' location not found!");
        }
        DPoint3 p{0, 0, 0};
        evaluator.eval_point(p, at_exprs[i], dimension);
        at_points.push(p);
    }
}
