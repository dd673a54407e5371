// The restart export: every unknown of the run (and the eigenvalue in an
// eigenvalue run) handed to the transfer writer, one file per mode or one
// numbered file per RESTART export.
#include <cstdio>
#include <string>

#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/Tree.h"
#include "plot/DataExport.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

std::string script_name(const PDEData& p) {
    const char* job = p.run_host().job_name();
    if (job && *job) return job;
    const BString& name = p.job_name;
    return name.text ? std::string(name.text, static_cast<size_t>(name.length)) : std::string();
}

}  // namespace

void DataExport::restart_export(Evaluator& ev) {
    TRACE("DataExport::restart_export");
    PDEData* p = problem_data();
    if (p == nullptr) return;

    // The item list: field variables, then globals, then "lambda"; each
    // leaf is its own per-region form in every region.
    exprs.release(true);
    region_exprs.release(true);
    expr_names.release(true);
    const int regions = p->region_count;
    auto add_item = [&](Tree* leaf, const char* label) {
        exprs.push(leaf);
        expr_names.append(label);
        const int row = region_exprs.push();
        for (int r = 1; r <= regions; ++r) region_exprs[row].push(Tree::copy(leaf));
    };
    for (int pass = 0; pass < 2; ++pass) {
        const bool globals = pass == 1;
        for (int k = 1; k <= p->variable_count; ++k) {
            VariableRecord& v = p->variable(k);
            if (v.global != globals) continue;
            add_item(new Tree(globals ? TreeOp::globalvar : TreeOp::varble, k, &v.name),
                     v.name.c_str());
        }
    }
    if (p->eigen) add_item(new Tree(TreeOp::Rlambda), "lambda");
    expr_count = exprs.count;

    const std::string name = script_name(*p);
    if (p->eigen) {
        for (int j = 1; j <= p->MODES; ++j) {
            const size_t m = static_cast<size_t>(j);
            SolutionSet* set = m < p->mode_solutions.size() ? p->mode_solutions[m] : nullptr;
            if (set == nullptr) {
                char text[64];
                std::snprintf(text, sizeof text, "No solution set for mode %d", j);
                Exec_Error(text);
            }
            file_name.assign((name + "_mode" + std::to_string(j) + "_restart.xfr").c_str());
            ev.set_solution(set, p->current_time);
            p->eigenmode = j;
            transfer_export(ev);
        }
        return;
    }
    ev.set_solution(p->current_solution, p->current_time);
    // The RESTART statement numbers its files; the run-end restart keeps
    // the name its caller gave.
    if (draw_count > 0)
        file_name.assign((name + "_restart_" + std::to_string(draw_count) + ".xfr").c_str());
    transfer_export(ev);
}
