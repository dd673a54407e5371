// The equation list and the equation groups the script reader fills.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "expr/Equation.h"
#include "expr/EquationGroup.h"
#include "expr/Tree.h"
#include "runtime/RTException.h"

namespace {

TEST(EquationList, GrowsByEightAndKeepsItsEquations) {
    PDEData* problem = nullptr;
    EquationList list;
    // The list holds the address of the caller's problem pointer, not the pointer itself, and
    // hands that address on to each equation it adds.
    list.pde = &problem;
    for (int k = 1; k <= 8; ++k) {
        EXPECT_EQ(list.add(k == 8 ? 3 : 1), k);
        // Each tree holds the number of its own equation, so a mix-up during growth would show in
        // the loop that reads the values back.
        list.set_tree(k, new Tree(static_cast<double>(k)));
    }
    EXPECT_EQ(list.capacity, 8);
    // The address is taken while the list is full at 8 and compared after it has grown to 16.
    // Equations must not move, because callers keep references to them while adding more.
    const Equation* eighth = &list.at(8);
    EXPECT_EQ(list.add(2), 9);
    EXPECT_EQ(list.capacity, 16);
    EXPECT_EQ(&list.at(8), eighth);
    EXPECT_EQ(list.at(8).kind, 3u);
    EXPECT_EQ(list.at(9).kind, 2u);
    EXPECT_EQ(list.at(9).index, 9);
    EXPECT_EQ(list.at(9).pde, &problem);
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(list.at(k).tree->val, k);
    // Replacing a tree frees the old one (the sanitizer build checks).
    list.set_tree(1, new Tree(10.0));
    EXPECT_EQ(list.at(1).tree->val, 10.0);
}

TEST(EquationList, UnknownNumbersAreInternalErrors) {
    LogCapture log;
    EquationList list;
    list.add(1);
    // The list holds one equation, so 0 lies just below the valid range and 2 just above it.
    for (int k : {0, 2}) {
        try {
            list.set_tree(k, new Tree(1.0));
            ADD_FAILURE() << k;
        } catch (const RTException& e) {
            EXPECT_NE(std::string(e.message.get()).find("UNDEFINED EQUATION"), std::string::npos);
        }
    }
}

TEST(EquationGroupList, NumbersGroupsFromOneAndHoldsNine) {
    LogCapture log;
    PDEData* problem = nullptr;
    EquationGroupList groups(&problem);
    for (int k = 1; k <= EquationGroupList::most_groups; ++k)
        EXPECT_EQ(groups.add(k == 1 ? 1 : 2), k);
    // The arguments are variable, equation and time dependence, stored in three parallel vectors
    // counted from 1. Entries keep the order of insertion, so variable 3 comes before variable 1
    // and the second equation slot holds 8.
    groups.at(2).add(3, 7, true);
    groups.at(2).add(1, 8, false);
    EXPECT_EQ(groups.at(2).DoVars.length, 2);
    EXPECT_EQ(groups.at(2).DoEqs[2], 8);
    EXPECT_EQ(groups.at(2).Tdep[1], 1);
    EXPECT_EQ(groups.at(2).pde, &problem);
    EXPECT_THROW(groups.add(4), RTException) << "a tenth group would not fit";
    // A reset empties the groups themselves as well as the count. Group 2 is read through the raw
    // array because it is no longer among the counted groups, and the next group is number 1
    // again.
    groups.reset(&problem);
    EXPECT_EQ(groups.count, 0);
    EXPECT_EQ(groups.groups[2].DoVars.length, 0);
    EXPECT_EQ(groups.add(8), 1);
}

}  // namespace

// ---- Records bound to a problem: groups, integral sets, conditionals.

#include <cstdio>
#include <string>

#include "AnalyzerTestSupport.h"
#include "host/Dialog.h"
#include "domain/DomainSpec.h"
#include "expr/Formulas.h"
#include "expr/MeshRunLink.h"

namespace {

// Copies a vector counted from 1 into a standard one, so tests can compare it with a braced list.
std::vector<int> values(const NVector& v) {
    std::vector<int> out;
    for (int k = 1; k <= v.length; ++k) out.push_back(v[k]);
    return out;
}

/// A list of numbers for the group operations.
struct Numbers {
    // A temporary `Numbers` lives until the end of the full expression, so its `v` can be handed
    // directly to a group operation.
    NVector v;
    Numbers(std::initializer_list<int> list) {
        for (int n : list) v.push(n);
    }
};

/// Every question answered with a fixed answer; the questions are kept.
class AnsweringFront : public DialogFront {
public:
    // Tests change this between calls to play both the Yes and the No. Only `askyesno` records its
    // question; the other dialogs do nothing or return zero or false.
    bool answer = true;
    std::vector<std::string> questions;
    void askok(void*, const char*, const char*, int, bool) override {}
    bool askyesno(void*, const char*, const char* message, bool, int, bool) override {
        questions.push_back(message);
        return answer;
    }
    void pause_quit(void*, const char*, const char*, bool) override {}
    int yesnodlg(void*, const char*, const char*, const char*, const char*, const char*,
                 bool) override {
        return 0;
    }
    bool get_double(void*, double*, const char*, const char*) override { return false; }
};

// The log hook is a lambda without captures and cannot reach the fixture, so the text is kept in a
// static string. It persists between tests, which is why SetUp clears it.
std::string& job_lines() {
    static std::string lines;
    return lines;
}

class EquationRecords : public AnalyzerFixture {
public:
    void SetUp() override {
        AnalyzerFixture::SetUp();
        problem_.formulas = &formulas_;
        formulas_.equations.pde = &slot_;
        // The link is shared by the whole process, so it is saved before the hooks are replaced
        // and put back in TearDown.
        saved_link_ = mesh_run_link();
        job_lines().clear();
        mesh_run_link().job_log = [](PDEData&, const char* text, bool) { job_lines() += text; };
        mesh_run_link().domain_spec = [](const PDEData&) -> const DomainSpec* { return domain_; };
        set_dialog_front(&front_);
    }
    void TearDown() override {
        // The front is a member of the fixture and has to be unregistered before the fixture is
        // destroyed. The domain pointer is cleared for a similar reason: it may point to a local
        // of the finished test.
        set_dialog_front(nullptr);
        mesh_run_link() = saved_link_;
        domain_ = nullptr;
        AnalyzerFixture::TearDown();
    }

    /// A new equation of variable `variable` holding the tree of `text`.
    Equation& equation(int variable, const char* text, bool nonlinear = false,
                       bool timedep = false) {
        // No analysis runs in these tests, so the variable and the flags it would work out are set
        // by hand.
        EquationList& list = formulas_.equations;
        const int n = list.add(1);
        list.set_tree(n, build(text));
        Equation& e = list.at(n);
        e.variable = variable;
        e.nonlinear = nonlinear;
        e.timedep = timedep;
        return e;
    }

    Formulas formulas_;
    AnsweringFront front_;
    MeshRunLink saved_link_;
    // Static because the domain hook captures nothing. It is null unless a test sets it.
    static inline const DomainSpec* domain_ = nullptr;
};

TEST_F(EquationRecords, TreeOfRegionZeroIsTheParsedTreeOtherwiseTheRegionsLhs) {
    Equation& e = equation(1, "u - f");
    // Two region slots, of which just the second is filled. The checks compare pointers, so the
    // list must return its own trees, not copies. An empty slot and a region past the end both
    // give null.
    e.lhs.resize(2, 2);
    e.lhs.set(2, build("k*u"));
    const EquationList& list = formulas_.equations;
    EXPECT_EQ(list.tree(1, 0), e.tree);
    EXPECT_EQ(list.tree(1, 2), e.lhs[2]);
    EXPECT_EQ(list.tree(1, 1), nullptr);
    EXPECT_EQ(list.tree(1, 3), nullptr) << "a region the analysis has not reached";
}

TEST_F(EquationRecords, MergedGroupsTakeTheLaterEquationOfAVariable) {
    EquationGroupList& groups = problem_.group_list;
    equation(3, "u");               // 1
    equation(1, "v");               // 2
    equation(3, "u", true);         // 3: redefines variable 3, nonlinear
    equation(2, "u", false, true);  // 4
    equation(1, "u", false, true);  // 5: redefines variable 1
    const int g1 = groups.add(1);
    const int g2 = groups.add(2);
    groups.at(g1).add(3, 1, false);
    groups.at(g1).add(1, 2, false);
    groups.at(g2).add(3, 3, false);
    groups.at(g2).add(2, 4, true);
    groups.at(g2).add(1, 5, true);

    NVector vars, eqs;
    // Starts true although the call would set it true anyway; the next merge, of group 1 alone,
    // shows that the old value does not leak into the result.
    bool nonlinear = true;
    // Group 1 brings variable 3 with equation 1 and variable 1 with equation 2. Group 2 then
    // replaces them by equations 3 and 5 and adds variable 2 with equation 4. Sorted by variable
    // that gives equations 5, 4, 3, and equation 3 makes the set nonlinear.
    EXPECT_EQ(groups.at(g1).merge_sets(groups, vars, eqs, nonlinear, Numbers{g1, g2}.v), 3);
    EXPECT_EQ(values(vars), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(values(eqs), (std::vector<int>{5, 4, 3}));
    EXPECT_TRUE(nonlinear);
    EXPECT_EQ(groups.at(g1).merge_sets(groups, vars, eqs, nonlinear, Numbers{g1}.v), 2);
    // Group 1 alone was filled as 3, 1; sorting by variable carries the equations along, so they
    // come out as 2, 1.
    EXPECT_EQ(values(eqs), (std::vector<int>{2, 1}));
    EXPECT_FALSE(nonlinear) << "the flag starts false, not at the selector";
    // Only the time-dependent entries: equations 4 and 5.
    EXPECT_EQ(groups.at(g1).merge_timedep_sets(groups, vars, eqs, nonlinear, Numbers{g1, g2}.v), 2);
    EXPECT_EQ(values(vars), (std::vector<int>{1, 2}));
    EXPECT_EQ(values(eqs), (std::vector<int>{5, 4}));

    // Coupled variables of one group, sorted with their equations.
    EXPECT_TRUE(groups.at(g1).coupled_vars(vars, eqs, nonlinear));
    EXPECT_EQ(values(vars), (std::vector<int>{1, 3}));
    EXPECT_EQ(values(eqs), (std::vector<int>{2, 1}));
    EXPECT_FALSE(nonlinear);
    problem_.NONLINEAR = 1;
    EXPECT_TRUE(groups.at(g1).coupled_vars(vars, eqs, nonlinear));
    EXPECT_TRUE(nonlinear) << "the NONLINEAR selector";

    // Equation 4 is held by group 2, which solves variables 3, 2 and 1, so it couples to 2 but not
    // to 7.
    EXPECT_TRUE(groups.couples(4, 2));
    EXPECT_FALSE(groups.couples(4, 7));
    EXPECT_FALSE(groups.couples(9, 1)) << "no group holds equation 9";
    EXPECT_TRUE(groups.couples(1, 1)) << "the first group holding the equation answers";
}

TEST_F(EquationRecords, FindCoupledTakesTheFirstFinallyGroupNamed) {
    EquationGroupList& groups = problem_.group_list;
    equation(2, "u");
    equation(1, "v");
    const int g1 = groups.add(1);
    // The two groups differ in type, 1 and 4, and it is the type that decides which of them
    // `find_coupled` accepts.
    const int g2 = groups.add(4);
    groups.at(g1).add(2, 1, false);
    groups.at(g2).add(2, 1, false);
    groups.at(g2).add(1, 2, false);

    NVector vars, eqs;
    // Marker values: a call that finds no group must return false and leave both vectors and the
    // flag as they were.
    vars.push(9);
    eqs.push(8);
    bool nonlinear = true;
    EXPECT_FALSE(groups.at(g1).find_coupled(groups, vars, eqs, nonlinear, Numbers{g1}.v));
    EXPECT_FALSE(groups.at(g1).find_coupled(groups, vars, eqs, nonlinear, NVector()));
    EXPECT_EQ(values(vars), std::vector<int>{9}) << "untouched";
    EXPECT_EQ(values(eqs), std::vector<int>{8});
    EXPECT_TRUE(nonlinear);
    // Group 1 is passed over although it is named first. Group 2 holds variables 2 and 1 with
    // equations 1 and 2; sorted by variable the equations become 2, 1.
    EXPECT_TRUE(groups.at(g1).find_coupled(groups, vars, eqs, nonlinear, Numbers{g1, g2}.v));
    EXPECT_EQ(values(vars), (std::vector<int>{1, 2}));
    EXPECT_EQ(values(eqs), (std::vector<int>{2, 1}));
    EXPECT_FALSE(nonlinear);
}

TEST_F(EquationRecords, TenthGroupIsRefusedAndPrintingListsEveryGroup) {
    EquationGroupList& groups = problem_.group_list;
    for (int k = 1; k <= 9; ++k) groups.add(k == 1 ? 1 : 2);
    try {
        groups.add(4);
        ADD_FAILURE() << "a tenth group";
    } catch (const RTException& e) {
        EXPECT_EQ(message_of(e), "Too many Equation Groups (at most 9)");
    }
    // The refused call must leave the count at 9, so the list stays usable after the exception.
    EXPECT_EQ(groups.count, 9);
    EXPECT_EQ(groups.groups[0].type, 0) << "slot 0 is never written";

    groups.reset(&slot_);
    groups.add(8);
    groups.at(1).add(2, 5, true);
    MemoryFile f;
    groups.print(f.get());
    char head[128];
    // The header contains the address of the group, so the expected text has to be put together at
    // run time. `rfind` from position 0 then checks that the output begins with it.
    std::snprintf(head, sizeof head, "EquationGroup %p  Vars=1 type=8\n",
                  static_cast<const void*>(&groups.groups[1]));
    const std::string text = f.text();
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    for (const char* label : {"DoVars", "DoEqs", "Tdep"})
        EXPECT_NE(text.find(label), std::string::npos) << text;
}

TEST_F(EquationRecords, IntegralsMarkTheirItemsSets) {
    DomainSpec domain;
    // Three regions, two faces and three edges: these counts are the lengths the flag sets must
    // take, whatever the equation marks in them.
    for (int k = 0; k < 3; ++k) domain.regions.add(includereg, 0, 1);
    for (int k = 0; k < 2; ++k) domain.faces.add(1);
    const int j1 = domain.joints.add({0, 0, 0}, 0);
    const int j2 = domain.joints.add({1, 0, 0}, 0);
    const int j3 = domain.joints.add({1, 1, 0}, 0);
    domain.edges.new_edge(j1, j2, "");
    domain.edges.new_edge(j2, j3, "");
    domain.edges.new_edge(j3, j1, "");
    domain_ = &domain;

    // Item 1 a volume integral over region 2, item 2 a boundary integral
    // over region 3, face 1 and edge 2, item 3 a time integral of item 1.
    for (int k = 1; k <= 3; ++k) fits_.new_item();
    fits_.item(1)->region_set.set(2);
    fits_.item(2)->region_set.set(3);
    fits_.item(2)->face_set.set(1);
    fits_.item(2)->boundary_set.set(2);
    // The time integral wraps item 1, yet the case for it below expects empty sets: the scan does
    // not mark what lies in the argument of a time integral.
    fits_.item(3)->argument = new Tree(TreeOp::volint, 1);
    define("p", "k");
    // A parameter defined by the boundary integral, followed to its definition.
    Tree* surface = new Tree(TreeOp::bdryint, 2);
    const int q = parameter_number("q");
    while (table_.count < q) table_.add(nullptr);
    // q stands for the boundary integral, so the case q + p has to reach item 2 through the
    // definition. It marks region 3, face 1 and edge 2, while p = k adds nothing.
    table_.define(q, 0, 0, surface);
    // A staged parameter in stage 2 reads the definition of the next number.
    define("s1", "k");
    // This relies on s2 getting the number right after s1. In stage 2 the staged parameter s1 then
    // reads the definition of s2, the volume integral, and region 2 is marked instead of nothing.
    const int s2 = parameter_number("s2");
    while (table_.count < s2) table_.add(nullptr);
    table_.define(s2, 0, 0, new Tree(TreeOp::volint, 1));
    problem_.stage = 2;

    struct Case {
        Tree* tree;
        std::vector<int> vregions, sregions, faces, edges;
    };
    // `next_set(k)` gives the next set bit after k, or 0 when there is none. Starting from 0
    // therefore lists the bits from 1 upwards and ends the loop by itself.
    auto set_bits = [](const BitVector& b) {
        std::vector<int> out;
        for (int k = b.next_set(0); k > 0; k = b.next_set(k)) out.push_back(k);
        return out;
    };
    const Case cases[] = {
        {new Tree(TreeOp::volint, 1), {2}, {}, {}, {}},
        {new Tree(TreeOp::timeint, 3), {}, {}, {}, {}},
        {new Tree(TreeOp::stageparam, parameter_number("s1")), {2}, {}, {}, {}},
        {bin(TreeOp::addop, P("q"), P("p")), {}, {3}, {1}, {2}},
        {bin(TreeOp::mulop, new Tree(TreeOp::volint, 1), new Tree(TreeOp::surfint, 2)),
         {2},
         {3},
         {1},
         {2}},
    };
    for (const Case& c : cases) {
        const int n = formulas_.equations.add(2);
        // The equation list takes over the tree, so the cases are not freed here.
        formulas_.equations.set_tree(n, c.tree);
        Equation& e = formulas_.equations.at(n);
        e.find_regions();
        EXPECT_EQ(e.flag_vregions.length, 3);
        EXPECT_EQ(e.flag_sregions.length, 3);
        EXPECT_EQ(e.flag_faces.length, 2);
        EXPECT_EQ(e.flag_edges.length, 3);
        EXPECT_STREQ(e.flag_faces.name, "flag_faces");
        EXPECT_EQ(e.flag_edges.owner, -1);
        EXPECT_EQ(set_bits(e.flag_vregions), c.vregions) << infix(e.tree);
        EXPECT_EQ(set_bits(e.flag_sregions), c.sregions) << infix(e.tree);
        EXPECT_EQ(set_bits(e.flag_faces), c.faces) << infix(e.tree);
        EXPECT_EQ(set_bits(e.flag_edges), c.edges) << infix(e.tree);
    }
    // A second scan starts from cleared sets.
    Equation& first = formulas_.equations.at(1);
    // The first case had marked region 2. With its tree gone there is nothing to mark, so a bit
    // still set would be left over from the earlier scan.
    Free_Tree(&first.tree);
    first.find_regions();
    EXPECT_EQ(first.flag_vregions.next_set(0), 0);
}

// The exact text for variable u and the Jacobian matrix. The same string serves as the job log
// line, the start of the question and the message of the stop.
const char* const warning =
    "WARNING: Equation analysis shows that the Jacobian Matrix for variable u contains a "
    "conditional expression.\nThis can cause instability or slow execution.\n";

TEST_F(EquationRecords, ConditionalOnTheSolutionWarnsOnce) {
    problem_.variables.resize(2);
    problem_.variables[1].name.assign("u");
    Equation& e = equation(1, "u");
    Tree* jacobian = build("2 * IF u > 0 THEN u ELSE 1");
    // The conditional is the right factor of the product. The pointer is kept so the test can see
    // the mark placed on that very node.
    const Tree* branch = jacobian->right;
    EXPECT_TRUE(e.block_conditionals(jacobian, analyzer_, "the Jacobian Matrix"));
    EXPECT_EQ(branch->index, 1) << "marked for the discontinuity watch";
    EXPECT_EQ(job_lines(), warning);
    // The debug listing has a fixed order: separator line, warning, the conditional in infix, then
    // an empty line. The job log receives the warning alone.
    const std::string debug = out_.text();
    EXPECT_EQ(debug.rfind("=====================================\n", 0), 0u) << debug;
    EXPECT_NE(debug.find(std::string(warning)), std::string::npos) << debug;
    EXPECT_EQ(debug.substr(debug.size() - 2), "\n\n");
    // The conditional itself, in infix.
    EXPECT_NE(debug.find(std::string(warning) + "if("), std::string::npos) << debug;
    EXPECT_TRUE(front_.questions.empty()) << "REPORT_DISCONTINUITIES is off";

    // Another Jacobian of the same equation: true, no second warning.
    Tree* time_jacobian = build("ustep(u - 1)");
    EXPECT_TRUE(e.block_conditionals(time_jacobian, analyzer_, "the Time Jacobian"));
    EXPECT_EQ(job_lines(), warning);
    Free_Tree(&jacobian);
    Free_Tree(&time_jacobian);
}

TEST_F(EquationRecords, WarningHoldsALongVariableName) {
    // The name comes from the script: longer than any message buffer.
    const std::string name(3000, 'w');
    problem_.variables.resize(2);
    problem_.variables[1].name.assign(name.c_str());
    Equation& e = equation(1, "u");
    Tree* t = build("ustep(u)");
    EXPECT_TRUE(e.block_conditionals(t, analyzer_, "the Time Jacobian"));
    // The whole text is compared, so a name cut short or an ending lost after 3000 characters
    // would fail.
    EXPECT_EQ(job_lines(), "WARNING: Equation analysis shows that the Time Jacobian for variable " +
                               name +
                               " contains a conditional expression.\nThis can cause instability "
                               "or slow execution.\n");
    Free_Tree(&t);
}

TEST_F(EquationRecords, ConditionalsOnCoordinatesAloneAreNoConcern) {
    Equation& e = equation(1, "u");
    // What counts is the condition, not the branches: x > 0 and x - 1 do not depend on u, even
    // though u appears elsewhere in the expression. The last text has no conditional at all.
    for (const char* text : {"IF x > 0 THEN u ELSE 2*u", "u * ustep(x - 1)", "u * u"}) {
        Tree* t = build(text);
        EXPECT_FALSE(e.block_conditionals(t, analyzer_, "the Jacobian Matrix")) << text;
        if (t->op == TreeOp::ifthen) {
            EXPECT_EQ(t->index, 0) << text;
        }
        Free_Tree(&t);
    }
    EXPECT_EQ(job_lines(), "");
    // The flag stays clear, so a later conditional on the solution in the same equation can still
    // give its one warning.
    EXPECT_FALSE(e.conditional_warned);
}

TEST_F(EquationRecords, ReportedDiscontinuityAsksAndNoStopsTheScript) {
    problem_.variables.resize(2);
    problem_.variables[1].name.assign("u");
    problem_.REPORT_DISCONTINUITIES = 1;
    problem_.coded_text = true;
    Equation& e = equation(1, "u");
    // The answer No turns the warning into an exception that carries the same text. The tree still
    // belongs to the test and is analysed again further down.
    front_.answer = false;
    Tree* t = build("IF u > 0 THEN u ELSE 1");
    try {
        e.block_conditionals(t, analyzer_, "the Jacobian Matrix");
        ADD_FAILURE() << "No must stop the script";
    } catch (const RTException& error) {
        EXPECT_EQ(message_of(error), warning);
    }
    ASSERT_EQ(front_.questions.size(), 1u);
    EXPECT_EQ(front_.questions[0], std::string(warning) + "Continue?");
    // The equation is marked as warned even though the script was stopped, which is why the second
    // call asks nothing.
    EXPECT_TRUE(e.conditional_warned);
    // A coded script: the separator and the message, no tree text.
    // (the error report of the stop follows it).
    const std::string listed = std::string("=====================================\n") + warning;
    const std::string debug = out_.text();
    EXPECT_EQ(debug.substr(0, listed.size()), listed) << debug;
    // The error report starts exactly where the warning ends, which proves that no tree text was
    // printed between them.
    EXPECT_EQ(debug.find("Parse_Error"), listed.size()) << debug;
    // Yes continues; once warned, nothing is asked again.
    front_.answer = true;
    EXPECT_TRUE(e.block_conditionals(t, analyzer_, "the Jacobian Matrix"));
    EXPECT_EQ(front_.questions.size(), 1u);
    Free_Tree(&t);
}

}  // namespace
