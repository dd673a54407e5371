// Boundary-condition terms: per record of the boundary-condition table and
// per region next to its boundary, the analysed value, the residual that the
// boundary assembly evaluates, its time derivative and its Jacobians.

#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "expr/Formulas.h"
#include "expr/FormulasWork.h"
#include "expr/TreeScope.h"
#include "runtime/BStringVector.h"
#include "runtime/ParseError.h"
#include "expr/Parameter.h"
#include "expr/BCSetList.h"

namespace {

void add_region(LVector& regions, int r) {
    // Region numbers start at 1, so a 0 or negative number is dropped, and a number already in the
    // list is not added twice. Each region therefore gets exactly one slot in the record's tree
    // tables.
    if (r > 0 && regions.find(r) <= 0) regions.push(r);
}

void add_regions(LVector& regions, const LVector& from) {
    for (int k = 1; k <= from.length; ++k) add_region(regions, from[k]);
}

/// The regions next to the boundary where record k holds for its variable.
void bc_regions(const Domain& d, const BCSetList& table, int k, BCRecord& b, int dimension) {
    // The list is rebuilt from nothing, so a repeated analysis does not pile regions onto those
    // found before.
    b.regions.resize(0, 0);
    for (int i = 1; i <= d.edges.count; ++i) {
        // The lookup gives the index of the record that holds for this variable on edge i.
        // Comparing it with k skips the edges that another record governs.
        if (d.find_edge_bc(i, b.variable, table) != k) continue;
        if (dimension == 1)
            Parse_Error(b.expression ? b.expression->where : TextLoc(),
                        "Use POINT conditions in 1D");
        const Edge* edge = d.edges[i];
        add_regions(b.regions, edge->regions);
        // The end joints bring in regions that touch the boundary only at a corner. An edge with
        // regions {1} whose end joint has regions {1, 2} gives {1, 2}.
        for (int j : {edge->j1, edge->j2})
            if (j > 0 && j <= d.joints.count) add_regions(b.regions, d.joints[j]->regions);
    }
    for (int i = 1; i <= d.faces.count; ++i) {
        if (d.find_face_bc(i, b.variable, table) != k) continue;
        add_region(b.regions, d.faces[i]->lreg);
        add_region(b.regions, d.faces[i]->rreg);
    }
    for (int j = 1; j <= d.joints.count; ++j) {
        if (d.find_joint_bc(j, b.variable, table) != k) continue;
        const Joint* joint = d.joints[j];
        // A joint without edges has no neighbour that could name its region, so the region is
        // looked up from the point's position.
        if (joint->edges.length == 0) {
            add_region(b.regions, d.find_region(joint->position));
        } else {
            for (int n = 1; n <= joint->edges.length; ++n) {
                const int e = joint->edges[n];
                if (e > 0 && e <= d.edges.count) add_regions(b.regions, d.edges[e]->regions);
            }
        }
    }
}

bool value_like(int kind) {
    return kind == bc_value || kind == bc_velocity || kind == bc_value_point ||
           kind == bc_velocity_point;
}

}  // namespace

// For each record and each region next to its boundary, the expression x becomes the stored value,
// then a part of the residual R. The Jacobians and the time derivative are both taken from R, so R
// has to be complete, with measure and integral, before they are built.
void Formulas::build_bcs(bool) {
    PDEData& p = problem();
    BCSetList* table = p.bc_table;
    if (!table) return;
    const Domain* domain = formulas_domain(p);
    const int nvars = p.variable_count;
    FormulasWork w(pde, 0);
    NVector movers;
    const BStringVector& names = formulas_motion_lists(p, movers);
    for (int k = 1; k <= table->count; ++k) {
        BCRecord& b = (*table)[k];
        if (b.kind == bc_explicit) continue;
        // Parameters of the expression, for the record and the used set.
        if (Parameter* params = p.definitions) {
            // The references are gathered twice: once into a fresh list for this record, once into
            // the set shared by the whole problem.
            std::vector<uint16_t> found;
            params->add_reference(b.expression, found);
            b.parameters.resize(0, static_cast<int>(found.size()));
            for (uint16_t n : found) b.parameters.push(n);
            params->add_reference(b.expression, params->references);
        }
        if (domain)
            bc_regions(*domain, *table, k, b, p.dimension);
        else
            b.regions.resize(0, 0);
        // The tree tables are indexed by position in the region list, not by region number. With
        // regions {2, 5}, slot 1 belongs to region 2 and slot 2 to region 5.
        const int n = b.regions.length;
        b.value_trees.resize(n, n);
        b.residual_trees.resize(n, n);
        b.time_trees.resize(n, n);
        b.jacobian_trees.resize(n, n);
        if (p.MOVING) b.motion_trees.resize(n, n);
        const BString* name = b.variable > 0 && b.variable < static_cast<int>(p.variables.size())
                                  ? &p.variables[b.variable].name
                                  : nullptr;
        for (int j = 1; j <= n; ++j) {
            const int r = b.regions[j];
            if (formulas_void(p, r)) {
                // A slot of an earlier analysis never outlives its region.
                b.value_trees.set(j, nullptr);
                b.residual_trees.set(j, nullptr);
                b.time_trees.set(j, nullptr);
                b.jacobian_trees[j].release(true);
                continue;
            }
            w.at(r);
            Tree* x = nullptr;
            Tree* value = nullptr;
            {
                // An error in a step leaves the copy in pieces: the scope
                // frees them.
                TreeScope pieces;
                // a. The expression for the region.
                x = b.expression ? w.m.copy_params(Tree::copy(b.expression))
                                 : new Tree(TreeOp::realzero);
                // The region's definitions are already substituted at this point, so this pass and
                // the later ones also rewrite what came in through a parameter.
                if (p.axis) axialize_deriv(&x);
                x = w.simplify(x);
                x = w.m.expand_vecops(x);
                w.c.classify_value(x);
                if (p.MOVING) x = w.m.motion_convert(x, movers, names);
                x = w.m.complex_branch(x);
                w.c.classify_rhs(x);
                x = w.d.differ_tree(x);
                x = w.simplify(x);
                Tree::time_dots(x);
                // b. The value as given.
                value = w.simplify(Tree::copy(x));
                // Such a value (1e300*1e300, say) left every step of a run to fail.
                if (formulas_non_finite(value))
                    Parse_Error(b.expression, "A finite value is required");
                w.c.classify_value(value);
            }
            // The table keeps the separately simplified copy, while x itself goes on and ends up
            // inside R. From here on x must not be freed on its own.
            b.value_trees.set(j, value);
            w.m.find_fits(p.equation_fits, x);
            // c. The residual by kind.
            Tree* R = nullptr;
            if (value_like(b.kind)) {
                const bool rate = b.kind == bc_velocity || b.kind == bc_velocity_point;
                Tree* leaf = new Tree(rate ? TreeOp::vardot : TreeOp::varble, b.variable, name);
                // The residual is the unknown, or its rate, minus the given value, so it vanishes
                // when the condition holds. A value condition of 3 on u gives u - 3.
                R = w.simplify(formulas_binop(TreeOp::subop, leaf, x));
                if (rate && p.MOVING) b.motion_trees[j].resize(nvars, nvars);
            } else if (b.kind == bc_normal || b.kind == bc_tangential) {
                Tree* leaf = new Tree(TreeOp::varble, b.variable, name);
                Tree* gradient = Tree::wrap(leaf, TreeOp::grad);
                Tree* part =
                    Tree::wrap(gradient, b.kind == bc_normal ? TreeOp::vncomp : TreeOp::vtcomp);
                // Only the new gradient component needs these passes, because x has already been
                // through them.
                part = w.m.expand_vecops(part);
                part = w.d.differ_tree(part);
                part = w.simplify(part);
                R = formulas_binop(TreeOp::subop, part, x);
            } else {
                R = x;
            }
            // d. Loads in the boundary's measure; fluxes as boundary integrals.
            if (b.kind == bc_natural || b.kind == bc_jump || b.kind == bc_load_point) {
                // The factor is copied because the product takes its operands, and the problem's
                // own tree must survive for the next region. Without a factor 1 is used. Point
                // loads get the factor but no boundary integral.
                Tree* h23 = p.metric.h23 ? Tree::copy(p.metric.h23) : new Tree(1.0);
                R = formulas_binop(TreeOp::mulop, R, h23);
                if (b.kind != bc_load_point)
                    R = Modifier::negate_into_integral(
                        w.simplify(Tree::wrap(R, TreeOp::bintegral)));
            }
            // e. Jacobians.
            b.jacobian_trees[j].resize(nvars, nvars);
            // Unlike the field equations, a condition gets a Jacobian for every variable,
            // whichever group solves for it.
            for (int u = 1; u <= nvars; ++u) {
                Tree* H = Modifier::negate_into_integral(w.jacobian(R, u));
                Tree::time_dots(H);
                // A derivative that still depends on the solution means that the residual is not
                // linear in the unknowns.
                if (w.c.classify_rhs(H) == RHSClass::Varex) set_nonlinear(b.variable);
                w.c.classify_value(H);
                common(H);
                b.jacobian_trees[j].set(u, H);
            }
            // f.-h. The residual, its items and its rate.
            w.c.classify_value(R);
            w.m.find_fits(p.bc_fits, R);
            // The differentiation works on a copy, since R itself is stored below, and it comes
            // before the CSE pass on R.
            if (p.time_dependent) b.time_trees.set(j, w.d.differentiate(Tree::copy(R), 6));
            common(R);
            b.residual_trees.set(j, R);
        }
    }
    // The dependencies are closed once, after all records have added their items. The closed set
    // is then merged into the equations' items without duplicates.
    close_dependencies(p.bc_fits);
    for (int k = 1; k <= p.bc_fits.length; ++k)
        if (p.equation_fits.find(p.bc_fits[k]) <= 0) p.equation_fits.push(p.bc_fits[k]);
}
