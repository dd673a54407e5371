// Parse time of scripts with deeply nested IF ... THEN ... ELSE definitions,
// through the script lexer and parser from editor lines (no disk file).
// Figures:
//   ns_per_level  time per nesting level; it stays flat when the parse time
//                 grows linearly with the depth (a fixed stack step made it
//                 grow with the depth itself: 20,000 levels took seconds)
//   MB/s          script bytes parsed per second
//   bw_fraction   those bytes over the bandwidth of a one-thread STREAM triad
//                 measured at start-up (the parse runs on one thread); a
//                 parser touches every byte many times, so expect a small
//                 fraction, but one that does not fall with the depth
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "control/DataTables.h"
#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "domain/DomainSpec.h"
#include "expr/Formulas.h"
#include "expr/BCSetList.h"
#include "expr/Parameter.h"
#include "script/RepeatStack.h"
#include "expr/Tree.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/Log.h"
#include "runtime/RTException.h"
#include "runtime/SymTable.h"
#include "runtime/ThreadContext.h"
#include "script/PDEParser.h"
#include "script/PDEParserData.h"

namespace {

/// A run whose constants all evaluate to 0; the definitions go to its table.
class BenchRun : public ScriptRun {
public:
    symtab names;
    SymTable* global = nullptr;
    BString time{"T"};
    PDEData pde;
    PDEData* pde_slot = &pde;
    class Parameter table;
    Formulas formulas;

    BenchRun() {
        global = names.nest();
        pde.definitions = &table;
        pde.formulas = &formulas;
        // The parameter the conditions test, as its declaration enters it.
        auto* a = new IDRecord(BString("A"), BString("A").hash());
        a->kind = Parameter;
        a->index = static_cast<uint16_t>(table.add(a));
        global->insert(a);
    }
    void set_time_dependent() override {}
    void set_time_range_given() override {}
    PDEData& problem_data() override { return pde; }
    PDEData* const* problem_handle() override { return &pde_slot; }
    const char* script_base_name() const override { return "bench"; }
    int classify_value(Tree*) override { return 0; }
    bool stage_dependent(const Tree*) override { return false; }
    void check_select_override() override {}
    void set_mesh_moving() override {}
    const char* script_directory() const override { return ""; }
    int current_stage() const override { return 1; }
    void save_open_page(const char*) override {}
    void set_coded_text(bool) override {}
    void set_decoding(bool) override {}
    void set_stage_dependent_text() override {}
    symtab* scopes() override { return &names; }
    SymTable* global_scope() override { return global; }
    int parameter_class(int) override { return 9; }
    double parameter_value(int) override { return 0.0; }
    bool parameter_text(int, BString&) override { return false; }
    bool is_component_name(const BString&) override { return false; }
    int add_variable(IDRecord*, const TextLoc&, bool) override { return 1; }
    bool time_dependent() const override { return false; }
    bool time_range_given() const override { return false; }
    bool has_stages() const override { return false; }
    void set_staged_time() override {}
    const BString& time_name() override { return time; }
    void make_time_dependent() override {}
    void set_analysis_region(int) override {}
    Tree* simplify(Tree* tree) override { return tree; }
    Tree* expand_parameters(Tree* tree) override { return tree; }
    double table_value(const Tree*, const DPoint3&) override { return 0.0; }
    bool is_constant(Tree*) override { return true; }
    void record_parameter_references(Tree*) override {}
    TableList tables;
    TableList& table_list() override { return tables; }
    double evaluate_arguments(Tree*, const double*, int) override { return 1.0; }
    TransferList transfers;
    TransferList& transfer_list() override { return transfers; }
    bool resolve_file_name(const char* name, BString& path) override {
        path.assign(name);
        return false;
    }
    void start_progress(const char*, int) override {}

    Tree* find_operator(Tree*, int) override { return nullptr; }
    void add_multiplier_name(const BString&) override {}
    double evaluate(Tree*) override { return 0.0; }
    const Tree* parameter_definition(int) override { return nullptr; }
    int table_dimension(int) override { return 0; }
    bool table_modified(int) override { return false; }
    const BString* coordinate_name(int) override { return nullptr; }
    const BString* variable_name(int) override { return nullptr; }
    RepeatStack& repeat_stack() override { return loops; }
    void add_sum_name(const BString&) override {}
    bool eigenvalue_problem() const override { return false; }
    DomainSpec& domain_spec() override { return domain; }
    BCSetList& bc_table() override { return bcs; }
    int32_t implicit_edge(int32_t j1, int32_t j2, const Tree*, uint32_t,
                          const char* name) override {
        return domain.edges.new_edge(j1, j2, name);
    }
    int32_t implicit_segment(int32_t j1, int32_t j2, int32_t) override {
        return domain.edges.new_edge(j1, j2, "");
    }
    void retrace_implicit(int32_t, int32_t) override {}
    void make_spline_edges(const LVector&, const LVector&) override {}
    void filletize() override {}
    DomainSpec domain;
    BCSetList bcs;

    RepeatStack loops;
};

/// "k = IF a>0 THEN IF a>0 THEN ... 1 ELSE 1 ELSE 1", ten levels a line.
void nested_script(BStringVector& lines, int depth, size_t& bytes) {
    lines.release_all();
    bytes = 0;
    auto add = [&](const std::string& line) {
        lines.append(line.c_str());
        bytes += line.size() + 1;
    };
    add("DEFINITIONS");
    std::string line = "  k = ";
    for (int k = 0; k < depth; ++k) {
        line += "IF a>0 THEN ";
        if (k % 10 == 9) {
            add(line);
            line.clear();
        }
    }
    line += "1";
    for (int k = 0; k < depth; ++k) {
        line += " ELSE 1";
        if (k % 10 == 9) {
            add(line);
            line.clear();
        }
    }
    add(line);
    add("END");
}

/// Bytes per second of a triad a = b + 3 c over 3 x 128 MiB on this thread,
/// best of five.
double triad_bandwidth() {
    static double measured = 0;
    if (measured > 0) return measured;
    const size_t n = size_t(1) << 24;
    std::unique_ptr<double[]> a(new double[n]), b(new double[n]), c(new double[n]);
    for (size_t i = 0; i < n; ++i) {
        a[i] = 0;
        b[i] = 1;
        c[i] = 2;
    }
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < n; ++i) a[i] = b[i] + 3.0 * c[i];
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds);
    }
    benchmark::DoNotOptimize(a[n / 2]);
    measured = 3.0 * sizeof(double) * static_cast<double>(n) / best;
    return measured;
}

void BM_ParseNestedIf(benchmark::State& state) {
    ThreadTable::start();
    static FILE* quiet = std::fopen("/dev/null", "w");
    set_log_file(quiet, false);
    current_context()->out = quiet;
    const int depth = static_cast<int>(state.range(0));
    BStringVector lines;
    size_t bytes = 0;
    nested_script(lines, depth, bytes);

    double seconds = 0;
    for (auto _ : state) {
        // Each parse defines k anew, so each gets a fresh run.
        BenchRun run;
        ScriptRun* slot = &run;
        PDEParserData data(&slot);
        PDEParser parser(data);
        const auto start = std::chrono::steady_clock::now();
        if (!data.initialize("nested.pde", &lines)) {
            state.SkipWithError("script not loaded");
            break;
        }
        data.boundaries_given = true;  // the script draws no domain
        try {
            parser.parse();
        } catch (const RTException&) {
            parser.release_stacks();
            state.SkipWithError("script refused");
            break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (seconds <= 0) return;
    const double parses = static_cast<double>(state.iterations());
    const double bytes_per_s = static_cast<double>(bytes) * parses / seconds;
    state.counters["ns_per_level"] = 1e9 * seconds / (parses * depth);
    state.counters["MB/s"] = bytes_per_s * 1e-6;
    state.counters["bw_fraction"] = bytes_per_s / triad_bandwidth();
}
BENCHMARK(BM_ParseNestedIf)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("triad bandwidth (one thread): %.1f GB/s\n", triad_bandwidth() * 1e-9);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
