#pragma once
/// The coordinate system of a problem: its code, the coordinate names it
/// puts into the problem's name list, the derivative and component operators
/// it registers for scripts, its metric as expression trees (scale factors,
/// their products and the volume factor), the derivatives of its unit
/// vectors, and the conversion of points between Cartesian coordinates and
/// the system's own.

#include <cstdint>
#include <vector>

#include "toolkit/DPoint.h"

class BString;
class BStringVector;
class PDEData;
class SymTable;
class Tree;

/// Member of the problem object; built once per problem and kept for its
/// lifetime. The metric trees may share nodes between fields (the Cartesian
/// systems use one constant 1 for all eight): users copy them (`Tree::copy`)
/// and never free them.
class CoordMetric {
public:
    /// Not owned. The address of the owning problem's slot.
    PDEData** problem = nullptr;
    uint8_t built = 0;            ///< The symbols and the metric exist.
    uint8_t time_registered = 0;  ///< The time coordinate is registered.
    int32_t dimension = 0;        ///< 1 to 3; 0 after an unknown system name.
    int32_t family = 0;           ///< 1 Cartesian, 2 cylindrical, 3 spherical.
    int32_t system = 0;           ///< The system code, 1 to 11 (0 none).
    int32_t variant = 0;          ///< Cylindrical variant: 1 X axis, 2 Y axis.
    Tree* h1 = nullptr;           ///< Scale factors of coordinates 1 to 3.
    Tree* h2 = nullptr;
    Tree* h3 = nullptr;
    Tree* h12 = nullptr;  ///< h1·h2
    Tree* h13 = nullptr;  ///< h1·h3
    Tree* h23 = nullptr;  ///< h2·h3
    Tree* h123 = nullptr;
    Tree* volume = nullptr;  ///< The volume factor.
    /// D[j][i] (1..3): the vector tree of the derivative of unit vector j
    /// along coordinate i.
    Tree* D[4][4] = {};
    /// varies[i] (1..3): some D[j][i] is not the null vector.
    uint8_t varies[4] = {};

    CoordMetric() { init(); }
    CoordMetric(const CoordMetric&) = delete;
    CoordMetric& operator=(const CoordMetric&) = delete;
    /// Does nothing: the trees are shared and stay with `store_`, which
    /// releases each distinct tree once.
    ~CoordMetric() {}

    /// Clears every field. The trees built so far stay in the store.
    void init();
    /// Sets the system named (exactly, upper case) and fills the problem's
    /// coordinate name list, the user names replacing entries 1 to n (not
    /// for codes 7 and 8). Returns the dimension, 0 for an unknown name
    /// (then only `dimension` is cleared).
    int set_system(const char* name, int n, const BString* user_names);
    /// Registers the coordinates and the operators in the table and builds
    /// the metric and the unit-vector derivatives; run once per problem.
    void build_coords(SymTable& table, int n, const BString* user_names);
    /// Registers the time coordinate (and its derivative when its name is not
    /// T) unless that has been done.
    void default_names(SymTable& table);
    /// out := "D" followed by the names of coordinates c1 and, when given, c2.
    void derivative_name(BString& out, int c1, int c2) const;
    /// Fills `D` and `varies` from the scale factors.
    void build_unit_derivatives();

    /// The system's own coordinates of a Cartesian point.
    DPoint3 to_native(const DPoint3& p) const;
    /// The Cartesian point of the system's own coordinates; spherical points
    /// are returned unchanged.
    DPoint3 to_cartesian(const DPoint3& p) const;

    /// The problem's coordinate name list; an internal error without a problem.
    BStringVector& names() const;

private:
    /// Owns every tree the record built, each once. Freed with the record.
    class Store {
    public:
        Store() = default;
        Store(const Store&) = delete;
        Store& operator=(const Store&) = delete;
        ~Store();
        Tree* keep(Tree* tree);
        std::vector<Tree*> trees;
    };

    void build_metric();
    /// A coordinate leaf of coordinate k named from the list.
    Tree* coordinate(int k) const;
    void add_derivative(SymTable& table, int c1, int c2);

    Store store_;
};
