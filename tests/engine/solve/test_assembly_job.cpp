// The assembly inside a job: a failing cell sets the job's control word to
// 5 for the other workers, residual workers stop at that word, and the
// natural-side loop asks the console for an interrupt once per 256 sides
// (252 sides: never, 300: once, 516: twice).

#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>

#include "../control/JobTesting.h"
#include "AssemblyTesting.h"
#include "SolveTesting.h"
#include "control/PDEThread.h"
#include "control/TaskList.h"
#include "runtime/RTException.h"
#include "runtime/ServiceThread.h"
#include "solve/Coupling.h"
#include "solve/Residual.h"

namespace {

std::atomic<int> g_closed{0};

/// An idle job the test's problem is attached to: its control word, name
/// and log are what the assembly's polls read.
class AttachedJob {
public:
    explicit AttachedJob(PDEData& problem) : problem_(problem) {
        TaskList::set_side(task_closejob, [](TaskRecord&) { ++g_closed; });
        write_file("d/heat.pde", "");
        job = new PDEThread("d/heat.pde", false, &record_);
        job->run_log = std::tmpfile();
        job->run_start = GlobalData::now_ms();
        problem.job = job;
    }
    ~AttachedJob() {
        problem_.job = nullptr;
        set_program_kind(ProgramKind::gui);
        job->problem = nullptr;
        g_closed = 0;
        job->control_word = control_close;
        job->go.post("test");
        drain_until([] { task_list().run_all(0); }, [] { return g_closed.load() > 0; });
        delete job;  // the job closed its log
        TaskList::set_side(task_closejob, nullptr);
    }
    AttachedJob(const AttachedJob&) = delete;
    AttachedJob& operator=(const AttachedJob&) = delete;
    PDEThread* job = nullptr;

private:
    PDEData& problem_;
    PageItem record_;
};

/// Standard input reads the given text for the scope.
class FedInput {
public:
    explicit FedInput(const std::string& text) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fds[1]);
        saved_ = dup(0);
        dup2(fds[0], 0);
        close(fds[0]);
        std::clearerr(stdin);
    }
    ~FedInput() {
        dup2(saved_, 0);
        close(saved_);
        std::clearerr(stdin);
    }
    FedInput(const FedInput&) = delete;
    FedInput& operator=(const FedInput&) = delete;

private:
    int saved_ = -1;
};

class AssemblyJob : public AssemblyFixture {
protected:
    TempFolder folder;
    DialogRecorder dialogs;
};

/// An equation whose coefficient has no logarithm right of x = 1/2: the
/// cells of the left third evaluate, the others fail.
const char* failing = "VARIABLES\n  u\nEQUATIONS\n  u: div(ln(0.5 - x)*grad(u)) + 1 = 0\n";

TEST_F(AssemblyJob, AFailingWorkerLeavesControlWordFive) {
    set_up(std::string(failing) + assembly_testing::square("VALUE(u)=0", "", "", "") + "END\n");
    ASSERT_FALSE(HasFatalFailure());
    AttachedJob attached(problem);
    ServiceThreadVector pool(4, ctx_->out, ctx_->out);
    problem.workers = &pool;
    struct Case {
        const char* what;
        std::function<void()> build;
    };
    const Case cases[] = {
        {"matrix", [&] { Coupling::build_matrix(problem, *mesh, u, 0); }},
        {"residual", [&] { Residual::build_residual(problem, *mesh, u, true, true, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        attached.job->control_word = control_run;
        auto e = error_of(c.build);
        ASSERT_TRUE(e);
        EXPECT_NE(message_of(*e).find("Log of negative number"), std::string::npos)
            << message_of(*e);
        EXPECT_EQ(attached.job->control_word.load(), 5);
    }
    problem.workers = nullptr;
}

TEST_F(AssemblyJob, ResidualWorkersStopAtControlWordFive) {
    set_up(std::string(failing) + assembly_testing::square("VALUE(u)=0", "", "", "") + "END\n");
    ASSERT_FALSE(HasFatalFailure());
    AttachedJob attached(problem);
    // One range from cell 1 (lower left, evaluates): at word 5 the worker
    // ends after it, before any cell right of x = 1/2; at word 0 it reaches
    // one and fails.
    for (int word : {5, 0}) {
        SCOPED_TRACE(word);
        attached.job->control_word = word;
        auto e = error_of([&] { Residual::build_residual(problem, *mesh, u, false, false, 0); });
        EXPECT_EQ(static_cast<bool>(e), word != 5);
    }
}

// A close request (control word 3) or Stop Now (4) met by a residual worker's
// poll ends the build as that request: never as a script error at the
// expression the worker evaluated last (which showed an empty "ERROR" at it
// and kept the job from closing).
TEST_F(AssemblyJob, AStopRequestInTheResidualLoopStaysAStopRequest) {
    // A time-dependent equation: the tree a cell evaluates last is dt(u).
    set_up(std::string("VARIABLES\n  u\nEQUATIONS\n  u: dt(u) = div(grad(u)) + 1\n") +
           assembly_testing::square("VALUE(u)=0", "", "", "") + "TIME 0 TO 1\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    AttachedJob attached(problem);
    ServiceThreadVector pool(2, ctx_->out, ctx_->out);
    struct Case {
        int word;
        int category;
    } const cases[] = {{control_close, stop_close}, {control_finish, stop_now}};
    for (ServiceThreadVector* workers : {static_cast<ServiceThreadVector*>(nullptr), &pool}) {
        problem.workers = workers;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "word " << c.word << (workers ? " pool" : ""));
            // Polls at every second cell: the first one comes after a cell
            // has evaluated its equation.
            problem.progress_mask = 1;
            attached.job->control_word = c.word;
            RTException caught;
            try {
                Residual::build_residual(problem, *mesh, u, true, true, 0);
                ADD_FAILURE() << "no stop";
            } catch (const RTException& e) {
                caught = e;
            }
            EXPECT_EQ(caught.category, c.category)
                << (caught.message.get() ? caught.message.get() : "");
            EXPECT_FALSE(caught.location);
            EXPECT_EQ(attached.job->control_word.load(), 5);
        }
    }
    problem.workers = nullptr;
    attached.job->control_word = control_run;
}

class NaturalSides : public SolveFixture {
protected:
    TempFolder folder;
    DialogRecorder dialogs;

    /// The n x n grid as `remesh` builds it, its cells linked through a map
    /// of their sides (the plain search of every pair takes a minute at
    /// 76 x 76 nodes).
    void large_grid(int n) {
        n_ = n;
        const double h = 1.0 / (n - 1);
        mesh = std::make_unique<CompMesh>(&run.pde_slot, 0, 0);
        mesh->set_basis(2, 1, 0);
        grid_testing::triangle_grid(*mesh, n, h);
        CompMesh& m = *mesh;
        m.validsides = 1;
        m.more_cells(m.ncells, m.cellmax);
        std::map<std::set<int>, std::pair<int, int>> first;  // side -> (cell, local side)
        for (int c = 1; c <= m.ncells; ++c)
            for (int k = 1; k <= m.nvert; ++k) m.nabor(c, k) = 0, m.sidix(c, k) = 0;
        for (int c = 1; c <= m.ncells; ++c)
            for (int k = 1; k <= m.nvert; ++k) {
                const auto key = mesh_testing::side_nodes(m, c, k);
                auto at = first.find(key);
                if (at == first.end()) {
                    first.emplace(key, std::make_pair(c, k));
                    continue;
                }
                const auto [d, j] = at->second;
                m.nabor(c, k) = d, m.nabor(d, j) = c;
                first.erase(at);
            }
        // One side per distinct side, as the plain linker numbers them.
        for (int c = 1; c <= m.ncells; ++c)
            for (int k = 1; k <= m.nvert; ++k) {
                if (m.sidix(c, k) != 0) continue;
                const int across = m.nabor(c, k);
                const int s = m.new_side(c, across);
                m.sidix(c, k) = s;
                if (across)
                    for (int j = 1; j <= m.nvert; ++j)
                        if (m.nabor(across, j) == c) m.sidix(across, j) = s;
            }
        m.set_basis(2, 1, 0);
        grid_testing::tie_to_domain(m, run.domain, [&](const DPoint3& p) {
            return node(static_cast<int>(std::lround(p.x / h)),
                        static_cast<int>(std::lround(p.y / h)));
        });
        m.build_coefficients();
        problem.bctables_valid = 0;
        problem.activemap_valid = 0;
        Loading::map_active_coefficients(problem, m);
        const int nv = problem.variable_count;
        counts.resize(nv, nv);
        for (int v = 1; v <= nv; ++v) counts[v] = 3;
        u.resize(problem.field_count(), 0, false, &counts);
        for (int v = 1; v <= problem.field_count(); ++v) {
            u.values[v].resize(m.meshdof, m.meshdof);
            u.values[v].fill(0);
        }
        problem.current_solution = &u;
        problem.master.set_strategy(problem.strategy);
        problem.master.DIRECT = 1;
        Loading::map_master(problem, m);
    }
};

TEST_F(NaturalSides, TheConsoleIsAskedOncePer256Sides) {
    set_up("VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n" +
               solve_testing::square("NATURAL(u)=0") + "END\n",
           0, 1);
    ASSERT_FALSE(HasFatalFailure());
    AttachedJob attached(problem);
    // Every poll looks for a key here, however close together they come.
    const int interval = PDEThread::key_test_interval_ms.exchange(0);
    struct Restore {
        int ms;
        ~Restore() { PDEThread::key_test_interval_ms = ms; }
    } restore{interval};
    struct Case {
        int n;  // nodes along an edge: 4 (n - 1) natural sides
        int asked;
    };
    for (const Case& c : {Case{64, 0}, Case{76, 1}, Case{130, 2}}) {
        SCOPED_TRACE(c.n);
        large_grid(c.n);

        set_program_kind(ProgramKind::batch);
        std::string printed;
        {
            // Every poll that reads a q asks; n goes on.
            FedInput input("qnqnqnqn");
            StdoutCapture out;
            Coupling::build_matrix(problem, *mesh, u, 0);
            printed = out.text();
        }
        set_program_kind(ProgramKind::gui);
        EXPECT_EQ(problem.bct.nbcsides.length, 4 * (c.n - 1));
        int asked = 0;
        for (size_t at = printed.find("\nTerminate heat (Y/N)?"); at != std::string::npos;
             at = printed.find("\nTerminate heat (Y/N)?", at + 1))
            ++asked;
        EXPECT_EQ(asked, c.asked) << printed;
    }
}

}  // namespace
