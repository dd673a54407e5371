// Script errors raised at an expression node: the node's own source place is
// the place of the error.

#include <cstdio>
#include <string>

#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/ParseError.h"
#include "runtime/ThreadContext.h"

void Parse_Error(const Tree* node, const char* text, const char* text2, const char* text3) {
    const bool batch = error_style() == ErrorStyle::batch;
    if (batch) {
        ThreadContext* ctx = current_context();
        if (ctx->out) Tree::print_tree(node, ctx->out, "Parse_Error");
    }
    if (!node) Parse_Error(text, text2, text3);
    if (node->where.file) Parse_Error(node->where, text, text2, text3);
    if (!batch)
        Log::write_current_flush("Invalid Tree reference in Parse_Error (Relay to Exec_Error)\n");
    Exec_Error(text);
}

void Tree::illegal_op(const Tree* node, const char* who) {
    const char* name = OpTable::trap_name(node ? node->code() : op_code(TreeOp::lastop));
    const char* caller = who ? who : "";
    const int size =
        std::snprintf(nullptr, 0, "%s has encountered\nan ILLEGAL OPERATOR (%s)", caller, name);
    std::string message(static_cast<size_t>(size), '\0');
    std::snprintf(message.data(), message.size() + 1,
                  "%s has encountered\nan ILLEGAL OPERATOR (%s)", caller, name);
    ThreadContext* ctx = current_context();
    if (ctx->out) std::fprintf(ctx->out, "%s\n", message.c_str());
    Parse_Error(node, message.c_str());
}
