#pragma once
// Shared support of the evaluator tests: a small infix reader that builds
// expression trees from text, so cases read as the expressions they test,
// and a fixture that gives the calling thread its own evaluator pool bound
// to a test problem, its output file in memory, switchable DEBUG flags and
// hooks that are cleared after every test.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorChecks.h"
#include "LogCapture.h"
#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/EvaluatorPool.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/RTException.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/TextFile.h"
#include "runtime/ThreadContext.h"

namespace eval_testing {

/// The script every test tree comes from, so errors are script errors.
inline TextFile& script_file() {
    static TextFile file;
    return file;
}

/// Gives the node and its operands a place in the test script.
inline void place(Tree* t, int line = 1) {
    if (!t) return;
    t->where = TextLoc(&script_file(), line, 1, line, 2);
    for (int i = 1; i <= t->nleaf; ++i) place(t->leaf(i), line);
}

/// Reads an infix expression into a tree. Grammar, loosest first: OR, AND,
/// comparisons (< <= = <> >= >), + -, * /, unary -, ^ (right to the left),
/// then numbers, names, function calls, parentheses and IF c THEN a ELSE b.
/// Names: x y z (coordinates), t (time), u v (variables 1 and 2), NaN.
/// Calls: the functions of `functions()` by name; DX(e), DY(e) set the
/// derivative byte of a variable leaf; SUM(k, lo, hi, e); SUMVAR(k);
/// ARG(f, k) (argument k of user function f); CALL(f, args...) (user
/// function f); EVAL(e, px, py) (e at the point); FLOORS(a, b, w) and
/// CEILS(a, b, w) (smoothed max and min); UPULSE(a, b); other leaves
/// through LEAF(code, index).
class Reader {
public:
    explicit Reader(const std::string& text) : s_(text) {}

    Tree* read() {
        Tree* t = or_expr();
        skip();
        if (p_ != s_.size()) throw std::runtime_error("junk after expression: " + s_.substr(p_));
        place(t);
        return t;
    }

    struct Function {
        TreeOp op;
        int args;
        int index;
    };
    static const std::map<std::string, Function>& functions() {
        static const std::map<std::string, Function> table = {
            {"SQRT", {TreeOp::sqrt, 1, 0}},     {"LN", {TreeOp::logop, 1, 0}},
            {"LOG10", {TreeOp::log10op, 1, 0}}, {"EXP", {TreeOp::expop, 1, 0}},
            {"SIN", {TreeOp::sinop, 1, 0}},     {"COS", {TreeOp::cosop, 1, 0}},
            {"TAN", {TreeOp::tanop, 1, 0}},     {"COT", {TreeOp::cotop, 1, 0}},
            {"ASIN", {TreeOp::asinop, 1, 0}},   {"ACOS", {TreeOp::acosop, 1, 0}},
            {"ATAN", {TreeOp::atanop, 1, 0}},   {"SINH", {TreeOp::sinhop, 1, 0}},
            {"COSH", {TreeOp::coshop, 1, 0}},   {"TANH", {TreeOp::tanhop, 1, 0}},
            {"SECH", {TreeOp::sechop, 1, 0}},   {"COTH", {TreeOp::cothhop, 1, 0}},
            {"CSCH", {TreeOp::cschop, 1, 0}},   {"ABS", {TreeOp::abs, 1, 0}},
            {"ROUND", {TreeOp::round, 1, 0}},   {"SIGN", {TreeOp::signop, 1, 0}},
            {"USTEP", {TreeOp::ustepf, 1, 0}},  {"ERF", {TreeOp::erfop, 1, 0}},
            {"ERFC", {TreeOp::erfcop, 1, 0}},   {"GAMMA", {TreeOp::gamma, 1, 0}},
            {"RECIP", {TreeOp::recipop, 1, 0}}, {"J0", {TreeOp::besjop, 1, 0}},
            {"J1", {TreeOp::besjop, 1, 1}},     {"J2", {TreeOp::besjop, 1, 2}},
            {"POW3", {TreeOp::intpower, 1, 3}}, {"POWM2", {TreeOp::intpower, 1, -2}},
            {"SQR", {TreeOp::square, 1, 0}},    {"MIN", {TreeOp::minop, 2, 0}},
            {"MAX", {TreeOp::maxop, 2, 0}},     {"MOD", {TreeOp::modop, 2, 0}},
            {"ATAN2", {TreeOp::atan2op, 2, 0}}, {"URAMP", {TreeOp::urampf, 2, 0}},
            {"GAMMAI", {TreeOp::gammai, 2, 0}}, {"CABS", {TreeOp::cabs2, 2, 0}},
            {"CARG", {TreeOp::cargop2, 2, 0}},  {"ATAN2PI", {TreeOp::atan2piop, 2, 0}},
            {"FUZZ", {TreeOp::fuzzop, 1, 1}},   {"CLAMP", {TreeOp::fuzzop, 1, 0}},
        };
        return table;
    }

private:
    std::string s_;
    size_t p_ = 0;

    void skip() {
        while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_]))) ++p_;
    }
    bool eat(const char* token) {
        skip();
        const size_t n = std::strlen(token);
        if (s_.compare(p_, n, token) != 0) return false;
        // A word must end at a non-letter.
        if (std::isalpha(static_cast<unsigned char>(token[0])) && p_ + n < s_.size() &&
            std::isalnum(static_cast<unsigned char>(s_[p_ + n]))) {
            return false;
        }
        p_ += n;
        return true;
    }
    void expect(const char* token) {
        if (!eat(token)) throw std::runtime_error(std::string("expected ") + token + " in " + s_);
    }
    static Tree* node(TreeOp op, Tree* a, Tree* b = nullptr, Tree* c = nullptr) {
        Tree* t = new Tree(op);
        t->left = a;
        t->right = b;
        t->extra = c;
        return t;
    }
    Tree* or_expr() {
        Tree* t = and_expr();
        while (eat("OR")) t = node(TreeOp::logor, t, and_expr());
        return t;
    }
    Tree* and_expr() {
        Tree* t = compare();
        while (eat("AND")) t = node(TreeOp::logand, t, compare());
        return t;
    }
    Tree* compare() {
        Tree* t = sum();
        static const std::pair<const char*, TreeOp> ops[] = {
            {"<=", TreeOp::leqop}, {">=", TreeOp::geqop}, {"<>", TreeOp::neqop},
            {"<", TreeOp::ltnop},  {">", TreeOp::gtrop},  {"=", TreeOp::equop}};
        for (;;) {
            bool found = false;
            for (const auto& [text, op] : ops) {
                if (eat(text)) {
                    t = node(op, t, sum());
                    found = true;
                    break;
                }
            }
            if (!found) return t;
        }
    }
    Tree* sum() {
        Tree* t = product();
        for (;;) {
            if (eat("+")) {
                t = node(TreeOp::addop, t, product());
            } else if (eat("-")) {
                t = node(TreeOp::subop, t, product());
            } else {
                return t;
            }
        }
    }
    Tree* product() {
        Tree* t = unary();
        for (;;) {
            if (eat("*")) {
                t = node(TreeOp::mulop, t, unary());
            } else if (eat("/")) {
                t = node(TreeOp::divop, t, unary());
            } else {
                return t;
            }
        }
    }
    Tree* unary() {
        if (eat("-")) return node(TreeOp::negateop, unary());
        return power();
    }
    Tree* power() {
        Tree* t = primary();
        if (eat("^")) return node(TreeOp::powerop, t, unary());
        return t;
    }
    std::vector<Tree*> arguments() {
        std::vector<Tree*> args;
        expect("(");
        if (eat(")")) return args;
        do {
            args.push_back(or_expr());
        } while (eat(","));
        expect(")");
        return args;
    }
    static int integer(Tree* t) {
        const int v = static_cast<int>(t->val);
        Free_Tree(t);
        return v;
    }
    Tree* primary() {
        skip();
        if (p_ >= s_.size()) throw std::runtime_error("unexpected end in " + s_);
        const char c = s_[p_];
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            char* end = nullptr;
            const double v = std::strtod(s_.c_str() + p_, &end);
            p_ = static_cast<size_t>(end - s_.c_str());
            return v == 0 ? new Tree(TreeOp::realzero) : new Tree(v);
        }
        if (eat("(")) {
            Tree* t = or_expr();
            expect(")");
            return t;
        }
        if (eat("IF")) {
            Tree* cond = or_expr();
            expect("THEN");
            Tree* a = or_expr();
            expect("ELSE");
            Tree* b = or_expr();
            return node(TreeOp::ifthen, a, b, cond);
        }
        size_t start = p_;
        while (p_ < s_.size() &&
               (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_'))
            ++p_;
        const std::string name = s_.substr(start, p_ - start);
        if (name.empty()) throw std::runtime_error("unexpected text in " + s_);
        if (name == "x") return new Tree(TreeOp::coordop, 1);
        if (name == "y") return new Tree(TreeOp::coordop, 2);
        if (name == "z") return new Tree(TreeOp::coordop, 3);
        if (name == "t") return new Tree(TreeOp::coordop, 6);
        if (name == "u") return new Tree(TreeOp::varble, 1);
        if (name == "v") return new Tree(TreeOp::varble, 2);
        if (name == "NaN") return new Tree(std::nan(""));
        std::vector<Tree*> a = arguments();
        if (name == "DX" || name == "DY") {
            a[0]->dc1 = name == "DX" ? 1 : 2;
            return a[0];
        }
        if (name == "RAMP" || name == "SWAGE") {
            return node(name == "RAMP" ? TreeOp::rampif : TreeOp::swageif, a[1], a[2], a[0]);
        }
        if (name == "SUM") {
            Tree* t = node(TreeOp::sumop, a[1], a[2], a[3]);
            t->index = integer(a[0]);
            return t;
        }
        if (name == "FLOORS" || name == "CEILS") {
            return node(name == "FLOORS" ? TreeOp::floorop : TreeOp::ceilop, a[0], a[1], a[2]);
        }
        if (name == "UPULSE") return node(TreeOp::upulsef, a[0], a[1]);
        if (name == "SUMVAR") return new Tree(TreeOp::sumvar, integer(a[0]));
        if (name == "ARG") {
            const int f = integer(a[0]);
            return new Tree(TreeOp::fargop, (f << 4) | integer(a[1]));
        }
        if (name == "LEAF") {
            const int code = integer(a[0]);
            return new Tree(static_cast<TreeOp>(code), integer(a[1]));
        }
        if (name == "CALL") {
            Tree* call = new Tree(TreeOp::function, integer(a[0]));
            Tree** link = &call->left;
            for (size_t k = 1; k < a.size(); ++k) {
                Tree* chain = node(TreeOp::argchain, a[k]);
                *link = chain;
                link = &chain->right;
            }
            return call;
        }
        if (name == "EVAL") {
            Tree* point = node(TreeOp::pointval, a[1], a[2], new Tree(TreeOp::realzero));
            return node(TreeOp::evalop, a[0], point);
        }
        auto it = functions().find(name);
        if (it == functions().end()) throw std::runtime_error("unknown function " + name);
        if (static_cast<int>(a.size()) != it->second.args) {
            throw std::runtime_error("argument count of " + name);
        }
        Tree* t = node(it->second.op, a[0], a.size() > 1 ? a[1] : nullptr);
        t->index = it->second.index;
        return t;
    }
};

/// A node with its operands and value class; the classifier's work is done
/// by hand here.
inline Tree* make(TreeOp op, ValueClass c, Tree* a = nullptr, Tree* b = nullptr,
                  Tree* x = nullptr) {
    Tree* t = new Tree(op);
    t->left = a;
    t->right = b;
    t->extra = x;
    t->nleaf = static_cast<uint8_t>(x ? 3 : (b ? 2 : (a ? 1 : 0)));
    t->valclass = c;
    return t;
}

/// A tree owned by the test.
struct TreePtr {
    Tree* tree = nullptr;
    explicit TreePtr(Tree* t) : tree(t) {}
    explicit TreePtr(const std::string& text) : tree(Reader(text).read()) {}
    ~TreePtr() { Free_Tree(tree); }
    TreePtr(const TreePtr&) = delete;
    TreePtr& operator=(const TreePtr&) = delete;
    Tree* get() const { return tree; }
};

/// DEBUG flags switched on by the running test.
inline std::set<std::string>& debug_flags() {
    static std::set<std::string> flags;
    return flags;
}

/// The calling thread serves a test problem through a pool of its own.
class EvalFixture : public testing::Test, public ErrorChecks {
public:
    void SetUp() override {
        ctx_ = current_context();
        saved_pool_ = ctx_->evaluator_pool;
        saved_out_ = ctx_->out;
        saved_hook_ = runtime_settings().debug_flag_of;
        saved_hooks_ = evaluator_hooks();
        ctx_->out = out_.get();
        pool_ = std::make_unique<EvaluatorPool>();
        ctx_->evaluator_pool = pool_.get();
        problem_ = std::make_unique<PDEData>();
        slot_ = problem_.get();
        problem_->no_dialogs = true;
        pool_->attach(&slot_);
        runtime_settings().debug_flag_of = [](EvaluatorPool*, const char* name) -> int {
            return debug_flags().count(name) ? 1 : 0;
        };
    }
    void TearDown() override {
        ctx_->evaluator_pool = saved_pool_;
        ctx_->out = saved_out_;
        runtime_settings().debug_flag_of = saved_hook_;
        evaluator_hooks() = saved_hooks_;
        debug_flags().clear();
    }

    ThreadContext* ctx_ = nullptr;
    EvaluatorPool* saved_pool_ = nullptr;
    FILE* saved_out_ = nullptr;
    int (*saved_hook_)(EvaluatorPool*, const char*) = nullptr;
    EvaluatorHooks saved_hooks_;
    MemoryFile out_;
    std::unique_ptr<EvaluatorPool> pool_;
    std::unique_ptr<PDEData> problem_;
    PDEData* slot_ = nullptr;
};

}  // namespace eval_testing
