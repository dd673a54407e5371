#pragma once
// Shared fixture of the expression-tree tests: a problem with coordinate and
// variable names reached through the thread's evaluator pool, the thread's
// output file in memory, DEBUG flags the test switches on, and small builders.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>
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
#include "runtime/TextFile.h"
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
    /// The parameter number of the builder's name `text`.
    int parameter_number(const std::string& text) {
        auto [it, added] = params_.emplace(text, static_cast<int>(params_.size()) + 1);
        return it->second;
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

    /// A tree from a small infix text, every node placed at the column of its
    /// token on line 1 of `script_`. Grammar, loosest first:
    ///   e := a {OR a};  a := r {AND r};  r := s [(< <= = <> >= >) s];
    ///   s := t {(+ -) t};  t := n {(* /) n};  n := - n | p;  p := q [^ n];
    ///   q := number | name | name(e, ...) | (e) | IF e THEN e ELSE e
    /// A minus before a number gives one `realval` leaf of the negative value
    /// (no negation node); a number equal to 0 gives `realzero`. Names: x, y, z
    /// the coordinates, u and v unknowns 1 and 2 and Beta the test function,
    /// each with derivative letters after "_" (u_xt); DotWate, Lambda (the
    /// eigenvalue) and undef leaves; D_x, D_y, D_z
    /// derivatives; ipow(e, n) an integer power; nodexyz(e, k); vector(...)
    /// and tensor(...) with one to three components; CALL_f(e, ...) a call of
    /// the user function f (a parameter) with an argument chain, ARG_f_k the
    /// argument leaf of its position k and ARG_TAB_k a tabulation argument;
    /// otherwise a function by its short name (sqr, sin, ln, IF ...) or its
    /// operator name, and any other name a parameter.
    Tree* build(const char* text) {
        Infix parser{*this, text, 0};
        Tree* t = parser.expression();
        parser.skip();
        EXPECT_EQ(text[parser.pos], '\0') << "unparsed rest of \"" << text << "\"";
        return t;
    }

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
    TextFile script_;  ///< The file the built trees are placed in.
    TestNames names_;
    EvaluatorPool pool_;
    MemoryFile out_;
    std::deque<BString> names_pool_;
    std::map<std::string, int> params_;

private:
    /// Recursive descent over the grammar of `build`.
    struct Infix {
        TreeFixture& f;
        const char* s;
        size_t pos;

        void skip() {
            while (s[pos] == ' ') ++pos;
        }
        bool eat(const char* token) {
            skip();
            const size_t n = std::strlen(token);
            if (std::strncmp(s + pos, token, n) != 0) return false;
            // Keywords end at a non-name character.
            if (std::isalpha(static_cast<unsigned char>(token[0])) &&
                (std::isalnum(static_cast<unsigned char>(s[pos + n])) || s[pos + n] == '_')) {
                return false;
            }
            pos += n;
            return true;
        }
        void expect(const char* token) {
            if (!eat(token)) ADD_FAILURE() << "expected " << token << " at " << pos << " in " << s;
        }
        Tree* placed(Tree* t, size_t at) {
            t->where = TextLoc(&f.script_, 1, static_cast<int>(at) + 1, 1, static_cast<int>(pos));
            return t;
        }
        Tree* binary(TreeOp op, Tree* l, Tree* r, size_t at) { return placed(bin(op, l, r), at); }

        Tree* expression() {
            Tree* t = conjunction();
            for (size_t at = pos; eat("OR"); at = pos)
                t = binary(TreeOp::logor, t, conjunction(), at);
            return t;
        }
        Tree* conjunction() {
            Tree* t = relation();
            for (size_t at = pos; eat("AND"); at = pos)
                t = binary(TreeOp::logand, t, relation(), at);
            return t;
        }
        Tree* relation() {
            Tree* t = sum();
            skip();
            const size_t at = pos;
            static const std::pair<const char*, TreeOp> relations[] = {
                {"<=", TreeOp::leqop}, {"<>", TreeOp::neqop}, {">=", TreeOp::geqop},
                {"<", TreeOp::ltnop},  {">", TreeOp::gtrop},  {"=", TreeOp::equop}};
            for (const auto& [token, op] : relations) {
                if (eat(token)) return binary(op, t, sum(), at);
            }
            return t;
        }
        Tree* sum() {
            Tree* t = term();
            for (;;) {
                skip();
                const size_t at = pos;
                if (eat("+")) {
                    t = binary(TreeOp::addop, t, term(), at);
                } else if (eat("-")) {
                    t = binary(TreeOp::subop, t, term(), at);
                } else {
                    return t;
                }
            }
        }
        Tree* term() {
            Tree* t = negation();
            for (;;) {
                skip();
                const size_t at = pos;
                if (eat("*")) {
                    t = binary(TreeOp::mulop, t, negation(), at);
                } else if (eat("/")) {
                    t = binary(TreeOp::divop, t, negation(), at);
                } else {
                    return t;
                }
            }
        }
        Tree* negation() {
            skip();
            const size_t at = pos;
            if (!eat("-")) return power();
            skip();
            if (std::isdigit(static_cast<unsigned char>(s[pos])) || s[pos] == '.') {
                return number(at, -1.0);
            }
            return placed(un(TreeOp::negateop, negation()), at);
        }
        Tree* power() {
            Tree* t = atom();
            skip();
            const size_t at = pos;
            if (eat("^")) t = binary(TreeOp::powerop, t, negation(), at);
            return t;
        }
        Tree* number(size_t at, double sign) {
            char* end = nullptr;
            const double value = sign * std::strtod(s + pos, &end);
            pos = static_cast<size_t>(end - s);
            Tree* t = value == 0.0 ? new Tree(TreeOp::realzero) : new Tree(value);
            t->val = value;
            return placed(t, at);
        }
        static int derivative_code(char c) {
            switch (c) {
                case 'x':
                    return 1;
                case 'y':
                    return 2;
                case 'z':
                    return 3;
                case 't':
                    return 6;
                default:
                    ADD_FAILURE() << "no derivative letter " << c;
                    return 0;
            }
        }
        /// A leaf with the derivative letters after "_" of its name.
        static Tree* differentiated(Tree* t, const std::string& letters) {
            uint8_t* slots[] = {&t->dc1, &t->dc2, &t->dc3};
            for (size_t i = 0; i < letters.size() && i < 3; ++i) {
                *slots[i] = static_cast<uint8_t>(derivative_code(letters[i]));
            }
            return t;
        }
        Tree* atom() {
            skip();
            const size_t at = pos;
            if (std::isdigit(static_cast<unsigned char>(s[pos])) || s[pos] == '.') {
                return number(at, 1.0);
            }
            if (eat("(")) {
                Tree* t = expression();
                expect(")");
                return t;
            }
            if (eat("IF")) {
                Tree* condition = expression();
                expect("THEN");
                Tree* then_value = expression();
                expect("ELSE");
                Tree* t = placed(bin(TreeOp::ifthen, then_value, expression()), at);
                t->extra = condition;
                return t;
            }
            std::string word;
            while (std::isalnum(static_cast<unsigned char>(s[pos])) || s[pos] == '_')
                word += s[pos++];
            if (word.empty()) {
                ADD_FAILURE() << "no operand at " << pos << " in " << s;
                return new Tree(TreeOp::realzero);
            }
            skip();
            if (s[pos] == '(') return call(word, at);
            const size_t bar = word.find('_');
            const std::string base = word.substr(0, bar);
            const std::string letters = bar == std::string::npos ? "" : word.substr(bar + 1);
            Tree* t = nullptr;
            if (word.compare(0, 4, "ARG_") == 0) {
                const size_t last = word.rfind('_');
                const std::string function = word.substr(4, last - 4);
                const int position = std::atoi(word.c_str() + last + 1);
                const int number = function == "TAB" ? 2047 : f.parameter_number(function);
                return placed(new Tree(TreeOp::fargop, number * 16 + position), at);
            }
            if (word == "x" || word == "y" || word == "z") {
                t = Tree::CoordTag(word[0] - 'x' + 1);
            } else if (base == "u" || base == "v") {
                t = differentiated(f.U(base.c_str(), base == "u" ? 1 : 2), letters);
            } else if (base == "Beta") {
                t = differentiated(new Tree(TreeOp::febasis, 1), letters);
            } else if (word == "DotWate") {
                t = new Tree(TreeOp::dotwate);
            } else if (word == "Lambda") {
                t = new Tree(TreeOp::Lambda);
            } else if (word == "undef") {
                t = new Tree(TreeOp::undef);
            } else {
                t = f.P(word.c_str());
            }
            return placed(t, at);
        }
        Tree* call(const std::string& word, size_t at) {
            expect("(");
            std::vector<Tree*> args;
            if (!eat(")")) {
                do args.push_back(expression());
                while (eat(","));
                expect(")");
            }
            static const std::map<std::string, TreeOp> aliases = {
                {"sqr", TreeOp::square},     {"sin", TreeOp::sinop},
                {"cos", TreeOp::cosop},      {"tan", TreeOp::tanop},
                {"asin", TreeOp::asinop},    {"acos", TreeOp::acosop},
                {"atan", TreeOp::atanop},    {"sinh", TreeOp::sinhop},
                {"cosh", TreeOp::coshop},    {"tanh", TreeOp::tanhop},
                {"sech", TreeOp::sechop},    {"coth", TreeOp::cothhop},
                {"csch", TreeOp::cschop},    {"erf", TreeOp::erfop},
                {"erfc", TreeOp::erfcop},    {"exp", TreeOp::expop},
                {"ln", TreeOp::logop},       {"log10", TreeOp::log10op},
                {"recip", TreeOp::recipop},  {"sign", TreeOp::signop},
                {"ustep", TreeOp::ustepf},   {"uramp", TreeOp::urampf},
                {"upulse", TreeOp::upulsef}, {"mod", TreeOp::modop},
                {"atan2", TreeOp::atan2op},  {"min", TreeOp::minop},
                {"max", TreeOp::maxop},      {"DIV", TreeOp::vdiv},
                {"GRAD", TreeOp::grad},      {"CURL", TreeOp::vcurl},
                {"DEL2", TreeOp::del2},      {"complex", TreeOp::complexval},
                {"Length", TreeOp::vecleng}, {"Length2", TreeOp::vecleng2},
                {"sum", TreeOp::sumop},      {"point", TreeOp::pointval}};
            if (word.compare(0, 5, "CALL_") == 0) {
                // Arguments hang as the first leaves of a right-leaning chain.
                Tree* chain = nullptr;
                for (size_t i = args.size(); i-- > 0;) {
                    chain = placed(bin(TreeOp::argchain, args[i], chain), at);
                }
                Tree* t =
                    placed(new Tree(TreeOp::function, f.parameter_number(word.substr(5))), at);
                t->left = chain;
                return t;
            }
            TreeOp op = TreeOp::lastop;
            int index = 0;
            int dc1 = 0;
            if (word.size() == 3 && word.compare(0, 2, "D_") == 0) {
                op = TreeOp::deriv;
                dc1 = derivative_code(word[2]);
            } else if (word == "ipow" || word == "nodexyz") {
                op = word == "ipow" ? TreeOp::intpower : TreeOp::nodexyz;
                if (args.size() == 2) {
                    index = static_cast<int>(args[1]->val);
                    Free_Tree(&args[1]);
                    args.pop_back();
                }
            } else if (auto it = aliases.find(word); it != aliases.end()) {
                op = it->second;
            } else {
                for (int code = 0; code <= last_legal_op; ++code) {
                    if (word == OpTable::op_name(code)) op = static_cast<TreeOp>(code);
                }
            }
            if (op == TreeOp::lastop) ADD_FAILURE() << "unknown function " << word;
            Tree* t = placed(new Tree(op), at);
            t->index = index;
            t->dc1 = static_cast<uint8_t>(dc1);
            if (op == TreeOp::vector || op == TreeOp::tensor || op == TreeOp::pointval)
                t->nleaf = static_cast<uint8_t>(args.size());
            if (args.size() != t->nleaf)
                ADD_FAILURE() << word << " takes " << int(t->nleaf) << " operands";
            for (size_t i = 0; i < args.size() && i < 3; ++i)
                t->operand(static_cast<int>(i) + 1) = args[i];
            return t;
        }
    };

    EvaluatorPool* saved_pool_ = nullptr;
    FILE* saved_out_ = nullptr;
    int (*saved_hook_)(EvaluatorPool*, const char*) = nullptr;
};
