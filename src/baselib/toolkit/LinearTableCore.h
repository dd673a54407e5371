#pragma once
/// The rectilinear interpolation table shared by `DLinearTable` (double) and
/// `SLinearTable` (float): a function tabulated on one, two or three ascending
/// axes, answering value, first- and second-derivative and local-spacing
/// queries by piecewise linear interpolation. Outside its axes a table takes
/// the end value and never extrapolates; a coordinate beyond half the end
/// interval is logged and recorded in the range words.
///
/// Concurrency: a table carries no lock. The worker threads of a run evaluate
/// one table at once, so the search scratch (hints, found words, last
/// coordinates, range words) is kept in relaxed atomics: each lookup reads a
/// hint only to start its searches and keeps the intervals it finds in locals,
/// and the range bits are only ever ORed in. `spacing` and the maintenance
/// operations belong to a single owner.
///
/// The out-of-line bodies are in LinearTableCoreImpl.h, instantiated once per
/// precision in DLinearTable.cpp and SLinearTable.cpp.

#include <atomic>
#include <cstdint>
#include <cstdio>

/// The texts that carry a table class's name: the class name heads the
/// out-of-range log lines, the labels trace the maintenance operations.
struct LinearTableNames {
    const char* class_name;    ///< "DLinearTable"
    const char* resize_label;  ///< "DLinearTable::resize"
    const char* copy_label;
    const char* print_label;
    const char* insert_x_label;
    const char* insert_y_label;
    const char* merge_label;
};

/// Core of the interpolation tables over element type Real with the one-,
/// two- and three-level vectors of that type; Derived supplies `names`.
///
/// Data layout (all 1-based): `F1`[i] is the value at `X`[i]; `F2`[j][i] at
/// (`X`[i], `Y`[j]); `F3`[k][j][i] at (`X`[i], `Y`[j], `Z`[k]). The owner
/// fills `dimension`, the axes and the data directly and keeps each axis
/// ascending with at least two points and each data vector shaped by them.
template <class Real, class Vector, class Vector2, class Vector3, class Derived>
class LinearTableCore {
public:
    using value_type = Real;

    /// Interval found on each axis by the latest search along it: 0 below the
    /// axis, n above it, else the lower node of the interval.
    std::atomic<int32_t> found_x{0}, found_y{0}, found_z{0};
    int32_t dimension = 0;  ///< 0 (empty), 1, 2 or 3.
    /// Where the next search along each axis starts (any value is accepted).
    std::atomic<int32_t> hint_x{0}, hint_y{0}, hint_z{0};
    /// 2-D only: interpolate each cell on the four triangles cut by its
    /// diagonals instead of bilinearly.
    uint8_t diagonal_split = 0;
    /// Coordinates of the latest 1-D, 2-D and 3-D interpolation; read by `spacing`.
    std::atomic<Real> last_x{0}, last_y{0}, last_z{0};
    /// Bit 1: an x fell outside `X` by more than half its end interval; 2: y; 4: z.
    /// Bits only accumulate; the table never clears them.
    std::atomic<int32_t> range_flags{0};
    /// The offending coordinate of the latest flagged lookup on each axis.
    std::atomic<Real> range_x{0}, range_y{0}, range_z{0};
    Vector X, Y, Z;  ///< Owned. The axes, ascending.
    Vector F1;       ///< Owned. 1-D data.
    Vector2 F2;      ///< Owned. 2-D data: row j holds the values along `X` at `Y`[j].
    Vector3 F3;      ///< Owned. 3-D data: plane k is an `F2`-shaped grid at `Z`[k].

    LinearTableCore() = default;
    LinearTableCore(const LinearTableCore&) = delete;
    LinearTableCore& operator=(const LinearTableCore&) = delete;

    // ---- queries: the point is (x, y, z); coordinates beyond `dimension` are
    // ignored. A `dimension` below 1 yields 0; above 3 raises "Illegal
    // Dimensionality". They allocate nothing.

    /// The interpolated value; sets each used hint to the found interval, at least 1.
    Real evaluate(Real x, Real y, Real z);
    /// First derivative along axis 1 (x), 2 (y) or 3 (z); "WRONG DERIVATIVE"
    /// for an axis the table does not have. At a node the slope is that of the
    /// interval the search arrives in. Sets each used hint to the found interval.
    Real derivative(Real x, Real y, Real z, int axis);
    /// Second derivative along axis 1 or 2 of a 1-D or 2-D table, from the
    /// second differences at the interval's nodes blended across it; 0 along an
    /// axis of two points. "3D Table Curvature not implemented" for a 3-D table.
    Real curvature(Real x, Real y, Real z, int axis);
    /// The local interval width at the coordinates of the latest interpolation
    /// (mean of the x and y widths for a 2-D table): meaningful directly after an
    /// `evaluate` by the same, single owner. 0 for an empty table.
    Real spacing() const;
    /// Interval width on an axis (1 to 3) near v in interval k, varying linearly
    /// between interval midpoints.
    Real axis_spacing(int axis, int k, Real v) const;

    // ---- maintenance (single owner; these allocate) -----------------------------

    /// Reshapes the data of the current `dimension` to nx (by ny rows (by nz
    /// planes)); the axes are left alone and a vector of the wanted length is
    /// not touched.
    void resize(int nx, int ny, int nz);
    /// Takes the other's `dimension`, axes and data; hints, range words and
    /// `diagonal_split` stay this table's.
    void copy(const Derived& other);
    /// The title, then the axes and data under "X", "Y", "Z" and "F1", "F2" or
    /// "F3"; "ILLEGAL TABLE DIMENSION %d\n" for any other `dimension`.
    void print(FILE* file, const char* title) const;
    /// Adds x to `X` unless a node lies closer than tolerance times the axis
    /// span; the data gain the interpolated values there, so every value of a
    /// 1-D, bilinear or 3-D table stays as it was.
    void insert_x(Real x, Real tolerance);
    /// Adds y to `Y` as `insert_x` does, with a new row of interpolated values;
    /// "insert_y bad dimension" when a node must be added to a table that is not 2-D.
    void insert_y(Real y, Real tolerance);
    /// Inserts every `X` node of the other table and, into a 2-D table, every `Y`
    /// node; "unimplemented Table Merge" for a 3-D table. Returns `dimension`.
    int merge(const Derived& other, Real tolerance);

private:
    /// The axes searched by one lookup, each its found interval or -1 when unused.
    struct Found {
        int i = -1, j = -1, k = -1;
    };

    /// Rule of the interval search alone: 0 below the axis, n above it, else the
    /// interval holding v, scanning from the hint. Touches no scratch word.
    static int search(const Vector& axis, int hint, Real v);
    /// `search` with the out-of-range log line and range mark, and the found word
    /// (which `record_outside` false keeps for an interval inside the axis).
    int locate(int axis, int hint, Real v, bool record_outside = true);

    Real value2(const Vector2& plane, Found& f, Real x, Real y);
    Real value2_split(Found& f, Real x, Real y);
    Real value3(Found& f, Real x, Real y, Real z);
    Real slope2(const Vector2& plane, Found& f, Real x, Real y, int axis);
    Real slope2_split(Found& f, Real x, Real y, int axis);
    Real slope3(Found& f, Real x, Real y, Real z, int axis);
    Real curvature2(Found& f, Real x, Real y, int axis);

    /// Stores the used hints: the found interval, raised to at least `floor`.
    void set_hints(const Found& f, int floor);

    std::atomic<int32_t>& found_word(int axis);
    std::atomic<Real>& range_word(int axis);
    const Vector& axis_vector(int axis) const;
};

/// The linear interpolant through (x0, y0) and (x1, y1) at x; y1 when x0 = x1,
/// as an interval of width 0 in a table gives its upper node's value.
template <class Real>
Real linear_interpolant(Real x0, Real y0, Real x1, Real y1, Real x) {
    if (x1 == x0) return y1;
    return (y0 * (x1 - x) + y1 * (x - x0)) / (x1 - x0);
}
