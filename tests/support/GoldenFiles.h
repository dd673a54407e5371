#pragma once
// Golden-file comparison for tests that check a whole written text: a test
// fails with the lines that differ, and VANTREL_REGENERATE_GOLDEN=1 rewrites
// each golden file that differs (reporting what changed) instead.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace golden {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The lines in which two texts differ; `label` names the second text.
inline std::string differences(const std::string& want, const std::string& got,
                               const char* label = "written") {
    std::istringstream a(want), b(got);
    std::string la, lb, out;
    for (int line = 1;; ++line) {
        const bool ea = !std::getline(a, la);
        const bool eb = !std::getline(b, lb);
        if (ea && eb) break;
        if (ea || eb || la != lb) {
            out += "line " + std::to_string(line) + "\n  golden: " + (ea ? "<end>" : la) + "\n  " +
                   label + ": " + (eb ? "<end>" : lb) + "\n";
        }
    }
    return out.empty() ? "no difference" : out;
}

/// The text must equal the golden file at `path`, or, when regenerating,
/// becomes it.
inline void expect_golden(const std::string& path, const std::string& name, const std::string& text,
                          const char* label = "written") {
    if (const char* regen = std::getenv("VANTREL_REGENERATE_GOLDEN"); regen && *regen == '1') {
        const std::string old = read_file(path);
        if (old != text) {
            std::printf("%s: %s\n", name.c_str(), differences(old, text, label).c_str());
            std::ofstream(path) << text;
        }
        return;
    }
    const std::string want = read_file(path);
    EXPECT_TRUE(want == text) << name << ": " << differences(want, text, label);
}

}  // namespace golden
