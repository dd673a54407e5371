#pragma once
/// A 3-D picture of triangular faces, straight or with quadratic (curved)
/// edges, drawn with hidden surfaces removed by the painter's method: the
/// faces are ordered far to near and each covers what lies behind it. A scene
/// is filled with nodes and faces, finished once by `build`, and then drawn
/// any number of times from different view points. A plot keeps one for its
/// 3-D grid redraws; the status views make and drop theirs.

#include <cstdint>

#include "containers/BVector.h"
#include "containers/DPointVector.h"
#include "containers/DVector.h"
#include "containers/LVector.h"
#include "containers/NVector.h"
#include "containers/Rect.h"
#include "runtime/BString.h"
#include "toolkit/DBounds.h"
#include "toolkit/DPoint.h"

class DrawingTarget;
class ViewPoint;

class FaceScene {
public:
    // Three-row lists are kept as three vectors, row k in element k - 1.
    DPoint3Vector nodes{"FaceScene::nodes", ThreadIndex(-1)};
    /// Straight faces: the unit normal in row 1; curved faces: the unit
    /// normals at corners 1, 2 and 3.
    DPoint3Vector normals[3];
    DPoint3Vector midnodes{"FaceScene::midnodes", ThreadIndex(-1)};
    BVector midcurved{"FaceScene::midcurved", ThreadIndex(-1)};  ///< Mid-node off its chord.
    LVector facenodes[3];
    /// Mid-node k of a face lies on the edge opposite corner k.
    LVector facemids[3];
    BVector facecurved{"FaceScene::facecurved", ThreadIndex(-1)};
    NVector facecolor{"FaceScene::facecolor", ThreadIndex(-1)};
    /// Cosine between corner normal and line of sight (row 1 only for straight faces).
    DVector cornerdots[3];
    DVector depth{"FaceScene::depth", ThreadIndex(-1)};
    DPoint2Vector pnodes{"FaceScene::pnodes", ThreadIndex(-1)},
        pmids{"FaceScene::pmids", ThreadIndex(-1)};
    LVector splitindex{"FaceScene::splitindex", ThreadIndex(-1)};  ///< Silhouette record; 0 none.
    BVector turned{"FaceScene::turned", ThreadIndex(-1)};  ///< Normal points towards the eye.
    DVector facedepth{"FaceScene::facedepth", ThreadIndex(-1)};
    DRect2Vector facebox{"FaceScene::facebox", ThreadIndex(-1)};
    LVector order{"FaceScene::order", ThreadIndex(-1)};  ///< Drawing order, nearest first.
    LVector splitfaces{"FaceScene::splitfaces", ThreadIndex(-1)};
    /// Outline corners in `splitpoints`; row 4 is 0 for a triangle.
    LVector splitcorners[4];
    /// Bend points in `splitmidpoints`.
    LVector splitedgemids[4];
    DPoint2Vector splitpoints{"FaceScene::splitpoints", ThreadIndex(-1)};
    DPoint2Vector splitmidpoints{"FaceScene::splitmidpoints", ThreadIndex(-1)};
    double newton[3][3] = {};  ///< Work matrix of `locate_in_face`.
    double eye[3] = {};
    DBounds box;
    BString axisnames[3];
    /// The region of each face and the distinct face colours, listed by the
    /// plot form of the surface views for the OpenGL plots.
    NVector faceregions{"FaceScene::faceregions", ThreadIndex(-1)};
    NVector colorlist{"FaceScene::colorlist", ThreadIndex(-1)};
    /// Not owned: the drawing whose projection the last draw used.
    DrawingTarget* projection = nullptr;

    /// An empty scene with its box reset.
    FaceScene();
    FaceScene(const FaceScene&) = delete;
    FaceScene& operator=(const FaceScene&) = delete;
    ~FaceScene() = default;

    /// Reserves room (callers pass a tenth of the mesh's counts).
    void reserve(int node_count, int face_count, int mid_count);
    /// No nodes, mid-nodes or faces.
    void clear();
    void reset_box();
    /// The box of a FRAME: lower and upper corner.
    void set_box(double x0, double y0, double z0, double x1, double y1, double z1);
    void set_axis_names(const char* x, const char* y, const char* z);
    /// Appends a point, widens the box and returns its number.
    int add_node(const DPoint3& p);
    int add_mid_node(const DPoint3& p);
    /// A straight face; returns its number.
    int add_face(int a, int b, int c, int colour);
    /// A curved face with ma on edge (b, c), mb on (a, c), mc on (a, b).
    int add_curved_face(int a, int b, int c, int ma, int mb, int mc, int colour);
    int face_count() const { return facenodes[0].length; }
    /// Finishes the scene after the last face: normals, and which faces stay
    /// curved (PLOTARCS on and a mid-node more than 1 % of its chord off).
    void build();
    /// Draws the scene into the drawing, whose 3-D box the caller has set;
    /// with cull the faces turned towards the eye are left out.
    void draw(DrawingTarget& drawing, const ViewPoint& view, bool cull);

    // ---- Inner steps, open for the tests.
    void project(DrawingTarget& drawing);
    /// The silhouette record of a curved face whose corners look both ways;
    /// front = the number of corners facing away from the eye. Returns its number.
    int split_silhouette(int face, int front);
    /// The 3-D point of a face at barycentric coordinates.
    DPoint3 point_on_face(int face, double L1, double L2, double L3) const;
    /// Barycentric coordinates of a projected point in a face; returns the
    /// smallest of them (-0.01 and above counts as inside).
    double locate_in_face(int face, const DPoint2& p, double L[3]);
    /// Whether face a is drawn after (in front of) face b; yes when nothing
    /// orders them.
    bool in_front(int a, int b);
    /// One insertion pass over `order`.
    void sort_faces();
    void draw_faces(DrawingTarget& drawing, bool cull);

private:
    /// Projected depth of a 3-D point through the last draw's drawing.
    double depth_of(const DPoint3& p, DPoint2* at = nullptr) const;
    void draw_outline(DrawingTarget& drawing, const DPoint2Vector& outline, int colour);
};
