#pragma once
// Shared fixture of the expression-tree tests: a problem with coordinate and
// variable names reached through the thread's evaluator pool, the thread's
// output file in memory, DEBUG flags the test switches on, and small builders.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>

#include "LogCapture.h"
#include "expr/EvaluatorPool.h"
#include "expr/Tree.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/ErrorEntries.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/ThreadContext.h"

/// Names of a test problem.
class TestNames : public ProblemNames {
  public:
    BStringVector coords;
    BStringVector vars;
    std::map<int, BString> functions;
    std::map<std::pair<int, int>, BString> arguments;
    std::map<int, BString> sums;
    bool with_coords = true;
    bool with_vars = true;

    const BStringVector* coordinate_names() const override {
        return with_coords ? &coords : nullptr;
    }
    const BStringVector* variable_names() const override { return with_vars ? &vars : nullptr; }
    const BString* function_name(int number) const override {
        auto it = functions.find(number);
        return it == functions.end() ? nullptr : &it->second;
    }
    const BString* argument_name(int number, int argument) const override {
        auto it = arguments.find({number, argument});
        return it == arguments.end() ? nullptr : &it->second;
    }
    const BString* sum_variable_name(int number) const override {
        auto it = sums.find(number);
        return it == sums.end() ? nullptr : &it->second;
    }
};

/// DEBUG flags switched on by the running test.
inline std::set<std::string>& active_debug_flags() {
    static std::set<std::string> flags;
    return flags;
}

class TreeFixture : public testing::Test {
  public:
    void SetUp() override {
        ctx_ = current_context();
        saved_pool_ = ctx_->evaluator_pool;
        saved_out_ = ctx_->out;
        saved_hook_ = runtime_settings().debug_flag_of;
        names_.coords.append("x");
        names_.coords.append("y");
        names_.coords.append("z");
        names_.vars.append("u");
        names_.vars.append("v");
        pool_.names = &names_;
        attach();
        ctx_->out = out_.get();
        runtime_settings().debug_flag_of = [](EvaluatorPool*, const char* name) -> int {
            return active_debug_flags().count(name) ? 1 : 0;
        };
    }
    void TearDown() override {
        ctx_->evaluator_pool = saved_pool_;
        ctx_->out = saved_out_;
        runtime_settings().debug_flag_of = saved_hook_;
        active_debug_flags().clear();
        tree_settings().coord_suffix = false;
        set_error_style(ErrorStyle::gui);
    }

    /// The thread serves the test problem / no problem at all.
    void attach() { ctx_->evaluator_pool = &pool_; }
    void detach() { ctx_->evaluator_pool = nullptr; }

    /// A name with a stable address for `refname`.
    const BString* name(const char* text) {
        names_pool_.emplace_back(text);
        return &names_pool_.back();
    }
    /// A parameter leaf named `text`; each name has its own parameter number.
    Tree* P(const char* text) {
        auto [it, added] = params_.emplace(text, static_cast<int>(params_.size()) + 1);
        return new Tree(TreeOp::param, it->second, name(text));
    }
    /// An unknown `text` (variable number `number`).
    Tree* U(const char* text, int number = 1) {
        return new Tree(TreeOp::varble, number, name(text));
    }
    static Tree* bin(TreeOp op, Tree* l, Tree* r) {
        Tree* t = new Tree(op);
        t->left = l;
        t->right = r;
        return t;
    }
    static Tree* un(TreeOp op, Tree* x, int index = 0) { return Tree::wrap(x, op, index); }

    /// The infix form as a string.
    static std::string infix(const Tree* t) {
        MemoryFile f;
        Tree::pretty_print(t, f.get(), nullptr, nullptr);
        return f.text();
    }
    /// The listing of one node at column 10, step 10.
    static std::string listing(const Tree* t) {
        MemoryFile f;
        Tree::print_node(t, 10, 10, f.get());
        return f.text();
    }

    ThreadContext* ctx_ = nullptr;
    TestNames names_;
    EvaluatorPool pool_;
    MemoryFile out_;
    std::deque<BString> names_pool_;
    std::map<std::string, int> params_;

  private:
    EvaluatorPool* saved_pool_ = nullptr;
    FILE* saved_out_ = nullptr;
    int (*saved_hook_)(EvaluatorPool*, const char*) = nullptr;
};
