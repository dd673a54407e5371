#pragma once
/// The working set of one mesh cell: which basis functions the cell carries,
/// the global numbers of its nodes, sides, legs, neighbours and coefficients,
/// the coordinates of its geometric nodes and the small dense systems that
/// turn nodal values into basis coefficients. Every consumer that works cell
/// by cell owns one; it is bound to one mesh at a time and loaded with one
/// cell at a time by the mesh.
///
/// The expression engine sits below the mesh core, so a context knows its
/// mesh only through `ElementMesh`, which the mesh base class implements, and
/// holds the basis records by pointer only.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "containers/DMatrix.h"
#include "containers/DPointVector.h"
#include "containers/DVector.h"
#include "containers/BVector.h"
#include "containers/DVector2.h"
#include "containers/LVector.h"
#include "expr/LocatorRecord.h"
#include "toolkit/DPoint.h"
#include "toolkit/QuadratureRule.h"

class Basis;
struct LocalPoint;

/// What binding a context reads of a mesh: its three bases with their
/// function counts, its dimension, geometric order and axis letter.
class ElementMesh {
public:
    virtual const Basis* solution_basis() const = 0;
    virtual const Basis* geometric_basis() const = 0;
    /// The straight basis of the mesh's dimension (line2, tri3 or tet4).
    virtual const Basis* straight_basis() const = 0;
    /// Function count of the solution basis.
    virtual int solution_ndof() const = 0;
    /// Function count of the geometric basis.
    virtual int geometric_ndof() const = 0;
    virtual int mesh_dimension() const = 0;
    virtual int geometric_order() const = 0;
    /// Axis letter 'x' or 'y' of an axisymmetric mesh, else 0.
    virtual uint8_t axial() const = 0;

protected:
    ~ElementMesh() = default;
};

/// The per-cell working set. Owns its containers; the bases and the mesh are
/// not owned. Used by one thread at a time.
class ElementContext {
public:
    uint8_t curved = 0;        ///< Geometric order above 1 at binding; per cell the WARPED flag.
    uint8_t centre_valid = 0;  ///< `centre` belongs to the loaded cell.
    uint8_t bound = 0;         ///< Set by the first binding.
    const Basis* basis = nullptr;       ///< Not owned: the mesh's solution basis.
    const Basis* egbasis = nullptr;     ///< Not owned: the mesh's geometric basis.
    const Basis* lbasis = nullptr;      ///< Not owned: the straight basis of the dimension.
    const ElementMesh* mesh = nullptr;  ///< Not owned: the bound mesh.
    /// The context's own evaluation point, attached at binding. Cells are
    /// loaded into the context; the locator must be placed again after each.
    Locator locator;
    uint8_t NCOF = 0;     ///< Local coefficients: the solution basis's function count.
    uint8_t XDOF = 0;     ///< Geometric nodes held in the coordinate slices.
    uint8_t NDIM = 0;     ///< Space dimension 1-3.
    uint8_t nbulge = 0;   ///< 3 in 2-D, 6 in 3-D when the geometric order exceeds 1, else 0.
    int32_t region = 0;   ///< Region of the loaded cell.
    int32_t cell = 0;     ///< The loaded cell; 0 when none.
    DPoint3 centre{};     ///< Valid while `centre_valid` is set.
    LVector enabor;       ///< Neighbours as the mesh stores them (negative across periodic links).
    LVector enodix;       ///< Vertex node numbers.
    LVector esidix;       ///< Side numbers (edges in 2-D, faces in 3-D).
    LVector elegix;       ///< Leg numbers; sized only in 3-D.
    LVector ecofix;       ///< Global coefficient of each local basis function.
    DPoint3Vector pos;    ///< Vertex positions.
    DPoint3Vector bulge;  ///< Curvature vector of each side (2-D) or leg (3-D).
    DVector xslice;       ///< Geometric coefficients: vertices first, then bulges.
    DVector yslice;
    DVector zslice;
    double SAREA = 0;    ///< Straight measure of the loaded cell.
    double measure = 0;  ///< Curved measure of the loaded cell.
    uint8_t AXIAL = 0;   ///< The mesh's axis letter, 0 for Cartesian coordinates.
    DVector gvalues;     ///< Geometric basis values at a local point.
    DMatrix newton;      ///< Work matrix of the Newton correction of local coordinates.
    DVector newton_rhs;  ///< Work vectors of the Newton correction.
    DVector newton_step;
    /// Orientation factors of the loaded cell, entries 1-6: one per side
    /// (2-D, 1-3 used) or leg (3-D), each +-`cubic_factor`.
    double orient[7] = {};
    DVector2 cslices;                     ///< One row of NCOF coefficients per variable.
    const void* slices_source = nullptr;  ///< Not owned: container last gathered into `cslices`.
    DVector tslice;                       ///< Coefficients of one field.
    const void* tslice_source = nullptr;  ///< Not owned: vector last gathered into `tslice`.
    DVector2 bvalues;  ///< Row i: all basis values at the point of local coefficient i.
    DVector rhs;       ///< Right-hand side of the conversion system.
    DVector work;      ///< Work and pivot vectors of the conversion system.
    LVector pivots;
    DMatrix conversion;  ///< The conversion system's square matrix.
    DVector solved;      ///< Solution of the conversion system, reused from call to call.
    /// What `conversion`, `pivots` and `bvalues` were last factored for: the
    /// basis, the selected functions and the orientation factors. Cells that
    /// agree in all three share one factorization.
    const Basis* factored_basis = nullptr;
    LVector factored_selection;
    double factored_orient[7] = {};

    /// An unbound, empty context: all flags 0, no cell, no basis, no mesh,
    /// every container empty and named.
    ElementContext();
    /// Frees every container and the locator's.
    ~ElementContext() = default;
    ElementContext(const ElementContext&) = delete;
    ElementContext& operator=(const ElementContext&) = delete;

    /// Binds the context to a mesh: remembers the mesh and its bases, sizes
    /// the index vectors, positions, bulges and coordinate slices by the
    /// mesh's dimension and bases, clears the loaded cell and both remembered
    /// gather sources, and sets `bound`. A vector is resized only when its
    /// length differs. Returns the mesh's axis letter (also kept in `AXIAL`).
    /// Callers rebind whenever the mesh or one of its bases changed.
    uint8_t bind_mesh(const ElementMesh& m);

    /// Copies the loaded cell's vertex positions (and, for a curved cell,
    /// the bulges of its sides in 2-D or legs in 3-D) into `pos`, `bulge` and
    /// the coordinate slices, from the mesh's node positions and bulge
    /// vectors (none when the mesh keeps none). Called by the mesh's load
    /// operation after the index vectors are filled. Sets XDOF: the straight
    /// basis's count, or the geometric basis's for a curved cell. Vertices
    /// and entities numbered 0 or less are skipped.
    void load_nodes(const DPoint3Vector& nodes, const DPoint3Vector* bulges);

    // The geometry of the loaded cell that evaluates a basis; defined by the
    // mesh core with the shape functions (mesh/LocatorContext.cpp).

    /// Global point of the local point of `at` (its coordinates and
    /// orientation factors): the geometric basis for a curved cell with
    /// bulges, else the straight basis, evaluated into `gvalues` and summed
    /// with the coordinate slices. A basis of count 0 gives the origin.
    void map_point(DPoint3& out, const Locator& at);
    /// The mapped centroid of the loaded cell, cached until the next load.
    const DPoint3& center();

    /// Straight measure of the loaded cell from `pos`, also kept in SAREA:
    /// vertex distance in 1-D, the unsigned area in space in 2-D, the signed
    /// volume in 3-D (positive for positively ordered vertices); 0 otherwise.
    double cell_measure();
    /// Measure of the loaded cell by its geometric basis, kept in `measure`:
    /// the vertex distance for lines, the signed plane area of a straight
    /// triangle in a plane problem (unsigned in space), the straight volume of
    /// a tetrahedron, and for the curved triangles and tetrahedra the sum of
    /// the volume factors at the points of the basis's measure rule (which
    /// places the context's locator). A line4 geometric basis, or one of no
    /// shape, raises "CELL_AREA: BAD egbasis=%p".
    double cell_area(int dim);
    /// Whether every local coordinate of the point (localised with the
    /// context's locator) exceeds -tolerance.
    bool contains(const DPoint3& point, double tolerance);

    // ---- the process-wide cell-measure rules, one per geometric basis id.

    /// Builds the rule of every geometric basis id 1-10 (once; the first
    /// `measure_rule` does it too); read-only afterwards.
    static void build_quadratures();
    /// The measure rule of geometric basis `id`; null outside 1-10.
    static const QuadratureRule* measure_rule(int id);

    // ---- gathers and scatters through `ecofix`: local function i is global
    // coefficient ecofix[i]; a count n limits a field to the first n local
    // functions (a variable of lower order uses a prefix of the hierarchical
    // basis).

    /// out ("cslice") := source[ecofix[i]] for every local function.
    void gather_cslice(DVector& out, const DVector& source) const;
    /// out ("cslice") := the x (component 1) or y (any other) of
    /// points[ecofix[i]] for every local function.
    void gather_point_slice(DVector& out, const DPoint2Vector& points, int component) const;
    /// out := n rows of NCOF zeros.
    void clear_slices(DVector2& out, int n) const;
    /// out := one row per source row, row r holding source_r[ecofix[i]].
    void gather_slices(DVector2& out, const DVector2& source) const;
    /// The same from a list of vectors.
    void gather_slices_from_list(DVector2& out, const std::vector<DVector*>& list) const;

    /// tslice[i] := source[ecofix[i]] for i <= n, 0 beyond; remembers the source.
    void gather_tslice(const DVector& source, int n);
    /// `gather_tslice`, skipped when `source` is the one last gathered into
    /// `tslice` (loading a cell or binding forgets it).
    void gather_tslice_cached(const DVector& source, int n);
    /// One row of `cslices` per value row (one per variable); a row longer
    /// than 1 gathers its first counts[r] entries and zeroes the rest, a
    /// shorter one (a variable without nodal values) is all zeros. Remembers
    /// the source.
    void gather_var_slices(const DVector2& values, const BVector& counts);
    /// `gather_var_slices`, skipped when `values` were the last gathered.
    void gather_var_slices_cached(const DVector2& values, const BVector& counts);
    /// target[ecofix[i]] := tslice[i] for i <= n, 0 beyond.
    void scatter_tslice(DVector& target, int n) const;
    /// One row of `cslices` per vector; rows with a positive count gather
    /// their first count entries, the rest of the row is left as it was.
    void gather_active_slices(const std::vector<DVector*>& vectors, const BVector& counts);
    /// `gather_active_slices`, skipped when `vectors` was the last gathered.
    void gather_active_slices_cached(const std::vector<DVector*>& vectors, const BVector& counts);
    /// target_r[ecofix[i]] := cslices[r][i] for i <= counts[r], 0 beyond.
    void scatter_slices(const std::vector<DVector*>& targets, const BVector& counts) const;

    // Conversion of nodal values into the coefficients of the hierarchical
    // basis; defined by the mesh core, which evaluates the basis.

    /// For one field in `tslice` (holding the cell's current coefficients):
    /// the selected coefficients are solved for so that the field takes the
    /// nodal values nodal[s] at the points of the selected functions s, the
    /// others held.
    void setup_element_system(const DVector& nodal, const LVector& selected);
    /// The same for every row of `cslices`, row r from nodal row r; `cslices`
    /// first takes the nodal rows' shape, keeping the gathered coefficients.
    void setup_element_rhs(const DVector2& nodal, const LVector& selected);
    /// All NCOF coefficients from NCOF nodal values (one at the point of each
    /// local function), into `tslice`, which is returned.
    DVector& setup_element_matrix(const DVector& nodal);
    /// The local point whose value the conversions above take as the nodal
    /// value of local function k: the solution basis's point table, in the
    /// cell's own orientation. Values meant for a conversion are evaluated
    /// here, never at the mesh's reversed dof points.
    const LocalPoint& conversion_point(int k) const;

    /// "%s ELEMENT %s CELL %d REGION %d NCOF=%d XDOF=%d NDIM=%d CURVED=%d
    /// SAREA=%g AXIAL=%c", the vertices, the bulges of a curved cell and the
    /// index vectors; `with_slices` adds `cslices`. Defined by the mesh core,
    /// which names the basis.
    void print(FILE* file, const char* title, bool with_slices) const;
};

/// A list of element contexts, each owned: slots 1..length in use, the
/// contexts beyond kept for reuse until the list is released.
class ElementContextVector {
public:
    ElementContext** data = nullptr;  ///< Owned: limit + 1 slots, slot 0 unused.
    int32_t length = 0;
    int32_t limit = 0;
    const char* name = nullptr;

    ElementContextVector() = default;
    ElementContextVector(const ElementContextVector&) = delete;
    ElementContextVector& operator=(const ElementContextVector&) = delete;
    ~ElementContextVector() { release(); }

    ElementContext& operator[](int k) { return *data[k]; }
    /// Capacity := max(n, lim) when that exceeds it, each new slot a fresh
    /// context; in-use count := n. Shrinking keeps the contexts.
    void resize(int n, int lim);
    /// Destroys every context and frees the slots.
    void release();
};
