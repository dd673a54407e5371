// A driver for the fuzz target where libFuzzer is not available: replays the
// files and folders given, then mutates the replayed inputs at random.
//   fuzz_script_reader [-runs=N] [-seed=S] [-timeout=SECONDS] FILE_OR_FOLDER...
// Each input is watched by an alarm, so a hang ends the run with a report;
// an input that fails is written to "crash-<n>" in the working folder first.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Runs each collected input once through LLVMFuzzerTestOneInput, then as many random mutants of
// them as asked for. main parses the arguments, with collect filling the input list, installs the
// signal handlers and only then starts running. Every run goes through run_one, which leaves a
// copy of the bytes in g_current, the one piece of state shared with the handler. A fault, an
// abort from the target or an expired alarm lands in on_signal, which saves that copy and ends the
// process with status 1.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Global because a signal handler receives only the signal number.
std::string g_current;  // The input being run, written out when it fails.

void save_current() {
    char name[64];
    // The number is the process id; one name is enough, as the first failure ends the process.
    std::snprintf(name, sizeof name, "crash-%d", static_cast<int>(getpid()));
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before _Exit runs.
    std::ofstream(name, std::ios::binary) << g_current;
    std::fprintf(stderr, "input written to %s\n", name);
}

extern "C" void on_signal(int sig) {
    std::fprintf(stderr, "signal %d (%s)\n", sig, sig == SIGALRM ? "timeout" : "fault");
    save_current();
    // Does not return: going back to a faulting instruction would only raise the signal again.
    std::_Exit(1);
}

void run_one(const std::string& input, unsigned timeout) {
    // Must come before the call, or a failure would save the previous input.
    g_current = input;
    // Whole seconds; a timeout of 0 sets no alarm, so a hang would then go unnoticed.
    alarm(timeout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    alarm(0);
}

void collect(const std::string& path, std::vector<std::string>& inputs) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        DIR* dir = opendir(path.c_str());
        if (!dir) return;
        while (dirent* e = readdir(dir)) {
            // Skipping dot names leaves out "." and "..", which would recurse without end.
            if (e->d_name[0] != '.') collect(path + "/" + e->d_name, inputs);
        }
        closedir(dir);
    } else if (S_ISREG(info.st_mode)) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // An empty file still counts, as an empty input.
        inputs.push_back(text.str());
    }
}

/// Words of the script language spliced in by the mutator.
const char* const words[] = {"TITLE",      "SELECT",      "COORDINATES",
                             "VARIABLES",  "DEFINITIONS", "EQUATIONS",
                             "BOUNDARIES", "REGION",      "START",
                             "LINE",       "TO",          "CLOSE",
                             "PLOTS",      "END",         "IF",
                             "THEN",       "ELSE",        "#INCLUDE",
                             "'inc.pde'",  "#CODED",      "#UNCODED",
                             "{",          "}",           "/*",
                             "*/",         "!",           "'",
                             "\"",         "(",           ")",
                             "=",          "\n",          "\r",
                             "0x1F",       "1e300",       "2147483648",
                             "..",         "#",           "=== inc.pde ===\n"};

// Applies one to four edits, each on the result of the last. An edit that does not fit its
// position does nothing, so a mutant can equal its seed. The pool must not be empty, since its
// size is a divisor.
std::string mutate(std::string s, std::mt19937& rng, const std::vector<std::string>& pool) {
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < steps; ++k) {
        // The position may equal the size, so insertions can append; edits that need an existing
        // byte check for that.
        const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 6) {
            case 0:
                if (!s.empty() && at < s.size())
                    s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8)));
                break;
            case 1:
                s.insert(at, 1, static_cast<char>(rng() % 256));
                break;
            case 2:
                if (!s.empty() && at < s.size())
                    s.erase(at, 1 + rng() % std::min<size_t>(16, s.size() - at));
                break;
            case 3:
                s.insert(at, words[rng() % (sizeof words / sizeof *words)]);
                break;
            case 4: {
                if (s.empty() || at >= s.size()) break;
                const size_t n = 1 + rng() % std::min<size_t>(64, s.size() - at);
                // Repeats a chunk in place: "abcdef" with at 2 and n 3 becomes "abcdecdef".
                s.insert(at, s.substr(at, n));
                break;
            }
            default: {
                const std::string& other = pool[rng() % pool.size()];
                if (other.empty()) break;
                const size_t from = rng() % other.size();
                s.insert(
                    at, other.substr(from, 1 + rng() % std::min<size_t>(128, other.size() - from)));
                break;
            }
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    long runs = 0;
    unsigned seed = 1;
    unsigned timeout = 10;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-runs=", 6) == 0) {
            runs = std::atol(argv[i] + 6);
        } else if (std::strncmp(argv[i], "-seed=", 6) == 0) {
            seed = static_cast<unsigned>(std::atol(argv[i] + 6));
        } else if (std::strncmp(argv[i], "-timeout=", 9) == 0) {
            timeout = static_cast<unsigned>(std::atol(argv[i] + 9));
        } else {
            collect(argv[i], inputs);
        }
    }
    signal(SIGALRM, on_signal);
    signal(SIGSEGV, on_signal);
    signal(SIGABRT, on_signal);
    for (const std::string& input : inputs) run_one(input, timeout);
    std::printf("replayed %zu inputs\n", inputs.size());
    // Large inputs are replayed but not mutated: they would slow every run.
    std::vector<std::string> pool;
    for (const std::string& input : inputs) {
        if (input.size() <= 8192) pool.push_back(input);
    }
    // Keeps the modulo below valid; from this empty seed, mutants grow by inserted bytes and words
    // alone.
    if (pool.empty()) pool.emplace_back();
    // A seed repeats the same mutants only if the pool has the same order, and readdir promises
    // none.
    std::mt19937 rng(seed);
    for (long n = 0; n < runs; ++n) {
        run_one(mutate(pool[rng() % pool.size()], rng, pool), timeout);
        if ((n + 1) % 10000 == 0) std::printf("%ld mutated inputs\n", n + 1);
    }
    if (runs > 0) std::printf("%ld mutated inputs, no fault\n", runs);
    return 0;
}
