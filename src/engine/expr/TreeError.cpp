// Script errors raised at an expression node: the node's own source place is
// the place of the error.

#include <algorithm>
#include <cstdio>
#include <string>

#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/ParseError.h"
#include "runtime/ThreadContext.h"

namespace {

/// The first node of the tree, depth first, that has a source place: a
/// tree the system rewrote (a coordinate expansion, a derivative) keeps
/// the places of the script's own operands inside it. Bounded in depth.
const Tree* first_placed(const Tree* node, int depth = 0) {
    if (!node || depth > 64) return nullptr;
    if (node->where.file) return node;
    for (int i = 1; i <= std::min<int>(node->nleaf, 3); ++i) {
        if (const Tree* found = first_placed(node->operand(i), depth + 1)) return found;
    }
    return nullptr;
}

}  // namespace

void Parse_Error(const Tree* node, const char* text, const char* text2, const char* text3) {
    const bool batch = error_style() == ErrorStyle::batch;
    if (batch) {
        ThreadContext* ctx = current_context();
        if (ctx->out) Tree::print_tree(node, ctx->out, "Parse_Error");
    }
    if (!node) Parse_Error(text, text2, text3);
    if (const Tree* placed = first_placed(node)) Parse_Error(placed->where, text, text2, text3);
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
