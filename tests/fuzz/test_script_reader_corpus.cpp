// Replays the committed corpus of the script reader's fuzz target through the
// same entry the fuzzer calls. Seed scripts ("seed_*") are accepted; each
// reproducer ("repro_*") of a refusal that once had no place, or of an input
// that never ended, gives the outcome of its row below; any other file added
// to the corpus gives a sound outcome (accepted or placed).
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ScriptReaderFuzz.h"

namespace {

struct Expected {
    ReaderVerdict verdict;
    int line = 0;
    int column = 0;
    std::vector<std::string> parts;  ///< Texts the message holds.
    const char* file = "";           ///< End of the path of the error's file.
};

const std::map<std::string, Expected>& reproducers() {
    static const std::map<std::string, Expected> rows = {
        // No token at all: the end of input is placed at the last line.
        {"repro_empty",
         {ReaderVerdict::located_error, 1, 1, {"does not allow '<eof>'"}, "/main.pde"}},
        {"repro_line_ends",
         {ReaderVerdict::located_error, 3, 1, {"does not allow '<eof>'"}, "/main.pde"}},
        {"repro_crlf_line_ends",
         {ReaderVerdict::located_error, 2, 1, {"does not allow '<eof>'"}, "/main.pde"}},
        // Names that exist but are no regular files are never opened.
        {"repro_include_folder",
         {ReaderVerdict::located_error, 2, 3, {"Missing Include File\n."}, "/main.pde"}},
        {"repro_include_dev_zero",
         {ReaderVerdict::located_error, 2, 3, {"Missing Include File\n/dev/zero"}, "/main.pde"}},
        {"repro_include_dev_null",
         {ReaderVerdict::located_error, 3, 1, {"Missing Include File\n/dev/null"}, "/main.pde"}},
        // An include file's over-long line is placed at the directive.
        {"repro_include_long_line",
         {ReaderVerdict::located_error, 2, 3, {"too long", "inc.pde"}, "/main.pde"}},
        {"repro_include_long_line_later",
         {ReaderVerdict::located_error, 1, 1, {"too long", "line 3", "inc.pde"}, "/main.pde"}},
        // The main script's own over-long line keeps its refusal naming the file.
        {"repro_main_long_line", {ReaderVerdict::main_line_too_long, 0, 0, {}, ""}},
        // Decoded characters still waiting once put the place before column 1.
        {"repro_coded_number_column", {ReaderVerdict::located_error, 3, 1, {}, "/main.pde"}},
        // Deep nesting ends, and quickly.
        {"repro_deep_if", {ReaderVerdict::accepted, 0, 0, {}}},
    };
    return rows;
}

std::vector<std::string> corpus_files() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(CORPUS_DIR)) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_bytes(const std::string& name) {
    std::ifstream in(std::string(CORPUS_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const char* verdict_name(ReaderVerdict v) {
    switch (v) {
        case ReaderVerdict::accepted:
            return "accepted";
        case ReaderVerdict::located_error:
            return "located error";
        case ReaderVerdict::main_line_too_long:
            return "main line too long";
        case ReaderVerdict::unlocated_error:
            return "unlocated error";
        default:
            return "other error";
    }
}

class CorpusFile : public testing::TestWithParam<std::string> {};

TEST_P(CorpusFile, GivesItsOutcome) {
    const std::string& name = GetParam();
    const std::string bytes = read_bytes(name);
    const ReaderOutcome o =
        read_script_input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    SCOPED_TRACE(std::string(verdict_name(o.verdict)) + " at line " + std::to_string(o.line) +
                 " column " + std::to_string(o.column) + ": " + o.message);
    EXPECT_TRUE(is_sound(o));
    if (name.rfind("seed_", 0) == 0) {
        EXPECT_EQ(o.verdict, ReaderVerdict::accepted);
    }
    const auto row = reproducers().find(name);
    if (row == reproducers().end()) return;
    const Expected& want = row->second;
    EXPECT_EQ(verdict_name(o.verdict), std::string(verdict_name(want.verdict)));
    if (want.verdict != ReaderVerdict::located_error) return;
    EXPECT_EQ(o.line, want.line);
    EXPECT_EQ(o.column, want.column);
    for (const std::string& part : want.parts) {
        EXPECT_NE(o.message.find(part), std::string::npos) << "wanted: " << part;
    }
    const std::string end = want.file;
    ASSERT_GE(o.file.size(), end.size());
    EXPECT_EQ(o.file.substr(o.file.size() - end.size()), end);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFile, testing::ValuesIn(corpus_files()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string label = info.param;
                             for (char& c : label) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return label;
                         });

TEST(Corpus, HoldsEveryReproducerAndTheSeeds) {
    const std::vector<std::string> names = corpus_files();
    for (const auto& [name, row] : reproducers()) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    const auto seeds = std::count_if(names.begin(), names.end(),
                                     [](const std::string& n) { return n.rfind("seed_", 0) == 0; });
    EXPECT_GE(seeds, 12);
}

}  // namespace
