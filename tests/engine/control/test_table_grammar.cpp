// The committed tables of the table-file grammar are what tools/lrgen.py
// generates from table.grammar now.
#include <gtest/gtest.h>

#include "GrammarTesting.h"

#include "control/TableGrammarTables.h"

namespace {

TEST(TableGrammar, CommittedTablesAreFresh) {
    grammar_testing::expect_fresh_tables("src/engine/control/table.grammar", "table_grammar_tables",
                                         "control/TableGrammarTables.h",
                                         "src/engine/control/TableGrammarTables.cpp");
    EXPECT_STREQ(table_grammar_tables.grammar_name, "Table");
}

}  // namespace
