/*
 * Finds which regions, faces and edges an equation's integrals run over, warns about conditionals
 * that depend on the solution, and keeps the growable list that owns the equations. The integral
 * scan walks the parsed tree recursively, looks up an integral's item in the problem's fit list
 * and ORs the item's sets into the equation's flags. The problem is reached through a pointer to a
 * pointer and may be absent, which leaves the flags empty.
 */
#include "expr/Equation.h"

#include <algorithm>
#include <cstdio>

#include "containers/PVector.h"
#include "host/Dialog.h"
#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "expr/FitList.h"
#include "expr/FormulasWork.h"
#include "expr/Modifier.h"
#include "expr/Tree.h"
#include "expr/MeshRunLink.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/ThreadContext.h"
#include "expr/Parameter.h"

// Only the plain tree pointers are freed by hand; the container members clean up in their own
// destructors afterwards.
Equation::~Equation() {
    Free_Tree(&tree);
    Free_Tree(&global_time_galerkin);
    Free_Tree(&global_space_galerkin);
}

namespace {

/// The bits of `from` that lie within `into`'s length, ORed into it. The
/// item's sets are sized by the selection, so their lengths may differ.
void or_into(BitVector& into, const BitVector& from) {
    // A result of 0 or less ends the loop, and so does a bit past the target's length: with bits 2
    // and 7 and a target of length 5, bit 2 is set and 7 stops the scan.
    for (int32_t k = from.next_set(0); k > 0 && k <= into.length; k = from.next_set(k)) into.set(k);
}

void size_cleared(BitVector& set, int32_t length) {
    set.resize(length, length);
    set.clear_all();
}

}  // namespace

void Equation::find_regions() {
    PDEData* problem = pde ? *pde : nullptr;
    int32_t regions = problem ? problem->region_count : 0;
    int32_t faces = 0;
    int32_t edges = 0;
    // The analysis's domain, so that the flags match the items' sets (in an
    // extruded problem both are the 3-D domain's).
    if (const Domain* domain = problem ? formulas_domain(*problem) : nullptr) {
        regions = domain->regions.count;
        faces = domain->faces.count;
        edges = domain->edges.count;
    }
    // The sets need their final lengths before the scan, because or_into drops bits beyond them,
    // and must be cleared because it only adds bits. Without a domain the face and edge sets get
    // length 0.
    size_cleared(flag_vregions, regions);
    size_cleared(flag_sregions, regions);
    size_cleared(flag_faces, faces);
    size_cleared(flag_edges, edges);
    std::vector<int> open;
    mark_integrals(tree, open);
}

void Equation::mark_integrals(const Tree* node, std::vector<int>& open) {
    if (!node) return;
    PDEData* problem = pde ? *pde : nullptr;
    switch (node->op) {
        case TreeOp::volint:
        case TreeOp::surfint:
        case TreeOp::bdryint: {
            const FitItem* item =
                (problem && problem->fits) ? problem->fits->item(node->index) : nullptr;
            if (!item) return;
            if (node->op == TreeOp::volint) {
                or_into(flag_vregions, item->region_set);
            } else {
                or_into(flag_sregions, item->region_set);
                or_into(flag_faces, item->face_set);
                or_into(flag_edges, item->boundary_set);
            }
            // The integrand is not searched, so an integral nested inside this one adds nothing to
            // the sets.
            return;
        }
        case TreeOp::timeint:
            return;
        case TreeOp::param:
        case TreeOp::stageparam: {
            const class Parameter* table = problem ? problem->definitions : nullptr;
            if (!table) return;
            int number = node->index;
            // Later stages follow the first definition in the table: index 5 at stage 3 reads
            // definition 7, at stage 0 or 1 definition 5. The range test comes after the shift, so
            // a number past the table's end is ignored.
            if (node->op == TreeOp::stageparam && problem->stage > 0) number += problem->stage - 1;
            if (number < 1 || number > table->count) return;
            // A definition is scanned once per path: a definition that refers
            // to itself cannot hold the scan.
            if (std::find(open.begin(), open.end(), number) != open.end()) return;
            // The number stays listed only while its own definition is being scanned. Popping it
            // lets a sibling reference scan the definition again, which is harmless since the
            // marks are ORed.
            open.push_back(number);
            mark_integrals(table->get(number, 0), open);
            open.pop_back();
            return;
        }
        default:
            for (int i = 1; i <= node->nleaf && i <= 3; ++i) mark_integrals(node->operand(i), open);
    }
}

namespace {

/// The name of the equation's variable; empty when it has none.
const char* variable_name(const PDEData* problem, int variable) {
    if (!problem || variable < 1 || variable >= static_cast<int>(problem->variables.size()))
        return "";
    return problem->variables[static_cast<size_t>(variable)].name.c_str();
}

/// One line to the job's log, through the run when it offers one.
void job_log(PDEData* problem, const char* text) {
    const MeshRunLink& link = mesh_run_link();
    if (link.job_log && problem) {
        link.job_log(*problem, text, false);
    } else {
        Log::write_current("%s", text);
    }
}

}  // namespace

bool Equation::block_conditionals(Tree* analysed, Modifier& modifier, const char* what) {
    Tree* found = modifier.find_op(analysed, TreeOp::ifthen);
    if (found && modifier.find_op(found->extra, TreeOp::varble)) {
        // The evaluator watches a marked conditional for jumps.
        found->index = 1;
    } else {
        found = modifier.find_op(analysed, TreeOp::ustepf);
        if (!found) return false;
        if (!modifier.find_op(found->left, TreeOp::varble) &&
            !(found->nleaf >= 2 && modifier.find_op(found->right, TreeOp::varble))) {
            return false;
        }
    }
    // Tested after the marking above, so further trees of this equation still get their
    // conditional marked and still return true, without a second message.
    if (conditional_warned) return true;

    PDEData* problem = pde ? *pde : nullptr;
    // The variable name comes from the script: no fixed buffer.
    BString message("WARNING: Equation analysis shows that ");
    message.append(what ? what : "");
    message.append(" for variable ");
    message.append(variable_name(problem, variable));
    message.append(
        " contains a conditional expression.\nThis can cause instability or slow "
        "execution.\n");
    job_log(problem, message.c_str());

    if (FILE* out = current_context()->out) {
        std::fputs("=====================================\n", out);
        if (problem && problem->coded_text) {
            // Trees of a coded script are never listed.
            std::fputs(message.c_str(), out);
        } else {
            // The common-part marking and linking work on a private copy, freed after printing, so
            // the analysed tree is not altered for the listing.
            Tree* copy = Tree::copy(found);
            Tree::mark_common(copy, copy);
            PVector table;
            Tree::link_common(copy, table);
            Tree::pretty_print(copy, out, message.c_str(), "\n\n");
            Free_Tree(&copy);
        }
    }

    conditional_warned = 1;
    if (!problem || !problem->REPORT_DISCONTINUITIES) return true;
    BString question(message);
    question.append("Continue?");
    if (!Dialog::askyesno(nullptr, "Warning", question.c_str(), true, dialog_question, false))
        Parse_Error(analysed, message.c_str());
    return true;
}

int EquationList::add(int kind) {
    // Growth moves only the pointers, so references to existing equations stay valid. The extra
    // slot keeps numbering from 1: the first call allocates 9 slots for equations 1 to 8, and the
    // ninth call raises the capacity to 16.
    if (count >= capacity) {
        const int grown = capacity + 8;
        auto** fresh = new Equation*[static_cast<size_t>(grown) + 1]();
        for (int k = 1; k <= count; ++k) fresh[k] = items[k];
        delete[] items;
        items = fresh;
        capacity = grown;
    }
    auto* equation = new Equation(pde);
    equation->index = ++count;
    equation->kind = static_cast<uint32_t>(kind);
    items[count] = equation;
    return count;
}

void EquationList::set_tree(int number, Tree* tree) {
    if (number < 1 || number > count) {
        // The caller has already given the tree away, so it is freed here before the error is
        // raised.
        Free_Tree(&tree);
        uncle("UNDEFINED EQUATION");
    }
    Free_Tree(&items[number]->tree);
    items[number]->tree = tree;
}

Tree* EquationList::tree(int number, int region) const {
    const Equation& equation = at(number);
    if (region == 0) return equation.tree;
    const treeVECTOR& lhs = equation.lhs;
    return (region >= 1 && region <= lhs.count) ? lhs[region] : nullptr;
}

Equation& EquationList::at(int number) const {
    if (number < 1 || number > count) uncle("UNDEFINED EQUATION");
    return *items[number];
}

void EquationList::release() {
    if (capacity > 0) {
        for (int k = 1; k <= count; ++k) {
            delete items[k];
            items[k] = nullptr;
        }
        delete[] items;
    }
    // Back to the empty state, so that a second release does nothing and a later add allocates
    // afresh.
    items = nullptr;
    count = 0;
    capacity = 0;
}
