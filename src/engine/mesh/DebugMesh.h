#pragma once
/// The debug views of a mesh: when a generator, the 3-D refinement or the
/// time stepper runs into trouble it shows the part of the mesh concerned
/// (a node and its cells, a cell and a point, a set of cells, a front
/// record) with the entity numbers beside the nodes, and waits for the user.
/// Each job's plot panel owns one and repaints the last view from what it
/// stored.
///
/// Views are drawn only in a program that shows them (`set_views_shown`,
/// which the GUI program switches on at start-up); in the batch program
/// every operation does nothing.

#include <cstdint>

#include "containers/BVector.h"
#include "containers/DPointVector.h"
#include "containers/LVector.h"
#include "containers/Rect.h"
#include "mesh/MeshDebugLink.h"
#include "runtime/BString.h"
#include "toolkit/DPoint.h"

class CoreMesh;
class DrawingTarget;
class PDEData;
enum class FixedColor : int;

class DebugMesh {
public:
    PDEData** run = nullptr;  ///< Not owned: the run whose status drawing shows most views.
    /// 0 none; 1 to 10 the status views, each with its own redraw.
    int32_t view = 0;
    // The last view's arguments, kept for the redraw.
    int32_t entity[4] = {};
    BString title;
    int32_t options = 0;
    double length = 1.0;  ///< Marker or margin length.
    DPoint3 point{};
    DPoint3 segment[2] = {};
    CoreMesh* mesh = nullptr;    ///< Not owned: the mesh shown.
    CoreMesh* second = nullptr;  ///< Not owned: a mesh whose nodes carry parent numbers.
    LVector meshnodes{"meshnodes", ThreadIndex(-1)};
    LVector ring{"DebugMesh::ring", ThreadIndex(-1)};
    LVector legs{"DebugMesh::legs", ThreadIndex(-1)};
    LVector cells{"DebugMesh::cells", ThreadIndex(-1)};
    DPoint3Vector displaced{"DebugMesh::displaced", ThreadIndex(-1)};
    TacoRecord taco{};
    uint8_t connect = 0;       ///< Join the listed nodes.
    uint8_t frame = 0;         ///< Draw the frame.
    uint8_t draw_segment = 0;  ///< Draw the segment.
    uint8_t link_mode = 0;
    uint8_t pause_asked = 0;
    /// Which panel view is stored: 0 none, 1 `draw`, 2 `draw_3d`.
    uint8_t panel_view = 0;
    int32_t mode = 0;
    const BVector* cellmarks = nullptr;  ///< Not owned: a mark per cell, or none.
    const BVector* nodemarks = nullptr;  ///< Not owned: a mark per node, or none.
    int32_t markvalue = 0;
    DrawingTarget* panel = nullptr;  ///< Not owned: the panel's own drawing.

    explicit DebugMesh(PDEData** problem = nullptr, DrawingTarget* panel_drawing = nullptr);
    DebugMesh(const DebugMesh&) = delete;
    DebugMesh& operator=(const DebugMesh&) = delete;

    /// Whether this program shows the views (off: the batch program).
    static void set_views_shown(bool on);
    static bool views_shown();

    /// Empty lists and cleared fields, the length 1.0.
    void construct();
    /// Clears the view kind, the meshes, the flags, the mark lists and the node list.
    void reset();

    // ---- views into the run's status drawing
    /// The part every status view shares: the title, the 3-D box with the
    /// axes and, with a pen, the cells that reach into the box with the
    /// numbers of their nodes (option 2: with the parent numbers of the
    /// second mesh). An empty box draws nothing.
    void show_shell(CoreMesh& m, const DRect3& box, int pen, const char* text, int opts);
    /// The whole mesh; option 1 adds the cell normals, option 4 leaves the
    /// page unpresented. A pause goes on in a silent run.
    void show_cells(CoreMesh& m, const char* text, bool pause, int opts, double marker);
    /// A node, its joined nodes and (with displaced positions) its move.
    void show_node(CoreMesh& m, int node, const char* text, const DPoint3Vector* moved, bool pause);
    void show_node_legs(CoreMesh& m, int node, const char* text, bool pause, double marker);
    void show_point(CoreMesh& m, int cell, const char* text, const DPoint3& at, bool pause,
                    double marker);
    void show_taco_record(CoreMesh& m, const TacoRecord& record, const char* text, bool pause,
                          int opts);
    /// The front record of the two faces of the four nodes, shown as above.
    void show_taco(CoreMesh& front, int a, int b, int c, int d, const char* text, bool pause,
                   int opts);
    void show_face_pair(CoreMesh& m, int cell1, int face1, int cell2, int face2, const char* text,
                        bool pause);
    void show_node_ring(CoreMesh& m, int node1, int node2, const LVector& ring_cells,
                        const LVector& local_legs, double marker, const char* text, bool pause);
    void show_cell_set(CoreMesh& m, int cell, const LVector& set, const LVector& path,
                       const char* text, double marker, bool pause);
    /// The whole mesh with lines from the second mesh's node to every node.
    void show_cells_to_node(CoreMesh& m, CoreMesh& other, int node, const char* text, bool pause,
                            double marker, int opts);
    void show_cell_nabors(CoreMesh& m, int cell, const LVector& set, const char* text, bool pause);

    // ---- views into the panel's own drawing, each followed by the
    // "Continue"/"Edit" question
    void show_mesh(CoreMesh& m, int cell, int view_mode, const char* text);
    void show_nodes(CoreMesh& m, int count, int n1, int n2, int n3, bool join, int view_mode,
                    const char* text);
    void show_cell_segment(CoreMesh& m, int cell, const DPoint3& a, const DPoint3& b, int view_mode,
                           const char* text);
    void show_mesh3(CoreMesh& m, int view_mode, const char* text);
    void show_marked_cells3(CoreMesh& m, const BVector& marks, int value, int view_mode,
                            const char* text);
    void show_marked_faces3(CoreMesh& m, const BVector& marks, int view_mode, const char* text);

    /// Repeats the stored view without pausing.
    void redraw();
    /// The panel view of the stored cell or nodes.
    void draw();
    /// The panel view of the whole stored mesh (2-D and 3-D meshes only).
    void draw_3d();

    // ---- cells and legs
    void draw_cell2(DrawingTarget& D, const CoreMesh& m, int cell);
    void draw_cell3(DrawingTarget& D, const CoreMesh& m, int cell, bool labels);
    void draw_leg3(DrawingTarget& D, const CoreMesh& m, int cell, int k);

private:
    DrawingTarget* status() const;
    /// Starts a status view: reset, then the kind, the mesh and the title.
    void begin(int kind, CoreMesh& m, const char* text);
    /// Draws the stored status view.
    void render();
    /// Presents, then pauses when asked: code 1 for kinds 1 and 9, else 0.
    void finish();
    /// The panel question, then reset.
    void ask();
    void draw_side2(DrawingTarget& D, const CoreMesh& m, int cell, int k);
    void marker(DrawingTarget& D, const DRect3& box) const;
    void node_number(DrawingTarget& D, const CoreMesh& m, int node, bool parents) const;
    int colour(DrawingTarget& D, FixedColor c) const;
    void render_cells(DrawingTarget& D);
};
