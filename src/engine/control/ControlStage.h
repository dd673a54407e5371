#pragma once
/// The stage functions of a run: the operations of the problem object the
/// job thread calls once per state, each returning the next state. The
/// stages not built here keep the "not built" entries of `ControlStages`.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "control/PDEThread.h"

class CompMesh;
class PDEData;
class TransferList;

class Control : public ControlStages {
public:
    /// Installs these stages for every job (`set_control_stages`).
    static Control& install();

    int do_parse(PDEData& problem) override;
    int do_gridgen(PDEData& problem) override;
    int do_analyze(PDEData& problem) override;
    int do_runjob(PDEData& problem) override;
    int do_finalplots(PDEData& problem) override;
    int do_nextstage(PDEData& problem) override;
    int do_stop(PDEData& problem, int state) override;
    void do_close(PDEData& problem) override;
    /// The run's options line: "LOG Threads=..." in the output file, the
    /// threads, order names and per-variable orders in the run log.
    static void log_options(PDEData& problem);
    /// The eigenvalue file of the stage (below 1: the file without a number).
    static void eig_write(PDEData& problem, int stage);
    void check_select_override(PDEData& problem) override;
    /// The restart transfer file at the end of a run (kind-19 export).
    void restart_export(PDEData& problem, const char* file) override;

    // ---- The parse stage and the run settings it starts from.
    /// Every run setting back to its default before a parse.
    static void preset(PDEData& problem);
    /// Copies the parent run's settings into a batch child's run.
    static void batch_presets(PDEData& problem, const PDEData& parent);
    /// The run header and the date text.
    static void build_header(PDEData& problem);
    /// 5 when the script was parsed, 12 when it could not be opened.
    static int parse_file(PDEData& problem);
    /// Parameter index of the name in the global scope; 0 when absent.
    static uint16_t find_magic(PDEData& problem, const char* name);
    /// Axis aliases the script left empty take the coordinate names.
    static void aliases(PDEData& problem);
    /// Pane and hard-copy numbers of the monitors and plots, and the plot
    /// file's run header at stage 1.
    static void initialize_plots(PDEData& problem);
    static void eig_caption(PDEData& problem, int mode, int pane, const char* title);

    // ---- Settings completed after the parse and again before every solve.
    /// The effective error limits, order, regrid switch and cell limit the
    /// script's parameters override.
    static void select_override(PDEData& problem);
    /// The largest declared-or-default order of the variables.
    static int order_selection(PDEData& problem);
    static void set_quadratures(PDEData& problem);
    /// Completes the unset settings and sizes the run's arrays; true: go on.
    static bool sizes(PDEData& problem);

    // ---- The grid stage.
    /// The solution sets of the run kind, one row per variable.
    static void size_solutions(PDEData& problem);
    /// Links every solution coefficient array of the run kind to the mesh.
    static void ulinks(PDEData& problem);
    /// The initial-mesh transfer file of the fresh mesh.
    static void mesh_dump(PDEData& problem);
    /// Reads the script's initial-mesh transfer file, when there is one and
    /// AUTOMESH is on, as the run's initial-mesh transfer.
    static void read_initial_mesh(PDEData& problem, TransferList& list);
    /// The script's DEBUG flags of the mesh parts into the mesh's level.
    static void mesh_debug_flags(PDEData& problem, CompMesh& mesh);

    /// The run is time dependent: the script's TIME or a time derivative
    /// (the equation analysis sets the problem's own flag later).
    static bool time_run(const PDEData& problem);

    /// Coefficients per cell and basis identifier by dimension and order.
    static int coefficients_per_cell(int dimension, int order);
    static int basis_identifier(int dimension, int order);
    /// Quadrature selectors by entity dimension and order in use.
    static int face_rule_selector(int dimension, int order);
    static int cell_rule_selector(int dimension, int order);

    /// The history point of the stage's end (kind 83) on the run's solution.
    static void stage_history_point(PDEData& problem);
    static constexpr char stage_history_kind = 83;
    /// The table modifiers that depend on the stage, applied again.
    static void stage_tables(PDEData& problem);

    // ---- Before every solve.
    /// The per-region reconnection lists and the run's five switches.
    static void region_reconnections(PDEData& problem);
    /// Regions to material sets, and each cell's material from its region.
    static void cell_materials(PDEData& problem, CompMesh& mesh);

    // ---- The optimisation loop: one objective value per stage.
    /// Starts the simplex over the script's optimised parameters.
    void do_optimize(PDEData& problem) override;
    /// Not final: the simplex's next trial point becomes the parameters'
    /// values. Final: the best vertex becomes them.
    static void get_optvars(PDEData& problem, bool final);
    /// Takes this stage's objective value; false when the search has ended.
    static bool do_nextoptimize(PDEData& problem);
    /// The objective on the run's solution (mode 1 of an eigenvalue run).
    static double objective_value(PDEData& problem);
};
