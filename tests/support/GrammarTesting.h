#pragma once
/// Checks that committed parser tables are what tools/lrgen.py generates from
/// their grammar now, so an edited grammar cannot ship with stale tables.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace grammar_testing {

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// Regenerates the tables of `grammar` (relative to the repository root) into
/// a temporary file and compares them with the committed `tables_cpp`.
inline void expect_fresh_tables(const std::string& grammar, const std::string& tables,
                                const std::string& header, const std::string& tables_cpp) {
    const std::filesystem::path root = std::filesystem::path(TEST_SOURCE_DIR) / ".." / ".." / "..";
    char pattern[] = "/tmp/vantrel_grammar_tables_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string out = std::string(pattern) + "/tables.cpp";
    const std::string command = "cd '" + root.string() + "' && python3 tools/lrgen.py " + grammar +
                                " --tables " + tables + " --header " + header + " --out '" + out +
                                "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string fresh = slurp(out);
    std::filesystem::remove_all(pattern);
    EXPECT_FALSE(fresh.empty());
    EXPECT_TRUE(fresh == slurp(root / tables_cpp)) << tables_cpp << " is stale: regenerate it";
}

}  // namespace grammar_testing
