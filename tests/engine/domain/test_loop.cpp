// Loops: edges recorded once, the print's line breaks, names.
#include <gtest/gtest.h>

#include "DomainTesting.h"

using namespace domain_testing;

// Checks the loop list: edges entered by number, copies, the search by name and the printed
// layout. new_loop returns the number of the new loop, set_edge takes that number to append an
// edge to it, and the sign of the edge is stored with it.
TEST(LoopList, AnEdgeDrawnTwiceIsRecordedOnceAndZeroNever) {
    LoopList list;
    const int32_t n = list.new_loop();
    for (int32_t e : {3, -4, 3, 0, -4, 5}) list.set_edge(n, e);
    const LVector& edges = list[n]->edges;
    ASSERT_EQ(edges.length, 3);
    EXPECT_EQ(edges[1], 3);
    EXPECT_EQ(edges[2], -4);
    EXPECT_EQ(edges[3], 5);
}

TEST(LoopList, GrowsPastItsFirstBlockAndCopiesLoops) {
    LoopList list;
    for (int k = 1; k <= 40; ++k) EXPECT_EQ(list.new_loop(), k);
    EXPECT_EQ(list.capacity, 64);
    Loop& src = *list[33];
    src.second = 2;
    src.layer = 3;
    src.sheet = 4;
    src.name.assign("inlet");
    list.set_edge(33, 7);
    // The copy is appended after the 40 loops as number 41 and takes the edges along with the
    // fields.
    const Loop& copy = *list[list.copy_loop(src)];
    EXPECT_EQ(copy.number, 41);
    EXPECT_EQ(copy.second, 2);
    EXPECT_EQ(copy.layer, 3);
    EXPECT_EQ(copy.sheet, 4);
    EXPECT_STREQ(copy.name.c_str(), "inlet");
    ASSERT_EQ(copy.edges.length, 1);
    EXPECT_EQ(copy.edges[1], 7);
}

TEST(LoopList, FindNameNeverMatchesAnUnnamedLoop) {
    LoopList list;
    list.new_loop();
    list.new_loop();
    list[2]->name.assign("outer");
    list.new_loop();
    list[3]->name.assign("outer");
    // Loop 1 has an empty name, yet searching for an empty one gives 0.
    EXPECT_EQ(list.find_name(""), 0);
    EXPECT_EQ(list.find_name(BString()), 0);
    // Two loops carry this name; the lower number is returned.
    EXPECT_EQ(list.find_name("outer"), 2);
    EXPECT_EQ(list.find_name("Outer"), 0);
}

TEST(Loop, PrintBreaksTheEdgeNumbersTenToALine) {
    const std::string blanks(17, ' ');
    struct Case {
        int edges;
        std::string body;
    };
    auto numbers = [](int from, int to) {
        std::string s;
        for (int k = from; k <= to; ++k) {
            char b[8];
            std::snprintf(b, sizeof b, "%5d", k);
            s += b;
        }
        return s;
    };
    // No edges still give one line of blanks, ten fill a line without an empty one after it, and
    // the eleventh opens a new line with its own indent.
    const Case cases[] = {
        {0, blanks + "\n"},
        {10, blanks + numbers(1, 10) + "\n"},
        {11, blanks + numbers(1, 10) + "\n" + blanks + numbers(11, 11) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edges);
        LoopList list;
        const int32_t n = list.new_loop();
        for (int k = 1; k <= c.edges; ++k) list.set_edge(n, k);
        char head[80];
        std::snprintf(head, sizeof head, "2D Loop    1 Outer has %4d Edges\n", c.edges);
        EXPECT_EQ(printed([&](FILE* f) { list[n]->print(f, "Outer", 2); }), head + c.body);
    }
    // Sheet, layer and name join the header only when set; the loops above have none of them.
    LoopList list;
    const int32_t n = list.new_loop();
    Loop& loop = *list[n];
    loop.sheet = 2;
    loop.layer = 1;
    loop.name.assign("cut");
    list.set_edge(n, -6);
    EXPECT_EQ(printed([&](FILE* f) { loop.print(f, "L", 3); }),
              "3D Loop    1 L has    1 Edges on Sheet   2 on Layer   1, name=\"cut\"\n" + blanks +
                  "   -6\n");
}
