#pragma once
// A problem with a parameter table and an expression analyzer over it, for the
// tests of the simplifier's rules and the classifier. Trees come from the
// infix builder of `TreeFixture`.

#include <functional>
#include <string>
#include <vector>

#include "TreeTestSupport.h"
#include "control/PDEData.h"
#include "expr/Classifier.h"
#include "expr/FitList.h"
#include "expr/Modifier.h"
#include "expr/Simplifier.h"
#include "runtime/RTException.h"
#include "expr/Parameter.h"

class AnalyzerFixture : public TreeFixture {
public:
    LogCapture log_;
    Parameter table_;
    FitList fits_;
    PDEData problem_;
    PDEData* slot_ = &problem_;
    Modifier analyzer_{&slot_, 0, 0};
    Simplifier simplifier_{analyzer_};
    Classifier classifier_{analyzer_};

    void SetUp() override {
        TreeFixture::SetUp();
        problem_.definitions = &table_;
        problem_.fits = &fits_;
    }

    /// The builder's parameter `name` defined globally by the tree of `text`
    /// (simplified and value-classified, as the definition actions leave it).
    int define(const char* name, const char* text) {
        Tree* leaf = P(name);
        const int number = leaf->index;
        Free_Tree(&leaf);
        Tree* t = simplify(text);
        while (table_.count < number) table_.add(nullptr);
        classifier_.classify_value(t);
        table_.define(number, 0, 0, t);
        return number;
    }

    /// The builder's tree; every parameter it names has a record in the table.
    Tree* build(const char* text) {
        Tree* t = TreeFixture::build(text);
        while (table_.count < static_cast<int>(params_.size())) table_.add(nullptr);
        return t;
    }

    /// The tree equals the one built from `want` (structurally, unsimplified);
    /// the tree is freed.
    void expect_tree(Tree* got, const char* want) {
        Tree* w = build(want);
        EXPECT_TRUE(Tree::same_tree(got, w)) << "got  " << infix(got) << "\nwant " << infix(w);
        Free_Tree(&got);
        Free_Tree(&w);
    }

    Tree* simplify(Tree* t) {
        bool changed = false;
        return simplifier_.simplify(t, changed);
    }
    Tree* simplify(const char* text) { return simplify(build(text)); }

    /// The error the action raises on the tree built from the text; a failure
    /// when it raises none. The tree is freed when the action left its root.
    RTException raised(const char* text, const std::function<Tree*(Tree*)>& action) {
        Tree* t = build(text);
        try {
            t = action(t);
        } catch (const RTException& e) {
            Free_Tree(&t);
            return e;
        }
        ADD_FAILURE() << "no error was raised by " << text;
        Free_Tree(&t);
        return RTException();
    }
    RTException simplify_error(const char* text) {
        return raised(text, [this](Tree* t) { return simplify(t); });
    }
    RTException value_error(const char* text) {
        return raised(text, [this](Tree* t) {
            classifier_.classify_value(t);
            return t;
        });
    }
};

inline std::string message_of(const RTException& e) {
    return e.message.get() ? e.message.get() : "";
}

struct RewriteCase {
    const char* input;
    const char* expected;
};

/// Each input simplifies to the expected tree (structural equality, so
/// constants match bit for bit).
inline void expect_rewrites(AnalyzerFixture& f, const std::vector<RewriteCase>& cases) {
    for (const RewriteCase& c : cases) {
        Tree* result = f.simplify(c.input);
        Tree* want = f.build(c.expected);
        EXPECT_TRUE(Tree::same_tree(result, want))
            << c.input << "\n  got  " << TreeFixture::infix(result) << "\n  want "
            << TreeFixture::infix(want);
        Free_Tree(&result);
        Free_Tree(&want);
    }
}
