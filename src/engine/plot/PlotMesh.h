#pragma once
/// The mesh plots are computed and drawn on: one per plot base, a copy, cut
/// or path of the computation mesh whose nodes carry plot coordinates in
/// `pos`. Each cell remembers its computation-mesh cell (`REFCELL`, and on
/// surfaces and loop paths the side or face there, `refside`); each node its
/// evaluation point in the computation domain (`REFPOS`). The overrides
/// below keep those arrays in step with the nodes and cells through every
/// growth, copy, split and compress, so plot values can always be evaluated
/// per plot node.

#include <cstdint>
#include <cstdio>

#include "containers/BVector.h"
#include "containers/BitVector.h"
#include "containers/DPointVector.h"
#include "containers/DVector.h"
#include "containers/LMatrix.h"
#include "containers/LVector.h"
#include "containers/Rect.h"
#include "mesh/CoreMesh.h"

class Basis;
class Domain;
class DrawingTarget;
class PDEData;
class PlotBase;

/// A fixed lattice subdivision of a curved triangle into straight ones: n
/// pieces per side, lattice node (a, b) at local coordinates
/// P = 1 - b/n, Q = a/n, R = 1 - P - Q. Entries are 1-based.
struct TriangleTemplate {
    int n = 0;                   ///< Subdivisions per side.
    int cells = 0;               ///< Sub-cells: n^2.
    int nodes = 0;               ///< Lattice nodes: (n + 1)(n + 2) / 2.
    int sides = 0;               ///< Template sides: 3n(n + 1) / 2.
    int corner[4] = {};          ///< Lattice nodes at the cell's vertices 1..3.
    int lattice[11][2] = {};     ///< (a, b) of each lattice node.
    int side_nodes[4][3] = {};   ///< Per cell side: interior lattice nodes from its first end.
    int side_sides[4][4] = {};   ///< Per cell side: its template sides in the same order.
    int cell_nodes[10][4] = {};  ///< Per sub-cell: its three lattice nodes.
    int cell_sides[10][4] = {};  ///< Per sub-cell: the template side opposite each node.
    int side_ends[19][2] = {};   ///< Lattice nodes of each template side.

    /// The template of n = 2 (tri6) or n = 3 (tri9, tri10).
    static const TriangleTemplate& quadratic();
    static const TriangleTemplate& cubic();
};

/// A fixed lattice subdivision of a curved tetrahedron into n^3 straight
/// ones, n pieces per leg.
struct TetTemplate {
    int n = 0;
};

/// Owned by its plot base and deleted through the virtual destructor.
class PlotMesh : public CoreMesh {
public:
    /// Line meshes only: 0 none, 1 interior node, 2 start and 3 end of a
    /// path segment. Sized by the line builders; not kept in step.
    BVector endmarks;
    /// KMAP and RMAP follow the nodes while set.
    uint8_t DOKMAP = 0;
    LVector KMAP, RMAP;  ///< Node maps of one-dimensional overlays.
    uint8_t debug = 0;   ///< The PLOTMESH debug flag.
    /// Colour counts of region- and material-painted mesh plots.
    int32_t nregions = 0, nmaterials = 0;
    /// Dimension of the reference positions (the computation mesh's).
    int32_t refdim = 0;
    /// Per cell: already crossed by the trace in progress.
    BitVector visited;
    /// Not owned: the split record `copy_parent_data` reads, row = parent,
    /// entries = its children (0 ends a row).
    const LMatrix* splitrecord = nullptr;
    // Work of the linearisation, one row per curved cell.
    LMatrix kcells, knodes, ksides, ks;
    LVector nix;

    /// An empty mesh of the problem (may be none) of the dimension with
    /// linear bases, belonging to the domain (may be none).
    explicit PlotMesh(PDEData** problem, int dimension = 2, Domain* domain = nullptr);
    ~PlotMesh() override;

    // ---- the slot overrides
    void mesh_summary(FILE* file, const char* label) override;
    void print_cell_extra(FILE* file, int cell, int& width) override;
    int print_node_extra(FILE* file, int node, int& width) override;
    void more_cells(int n, int L) override;
    int new_cell(int region) override;
    void copy_cell(int to, int from) override;
    void more_nodes(int n, int L) override;
    int new_node(const DPoint3& point, int bdid) override;
    void copy_node(int to, int from) override;
    /// Children in `splitrecord` take their parent's REFCELL and `refside`;
    /// their nodes take their own positions as REFPOS.
    void copy_parent_data() override;
    void split_node(int cell, int newcell) override;
    void fix_split2(int a, int ka, int b, int kb, int bnew, int anew) override;
    void fix_split3(int h, const int* orient, const int* legs, int32_t maskh, int v, int32_t maskv,
                    int position) override;
    /// The base load, with coefficient numbers equal to node numbers and no
    /// side or leg coefficients: a plot mesh holds one value per node.
    void load_element(ElementContext& context, int cell) override;
    /// The run's pause question; without a run the caller's run ends.
    void pause_quit(const char* message, int code) override;
    /// The boundary id both nodes share (both on a boundary), else 0.
    virtual int side_bdid(int a, int b);
    virtual int face_bdid(int a, int b, int c);
    bool cell_compress() override;
    bool node_compress() override;

    // ---- traces, integrals and edits
    /// Draws every contour line of the level through triangles: open lines
    /// from the boundary first, then closed ones; labels go on the first
    /// four curves of more than three points of each group.
    void draw_contour(DrawingTarget& drawing, const DVector& values, DPoint2Vector& labels,
                      char label, FILE* print, double level);
    /// The same with a label text ("3b"); the print record takes its last character.
    void draw_contour(DrawingTarget& drawing, const DVector& values, DPoint2Vector& labels,
                      const char* label, FILE* print, double level);
    /// Draws the field line of the values through a point of a cell.
    void start_field(DrawingTarget& drawing, const DVector& values, const DPoint3& start, int cell,
                     int line, FILE* print);
    /// The integral of f (times g when g is not empty) over the mesh,
    /// measured through REFPOS; 0 outside one and two dimensions.
    double integrate(const DVector& f, const DVector& g);
    /// Splits nodes on material interfaces into one node per material,
    /// the cells across an interface linked as contact neighbours.
    void replicate2(const PlotBase& base);
    /// Removes the cells wholly outside the rectangle (straight meshes only).
    void trimbox(const DRect2& box);
    /// Cuts curved cells into straight ones by the solution basis; "BAD
    /// ORDER" for a code outside 1..10.
    void linearize(const Basis& basis);
    /// Each line cell into n pieces.
    void linearize1(int n);
    /// Each triangle into the template's sub-triangles.
    void linearize2(const TriangleTemplate& tmpl);
    /// Each tetrahedron into the template's n^3 pieces; lattice points,
    /// faces and legs on shared entities are made once; leg ids reach their
    /// points before face ids.
    void linearize3(const TetTemplate& tmpl);
    /// Lines along every side with a boundary id at height z (pen 255: none set).
    void draw_3d_boundary(DrawingTarget& drawing, int pen, double z);
    /// Diagnostic print of a field-line push to the thread's output.
    void report_push(int cell, const DPoint3& point, int index, const DVector& values);

private:
    /// Follows one contour line from side b of cell a into `points`.
    void trace_contour(int a, int b, int i, int j, const DVector& values, double level,
                       DPoint2Vector& points);
    void trace_field(const DVector& values, const DPoint3& start, int cell, DPoint2Vector& points);
    /// The polyline print: header, then x and y per point.
    static void print_polyline(FILE* print, const char* header, const DPoint2Vector& points);
    /// The global point of local coordinates in the loaded cell.
    DPoint3 local_point(double P, double Q, double R);
};
