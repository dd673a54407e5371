// The grid stage of a whole job run in this process, for the meshing
// benchmarks: the batch program's own stages with the grid stage timed and
// the solve left out, run on a script in a fresh folder.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include "BenchSupport.h"
#include "control/ControlStage.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "control/PDEThread.h"
#include "control/TaskList.h"
#include "mesh/CompMesh.h"

namespace bench {

/// A fresh folder, removed with everything in it.
class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/vantrel_bench_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string path;
};

inline double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

/// The stages as built, with the grid stage timed and the solve left out;
/// `meshed`, when set, sees the finished mesh.
class GridOnly : public Control {
public:
    GridOnly() {
        Control::install();
        set_control_stages(this);
    }
    ~GridOnly() override { set_control_stages(nullptr); }
    double seconds = 0, cpu_seconds = 0;
    int nodes = 0, cells = 0;
    std::function<void(const CompMesh&)> meshed;
    int do_gridgen(PDEData& p) override {
        using Clock = std::chrono::steady_clock;
        const double cpu = process_cpu_seconds();
        const auto start = Clock::now();
        const int state = Control::do_gridgen(p);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        cpu_seconds = process_cpu_seconds() - cpu;
        if (p.comp_mesh) {
            nodes = p.comp_mesh->nnodes;
            cells = p.comp_mesh->ncells - p.comp_mesh->deadcells;
            if (meshed) meshed(*p.comp_mesh);
        }
        return state;
    }
    int do_runjob(PDEData&) override { return PDEDone; }
    void do_close(PDEData&) override {}
};

/// Runs one job of the batch program on the script file, this thread
/// draining the task queue until the job has finished.
inline bool run_job(const std::string& file) {
    auto* job = new PDEThread(file.c_str(), false, new PageItem);
    if (job->failed) return false;
    const int before = PDEThread::live_jobs().load();
    job->control_word = control_run;
    job->state = PDENamed;
    job->go.post("bench");
    // Drained as the batch program's main loop does: a job's task waits for
    // this thread, so a polling sleep here would be charged to the job.
    while (PDEThread::live_jobs().load() >= before) {
        task_list().queue_semaphore().wait("bench");
        task_list().run_all(0);
    }
    return true;
}

/// The benchmark start of a program that runs jobs as the batch program
/// does; false when the command line holds options it does not know.
inline bool start_batch_jobs(int& argc, char** argv) {
    if (!start(argc, argv)) return false;
    set_program_kind(ProgramKind::batch);
    PDEThread::register_batch_tasks();
    global_data().no_consolidated_output = true;
    return true;
}

/// Writes the script as `name` in a fresh folder and runs its job there.
inline bool run_script(const std::string& name, const std::string& text) {
    Folder folder;
    const std::string file = folder.path + "/" + name;
    std::ofstream(file) << text;
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(folder.path);
    const bool ran = run_job(file);
    std::filesystem::current_path(old);
    return ran;
}

}  // namespace bench
