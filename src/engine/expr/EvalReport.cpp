// The evaluator's error reports and its discontinuity warnings.

#include <cstdarg>
#include <cstdio>
#include <string>

#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/ParseError.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

// Turns evaluation failures and discontinuity warnings into output, log entries, a question to the
// user or a raised error. The failure helpers format their message and pass through one reporting
// routine, which prints the context and then raises. Warnings are logged first and then either put
// to the user, where a refusal raises, or just reported so that evaluation continues. Whether
// expression trees may be shown is decided by the run and honoured on each of these paths.
const char discontinuity_text[] =
    "WARNING: A discontinuity has been detected in computing a Jacobian Matrix.\n"
    "This can cause instability or slow execution.\n";

/// Scripts with coded text never show their trees.
bool hidden_trees(const Evaluator& e) {
    // Without a run there is nothing to hide, so trees are shown.
    const PDEData* pd = e.run();
    return pd && pd->coded_text;
}

void print_values(FILE* out, const char* label, const DVector& v) {
    std::fprintf(out, "%s\n", label);
    for (int i = 1; i <= v.length; ++i) {
        std::fprintf(out, " %g", v[i]);
        // Ten values go on a line and the last one closes it: 12 values print as lines of 10 and
        // 2. An empty vector prints only its label.
        if (i % 10 == 0 || i == v.length) std::fprintf(out, "\n");
    }
}

}  // namespace

// Output is optional, raising is not tied to it: with no output stream the error is still raised
// when asked for. With raise false the call returns after printing.
void Evaluator::report(const Tree* node, const char* message, bool raise) {
    ThreadContext* ctx = current_context(owner);
    const bool hidden = hidden_trees(*this);
    if (FILE* out = ctx->out) {
        if (ctx->trace) ctx->trace->print_chain(out, 10);
        std::fprintf(out, "%s\n", message);
        if (hidden) {
            std::fprintf(out, "EVALUATING: \n");
            if (context_tree) std::fprintf(out, "IN CONTEXT: \n");
        } else {
            Tree::pretty_print(node, out, "EVALUATING: ", "\n");
            if (context_tree) Tree::pretty_print(context_tree, out, "IN CONTEXT: ", "\n");
        }
    }
    if (!raise) return;
    // The surrounding context is preferred as the error's location; the node itself serves only
    // when no context is set.
    const Tree* at = context_tree ? context_tree : node;
    if (hidden) {
        // The tree-located error lists the tree in the batch program; these
        // scripts get the same error without it.
        if (at && at->where.file) Parse_Error(at->where, message);
        Exec_Error(message);
    }
    Parse_Error(at, message);
}

void Evaluator::fail(const Tree* node, const char* message) {
    report(node, message, true);
    Exec_Error(message);  // not reached: report raises
}

void Evaluator::failf(const Tree* node, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    // This must come before fail, which does not return. Text beyond 511 characters is cut off by
    // the bounded print above.
    va_end(args);
    fail(node, text);
}

void Evaluator::illegal_operator(const Tree* node) {
    // A null node is reported under the lastop code. The name table is consulted only for codes up
    // to last_legal_op.
    const int code = node ? node->code() : op_code(TreeOp::lastop);
    const char* name = code > last_legal_op ? "Illegal op" : OpTable::trap_name(code);
    failf(node, "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (%s)", name);
}

// The lengths and both vectors are printed before fail, because nothing after it would run. The
// test flag only changes the second label, from RIGHT to TEST.
void Evaluator::vector_mismatch(const Tree* node, const DVector& v1, const DVector& v2, bool test) {
    ThreadContext* ctx = current_context(owner);
    if (FILE* out = ctx->out) {
        std::fprintf(
            out,
            test ? "VECTOR MISMATCH LEFT=%d, TEST=%d\n" : "VECTOR MISMATCH LEFT=%d, RIGHT=%d\n",
            v1.length, v2.length);
        if (!hidden_trees(*this)) Tree::print_tree(node, out, "SIZE MISMATCH");
        print_values(out, "V1", v1);
        print_values(out, "V2", v2);
    }
    fail(node, "Vector Size Mismatch.");
}

namespace {

/// The question of a discontinuity, or its report when the run asks none.
void ask_discontinuity(Evaluator& e, const Tree* node) {
    const PDEData* pd = e.run();
    // A question needs a run that permits dialogs and a program that is not silent; otherwise the
    // warning is printed and evaluation goes on.
    const bool ask = pd && !pd->no_dialogs && !global_data().silent;
    if (!ask) {
        e.report(node, discontinuity_text, false);
        return;
    }
    std::string question = discontinuity_text;
    question += "\n\nContinue?\n";
    // Agreeing returns with no further report; declining raises through report, so callers get
    // control back only when evaluation may continue.
    if (!Dialog::askyesno(nullptr, "Warning", question.c_str(), true, dialog_question, false)) {
        e.report(node, discontinuity_text, true);
    }
}

}  // namespace

void Evaluator::warn_discontinuity(const Tree* node, double then_value, double else_value) {
    // The log is written and flushed before asking, since the question may end in a raised error
    // and the values would then be lost.
    Log::write_current_flush("%sValues %g::%g\n", discontinuity_text, then_value, else_value);
    ask_discontinuity(*this, node);
}

void Evaluator::warn_jacobian_discontinuity(const Tree* node, const DVector& then_values,
                                            const DVector& else_values) {
    // The text grows as a string because the vectors can have any length; the fixed buffer holds
    // just one formatted number at a time.
    std::string text = discontinuity_text;
    char number[64];
    text += " THEN value: ";
    for (int i = 1; i <= then_values.length; ++i) {
        std::snprintf(number, sizeof number, "  %g", then_values[i]);
        text += number;
    }
    text += "\n ELSE value: ";
    for (int i = 1; i <= else_values.length; ++i) {
        std::snprintf(number, sizeof number, "  %g", else_values[i]);
        text += number;
    }
    text += "\n";
    Log::write_current_flush("%s", text.c_str());
    ask_discontinuity(*this, node);
}
