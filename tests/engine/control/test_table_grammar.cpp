// The committed tables of the table-file grammar are what tools/lrgen.py
// generates from table.grammar now.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "control/TableGrammarTables.h"

namespace {

const std::filesystem::path root = std::filesystem::path(TEST_SOURCE_DIR) / ".." / ".." / "..";

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(TableGrammar, CommittedTablesAreFresh) {
    char pattern[] = "/tmp/vantrel_table_tables_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string out = std::string(pattern) + "/tables.cpp";
    const std::string command = "cd '" + root.string() +
                                "' && python3 tools/lrgen.py src/engine/control/table.grammar "
                                "--tables table_grammar_tables --header "
                                "control/TableGrammarTables.h --out '" +
                                out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string fresh = slurp(out);
    std::filesystem::remove_all(pattern);
    EXPECT_FALSE(fresh.empty());
    EXPECT_TRUE(fresh == slurp(root / "src/engine/control/TableGrammarTables.cpp"))
        << "TableGrammarTables.cpp is stale: regenerate it";
    EXPECT_STREQ(table_grammar_tables.grammar_name, "Table");
}

}  // namespace
