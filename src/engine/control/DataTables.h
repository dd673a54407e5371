#pragma once
/// The run's table and transfer data as the evaluator reads them: the
/// tabulated data of the script's TABLE statements and the fields and
/// scalars of an earlier run's transfer file on that run's own mesh. The
/// data-file readers fill these records; the evaluator only reads them and
/// updates the shared search hints and the transfer cell cache.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "containers/DVector2.h"
#include "control/PDEData.h"
#include "expr/ElementContext.h"
#include "runtime/BString.h"
#include "runtime/TextLoc.h"
#include "toolkit/DLinearTable.h"
#include "toolkit/dnurbcurve.h"
#include "toolkit/dnurbsurface.h"

class CoreMesh;
class EvaluationMesh;
class Evaluator;
class TableToken;
class TextFile;
class Tree;

/// One table: a linear table in one to three coordinates, or a spline curve
/// or surface. Owns its data.
class Table {
public:
    /// Modifier kinds.
    static constexpr int32_t modifier_none = 0;
    static constexpr int32_t modifier_smooth = 1;
    static constexpr int32_t modifier_block = 2;
    static constexpr int32_t modifier_spline = 4;
    /// Evaluates a modifier argument with the run's evaluator.
    using ArgumentEvaluator = std::function<double(Tree*)>;

    int32_t number = 0;     ///< Position in the list, from 1.
    int32_t dimension = 0;  ///< Coordinates, 1 to 3; 0 before data are read.
    uint8_t spline = 0;     ///< 0 linear table, else a spline table.
    uint8_t stage = 0;      ///< The modifier arguments depend on the stage.
    uint8_t kind = 1;       ///< Spline kind: 1 curve, 2 surface, 3 volume (not available).
    /// Per coordinate: coordinate number (4 the time name), 4 + variable
    /// index, or 100 + parameter index.
    int16_t dependencies[3] = {0, 0, 0};
    BString name;
    TextLoc place;  ///< The table statement, for error messages.
    /// The coordinates as read, ascending.
    std::vector<double> coordinates[3];
    /// The values as read, the first coordinate fastest (rows along the
    /// first coordinate, one per point of the second, planes by the third).
    std::vector<double> data;
    DLinearTable linear;  ///< Working copy used for look-up.
    dnurbcurve curve;
    dnurbsurface surface;
    int32_t modifier = modifier_none;
    /// Owned: SMOOTH widths in the first and second coordinate, or the BLOCK
    /// fraction first. A staged table keeps copies of its modifier's
    /// arguments (`keep_arguments`), so that a new stage can apply the
    /// modifier again; any other table holds none.
    Tree* arguments[3] = {nullptr, nullptr, nullptr};

    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    /// Frees the argument copies it owns.
    ~Table();
    /// Keeps copies of the modifier's argument trees (freeing earlier ones);
    /// null trees keep nothing.
    void keep_arguments(const Tree* first, const Tree* second);

    /// Points along coordinate c (0-based).
    int32_t points(int c) const { return static_cast<int32_t>(coordinates[c].size()); }
    /// The value at 0-based indices i (fastest), j, k; 0 beyond the values read.
    double value(int i, int j = 0, int k = 0) const;
    /// Builds the working copy or the spline data: kind 0 a plain copy, SMOOTH,
    /// BLOCK or SPLINE; the arguments are evaluated through `evaluate`
    /// (null arguments count as 0, BLOCK's as 0.1). Script errors on refusal.
    void apply_modifiers(int32_t kind_code, Tree* first, Tree* second,
                         const ArgumentEvaluator& evaluate);

private:
    void copy_plain();
    void smooth(double wx, double wy);
    void block(double fraction);
};

/// The run's tables, numbered from 1.
class TableList {
public:
    /// A new empty table of that name, numbered count + 1; the list owns it.
    Table* add(const char* name) {
        entries_.push_back(std::make_unique<Table>());
        entries_.back()->name = BString(name);
        entries_.back()->number = count();
        return entries_.back().get();
    }
    /// Drops the tables numbered above n (a failed statement's tables).
    void truncate(int n) {
        if (n >= 0 && n < count()) entries_.resize(static_cast<size_t>(n));
    }
    int count() const { return static_cast<int>(entries_.size()); }
    /// Table n; null outside 1..count.
    Table* get(int n) const {
        return n >= 1 && n <= count() ? entries_[static_cast<size_t>(n - 1)].get() : nullptr;
    }
    /// At a new stage: applies SMOOTH or BLOCK again to every table whose
    /// modifier arguments depend on the stage, with the run's evaluator.
    void finish(Evaluator& evaluator);

private:
    std::vector<std::unique_ptr<Table>> entries_;
};

/// One transfer file: its items and its own mesh. The transfer-file reader
/// derives from it, filling the items, the mesh and the field count and
/// implementing the reading operations and `time_slice`; the script's
/// TRANSFER, TRANSFERMESH and RESTART statements create it through the
/// run's `TransferList`, open its tokenizer and run the reader. The cell
/// cache is shared by the evaluating threads (whole-value atomic updates: a
/// lost one only costs a search).
class Transfer {
public:
    struct Item {
        uint8_t field = 0;  ///< A mesh field; else a scalar.
        double value = 0;   ///< The scalar's value.
    };
    std::vector<Item> items;  ///< Item k at entry k - 1.
    /// Not owned: the transfer file's mesh with its finder.
    EvaluationMesh* mesh = nullptr;
    /// Not owned: the problem mesh the cell cache was filled for.
    const void* cached_for = nullptr;
    /// Signed transfer cell per problem cell (entry c - 1); 0 not yet known.
    std::unique_ptr<std::atomic<int32_t>[]> cell_cache;
    int32_t cache_length = 0;

    // What the reading statement sets and the reader fills.
    /// Token reader of the file while it is read (over `reader_file`); owned,
    /// deleted when the read ends.
    TableToken* reader = nullptr;
    TextFile* reader_file = nullptr;  ///< Owned together with `reader`.
    uint16_t transfer_number = 0;     ///< Position in the run's list, from 1.
    int32_t names_bound = 0;          ///< Names of the TRANSFER statement bound so far.
    uint8_t mesh_flag = 0;            ///< This is the run's mesh transfer.
    uint8_t time_flag = 0;            ///< The file's time is taken over.
    /// A RESTART file, or the automatically read initial-mesh file.
    uint8_t restart_flag = 0;
    BString path;             ///< The resolved file path.
    TextLoc statement_loc;    ///< Where the reading statement stands.
    int32_t field_count = 0;  ///< Data fields of the file (set by the reader).
    /// Not owned: the mesh core behind `mesh` (set by the reader), whose cell
    /// finder the reading statement builds; null when the file gave no mesh.
    CoreMesh* core_mesh = nullptr;
    /// The per-cell working set bound to the transferred mesh.
    ElementContext context;
    /// Place in the file and text of the reader's last error.
    TextLoc error_loc;
    BString error_text;

    // ---- What a mesh import compares and rebuilds. The mesh itself is
    // `core_mesh`: its nodes, sides, legs, cells, bulges and border lists.
    // Every list below holds entity k at entry k - 1, as the file numbers them.
    struct JointData {
        int32_t image = 0, node = 0, sheet = 0, alive = 0;
    };
    struct EdgeData {
        int32_t base = 0, joint1 = 0, joint2 = 0, image = 0, sheet = 0, layer = 0, alive = 0,
                feature = 0, jump = 0, shape = 0;
    };
    struct FaceData {
        int32_t base = 0, lreg = 0, rreg = 0, image = 0, shape = 0, layer = 0, alive = 0, jump = 0;
    };
    struct RegionData {
        int32_t number = 0, base = 0, layer = 0, mat = 0, alive = 0;
    };
    /// An arc edge's centre and its rotation (cosine and sine of its tilt).
    struct ArcData {
        double cx = 0, cy = 0, rot_cos = 1, rot_sin = 0;
    };
    /// A duplicated entity and the entity it duplicates.
    struct Duplicate {
        int32_t copy = 0, original = 0;
    };
    int32_t version = 0;  ///< Format version, 5 to 8.
    int32_t ngrid = 0;
    double zcurvature = 0;
    /// The stored mesh switches, as many as the file holds: CURVEGRID,
    /// CURVEALL, GROW2D x 1024, GROW3D x 1024, AXIALEXTRUSION.
    std::vector<int32_t> xflags;
    std::vector<double> meshcontrols;  ///< Value per mesh control; 0 an expression.
    /// Per mesh control its four location numbers (region, loop, layer, surface).
    std::vector<std::array<int32_t, 4>> mctags;
    std::vector<JointData> jointdata;
    std::vector<EdgeData> edgedata;
    std::vector<ArcData> arcdata;  ///< Per arc edge (shapes 1 and 2) in edge order.
    std::vector<FaceData> facedata;
    std::vector<RegionData> regiondata;
    std::vector<Duplicate> dupnodes, dupsides, duplegs;
    uint8_t has_time = 0, has_deltat = 0;
    double file_time = 0, file_deltat = 0;
    uint8_t periodic_joints = 0;  ///< The mesh carries periodic images.
    BString name;                 ///< The transfer's name; may be empty.
    /// One transferred history: its curve labels and AT texts, its time
    /// value and three further window settings, its VERSUS abscissa (empty
    /// without), per curve and AT point one value per recorded instant, and
    /// its drawing count.
    struct HistoryData {
        std::vector<std::string> curves, points;
        double time_value = -1e37;
        double settings[3] = {0, 0, 0};
        std::vector<double> axis;
        std::vector<std::vector<std::vector<double>>> values;
        int32_t count = 0;
    };
    std::vector<double> history_times;  ///< The recorded instants.
    std::vector<HistoryData> histories;
    // ---- The solution a RESTART file carries, in the problem's variable order.
    /// One variable of the file: its name, whether the file holds it as a
    /// global value, and that value.
    struct VariableData {
        BString name;
        uint8_t global = 0;
        double global_value = 0;
    };
    std::vector<VariableData> variables;  ///< Variable k at entry k - 1.
    DVector2 field_values;                ///< Row k: the coefficients of field variable k.

    Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    virtual ~Transfer();
    /// Item k; null outside 1..count.
    const Item* item(int k) const {
        return k >= 1 && k <= static_cast<int>(items.size()) ? &items[static_cast<size_t>(k - 1)]
                                                             : nullptr;
    }
    /// Empties the cell cache and binds it to a problem mesh of `cells` cells.
    void reset_cache(const void* problem_mesh, int cells) {
        cell_cache = std::make_unique<std::atomic<int32_t>[]>(static_cast<size_t>(cells));
        for (int c = 0; c < cells; ++c) cell_cache[static_cast<size_t>(c)].store(0);
        cache_length = cells;
        cached_for = problem_mesh;
    }

    /// Checks the file's first line (product word and version); false when
    /// the version is not readable.
    virtual bool read_header() = 0;
    /// Reads every block after the first line (mesh, data fields, histories,
    /// borders) and sets `field_count`; faults go through `error`.
    virtual void load_transfer() = 0;
    /// Loads item `item`'s coefficients of transfer cell `cell` (loaded into
    /// the context) into the context's `tslice`.
    virtual void time_slice(ElementContext& context, int item, int cell) = 0;

    /// Makes the tokenizer over a new text file of `path`, with '#' in its
    /// special class, and opens the file with that buffer and line window;
    /// false when it cannot be opened (the tokenizer is kept until `close_reader`).
    bool open_reader(int buffer_bytes, int window_lines);
    /// Deletes the tokenizer and, unless `keep_file`, its file. A script error
    /// placed in the file keeps the file: the error's place points into it.
    void close_reader(bool keep_file = false);
    /// The error routine of the reader: stores "Invalid Transfer File\n
    /// '%s':\n %s" with the path and the detail as `error_text`, the
    /// tokenizer's position as `error_loc`, and raises it there as a script
    /// error.
    [[noreturn]] void error(const char* detail);
};

/// The run's transfer files, numbered from 1 in reading order. The reader's
/// subsystem installs `make`, which builds its kind of `Transfer`.
class TransferList : public TransferLoads {
public:
    using Maker = std::function<std::unique_ptr<Transfer>()>;
    /// Builds an empty transfer of the reader's kind.
    Maker make;

    /// A new empty transfer, numbered count + 1; the list owns it. An
    /// internal error when no reader is installed.
    Transfer* add();
    int count() const { return static_cast<int>(entries_.size()); }
    /// Transfer n; null outside 1..count.
    Transfer* get(int n) const {
        return n >= 1 && n <= count() ? entries_[static_cast<size_t>(n - 1)].get() : nullptr;
    }
    /// Deletes every transfer.
    void release() { entries_.clear(); }

    /// A field item varies over the transferred mesh; a scalar one does not.
    bool nodal_values_loaded(int transfer, int function) const override;
    Transfer* transfer_file(int n) const override { return get(n); }

private:
    std::vector<std::unique_ptr<Transfer>> entries_;
};
