// Value records and the value stack of the script parser, and the helpers of
// the parser data that the semantic actions share.
#include <gtest/gtest.h>

#include <vector>

#include <functional>
#include <string>

#include "LogCapture.h"
#include "ScriptTestRun.h"
#include "expr/Tree.h"
#include "runtime/RTException.h"
#include "runtime/TextFile.h"
#include "runtime/ThreadContext.h"
#include "script/PDEParserData.h"
#include "script/ParseValue.h"

namespace {

using Reals = std::vector<double>;

// Loads the list into `v`, where the values take elements 1 to length: {1.0, 2.0} gives length 2,
// with 1.0 in element 1.
void set_reals(DVector& v, const Reals& values) {
    v.load(values.data(), static_cast<int32_t>(values.size()));
}

// Elements are numbered from 1, so the copy starts at `data + 1` and stops one past element
// `length`. A vector without storage gives a null range, which is an empty list, so no offset is
// added to a null pointer.
Reals reals(const DVector& v) {
    return Reals(v.data ? v.data + 1 : nullptr, v.data ? v.data + 1 + v.length : nullptr);
}

/// A record holding something in every field.
void fill(ParseValue& v, TextFile* file) {
    v.code = 2;
    v.ch = 'c';
    v.value_kind = 8;
    v.loc = TextLoc(file, 3, 4, 3, 9);
    // Any non-null address will do, because the tests only look at whether a move or a clear
    // resets the pointer.
    v.ident = reinterpret_cast<IDRecord*>(&v);  // never dereferenced
    // These two trees are not released together with the record. A test that calls `fill` has to
    // free them itself, through `free_single` or through pointers it saved earlier.
    v.tree = new Tree(1.5);
    v.tree2 = new Tree(2.5);
    v.text.assign("text");
    v.real = 7.25;
    v.integer = -3;
    v.index = 11;
    v.point[0] = 1;
    v.point[1] = 2;
    v.point[2] = 3;
    v.trees.push(new Tree(1.0));
    v.trees.push(new Tree(2.0));
    // A push without an argument adds an empty row, which is then filled by its number, counted
    // from 1. The rows end up with one and two trees, so swapped rows would show in their counts.
    v.tree_rows.push();
    v.tree_rows[1].push(new Tree(3.0));
    v.tree_rows.push();
    v.tree_rows[2].push(new Tree(4.0));
    v.tree_rows[2].push(new Tree(5.0));
    set_reals(v.reals1, {1.0, 2.0});
    set_reals(v.reals2, {3.0});
}

/// Frees what `fill` gave the single-tree slots.
void free_single(ParseValue& v) {
    Free_Tree(&v.tree);
    Free_Tree(&v.tree2);
}

// The target starts with a real of its own, 9.0. That way the test can tell a move that leaves the
// reals alone from one that copies or swaps them.
TEST(ParseValueRecord, MoveHandsOverAllButTheReals) {
    TextFile file;
    ParseValue source;
    ParseValue target;
    fill(source, &file);
    set_reals(target.reals1, {9.0});
    target.move_from(source);

    EXPECT_EQ(target.code, 2u);
    EXPECT_EQ(target.ch, 'c');
    EXPECT_EQ(target.value_kind, 8);
    EXPECT_EQ(target.loc.file, &file);
    EXPECT_EQ(target.loc.end_column, 9);
    EXPECT_EQ(target.real, 7.25);
    EXPECT_EQ(target.integer, -3);
    EXPECT_EQ(target.index, 11);
    EXPECT_EQ(target.point[2], 3.0);
    ASSERT_NE(target.tree, nullptr);
    EXPECT_EQ(target.tree->val, 1.5);
    EXPECT_STREQ(target.text.c_str(), "text");
    EXPECT_EQ(target.trees.count, 2);
    EXPECT_EQ(target.tree_rows.count, 2);
    EXPECT_EQ(reals(target.reals1), (Reals{9.0})) << "the target keeps its own reals";
    EXPECT_EQ(target.reals2.length, 0);

    // The source must let go of its pointers, or two records would hold the same trees and list
    // storage and both would free the lists. The null `items` and `rows` show that the storage
    // itself changed hands.
    EXPECT_EQ(source.ident, nullptr);
    EXPECT_EQ(source.tree, nullptr);
    EXPECT_EQ(source.tree2, nullptr);
    EXPECT_EQ(source.text.length, 0);
    EXPECT_EQ(source.trees.count, 0);
    EXPECT_EQ(source.trees.items, nullptr);
    EXPECT_EQ(source.tree_rows.count, 0);
    EXPECT_EQ(source.tree_rows.rows, nullptr);
    EXPECT_EQ(reals(source.reals1), (Reals{1.0, 2.0})) << "a move leaves the reals behind";
    EXPECT_EQ(reals(source.reals2), (Reals{3.0}));
    // The single trees now belong to the target, so they are freed there; the source slots are
    // already null.
    free_single(target);
}

// `clear` only forgets the trees, so the test collects every tree pointer first, checks afterwards
// that trees can still be read, and then frees them by hand.
TEST(ParseValueRecord, ClearDropsWithoutFreeingAndKeepsStorage) {
    TextFile file;
    ParseValue v;
    fill(v, &file);
    // Saved before the clear, because the record offers no way to reach these trees afterwards.
    Tree* tree = v.tree;
    Tree* tree2 = v.tree2;
    Tree* listed[2] = {v.trees[1], v.trees[2]};
    Tree* rows[3] = {v.tree_rows[1][1], v.tree_rows[2][1], v.tree_rows[2][2]};
    // Capacity and storage address are noted so that the checks below can tell reuse of the old
    // list storage from a fresh allocation.
    const int32_t capacity = v.trees.capacity;
    Tree** storage = v.trees.items;
    const int32_t row_capacity = v.tree_rows.capacity;
    const uint16_t text_limit = v.text.limit;
    v.clear();

    EXPECT_EQ(v.code, 0u);
    EXPECT_EQ(v.ch, 0);
    EXPECT_EQ(v.value_kind, 0);
    EXPECT_EQ(v.loc.file, nullptr);
    EXPECT_EQ(v.ident, nullptr);
    EXPECT_EQ(v.tree, nullptr);
    EXPECT_EQ(v.tree2, nullptr);
    EXPECT_EQ(v.real, 0.0);
    EXPECT_EQ(v.integer, 0);
    EXPECT_EQ(v.index, 0);
    EXPECT_EQ(v.point[0], 0.0);
    EXPECT_EQ(v.text.length, 0);
    EXPECT_EQ(v.text.limit, text_limit);
    EXPECT_EQ(v.trees.count, 0);
    EXPECT_EQ(v.trees.capacity, capacity);
    EXPECT_EQ(v.trees.items, storage);
    // The count is already 0, so the slot is read straight from the storage. A pointer left there
    // could come back when the list grows over it again.
    EXPECT_EQ(v.trees.items[1], nullptr) << "no stale entry is left to reappear";
    EXPECT_EQ(v.tree_rows.count, 0);
    EXPECT_EQ(v.tree_rows.capacity, row_capacity);
    EXPECT_EQ(v.reals1.length, 0);
    EXPECT_EQ(v.reals2.length, 0);

    // Nothing was freed: the trees are still whole (and freed here).
    EXPECT_EQ(tree->val, 1.5);
    EXPECT_EQ(listed[1]->val, 2.0);
    EXPECT_EQ(rows[2]->val, 5.0);
    Free_Tree(&tree);
    Free_Tree(&tree2);
    // The loop variable is a reference so that `Free_Tree` receives the address of the array slot,
    // not of a copy.
    for (Tree*& t : listed) Free_Tree(&t);
    for (Tree*& t : rows) Free_Tree(&t);
}

// Extending keeps the start and takes over the end: 1:2 to 1:3 extended by 4:1 to 5:7 becomes 1:2
// to 5:7. A span from another file changes nothing.
TEST(ParseValueRecord, SpansExtendOnlyWithinOneFile) {
    TextFile a;
    TextFile b;
    ParseValue first;
    ParseValue last;
    first.loc = TextLoc(&a, 1, 2, 1, 3);
    last.loc = TextLoc(&a, 4, 1, 5, 7);
    first.extend_to(last);
    EXPECT_EQ(first.loc.line, 1);
    EXPECT_EQ(first.loc.column, 2);
    EXPECT_EQ(first.loc.end_line, 5);
    EXPECT_EQ(first.loc.end_column, 7);
    // The same kind of location in a second file. If the files were not compared, the end line
    // would become 9 instead of staying 5.
    last.loc = TextLoc(&b, 9, 1, 9, 9);
    first.extend_to(last);
    EXPECT_EQ(first.loc.end_line, 5);

    ParseValue copy;
    copy.copy_location(first);
    EXPECT_EQ(copy.loc.file, &a);
    EXPECT_EQ(copy.loc.end_column, 7);
}

TEST(ParseValueRecord, LocationTextQuotesTheScript) {
    TextFile file;
    file.load_text("plot(u*2) as 'x'\n");
    ParseValue v;
    // Columns count from 1 and the end column is included: in "plot(u*2)" the u is column 6 and
    // the 2 is column 8, so three characters come back.
    v.loc = TextLoc(&file, 1, 6, 1, 8);
    BString out;
    v.location_text(out);
    EXPECT_STREQ(out.c_str(), "u*2");
}

// Records 0 and 2 are filled and record 1 stays empty, so the growth has to carry over both the
// first and the last record without spilling into the one between.
TEST(ParseValueStackTest, GrowingKeepsEveryRecordWhole) {
    TextFile file;
    ParseValueStack stack;
    stack.grow(2);
    EXPECT_EQ(stack.capacity, 2);
    // Position 0 is a record too, so a capacity of 2 means three records, 0 to 2.
    EXPECT_EQ(stack.count, 3);
    fill(stack.at(0), &file);
    fill(stack.at(2), &file);
    Tree* tree = stack.at(2).tree;
    // The argument is the new capacity, not an increment: the result is 200, not 202.
    stack.grow(200);
    EXPECT_EQ(stack.capacity, 200);
    // Fetched again after the growth, because a reference taken earlier may point into storage
    // that has been replaced.
    ParseValue& moved = stack.at(2);
    EXPECT_EQ(moved.tree, tree);
    EXPECT_STREQ(moved.text.c_str(), "text");
    EXPECT_EQ(moved.trees.count, 2);
    EXPECT_EQ(moved.tree_rows[2].count, 2);
    // `move_from` leaves the reals behind, so growing has to bring them along by a step of its
    // own.
    EXPECT_EQ(reals(moved.reals1), (Reals{1.0, 2.0})) << "growing keeps the reals";
    EXPECT_EQ(reals(moved.reals2), (Reals{3.0}));
    EXPECT_EQ(stack.at(1).code, 0u);
    EXPECT_EQ(stack.at(200).code, 0u);
    // This has to happen before `stack.free()`, which takes away the records and with them the
    // last pointers to these trees.
    free_single(stack.at(0));
    free_single(stack.at(2));
    // Freeing destroys the records with the trees of their lists.
    stack.free();
    EXPECT_EQ(stack.capacity, 0);
    EXPECT_EQ(stack.records, nullptr);
}

// Valid positions run from 0 to the capacity, inclusive. An empty stack refuses position 1, and
// after `grow(3)` position 3 is accepted while 4 and -1 raise `stop_exec`.
TEST(ParseValueStackTest, PositionsOutsideTheStackAreErrors) {
    QuietThread quiet;
    ParseValueStack stack;
    EXPECT_EQ(caught([&] { stack.at(1); }).category, stop_exec);
    stack.grow(3);
    EXPECT_NO_THROW(stack.at(3));
    EXPECT_EQ(caught([&] { stack.at(4); }).category, stop_exec);
    EXPECT_EQ(caught([&] { stack.at(-1); }).category, stop_exec);
}

// ----------------------------------------------------------- parser data

class ParserDataHelpers : public ::testing::Test {
protected:
    QuietThread quiet;
    ScriptTestRun run;
    // The parser data receives the address of this pointer and takes its scopes from the run
    // behind it while it is constructed. Members are built in declaration order, so `run` and
    // `slot` must stay above `data`.
    ScriptRun* slot = &run;
    PDEParserData data{&slot};
    TextFile file;

    // Builds a short span on one line; the tests using it compare only its starting line and
    // column.
    TextLoc at(int line, int column) { return TextLoc(&file, line, column, line, column + 1); }
    // Stands for something that cannot be folded to a number, which makes the constant checks
    // fail. The caller takes over the new tree.
    static Tree* variable() { return new Tree(TreeOp::varble, 1); }
};

// The builtins can be found straight after construction, before any script is opened, and the
// scopes point into the run rather than to a copy.
TEST_F(ParserDataHelpers, ConstructionRegistersTheBuiltinsAndTakesTheScopes) {
    EXPECT_EQ(data.scopes, &run.names);
    EXPECT_NE(find_name(data.builtins, BString("DEL2")), nullptr);
    EXPECT_NE(find_name(data.builtins, BString("PI")), nullptr);
    EXPECT_EQ(data.values.capacity, 0);
    EXPECT_FALSE(data.pending);
    EXPECT_FALSE(data.require_end);
    EXPECT_EQ(data.section, ScriptSection::coordinates);

    ScriptRun* empty = nullptr;
    // A slot holding null is accepted by the constructor and just leaves the scopes null; the
    // error comes only when `run` is called.
    PDEParserData orphan(&empty);
    EXPECT_EQ(orphan.scopes, nullptr);
    EXPECT_EQ(caught([&] { orphan.run(); }).category, stop_exec);
}

// An unreadable script is reported by the return value, not by an exception, and no file stays on
// the file stack.
TEST_F(ParserDataHelpers, InitializeReportsAScriptThatCannotBeRead) {
    EXPECT_FALSE(data.initialize("/nonexistent/folder/script.pde"));
    EXPECT_EQ(data.files.depth, 0);
    EXPECT_EQ(data.files.count, 0);
    EXPECT_EQ(data.last_special, 43);
}

// A new name returns 1, while a name already among the run's components raises a parse error that
// carries the location passed in.
TEST_F(ParserDataHelpers, ComponentNamesMustBeUnique) {
    run.components.insert("CORE");
    EXPECT_EQ(data.uniquename(BString("SHELL"), at(2, 3)), 1);
    const RTException e = caught([&] { data.uniquename(BString("CORE"), at(2, 3)); });
    EXPECT_EQ(e.category, stop_parse);
    EXPECT_EQ(message_of(e),
              "Duplicated Domain component Name: CORE\nComponent names must be unique.");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, 2);
    EXPECT_EQ(e.location->column, 3);
}

// The section in force decides the kind of variable. Both kinds share one numbering: G is the
// first global but gets index 2, because U already took 1, and the returned number equals the
// index stored in the name.
TEST_F(ParserDataHelpers, NewVariablesBySection) {
    ParseValue u;
    u.ident = run.add_name("U", Nullid);
    ParseValue g;
    g.ident = run.add_name("G", Nullid);
    data.section = ScriptSection::variables;
    EXPECT_EQ(data.newvar(u, at(1, 1)), 1);
    data.section = ScriptSection::global_variables;
    EXPECT_EQ(data.newvar(g, at(2, 1)), 2);
    EXPECT_EQ(u.ident->kind, Variable);
    EXPECT_EQ(u.ident->index, 1);
    EXPECT_EQ(g.ident->kind, Global);
    EXPECT_EQ(g.ident->index, 2);
    // A global variable also gets a value tree, a real zero.
    ASSERT_NE(g.ident->value, nullptr);
    EXPECT_EQ(g.ident->value->op, TreeOp::realzero);
    EXPECT_EQ(run.variables, (std::vector<std::string>{"U", "G"}));
    EXPECT_EQ(run.variable_global, (std::vector<bool>{false, true}));
}

// The time check passes while the problem is steady. Once time is in use it fails until a range is
// given, so the order of the steps below matters.
TEST_F(ParserDataHelpers, TimeChecks) {
    data.tcheck(at(1, 1));  // steady: nothing to check
    data.set_timedep(at(4, 2));
    EXPECT_TRUE(run.timedep);
    EXPECT_EQ(run.time_entries, 1);
    EXPECT_FALSE(run.staged_time);
    const RTException e = caught([&] { data.tcheck(at(9, 1)); });
    EXPECT_EQ(message_of(e), "No Time Range Has been Specified");
    EXPECT_EQ(e.location->line, 9);
    run.range_given = true;
    data.tcheck(at(9, 1));

    // Time already in use: only the staged mark is added.
    run.stages = true;
    data.set_timedep(at(5, 1));
    EXPECT_TRUE(run.staged_time);
    EXPECT_EQ(run.time_entries, 1);
}

// The name T is taken before time is first used. The conflict is raised with `timedep` still
// false, so a failed call does not leave the run half switched to time dependence.
TEST_F(ParserDataHelpers, TimeNameAlreadyDefinedConflicts) {
    run.add_parameter("T", 1, 0, 2.0);
    const RTException e = caught([&] { data.set_timedep(at(6, 7)); });
    EXPECT_EQ(e.category, stop_parse);
    EXPECT_EQ(message_of(e), "Duplicate use of time variable T");
    EXPECT_EQ(e.location->column, 7);
    EXPECT_FALSE(run.timedep);
}

// The last argument tells whether the tree survives the call. The sum is 2 + 3 * 4 = 14, and the
// run's region is set from the parser's current region, here 3.
TEST_F(ParserDataHelpers, ConstantValues) {
    data.current_region = 3;
    Tree* tree =
        binary(TreeOp::addop, new Tree(2.0), binary(TreeOp::mulop, new Tree(3.0), new Tree(4.0)));
    EXPECT_EQ(data.constize(tree, at(1, 1), true), 14.0);
    EXPECT_NE(tree, nullptr) << "kept";
    EXPECT_EQ(run.region, 3);
    EXPECT_EQ(run.references, 1);
    EXPECT_EQ(data.constize(tree, at(1, 1), false), 14.0);
    EXPECT_EQ(tree, nullptr) << "freed";

    ParseValue v;
    // One minus a variable cannot be reduced to a number, so this call has to fail, with the
    // location taken from the record.
    v.tree = binary(TreeOp::subop, new Tree(1.0), variable());
    v.loc = at(8, 2);
    const RTException e = caught([&] { data.constize(v, false); });
    EXPECT_EQ(e.category, stop_parse);
    EXPECT_EQ(message_of(e), "A Constant value is required");
    EXPECT_EQ(e.location->line, 8);
    EXPECT_EQ(v.tree, nullptr) << "not kept: freed on the error too";

    v.tree = variable();
    // The exception itself is ignored here; what counts is that the tree is still there for the
    // caller to free.
    caught([&] { data.constize(v, true); });
    ASSERT_NE(v.tree, nullptr) << "kept on the error";
    Free_Tree(&v.tree);
}

TEST_F(ParserDataHelpers, IfConstantWorksOnACopy) {
    // The trees below cannot yield -1, so a result that still holds it was not written.
    double result = -1.0;
    Tree* tree = binary(TreeOp::addop, new Tree(0.5), new Tree(0.25));
    EXPECT_TRUE(data.if_constant(tree, result));
    EXPECT_EQ(result, 0.75);
    ASSERT_NE(tree->left, nullptr);
    EXPECT_EQ(tree->left->val, 0.5) << "the tree passed is untouched";
    Free_Tree(&tree);

    result = -1.0;
    tree = binary(TreeOp::mulop, new Tree(2.0), variable());
    EXPECT_FALSE(data.if_constant(tree, result));
    EXPECT_EQ(result, -1.0);
    Free_Tree(&tree);
    // No tree counts as constant but leaves the result alone, so a caller has to set a default
    // before the call.
    EXPECT_TRUE(data.if_constant(nullptr, result));
    EXPECT_EQ(result, -1.0);
}

// The element name is the array name, an underscore and the index cut to a whole number: 2.7 gives
// 2, hence U_2. Success replaces the name's record and uses up the index tree.
TEST_F(ParserDataHelpers, IndexedArrayElements) {
    IDRecord* array = run.add_name("U", GlobalArray);
    IDRecord* second = run.add_name("U_2", Global, 7);
    ParseValue name;
    name.ident = array;
    name.loc = at(3, 1);
    ParseValue index;
    index.tree = new Tree(2.7);
    EXPECT_EQ(data.indexed_var(name, index), second);
    EXPECT_EQ(name.ident, second);
    EXPECT_EQ(index.tree, nullptr);

    // The first call replaced the record with the element, so the array is put back before the
    // next lookup. There is no U_4, which makes that lookup fail at the location of the name.
    name.ident = array;
    index.tree = new Tree(4.0);
    const RTException e = caught([&] { data.indexed_var(name, index); });
    EXPECT_EQ(message_of(e), "Undefined Name");
    EXPECT_EQ(e.location->line, 3);

    ParseValue plain;
    plain.ident = run.add_name("K", Parameter);
    index.tree = new Tree(1.0);
    EXPECT_EQ(data.indexed_var(plain, index), nullptr);
    EXPECT_EQ(plain.ident->name.compare("K"), 0);
    ASSERT_NE(index.tree, nullptr) << "other kinds change nothing";
    Free_Tree(&index.tree);
}

// Both forms of `undefined_name` must give the same text and differ only in where the location
// comes from: the record itself or the second argument.
TEST_F(ParserDataHelpers, SharedMessagesAndJoinedTexts) {
    ParseValue v;
    v.ident = run.add_name("ALPHA", Nullid);
    v.loc = at(5, 4);
    RTException e = caught([&] { data.undefined_name(v); });
    EXPECT_EQ(message_of(e), "Undefined Name: ALPHA\n");
    EXPECT_EQ(e.location->column, 4);
    e = caught([&] { data.undefined_name(v.ident, at(6, 1)); });
    EXPECT_EQ(message_of(e), "Undefined Name: ALPHA\n");
    EXPECT_EQ(e.location->line, 6);
    e = caught([&] { data.wrong_arguments(at(7, 2)); });
    EXPECT_EQ(message_of(e), "Wrong Number of Arguments");
    EXPECT_EQ(e.location->line, 7);

    BString out;
    PDEParserData::join_call(out, "SAVE", "u+1");
    EXPECT_STREQ(out.c_str(), "SAVE(u+1)");
    // The same string is used again, which shows that joining replaces earlier text instead of
    // adding to it.
    PDEParserData::join_member(out, "E", "x");
    EXPECT_STREQ(out.c_str(), "E.x");
}

// Fractions are cut towards zero, so -2.7 gives -2 and not -3. Values beyond 32 bits stop at the
// nearest limit, and a NaN gives 0; a plain C++ cast would be undefined for both.
TEST(ParserDataIntegerPart, SaturatesAndTruncates) {
    EXPECT_EQ(PDEParserData::integer_part(2.7), 2);
    EXPECT_EQ(PDEParserData::integer_part(-2.7), -2);
    EXPECT_EQ(PDEParserData::integer_part(1e300), 2147483647);
    // The lowest 32-bit integer is written as a difference because 2147483648 on its own does not
    // fit an int.
    EXPECT_EQ(PDEParserData::integer_part(-1e300), -2147483647 - 1);
    EXPECT_EQ(PDEParserData::integer_part(0.0 / 0.0), 0);
}

}  // namespace
