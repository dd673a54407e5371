// Each stage of a run started from inside one of the run's own pool workers
// ends with the files of the same run started on the job thread. The mesh
// generation, the solve (assembly of the residual and its couplings, the
// error measure, cell loops, fits) and the final plots (integrals, transfer
// files, the plot workers themselves) each call the pool they belong to;
// from a worker those calls run on that worker and must give the same bits.

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>

#include "BatchRunTesting.h"
#include "PoolTesting.h"
#include "control/ControlStage.h"
#include "control/PDEData.h"
#include "runtime/ServiceThread.h"

namespace {

namespace fs = std::filesystem;

/// The stages as built, each started through a job on worker 1 of the run's
/// pool while `on_workers` holds.
class WorkerStages : public Control {
public:
    WorkerStages() {
        Control::install();
        set_control_stages(this);
    }
    ~WorkerStages() override { set_control_stages(nullptr); }
    bool on_workers = false;
    int moved = 0;  ///< Stages that ran on a worker.

    int do_gridgen(PDEData& p) override {
        return on_pool(p, [&] { return Control::do_gridgen(p); });
    }
    int do_runjob(PDEData& p) override {
        return on_pool(p, [&] { return Control::do_runjob(p); });
    }
    int do_finalplots(PDEData& p) override {
        return on_pool(p, [&] { return Control::do_finalplots(p); });
    }

private:
    int on_pool(PDEData& p, const std::function<int()>& stage) {
        if (!on_workers || !p.workers || p.workers->workers < 2) return stage();
        int result = 0;
        on_worker(*p.workers, [&] {
            EXPECT_TRUE(p.workers->is_own_worker());
            result = stage();
        });
        ++moved;
        return result;
    }
};

/// A steady front followed by adaptive refinement, with a fitted
/// definition, integrals and a transfer file.
const char* const adaptive = R"(TITLE 'front'
SELECT
  THREADS = 4
  ORDER = 2
  ERRLIM = 1e-3
VARIABLES
  u
DEFINITIONS
  r = sqrt(x^2 + y^2)
  ue = arctan(20*(r - 0.5))
  uf = FIT(u*u)
EQUATIONS
  u: div(grad(u)) = div(grad(ue))
BOUNDARIES
  REGION 1
    START(0, 0) VALUE(u) = ue
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
  SUMMARY PRINT
    REPORT INTEGRAL(u) AS "integral"
    REPORT INTEGRAL(uf) AS "fitted"
    REPORT INTEGRAL(abs(u - ue)) AS "error"
  TRANSFER(u) FILE 'front.xfr'
END
)";

/// A time run in an extruded box: the 3-D assembly, its layer couplings and
/// the time steps' measures.
const char* const layered = R"(TITLE 'layers'
COORDINATES
  CARTESIAN3
SELECT
  THREADS = 4
  NGRID = 4
VARIABLES
  u(threshold=1)
INITIAL VALUES
  u = x + y
EQUATIONS
  u: dt(u) = div(grad(u))
EXTRUSION
  SURFACE 'bottom' z = 0
  LAYER 'lower'
  SURFACE 'middle' z = 0.5
  LAYER 'upper'
  SURFACE 'top' z = 1
BOUNDARIES
  REGION 1
    START(0, 0) VALUE(u) = x + y
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
TIME 0 TO 0.1
PLOTS
  FOR t = 0.1
    SUMMARY PRINT
      REPORT INTEGRAL(u) AS "u_int"
    TRANSFER(u) FILE 'layers.xfr'
END
)";

class RunOnWorker : public BatchRunTest {
protected:
    WorkerStages stages;

    /// The files the run wrote, by name, with clock times as "TIME"; the
    /// log and debug files (timings) are left out. The files are removed.
    std::map<std::string, std::string> take_outputs() {
        std::map<std::string, std::string> files;
        static const std::regex clock(R"(\d\d:\d\d:\d\d \d\d/\d\d/\d\d)");
        std::vector<fs::path> written;
        for (const auto& entry : fs::recursive_directory_iterator(folder.path)) {
            if (!entry.is_regular_file()) continue;
            const std::string name = entry.path().filename().string();
            if (name.ends_with(".pde")) continue;
            written.push_back(entry.path());
            if (name.ends_with("_log.txt") || name.ends_with("_debug.txt")) continue;
            if (entry.path().string().find("Vantrel8user") != std::string::npos) continue;
            files[fs::relative(entry.path(), folder.path).string()] =
                std::regex_replace(read_file(entry.path().string()), clock, "TIME");
        }
        for (const fs::path& p : written) fs::remove(p);
        return files;
    }
};

struct ScriptCase {
    const char* name;
    const char* text;
    const char* transfer;  ///< The transfer file its plots write.
};

TEST_F(RunOnWorker, EveryStageStartedOnAPoolWorkerWritesTheJobThreadsFiles) {
    for (const ScriptCase c : {ScriptCase{"front", adaptive, "front.xfr"},
                               ScriptCase{"layers", layered, "layers_1.xfr"}}) {
        SCOPED_TRACE(c.name);
        stages.on_workers = false;
        {
            StdoutCapture out;
            run(c.text, c.name);
        }
        const auto reference = take_outputs();
        ASSERT_TRUE(reference.count(c.transfer)) << c.name;
        stages.on_workers = true;
        stages.moved = 0;
        {
            StdoutCapture out;
            run(c.text, c.name);
        }
        EXPECT_EQ(stages.moved, 3);
        const auto moved = take_outputs();
        ASSERT_EQ(moved.size(), reference.size());
        for (const auto& [file, text] : reference) {
            const auto it = moved.find(file);
            ASSERT_NE(it, moved.end()) << file;
            EXPECT_TRUE(it->second == text) << file << " differs";
        }
    }
}

}  // namespace
