// Whole-run fuzzing of the batch program: mutates whole scripts at the token
// and line level and runs each mutant through `Vantrel8n -S` (meant to be
// the sanitizer build) in a folder of its own, with a time limit. A mutant
// that the program answers with a sanitizer report, a signal, a time-out,
// an internal error, an error without a place, or an error with exit
// status 0, is kept with its output under the findings folder.
//
//   fuzz_whole_run -program=PATH [-minutes=M] [-jobs=J] [-timeout=S]
//                  [-seed=N] [-out=FOLDER] SCRIPT_OR_FOLDER...
//
// Findings are written to FOLDER/findings as <class>-<n>.pde with the
// program's output beside it (<class>-<n>.log); FOLDER/summary.txt holds one
// line per distinct finding. Only the first few mutants of one signature
// (class and first report line, digits left out) are kept.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void collect(const fs::path& path, std::vector<std::string>& scripts) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        std::vector<fs::path> entries;
        for (const auto& e : fs::directory_iterator(path, ec)) entries.push_back(e.path());
        std::sort(entries.begin(), entries.end());
        for (const fs::path& e : entries) {
            if (e.extension() == ".pde" || fs::is_directory(e, ec)) collect(e, scripts);
        }
    } else if (fs::is_regular_file(path, ec)) {
        scripts.push_back(read_file(path));
    }
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

/// The section headers of the script language, as a line starts them.
const char* const section_words[] = {
    "TITLE",   "SELECT",    "COORDINATES", "VARIABLES", "GLOBAL",     "DEFINITIONS",
    "INITIAL", "EQUATIONS", "CONSTRAINTS", "EXTRUSION", "BOUNDARIES", "RESOLVE",
    "TIME",    "MONITORS",  "PLOTS",       "HISTORIES", "END"};

/// The section a line opens, or "" when it opens none.
std::string section_of(const std::string& line) {
    size_t at = 0;
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    if (at != 0) return "";
    size_t end = at;
    while (end < line.size() && std::isalpha(static_cast<unsigned char>(line[end]))) ++end;
    const std::string word = upper(line.substr(at, end - at));
    for (const char* s : section_words) {
        if (word == s) return word;
    }
    return "";
}

/// Values a number of the script is replaced with: zero, negatives,
/// overflowing and non-finite values, huge counts, a tiny step.
const char* const bad_numbers[] = {"0",      "-1",      "-5",  "1e300",      "-1e300",     "1/0",
                                   "100000", "1000000", "1e9", "2147483648", "4294967297", "1e-9",
                                   "0.5",    "1e-300",  "31",  "1000"};

/// SELECT items given a bad value by the mutator.
const char* const selectors[] = {
    "ENORM",        "TORDER",      "FIXDT",      "GROW2D",        "GROW3D",       "MODES",
    "SUBSPACE",     "BANDLU",      "NGRID",      "ORDER",         "CONTOURGRID",  "ELEVATIONGRID",
    "VECTORGRID",   "SURFACEGRID", "CDFGRID",    "CONTOURS",      "GRIDLIMIT",    "NEWTON",
    "ITERATE",      "TPOWER",      "DELTAT",     "ERRLIM",        "TERRLIM",      "XERRLIM",
    "MERGEDIST",    "ARCBREAK",    "GRIDARC",    "ASPECT",        "CELLSCALE",    "OVERSHOOT",
    "DIGITS",       "LOGLIMIT",    "EIGITERATE", "STAGES",        "THREADS",      "LINUPDATE",
    "HISTORYLIMIT", "EXPORTGRID",  "DEADTIME",   "INITGRIDLIMIT", "PENWIDTH",     "GROWDT",
    "TGROWTH",      "CUTDT",       "DTCUTLIMIT", "RELAX2",        "DIRECTLIMIT",  "SMOOTHDIST",
    "BLOCKPRECON",  "FONT",        "NGRIDX",     "NGRIDY",        "ERROR_WEIGHT", "SPLITNEST"};

/// Qualifiers appended to a plot statement.
const char* const plot_qualifiers[] = {" FRAME(0, 0, 0, 1)",
                                       " FRAME(0, 0, -1, 1)",
                                       " POINTS = (-5, 3)",
                                       " POINTS = 0",
                                       " POINTS = 100000",
                                       " ZOOM(0, 0, 0)",
                                       " ZOOM(0, 0, -1, 1)",
                                       " CONTOURS = 0",
                                       " CONTOURS = 100000",
                                       " RANGE(1, 0)",
                                       " RANGE(0, 1e300)",
                                       " LOG",
                                       " LOG(0)",
                                       " EXPORT",
                                       " PRINT",
                                       " EXPORT(0)",
                                       " EXPORT(-3, 2)",
                                       " FILE 'nodir/out.txt'",
                                       " PNG(0)",
                                       " PNG(100000)",
                                       " FORMAT '#x#y#1'",
                                       " PENWIDTH = -1",
                                       " LEVELS = 0, 0, 0",
                                       " VIEWANGLE(0, 1e300)",
                                       " EXPORT ONLY(0.5, -1)",
                                       " ON REGION 2",
                                       " MESH"};

/// Plot statements inserted into a PLOTS section.
const char* const plot_lines[] = {"  CONTOUR(1e300*u*1e300)",
                                  "  ELEVATION(u/0) FROM (0, 0) TO (1, 1)",
                                  "  CONTOUR(u) FRAME(0, 0, 0, 0)",
                                  "  TABLE(u) POINTS = (-5, 3)",
                                  "  ELEVATION(u) FROM (0, 0) TO (0, 0)",
                                  "  TABLE(u) FILE 'no/such/folder/t.txt'",
                                  "  HISTORY(u) AT (0.5, 0.5)",
                                  "  SUMMARY REPORT(integral(u/0))"};

/// The words seen in each section of the seeds, for swapping.
using SectionWords = std::map<std::string, std::vector<std::string>>;

SectionWords words_by_section(const std::vector<std::string>& scripts) {
    std::map<std::string, std::set<std::string>> seen;
    for (const std::string& script : scripts) {
        std::string section;
        for (const std::string& line : split_lines(script)) {
            const std::string opens = section_of(line);
            if (!opens.empty()) section = opens;
            for (size_t i = 0; i < line.size();) {
                if (std::isalpha(static_cast<unsigned char>(line[i]))) {
                    size_t j = i;
                    while (j < line.size() &&
                           (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '_'))
                        ++j;
                    if (j - i > 1) seen[section].insert(line.substr(i, j - i));
                    i = j;
                } else {
                    ++i;
                }
            }
        }
    }
    SectionWords words;
    for (const auto& [section, set] : seen) words[section].assign(set.begin(), set.end());
    return words;
}

/// Spans [begin, end) of the numbers, or of the words, in a line.
std::vector<std::pair<size_t, size_t>> spans(const std::string& line, bool numbers) {
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t i = 0; i < line.size();) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (std::isalpha(c) || c == '_') {
            size_t j = i;
            while (j < line.size() &&
                   (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '_'))
                ++j;
            if (!numbers) out.emplace_back(i, j);
            i = j;
        } else if (std::isdigit(c)) {
            size_t j = i;
            while (j < line.size() &&
                   (std::isdigit(static_cast<unsigned char>(line[j])) || line[j] == '.'))
                ++j;
            if (j < line.size() && (line[j] == 'e' || line[j] == 'E')) {
                size_t k = j + 1;
                if (k < line.size() && (line[k] == '-' || line[k] == '+')) ++k;
                if (k < line.size() && std::isdigit(static_cast<unsigned char>(line[k]))) {
                    while (k < line.size() && std::isdigit(static_cast<unsigned char>(line[k])))
                        ++k;
                    j = k;
                }
            }
            if (numbers) out.emplace_back(i, j);
            i = j;
        } else {
            ++i;
        }
    }
    return out;
}

template <class T, size_t N>
const T& pick(const T (&table)[N], std::mt19937& rng) {
    return table[rng() % N];
}

/// The index of the first line that opens `section`, or lines.size().
size_t find_section(const std::vector<std::string>& lines, const std::string& section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (section_of(lines[i]) == section) return i;
    }
    return lines.size();
}

std::string mutate(const std::string& seed, std::mt19937& rng, const SectionWords& words) {
    std::vector<std::string> lines = split_lines(seed);
    const int steps = 1 + static_cast<int>(rng() % 3);
    for (int step = 0; step < steps && !lines.empty(); ++step) {
        const size_t at = rng() % lines.size();
        std::string& line = lines[at];
        switch (rng() % 10) {
            case 0:
            case 1: {  // A number replaced.
                const auto s = spans(line, true);
                if (s.empty()) break;
                const auto [b, e] = s[rng() % s.size()];
                line.replace(b, e - b, pick(bad_numbers, rng));
                break;
            }
            case 2:  // A line deleted.
                lines.erase(lines.begin() + static_cast<long>(at));
                break;
            case 3:  // A line duplicated.
                lines.insert(lines.begin() + static_cast<long>(at), line);
                break;
            case 4: {  // Two lines swapped, mostly neighbours.
                const size_t other =
                    rng() % 2 ? std::min(at + 1, lines.size() - 1) : rng() % lines.size();
                std::swap(lines[at], lines[other]);
                break;
            }
            case 5: {  // A word swapped for another of its section.
                std::string section;
                for (size_t i = 0; i <= at; ++i) {
                    const std::string opens = section_of(lines[i]);
                    if (!opens.empty()) section = opens;
                }
                const auto found = words.find(section);
                const auto s = spans(line, false);
                if (found == words.end() || found->second.empty() || s.empty()) break;
                const auto [b, e] = s[rng() % s.size()];
                line.replace(b, e - b, found->second[rng() % found->second.size()]);
                break;
            }
            case 6: {  // A selector with a bad value.
                std::string item =
                    std::string("  ") + pick(selectors, rng) + " = " + pick(bad_numbers, rng);
                size_t select = find_section(lines, "SELECT");
                if (select == lines.size()) {
                    const size_t title = find_section(lines, "TITLE");
                    select = title == lines.size() ? 0 : title + 1;
                    lines.insert(lines.begin() + static_cast<long>(select), "SELECT");
                }
                lines.insert(lines.begin() + static_cast<long>(select) + 1, item);
                break;
            }
            case 7: {  // A qualifier added to a plot statement.
                const size_t plots = find_section(lines, "PLOTS");
                if (plots + 1 >= lines.size()) break;
                const size_t k = plots + 1 + rng() % (lines.size() - plots - 1);
                if (section_of(lines[k]).empty()) lines[k] += pick(plot_qualifiers, rng);
                break;
            }
            case 8: {  // A plot statement added.
                const size_t plots = find_section(lines, "PLOTS");
                if (plots == lines.size()) break;
                lines.insert(lines.begin() + static_cast<long>(plots) + 1, pick(plot_lines, rng));
                break;
            }
            default: {  // A number made huge by arithmetic.
                const auto s = spans(line, true);
                if (s.empty()) break;
                const auto [b, e] = s[rng() % s.size()];
                line.insert(e, "*1e300");
                line.insert(b, "1e300*");
                break;
            }
        }
    }
    return join_lines(lines);
}

/// One mutant being run.
struct Running {
    pid_t pid = 0;
    fs::path folder;
    std::string script;
    std::chrono::steady_clock::time_point started;
    bool killed = false;
};

pid_t start(const std::string& program, const fs::path& folder) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(folder.c_str()) != 0) _exit(127);
    setenv("HOME", folder.c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=1:allocator_may_return_null=0", 0);
    setenv("UBSAN_OPTIONS", "print_stacktrace=1", 0);
    const int out = open("out.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    setpgid(0, 0);
    execl(program.c_str(), program.c_str(), "-S", "mutant.pde", static_cast<char*>(nullptr));
    _exit(127);
}

/// The first line of `text` holding `key`, digits and addresses left out,
/// so that one fault met at many places is kept once.
std::string signature_line(const std::string& text, const std::string& key,
                           const std::vector<std::string>& skip = {}) {
    size_t at = text.find(key);
    while (at != std::string::npos && !skip.empty()) {
        const size_t begin = text.rfind('\n', at);
        const size_t end = text.find('\n', at);
        const std::string line =
            text.substr(begin == std::string::npos ? 0 : begin,
                        end == std::string::npos ? std::string::npos : end - begin);
        if (std::none_of(skip.begin(), skip.end(), [&](const std::string& word) {
                return line.find(word) != std::string::npos;
            }))
            break;
        at = text.find(key, at + key.size());
    }
    if (at == std::string::npos) return "";
    const size_t begin = text.rfind('\n', at);
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin == std::string::npos ? 0 : begin + 1,
                                   end - (begin == std::string::npos ? 0 : begin + 1));
    std::string out;
    for (char c : line) {
        if (!std::isdigit(static_cast<unsigned char>(c))) out += c;
    }
    return out;
}

/// The class of a finished run and its signature; empty class when sound.
std::pair<std::string, std::string> classify(const std::string& out, int status, bool killed) {
    for (const char* key : {"ERROR: AddressSanitizer", "runtime error:",
                            "UndefinedBehaviorSanitizer", "ERROR: LeakSanitizer"}) {
        if (out.find(key) != std::string::npos) {
            // The first frame in the program's own sources names the place
            // better than the report's first line (addresses left out).
            // The node allocator and the tree transforms are no place of
            // their own: the step that called them is.
            std::string frame =
                signature_line(out, " ../src/",
                               {"/expr/Tree.cpp", "/expr/Modifier.cpp", "/expr/Simplifier",
                                "/expr/Differentiator", "/expr/Classifier"});
            const size_t in = frame.find(" in ");
            if (in != std::string::npos) frame = frame.substr(in + 4);
            const size_t colon = frame.rfind(':');
            if (colon != std::string::npos) frame = frame.substr(0, colon);
            if (std::strcmp(key, "runtime error:") == 0) frame = signature_line(out, key);
            // Leaks are kept apart: they end no run, and one leak on an
            // error path is met by every mutant that takes that path.
            const bool leak = std::strcmp(key, "ERROR: LeakSanitizer") == 0;
            return {leak ? "leak" : "sanitizer", std::string(key) + " | " + frame};
        }
    }
    if (killed) return {"timeout", ""};
    if (WIFSIGNALED(status)) return {"signal", std::to_string(WTERMSIG(status))};
    for (const char* key : {"internal processing error", "unknown exception"}) {
        if (out.find(key) != std::string::npos) return {"internal", signature_line(out, "*****")};
    }
    // A plot kind not built yet says so plainly: not a finding.
    if (out.find(" not built") != std::string::npos) return {"", ""};
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The program could not be started (it is being linked again): no run.
    if (code == 127 && out.empty()) return {"", ""};
    const bool error_printed = out.find("***** ") != std::string::npos;
    if (code == 0 && error_printed) return {"silent", signature_line(out, "***** ")};
    if (code != 0 && error_printed && out.find("Line ") == std::string::npos) {
        return {"unplaced", signature_line(out, "***** ")};
    }
    if (code != 0 && code != 1) return {"status", std::to_string(code)};
    return {"", ""};
}

}  // namespace

int main(int argc, char** argv) {
    std::string program;
    double minutes = 30;
    int jobs = 4;
    int timeout = 30;
    unsigned seed = static_cast<unsigned>(std::time(nullptr));
    fs::path out_dir = "fuzz_whole_run_out";
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&](const char* key) -> const char* {
            const size_t n = std::strlen(key);
            return a.compare(0, n, key) == 0 ? argv[i] + n : nullptr;
        };
        if (const char* v = value("-program=")) {
            program = v;
        } else if (const char* v = value("-minutes=")) {
            minutes = std::atof(v);
        } else if (const char* v = value("-jobs=")) {
            jobs = std::max(1, std::atoi(v));
        } else if (const char* v = value("-timeout=")) {
            timeout = std::max(1, std::atoi(v));
        } else if (const char* v = value("-seed=")) {
            seed = static_cast<unsigned>(std::atol(v));
        } else if (const char* v = value("-out=")) {
            out_dir = v;
        } else {
            collect(a, seeds);
        }
    }
    if (program.empty() || seeds.empty()) {
        std::fprintf(stderr,
                     "usage: fuzz_whole_run -program=PATH [-minutes=M] [-jobs=J] [-timeout=S] "
                     "[-seed=N] [-out=FOLDER] SCRIPT_OR_FOLDER...\n");
        return 2;
    }
    program = fs::absolute(program).string();
    out_dir = fs::absolute(out_dir);
    fs::create_directories(out_dir / "findings");
    fs::create_directories(out_dir / "work");
    const SectionWords words = words_by_section(seeds);
    std::mt19937 rng(seed);
    std::printf("seed %u, %zu scripts, %d jobs, %d s per run, %.1f minutes\n", seed, seeds.size(),
                jobs, timeout, minutes);

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(minutes * 60000));
    std::vector<Running> running;
    std::map<std::string, int> per_signature, per_class;
    long runs = 0, slot = 0;
    auto last_report = std::chrono::steady_clock::now();
    std::ofstream summary(out_dir / "summary.txt", std::ios::app);

    while (true) {
        const auto now = std::chrono::steady_clock::now();
        while (now < deadline && static_cast<int>(running.size()) < jobs) {
            Running r;
            // A folder of its own per run, removed once the run is judged:
            // a reused folder could mix one run's output with another's.
            r.folder = out_dir / "work" / std::to_string(slot++);
            std::error_code ec;
            fs::remove_all(r.folder, ec);
            fs::create_directories(r.folder);
            r.script = mutate(seeds[rng() % seeds.size()], rng, words);
            write_file(r.folder / "mutant.pde", r.script);
            r.pid = start(program, r.folder);
            r.started = std::chrono::steady_clock::now();
            running.push_back(std::move(r));
        }
        if (running.empty()) break;
        for (size_t i = 0; i < running.size();) {
            Running& r = running[i];
            int status = 0;
            const pid_t done = waitpid(r.pid, &status, WNOHANG);
            if (done == 0) {
                if (!r.killed &&
                    std::chrono::steady_clock::now() - r.started > std::chrono::seconds(timeout)) {
                    kill(-r.pid, SIGKILL);
                    kill(r.pid, SIGKILL);
                    r.killed = true;
                }
                ++i;
                continue;
            }
            ++runs;
            const std::string out = read_file(r.folder / "out.log");
            const auto [kind, sig] = classify(out, status, r.killed);
            if (!kind.empty()) {
                const std::string key = kind + ": " + sig;
                const int seen = per_signature[key]++;
                const int n = ++per_class[kind];
                // Time-outs share one signature: more of them are kept.
                if (seen < (kind == "timeout" ? 20 : 3)) {
                    const std::string name = kind + "-" + std::to_string(n);
                    write_file(out_dir / "findings" / (name + ".pde"), r.script);
                    write_file(out_dir / "findings" / (name + ".log"), out);
                    if (seen == 0) summary << name << "\t" << key << std::endl;
                }
            }
            std::error_code ec;
            fs::remove_all(r.folder, ec);
            running.erase(running.begin() + static_cast<long>(i));
        }
        if (std::chrono::steady_clock::now() - last_report > std::chrono::minutes(1)) {
            last_report = std::chrono::steady_clock::now();
            std::printf("%ld runs, %zu signatures:", runs, per_signature.size());
            for (const auto& [kind, n] : per_class) std::printf(" %s %d", kind.c_str(), n);
            std::printf("\n");
            std::fflush(stdout);
        }
        usleep(50000);
    }
    std::printf("%ld runs in all, %zu distinct findings\n", runs, per_signature.size());
    for (const auto& [key, n] : per_signature) std::printf("%6d  %s\n", n, key.c_str());
    return 0;
}
