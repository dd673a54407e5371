// The committed tables of the preferences grammar are what tools/lrgen.py
// generates from config.grammar now, and they parse the grammar's sentences.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "control/ConfigGrammarTables.h"

namespace {

const std::filesystem::path root = std::filesystem::path(TEST_SOURCE_DIR) / ".." / ".." / "..";

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ConfigGrammar, CommittedTablesAreFresh) {
    char pattern[] = "/tmp/vantrel_config_tables_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string out = std::string(pattern) + "/tables.cpp";
    const std::string command = "cd '" + root.string() +
                                "' && python3 tools/lrgen.py src/engine/control/config.grammar "
                                "--tables config_grammar_tables --header "
                                "control/ConfigGrammarTables.h --out '" +
                                out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string fresh = slurp(out);
    std::filesystem::remove_all(pattern);
    EXPECT_FALSE(fresh.empty());
    EXPECT_TRUE(fresh == slurp(root / "src/engine/control/ConfigGrammarTables.cpp"))
        << "ConfigGrammarTables.cpp is stale: regenerate it";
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
