#pragma once
/// Transfer files: the record of one file's contents, the body writer that
/// prints it in keyword blocks, and the reader that fills it back. Files are
/// outside input: every count and index is checked before use.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/DataTables.h"

class CompMesh;
class MeshEvaluation;
class ServiceThreadVector;

/// A short list of numbers held in place: a cell's nodes, sides, legs,
/// neighbours and slots need no allocation of their own, since a mesh file
/// holds millions of them. Lists longer than the inline room (possible only
/// in files read from outside) move to the heap. 32 bytes: the size, the
/// room, and the inline entries or the heap pointer in the same place.
class TransferInts {
public:
    static constexpr size_t inline_room = 6;

    TransferInts() = default;
    TransferInts(std::initializer_list<int32_t> values) {
        reserve(values.size());
        for (int32_t v : values) push_back(v);
    }
    TransferInts(const TransferInts& other) { copy_from(other); }
    TransferInts& operator=(const TransferInts& other) {
        if (this != &other) {
            release();
            copy_from(other);
        }
        return *this;
    }
    TransferInts(TransferInts&& other) noexcept { steal(other); }
    TransferInts& operator=(TransferInts&& other) noexcept {
        if (this != &other) {
            release();
            steal(other);
        }
        return *this;
    }
    ~TransferInts() { release(); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const int32_t* data() const { return on_heap() ? heap_ : local_; }
    int32_t* data() { return on_heap() ? heap_ : local_; }
    const int32_t* begin() const { return data(); }
    const int32_t* end() const { return data() + size_; }
    int32_t operator[](size_t k) const { return data()[k]; }
    int32_t& operator[](size_t k) { return data()[k]; }
    /// Room for n entries; past the inline room they move to the heap.
    void reserve(size_t n) {
        if (n > room_) grow(n);
    }
    /// Empties the list and gives back any heap block.
    void clear() {
        release();
        size_ = 0;
        room_ = inline_room;
    }
    /// The list becomes the n values.
    void assign(const int32_t* values, size_t n) {
        size_ = 0;
        reserve(n);
        std::copy(values, values + n, data());
        size_ = static_cast<uint32_t>(n);
    }
    void push_back(int32_t v) {
        if (size_ == room_) grow(std::min<size_t>(size_t(room_) * 2, max_entries));
        data()[size_++] = v;
    }
    friend bool operator==(const TransferInts& a, const TransferInts& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    bool on_heap() const { return room_ > inline_room; }
    void release() {
        if (on_heap()) delete[] heap_;
    }
    /// Moves the entries to a heap block of n (> the present room) entries.
    void grow(size_t n) {
        if (n > max_entries || n <= size_) throw std::length_error("TransferInts: list too long");
        int32_t* block = new int32_t[n];
        std::copy(begin(), end(), block);
        release();
        heap_ = block;
        room_ = static_cast<uint32_t>(n);
    }
    void copy_from(const TransferInts& other) {
        size_ = 0;
        room_ = inline_room;
        reserve(other.size_);
        std::copy(other.begin(), other.end(), data());
        size_ = other.size_;
    }
    /// Takes the other's entries; the other is left empty and inline.
    void steal(TransferInts& other) {
        size_ = other.size_;
        room_ = other.room_;
        if (other.on_heap())
            heap_ = other.heap_;
        else
            std::copy(other.local_, other.local_ + other.size_, local_);
        other.size_ = 0;
        other.room_ = inline_room;
    }
    static constexpr size_t max_entries = 0xffffffffu;
    uint32_t size_ = 0;
    uint32_t room_ = inline_room;  ///< Above inline_room: the entries are at heap_.
    union {
        int32_t local_[inline_room];
        int32_t* heap_;  ///< Owned while room_ > inline_room.
    };
};

class TransferRecords;

/// Everything a transfer file carries, entities numbered from 1 at entry 0.
struct TransferContent {
    int32_t version = 8;  ///< 6, 7 or 8 when written; 5 to 8 when read.
    int32_t dimension = 2;
    std::vector<std::string> coordinates;
    int32_t basis = 0, celldof = 0, xbasis = 0, materials = 1, ngrid = 0, meshdof = 0;
    std::string basis_name, xbasis_name;
    std::vector<int32_t> flags;  ///< As written in FLAGS; empty when absent.
    bool has_time = false;
    bool has_deltat = false;  ///< Set by the reader when a DELTAT line was read.
    double time = 0, deltat = 0;
    struct Variable {
        std::string name;
        bool field = true;  ///< Has COEFFICIENTS columns; else `value`.
        double value = 0;
    };
    std::vector<Variable> variables;
    double zcurvature = 0;
    struct Control {
        std::vector<int32_t> tags;
        double value = 0;
    };
    std::vector<Control> controls;
    struct Joint {
        int32_t image = 0, node = 0, sheet = 0, alive = 1;
        std::vector<int32_t> spaces;
    };
    struct Edge {
        int32_t ints[9] = {0, 0, 0, 0, 0, 0, 1, 0, 0};  ///< base .. jump
        int32_t shape = 0;
        double arc[4] = {0, 0, 1, 0};
        std::vector<std::string> names;
        std::vector<int32_t> spaces;
    };
    struct Face {
        int32_t ints[8] = {0, 0, 0, 0, 0, 0, 1, 0};  ///< base .. jump
        std::string name;
        std::vector<int32_t> spaces;
    };
    struct Region {
        int32_t ints[5] = {0, 0, 0, 1, 1};  ///< number, base, layer, mat, alive
        std::string name;
        std::vector<int32_t> spaces;
    };
    std::vector<Joint> joints;
    std::vector<Edge> edges;
    std::vector<Face> faces;
    std::vector<Region> regions;
    /// Slots per node, side, leg and cell interior (from the basis).
    int32_t node_slots = 1, side_slots = 0, leg_slots = 0, cell_slots = 0;
    bool curved = false;  ///< Sides (legs) carry bulge values.
    struct Node {
        double pos[3] = {0, 0, 0};
        int32_t kind = 0, bdid = 0;
        TransferInts slots;
    };
    struct Side {
        int32_t flags = 0, bdid = 0, ref = 0, image = 0;
        double bulge[3] = {0, 0, 0};
        TransferInts slots;
    };
    struct Cell {
        int32_t flags = 0, region = 1, material = 1;
        TransferInts nodes, sides, legs, nabors, slots;
    };
    std::vector<Node> nodes;
    bool has_sides = true;  ///< The mesh keeps side lists (not in 1-D).
    bool side_refs = false, side_images = false;
    std::vector<Side> sides;
    bool has_legs = false, leg_refs = false;
    std::vector<Side> legs;
    std::vector<Cell> cells;
    /// When set, the writer takes the nodes, sides, legs and cells from here
    /// one at a time, and the four lists above stay empty.
    std::shared_ptr<const TransferRecords> records;
    struct Coefficient {
        int32_t slot = 0;
        std::vector<double> values;  ///< One per field quantity.
    };
    /// Per material (entry m - 1) its slot lines, increasing slots.
    std::vector<std::vector<Coefficient>> coefficients;
    std::vector<double> history_times;
    struct History {
        std::vector<std::string> curves, points;
        double window[4] = {0, 0, 0, 0};
        int32_t count = 0;
        std::string versus;
        std::vector<double> axis;
        /// Per curve, per AT point (one without), one value per instant.
        std::vector<std::vector<std::vector<double>>> values;
    };
    std::vector<History> histories;
    struct Border {
        std::vector<int32_t> nodes;
        std::vector<double> scales;
    };
    std::vector<Border> borders;
    /// Border values below this (the domain's size times the export's
    /// cutoff) are written as 0.
    double border_reference = 0;

    int field_count() const;
};

/// The mesh blocks of an export, made one record at a time while the body
/// is written, so that the records of a million-cell mesh are never all held
/// beside the mesh. Record k counts from 0 in the file's order; each call
/// sets every field of `out`, which the writer reuses from record to record.
class TransferRecords {
public:
    virtual ~TransferRecords() = default;
    size_t node_count = 0, side_count = 0, leg_count = 0, cell_count = 0;
    virtual void node(size_t k, TransferContent::Node& out) const = 0;
    virtual void side(size_t k, TransferContent::Side& out) const = 0;
    virtual void leg(size_t k, TransferContent::Side& out) const = 0;
    virtual void cell(size_t k, TransferContent::Cell& out) const = 0;
};

/// Writes the product line and every block after it ("0 ENDFILE" last).
/// Returns false when a write failed. Version 7 (and 6) files carry no edge
/// shapes and no BORDERS. With `workers` (not owned; the calling thread must
/// be the only one serving on it) the long runs of lines are formatted on
/// the pool, with the same bytes; the records must then be safe to read
/// from several threads at once.
bool write_transfer_body(std::FILE* out, const TransferContent& content,
                         ServiceThreadVector* workers = nullptr);
/// The text of `name` in the quote it does not contain (both: the double
/// quotes become apostrophes, inside double quotes).
std::string transfer_quoted(const std::string& name);

/// The reader's kind of `Transfer`: fills `content` from the open tokenizer.
class TransferFile : public Transfer {
public:
    TransferContent content;
    /// Per slot the material that wrote it first (0 none).
    std::vector<int32_t> didcof;
    /// Per field quantity its coefficients by slot (entry s - 1).
    std::vector<std::vector<double>> xdata;
    /// Per slot its duplicate set + 1 (0 none); per set a row per material
    /// and a column per field quantity.
    std::vector<int32_t> dupset;
    std::vector<std::vector<std::vector<double>>> xdupdata;
    /// The byte length of the file, the bound of every count.
    int64_t file_bytes = 0;
    /// Not owned: the reading run's slot (none for a viewer); the mesh
    /// belongs to it and its progress gauge counts the blocks.
    PDEData** problem = nullptr;
    /// The file's mesh (`core_mesh`) and its evaluation view (`mesh`).
    std::unique_ptr<CompMesh> own_mesh;
    std::unique_ptr<MeshEvaluation> own_view;

    TransferFile();
    ~TransferFile() override;
    bool read_header() override;
    void load_transfer() override;
    /// Fills `tslice` with quantity `item`'s coefficients of cell `cell`.
    void time_slice(ElementContext& context, int item, int cell) override;
    /// Quantity j's coefficients (1-based j and cell) of the file's cell.
    std::vector<double> cell_values(int item, int cell) const;

private:
    int next_token();
    int64_t read_integer();
    int32_t read_index(int64_t low, int64_t high);
    int32_t read_count();
    double read_number();
    bool read_name(std::string& out);
    std::vector<int32_t> read_list();
    int64_t read_block_header(std::string& keyword);
    void expect_block(const char* keyword, std::string& got, int64_t& count);
    void read_domain(std::string& keyword, int64_t& count);
    void read_coefficients(int64_t count);
    void read_histories(int64_t count);
    void read_borders(int64_t count);
    /// The computational mesh of the blocks read, numbered as the file.
    void build_mesh();
    /// One step of the run's gauge (with a problem).
    void progress_step();
};
