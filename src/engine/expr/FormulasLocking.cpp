// Locking of ARRAY and MATRIX parameters: their element trees expanded and
// frozen, globally or per region, before any equation is analysed (and on
// first use by the evaluator); and the MOVABLE points tied to mesh nodes.

#include <cstdio>
#include <string>

#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "expr/ArrayEvaluation.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Formulas.h"
#include "expr/FormulasWork.h"
#include "expr/TreeScope.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/SymTable.h"
#include "runtime/ThreadContext.h"
#include "expr/Parameter.h"
#include "expr/ScriptSymbols.h"

namespace {

const char* name_of(const ParameterRecord& record) {
    // The pointer leads into the identifier's own string, so it is valid only while that string
    // exists unchanged. A record without an identifier prints as an empty name.
    return record.ident ? record.ident->name.c_str() : "";
}

/// A script error at the tree, or without a place when there is none.
[[noreturn]] void error_at(const Tree* where, const std::string& text) {
    if (where) Parse_Error(where, text.c_str());
    Parse_Error(text.c_str());
}

std::string printed(const char* format, const char* name, int a, int b = 0) {
    char text[512];
    // Formats with a single number simply ignore b. A very long name is cut at the buffer size
    // instead of overrunning it.
    std::snprintf(text, sizeof text, format, name, a, b);
    return text;
}

/// Runs the action with the problem's own evaluator, or with one borrowed
/// from the calling thread's pool and bound to the problem.
template <class Action>
void with_evaluator(PDEData& p, PDEData** slot, Action action) {
    // The problem's evaluator takes precedence. A borrowed one exists only during the call, so the
    // action must copy its results out and keep no reference to it.
    if (p.evaluator) {
        action(*p.evaluator);
        return;
    }
    BorrowedEvaluator borrowed(thread_index());
    borrowed->attach(slot);
    action(*borrowed);
}

/// The region rows that stand for a regional parameter's compartments.
void size_rows(treeVECTOR2D& rows, int n) {
    // Only grows, so rows locked in an earlier call survive when the problem has gained regions.
    // The resume logic in lock_array_param depends on that.
    if (rows.count < n) rows.resize(n, n);
}
void size_planes(treeVECTOR3D& planes, int n) {
    if (planes.count < n) planes.resize(n, n);
}

/// The definition, classified for region 0, is a constant expression: its
/// elements are then evaluated once instead of expanded.
bool constant_definition(Modifier& m, Tree* definition) {
    // The modifier is left at region 0 on return. The callers ask this question only for
    // parameters that are not regional, where 0 is the region they want anyway.
    m.region = 0;
    Classifier c(m);
    c.classify_value(definition);
    return c.classify_rhs(definition) == RHSClass::Constex;
}

/// A constant element leaf at the definition's place.
Tree* constant_element(double value, const Tree* definition) {
    Tree* leaf = new Tree(value);
    // The leaf carries the place of the whole definition, so a later error still points into the
    // script. The class is set by hand because these leaves are not passed through the classifier
    // here.
    leaf->where = definition->where;
    leaf->rhsclass = RHSClass::Constex;
    return leaf;
}

}  // namespace

// The tree is replaced by its simplified form whatever the answer, which is why it is passed by
// reference. The value is written only when the result is true.
bool Formulas::if_constant(Tree*& tree, double& value) {
    Modifier& m = modifier();
    Simplifier s(m);
    Classifier c(m);
    bool changed = false;
    tree = s.simplify(tree, changed);
    const RHSClass rhs = c.classify_rhs(tree);
    c.classify_value(tree);
    PDEData& p = problem();
    // Parameters are noted before the early return, so a non-constant expression registers its
    // references too.
    if (p.definitions) p.definitions->add_reference(tree, p.definitions->references);
    if (rhs != RHSClass::Constex) return false;
    const Tree* t = tree;
    with_evaluator(p, pde, [&](Evaluator& e) { value = e.eval(t); });
    return true;
}

// Freezes the elements of an array, given either one by one (P.filled) or by a single expression.
// Repeated calls are cheap: a regional array continues after P.locked_regions and other arrays
// stop at P.locked. Both marks are set only after a complete pass, so after an error the next call
// tries again.
void Formulas::lock_array_param(ParameterRecord& P) {
    // The locked elements belong to the parameter, whatever analysis asked.
    const TreeScope::Outside kept;
    thread = static_cast<int16_t>(thread_index());
    PDEData& p = problem();
    class Parameter* table = p.definitions;
    if (!table) uncle("NO PARAMETER TABLE FOR LOCKING");
    Modifier& m = modifier();
    const char* name = name_of(P);
    const int regions = formulas_region_count(p);
    const Tree* where = P.definition;
    if (P.filled) {
        // Element by element.
        const int n = P.elements.count;
        if (P.regional) {
            size_rows(P.region_elements, regions);
            // Only regions not yet done are expanded. With 2 regions locked and 5 present, the
            // loop runs over 3, 4 and 5.
            for (int r = P.locked_regions + 1; r <= regions; ++r) {
                m.region = r;
                treeVECTOR& row = P.region_elements[r];
                // A region's own elements as the script gave them, else the
                // global ones.
                if (row.count == 0) row.copy(P.elements);
                // A region that gave fewer elements than the global list gets empty slots up to n,
                // and the loop below reports the first of them as undefined.
                if (row.count < n) row.resize(n, n);
                for (int i = 1; i <= row.count; ++i) {
                    if (!row[i])
                        error_at(where, printed("Array %s Element %d Has No Definition.", name, i));
                    Tree* E = expand_param(row[i]);
                    // The expanded tree takes the slot of its source, so the two must not share a
                    // node. On failure the new tree is freed and the slot still holds the source,
                    // which gives the error its place.
                    if (m.crosslinked(row[i], E)) {
                        Free_Tree(&E);
                        error_at(row[i], "Cross-Linked trees");
                    }
                    row.set(i, E);
                }
            }
            P.locked_regions = regions;
            // The modifier is shared with other analyses, so the region set by the loop must not
            // leak into the next one.
            m.region = 0;
            return;
        }
        if (P.locked) return;
        m.region = 0;
        for (int i = 1; i <= n; ++i) {
            // A missing element is reported as such, constant or not.
            if (!P.elements[i])
                error_at(where, printed("Array %s Element %d Has No Definition.", name, i));
            if (P.const_mark) {
                double value = 0;
                // An element marked constant is evaluated instead of expanded, and its own node
                // becomes the number: 2*3 is stored as the single leaf 6. An element that still
                // depends on something else is refused.
                if (!if_constant(P.elements[i], value))
                    error_at(P.elements[i], "expression is not constant");
                Tree::set_real(P.elements[i], value);
                continue;
            }
            Tree* E = expand_param(P.elements[i]);
            if (m.crosslinked(P.elements[i], E)) {
                Free_Tree(&E);
                error_at(P.elements[i], "Cross-Linked trees");
            }
            P.elements.set(i, E);
        }
        P.locked = 1;
        return;
    }
    // Defined by one expression.
    Tree* definition = table->get(P.number, 0);
    // Without a definition the array stays unlocked, so a later call looks again.
    if (!definition) return;
    where = definition;
    // Element-wise expansion reads the classes of the operands.
    Classifier(m).classify_value(definition);
    // Splits the one definition into element trees and then expands each in place. The outcome
    // depends on m.region, which the caller has to set first.
    auto expand_into = [&](treeVECTOR& list) {
        m.expand_array(list, definition);
        for (int i = 1; i <= list.count; ++i) {
            if (!list[i])
                error_at(where, printed("Array %s Element [%d] Has No Definition.", name, i));
            list.set(i, expand_param(list[i]));
        }
    };
    if (P.regional) {
        size_rows(P.region_elements, regions);
        for (int r = P.locked_regions + 1; r <= regions; ++r) {
            m.region = r;
            // Every region starts from the same definition. The results can differ because
            // parameters inside it are expanded for the current region.
            expand_into(P.region_elements[r]);
        }
        P.locked_regions = regions;
        m.region = 0;
        return;
    }
    if (P.locked) return;
    if (constant_definition(m, definition)) {
        DVector values;
        with_evaluator(p, pde, [&](Evaluator& e) { arrays::eval_array(e, values, definition); });
        P.elements.release(true);
        // The first number is the element count and the second the room reserved. Starting from a
        // count of 0, the pushes below fill slots 1 to values.length, so three values give exactly
        // three leaves.
        P.elements.resize(0, values.length);
        for (int i = 1; i <= values.length; ++i)
            P.elements.push(constant_element(values[i], definition));
    } else {
        expand_into(P.elements);
    }
    P.locked = 1;
}

// The counterpart of lock_array_param for rows and columns. It keeps no locked mark of its own, so
// each call goes through all the elements again.
void Formulas::lock_matrix_param(ParameterRecord& P) {
    const TreeScope::Outside kept;  // as for arrays
    PDEData& p = problem();
    class Parameter* table = p.definitions;
    if (!table) uncle("NO PARAMETER TABLE FOR LOCKING");
    Modifier& m = modifier();
    const char* name = name_of(P);
    const int regions = formulas_region_count(p);
    // Ends in a script error and does not come back, so the code after each call can rely on the
    // element being there.
    auto missing = [&](int i, int j) {
        error_at(P.definition, printed("Matrix %s Element [%d,%d] Has No Definition.", name, i, j));
    };
    if (P.filled) {
        // Works on the global rows or on those of one region, and expands for whatever region the
        // modifier is set to, so m.region has to be set before the call.
        auto lock_rows = [&](treeVECTOR2D& rows) {
            for (int i = 1; i <= rows.count; ++i) {
                treeVECTOR& row = rows[i];
                for (int j = 1; j <= row.count; ++j) {
                    if (!row[j]) missing(i, j);
                    Tree* E = expand_param(row[j]);
                    if (m.crosslinked(row[j], E)) {
                        Free_Tree(&E);
                        error_at(row[j], "Cross-Linked trees");
                    }
                    row.set(j, E);
                    // For a matrix the constant test comes after the expansion and reads the
                    // stored result. The array version tests the unexpanded element and skips the
                    // expansion.
                    if (P.const_mark) {
                        double value = 0;
                        if (!if_constant(row[j], value))
                            error_at(row[j], "expression is not constant");
                        Tree::set_real(row[j], value);
                    }
                }
            }
        };
        if (P.regional) {
            size_planes(P.region_rows, regions);
            for (int r = 1; r <= regions; ++r) {
                m.region = r;
                treeVECTOR2D& rows = P.region_rows[r];
                // A region without rows of its own starts from the global ones. P.rows itself is
                // not expanded in the regional case, so it stays usable as the pattern for the
                // next region.
                if (rows.count == 0) rows.copy(P.rows);
                lock_rows(rows);
            }
        } else {
            m.region = 0;
            lock_rows(P.rows);
        }
        m.region = 0;
        return;
    }
    Tree* definition = table->get(P.number, 0);
    if (!definition) return;
    Classifier(m).classify_value(definition);
    auto expand_into = [&](treeVECTOR2D& rows) {
        m.expand_matrix(rows, definition);
        for (int i = 1; i <= rows.count; ++i) {
            treeVECTOR& row = rows[i];
            for (int j = 1; j <= row.count; ++j) {
                if (!row[j]) missing(i, j);
                row.set(j, expand_param(row[j]));
            }
        }
    };
    if (P.regional) {
        size_planes(P.region_rows, regions);
        for (int r = 1; r <= regions; ++r) {
            m.region = r;
            expand_into(P.region_rows[r]);
        }
        m.region = 0;
        return;
    }
    if (constant_definition(m, definition)) {
        DMatrix values;
        with_evaluator(p, pde, [&](Evaluator& e) { Matrices::eval_matrix(e, values, definition); });
        P.rows.release(true);
        // Here the rows must exist at once because they are indexed below, while each row starts
        // empty with room for J leaves. A 2 by 3 result gives two rows, each filled by three
        // pushes.
        P.rows.resize(values.I, values.I);
        for (int i = 1; i <= values.I; ++i) {
            treeVECTOR& row = P.rows[i];
            row.resize(0, values.J);
            for (int j = 1; j <= values.J; ++j)
                row.push(constant_element(values(i, j), definition));
        }
    } else {
        expand_into(P.rows);
    }
}

// Evaluates each movable point parameter and looks for a joint of the domain at that position,
// then stores the mesh node of that joint as the parameter's tag.
void Formulas::tag_movable_points() {
    PDEData& p = problem();
    class Parameter* table = p.definitions;
    if (!table) return;
    const Domain* domain = formulas_domain(p);
    for (int a = 1; a <= table->count; ++a) {
        ParameterRecord& P = table->record(a);
        if (P.value_class != 8 || !P.movable) continue;
        const Tree* definition = table->get(a, 0);
        DPoint3 point{0, 0, 0};
        with_evaluator(p, pde, [&](Evaluator& e) { e.eval_point(point, definition, p.dimension); });
        // Cleared before the checks, so a point without a domain, a mesh or a matching joint ends
        // with 0. Only node numbers above 0 are stored, which makes 0 mean that the point is not
        // tied.
        P.node_tag = 0;
        if (!domain || !p.mesh) continue;
        const MeshTolerance& tol = domain->tolerance;
        for (int j = 1; j <= domain->joints.count; ++j) {
            // Each axis has its own tolerance, so a joint matches by nearness and need not equal
            // the point exactly.
            if (!domain->joints[j]->within(point, tol.xtol, tol.ytol, tol.ztol)) continue;
            const int node = p.mesh->joint_node(j);
            // The search goes on after a match, so the last joint with a node decides: if joints 2
            // and 7 both match and have nodes 15 and 40, the tag is 40. A matching joint without a
            // node leaves an earlier tag in place.
            if (node > 0) P.node_tag = node;
        }
    }
}
