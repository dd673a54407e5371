// The settings a run completes after its parse and again before every
// solve: the error limits, order and regrid switch the script's parameters
// override, the order of each variable and the quadrature rules.

#include <algorithm>
#include <cmath>
#include <string>

#include "control/ControlStage.h"
#include "control/PDEData.h"
#include "control/ProblemScriptRun.h"
#include "runtime/ParseError.h"
#include "expr/ScriptSymbols.h"
#include "domain/DomainSpec.h"
#include "mesh/CompMesh.h"
#include "solve/CGSolve.h"
#include "solve/Eigensol.h"

namespace {

constexpr uint8_t cofnum_table[3][4] = {{0, 2, 3, 4}, {0, 3, 6, 10}, {0, 4, 10, 20}};
constexpr uint8_t basis_table[3][4] = {{0, 1, 2, 3}, {0, 4, 5, 7}, {0, 8, 9, 10}};
constexpr uint8_t face_rules[4][4] = {{0, 2, 3, 5}, {0, 3, 3, 4}, {0, 4, 7, 7}, {0, 0, 0, 0}};
constexpr uint8_t cell_rules[4][4] = {{0, 0, 0, 0}, {0, 5, 5, 5}, {0, 4, 7, 13}, {0, 5, 15, 15}};

bool in_table(int dimension, int order, int rows) {
    return dimension >= 0 && dimension < rows && order >= 0 && order <= 3;
}

enum Magic { m_errlim, m_xerrlim, m_terrlim, m_order, m_regrid, m_cell_limit };

}  // namespace

int Control::coefficients_per_cell(int dimension, int order) {
    return in_table(dimension - 1, order, 3) ? cofnum_table[dimension - 1][order] : 0;
}

int Control::basis_identifier(int dimension, int order) {
    return in_table(dimension - 1, order, 3) ? basis_table[dimension - 1][order] : 0;
}

int Control::face_rule_selector(int dimension, int order) {
    return in_table(dimension, order, 4) ? face_rules[dimension][order] : 0;
}

int Control::cell_rule_selector(int dimension, int order) {
    return in_table(dimension, order, 4) ? cell_rules[dimension][order] : 0;
}

void Control::check_select_override(PDEData& p) {
    select_override(p);
}

void Control::select_override(PDEData& p) {
    ProblemScriptRun* run = p.script_view;
    auto defined = [&](int k) { return run && p.magic[k] != 0; };
    // A staged selector holds one parameter record per stage, in order: the
    // current stage reads its own.
    auto number = [&](int k) {
        int n = p.magic[k];
        const IDRecord* name = run->parameters.record(n).ident;
        if (name && name->kind == StagedParameter && p.stage > 1 &&
            n + p.stage - 1 <= run->parameters.count) {
            n += p.stage - 1;
        }
        return n;
    };
    auto value = [&](int k) { return run->parameter_value(number(k)); };
    // A script's error limit is refused at its definition: one that is not
    // a positive number cut every step until the run halted with no place.
    auto refuse = [&](int k, const char* name, const char* rule) {
        const Tree* definition = run->parameter_definition(number(k));
        const std::string message = std::string(name) + " " + rule;
        if (definition) Parse_Error(definition->where, message.c_str());
        Parse_Error(message.c_str());
    };
    p.errlim = defined(m_errlim) ? value(m_errlim) : p.ERRLIM;
    if (defined(m_errlim) && !std::isfinite(p.errlim)) refuse(m_errlim, "ERRLIM", "must be finite");
    if (defined(m_errlim) && !(p.errlim > 0)) refuse(m_errlim, "ERRLIM", "must be positive");
    p.xerrlim = defined(m_xerrlim) ? value(m_xerrlim) : p.errlim;
    if (defined(m_xerrlim) && !std::isfinite(p.xerrlim)) {
        refuse(m_xerrlim, "XERRLIM", "must be finite");
    }
    if (!(p.xerrlim > 0)) p.xerrlim = p.errlim;
    p.terrlim = defined(m_terrlim) ? value(m_terrlim) : p.errlim;
    if (defined(m_terrlim) && !std::isfinite(p.terrlim)) {
        refuse(m_terrlim, "TERRLIM", "must be finite");
    }
    if (!(p.terrlim > 0)) p.terrlim = p.errlim;
    if (defined(m_order)) {
        const double order = value(m_order);
        // Linear, quadratic and cubic bases only.
        if (order != std::floor(order) || order < 1 || order > 3) {
            const Tree* definition = run->parameter_definition(number(m_order));
            if (definition) Parse_Error(definition->where, "Illegal Polynomial Order");
            Parse_Error("Illegal Polynomial Order");
        }
        p.order_in_use = static_cast<int32_t>(order);
    } else {
        p.order_in_use = p.element_order;
    }
    p.regrid_in_use = (defined(m_regrid) ? value(m_regrid) > 0 : p.REGRID > 0) ? 1 : 0;
    if (defined(m_cell_limit)) p.CELL_LIMIT = static_cast<int32_t>(value(m_cell_limit));
    // The solvers read the selector fields: they get the effective values
    // (a SELECT ERRLIM or an ERRLIM parameter is held as a parameter, never
    // in the field). Each value written is what this check gives again.
    p.ERRLIM = p.errlim;
    p.XERRLIM = p.xerrlim;
    p.TERRLIM = p.terrlim;
    p.REGRID = p.regrid_in_use;
}

int Control::order_selection(PDEData& p) {
    p.mixed_order = 0;
    const int n = p.variable_count;
    if (n < 1) return p.order_in_use;
    p.vorder.assign(n, 0);
    p.vcofnum.assign(n, 0);
    p.vbasisid.assign(n, 0);
    int largest = 0;
    for (int k = 1; k <= n; ++k) {
        VariableRecord& v = p.variable(k);
        int order = v.order >= 1 ? v.order : p.order_in_use;
        v.order_used = order;
        p.vorder[k - 1] = static_cast<uint8_t>(order);
        largest = std::max(largest, order);
        p.vcofnum[k - 1] = static_cast<uint8_t>(coefficients_per_cell(p.dimension, order));
        p.vbasisid[k - 1] = static_cast<uint8_t>(basis_identifier(p.dimension, order));
        if (v.order2_limited) order = std::min(order, 2);
        if (order < p.order_in_use) {
            v.order_used = order;
            p.mixed_order = 1;
        } else {
            v.order_used = p.order_in_use;
        }
    }
    return largest;
}

void Control::set_quadratures(PDEData& p) {
    const int d = p.dimension;
    const int order = p.order_in_use;
    p.volume_rule.select(d, cell_rule_selector(d, order));
    p.side_rule.select(d - 1, face_rule_selector(d - 1, order));
    if (d == 3) p.leg_rule.select(d - 2, face_rule_selector(d - 2, order));
}

bool Control::sizes(PDEData& p) {
    select_override(p);
    if (p.ASPECT == 0) p.ASPECT = 2;
    if (p.GROW3D == 0) p.GROW3D = 0.25;
    if (p.GROW2D == 0) p.GROW2D = p.dimension == 3 ? p.GROW3D : 0.25;
    if (p.GRIDARC == 0) p.GRIDARC = 25;
    if (p.NGRID == 0) p.NGRID = p.dimension == 1 ? 100 : p.dimension == 3 ? 12 : 20;
    if (p.MERGERR < 0) p.MERGERR = 0.01;
    if (p.script_view) p.region_count = p.script_view->domain.regions.count;
    // Curved cells where every cell is curved or an extrusion surface bends;
    // the generators give the cells their own order once they are made.
    const bool bends = p.script_view && p.script_view->domain.curved_surface;
    const int gorder = p.CURVEGRID && (p.CURVEALL || bends) ? 2 : 1;
    if (p.comp_mesh) p.comp_mesh->set_basis(p.dimension, p.order_in_use, gorder);
    p.regrids_left = p.GRIDLIMIT;
    p.status_bits = 15;
    const bool eigen = p.eigen || p.MODES > 0;
    if (time_run(p)) {
        if (p.CHANGELIM < 0) p.CHANGELIM = 0.5;
        p.status_bits |= 16;
    } else if (eigen) {
        // The eigenvalue file reads MODES values: never fewer are computed.
        const int wanted = p.SUBSPACE > 0 ? p.SUBSPACE : std::min(p.MODES + 8, 2 * p.MODES);
        p.subspace_size = std::max(wanted, p.MODES);
        p.eigenvalues_real.resize(p.subspace_size, p.subspace_size);
        p.eigenvalues_imag.resize(p.subspace_size, p.subspace_size);
        if (p.CHANGELIM < 0) p.CHANGELIM = 2;
        Eigensol::eig_status(p);
    } else {
        // Equation iterations compare the variables their groups solve for.
        if (!p.iteration_groups.empty()) CGSolve::analyze_iterations(p);
        if (p.CHANGELIM < 0) p.CHANGELIM = 2;
        CGSolve::ss_status(p);
    }
    if (!(p.OVERSHOOT > 0)) p.OVERSHOOT = eigen ? 1e-6 : 1e-4;
    if (p.DEGRADECG < 0) p.DEGRADECG = 100;
    return true;
}
