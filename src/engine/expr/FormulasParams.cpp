// The parameter expansion before the equations are analysed: every
// definition with other parameters substituted, vector operators expanded
// and derivatives taken, globally and once per region for regional ones.

#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "expr/Formulas.h"
#include "expr/FormulasWork.h"
#include "expr/MeshRunLink.h"
#include "runtime/SymTable.h"
#include "expr/Parameter.h"
#include "expr/ScriptSymbols.h"

// Replaces the definitions in the parameter table with trees that are expanded, differentiated and
// simplified. lock_params walks the table in its stored order and sets the modifier's region
// before each call of expand_param, which works on a copy and returns a new tree for that region.
// The region 0 result is stored first, then one tree per included region for a regional parameter.
Tree* Formulas::expand_param(const Tree* tree) {
    Modifier& m = modifier();
    Simplifier s(m);
    Classifier c(m);
    Differentiator d(m);
    bool changed = false;
    Tree* t = s.simplify(Tree::copy(tree), changed);
    // The flag belongs to the modifier, not to this call, and it is still false after the return.
    m.expand_functions = false;
    t = m.copy_params(t);
    t = s.simplify(t, changed);
    t = m.expand_vecops(t);
    t = d.differ_tree(t);
    t = s.simplify(t, changed);
    c.classify_value(t);
    m.check_vectors(t);
    c.classify_rhs(t);
    return t;
}

void Formulas::lock_params() {
    PDEData& p = problem();
    class Parameter* table = p.definitions;
    Modifier& m = modifier();
    m.init(pde, 0, 0);
    // The modifier is initialised before this test, so a problem without definitions still leaves
    // it reset to region 0.
    if (!table) return;
    const MeshRunLink& link = mesh_run_link();
    if (link.progress_start) link.progress_start("Analyze Parameters", table->count);
    const Domain* domain = formulas_domain(p);
    const int regions = formulas_region_count(p);
    // Copy: locking an array may reorder nothing, but keep the walk stable.
    const std::vector<uint16_t> order = table->order;
    for (uint16_t a : order) {
        ParameterRecord& record = table->record(a);
        const int kind = record.ident ? record.ident->kind : 0;
        if (kind == ArrayName) {
            lock_array_param(record);
        } else if (kind == MatrixName) {
            lock_matrix_param(record);
        } else if (kind != FunctionParameter) {
            // Without a global definition the parameter is passed over, its regional forms
            // included.
            if (const Tree* global = table->lookup(a, 0, 0)) {
                m.region = 0;
                table->define_compartment(a, 0, expand_param(global));
                if (record.regional) {
                    for (int r = 1; r <= regions; ++r) {
                        if (!formulas_included(p, r)) continue;
                        m.region = r;
                        const Region* region = domain ? domain->regions[r] : nullptr;
                        // The definition is looked up by base region and layer but stored under
                        // the region itself. Region 5 with base 2 and layer 3 reads (a, 2, 3) and
                        // defines region 5; a base of 0 falls back to the region's own number.
                        const int base = region && region->base ? region->base : r;
                        const int layer = region ? region->layer : 0;
                        Tree* e = expand_param(table->lookup(a, base, layer));
                        Classifier(m).classify_value(e);
                        table->define_compartment(a, r, e);
                    }
                }
            }
        }
        if (link.progress_step) link.progress_step(1);
    }
    // The loop leaves the region of the last regional parameter behind, and the objective must not
    // be searched under it.
    m.region = 0;
    // The objective's items with the equations' (optimisation runs).
    if (p.optimizer.objective) m.find_fits(p.equation_fits, p.optimizer.objective);
}
