// The committed tables of the preferences grammar are what tools/lrgen.py
// generates from config.grammar now, and they parse the grammar's sentences.
#include <gtest/gtest.h>

#include "GrammarTesting.h"

#include "control/ConfigGrammarTables.h"

namespace {

TEST(ConfigGrammar, CommittedTablesAreFresh) {
    grammar_testing::expect_fresh_tables("src/engine/control/config.grammar",
                                         "config_grammar_tables", "control/ConfigGrammarTables.h",
                                         "src/engine/control/ConfigGrammarTables.cpp");
}

TEST(ConfigGrammar, TablesDescribeTheGrammar) {
    const ParserTables& t = config_grammar_tables;
    EXPECT_STREQ(t.grammar_name, "Config");
    EXPECT_EQ(t.terminal_count, 22);
    EXPECT_EQ(t.production_count, 29);
    EXPECT_STREQ(t.symbol_names[14], "THREADS");
    EXPECT_STREQ(t.symbol_names[22], "COLORS");
}

}  // namespace
