/*
 * Builds, stores and prints the boundary faces of a domain. For a face over an edge,
 * shape_function turns the edge's geometry into an expression tree F that is zero on the face,
 * together with its gradient; both are simplified and classified, and the gradient's class decides
 * whether the face counts as curved. axiface_function then rewrites that F for an axisymmetric
 * system, so it has to run after shape_function. Each face owns its trees, and the list owns its
 * faces, with a face's number equal to its index.
 */
#include "domain/Face.h"

#include "containers/PVector.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "expr/Classifier.h"
#include "expr/Differentiator.h"
#include "expr/Modifier.h"
#include "expr/Simplifier.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

Tree* real(double value) {
    Tree* t = new Tree(TreeOp::realval);
    Tree::set_real(t, value);
    return t;
}

// The new node links to l and r themselves, not to copies, so a subtree passed here must not be
// used in another place as well.
Tree* binary(TreeOp op, Tree* l, Tree* r) {
    Tree* t = new Tree(op);
    t->left = l;
    t->right = r;
    return t;
}

/// (coordinate k - c)².
Tree* offset_square(int k, double c) {
    // The difference is built twice because the two factors must not share nodes.
    return binary(TreeOp::mulop, binary(TreeOp::subop, Tree::CoordTag(k), real(c)),
                  binary(TreeOp::subop, Tree::CoordTag(k), real(c)));
}

/// A list as " (title=%d" then ",%d" and ") "; nothing when empty.
template <typename V>
void print_list(FILE* file, const char* title, const V& list) {
    if (list.length <= 0) return;
    std::fprintf(file, " (%s=%d", title, static_cast<int>(list[1]));
    for (int32_t k = 2; k <= list.length; ++k) std::fprintf(file, ",%d", static_cast<int>(list[k]));
    std::fputs(") ", file);
}

}  // namespace

const char* face_kind_name(int32_t kind) {
    // Indexed by FaceKind, with face_named as the upper bound; a new kind needs an entry here and
    // a new bound.
    static const char* const names[] = {"undefined", "ext.face", "ext.edge", "cad.face"};
    return kind >= 0 && kind <= face_named ? names[kind] : "?";
}

Face::~Face() {
    Free_Tree(F);
    Free_Tree(gradient);
    delete surface_mesh;
}

// Matches are tested before empty sides, so repeating a region returns its existing side. On an
// empty face, adding 5, 7, 5 and 9 returns -1, 1, -1 and 0, and the last leaves the face
// unchanged.
int Face::add_region(int32_t region) {
    if (region == lreg) return -1;
    if (region == rreg) return 1;
    if (lreg == 0) {
        lreg = region;
        return -1;
    }
    if (rreg == 0) {
        rreg = region;
        return 1;
    }
    return 0;
}

// Takes over f and g and frees the trees held before, so neither argument may be part of the old F
// or gradient. The simplifier's result is what gets stored, since it may differ from the tree
// passed in.
void Face::finish_functions(Modifier& analyzer, Tree* f, Tree* g) {
    Simplifier simplifier(analyzer);
    Classifier classifier(analyzer);
    bool changed = false;
    Free_Tree(F);
    Free_Tree(gradient);
    F = simplifier.simplify(f, changed);
    classifier.classify_value(F);
    gradient = simplifier.simplify(g, changed);
    classifier.classify_value(gradient);
    curve = classifier.classify_rhs(gradient) == RHSClass::Coordex ? 1 : 0;
}

void Face::shape_function(Edge& edge, Modifier& analyzer) {
    TRACE("Face::shape_function");
    Differentiator differentiator(analyzer);
    Tree* f = nullptr;
    Tree* g = nullptr;
    switch (edge.shape) {
        case edge_line:
            // F is line.x * x + line.y * y + line.z; coefficients (1, 0, -2) give x - 2, zero
            // along x = 2.
            f = binary(
                TreeOp::addop,
                binary(TreeOp::addop, binary(TreeOp::mulop, real(edge.line.x), Tree::CoordTag(1)),
                       binary(TreeOp::mulop, real(edge.line.y), Tree::CoordTag(2))),
                real(edge.line.z));
            g = differentiator.gradient3(f);
            break;
        case edge_arc:
        case edge_erc: {
            // Both radii must be nonzero, as each is a divisor. For a = 2, b = 1 the point (2, 0)
            // from the centre gives 0.25 * 4 - 1 = 0, and the centre itself gives -1.
            const EllipseArc& arc = edge.arc;
            // Zero on the untilted ellipse and negative inside it.
            f = binary(
                TreeOp::subop,
                binary(TreeOp::addop,
                       binary(TreeOp::mulop, real(arc.b / arc.a / 2), offset_square(1, arc.cx)),
                       binary(TreeOp::mulop, real(arc.a / arc.b / 2), offset_square(2, arc.cy))),
                real(arc.a * arc.b / 2));
            g = differentiator.gradient3(f);
            // F and its gradient are negated together; changing only one would leave the gradient
            // pointing against the growth of F.
            if (arc.sweep < 0) {
                // A clockwise arc has the domain outside: the same sign of F on
                // the domain side as for a counter-clockwise one.
                f = Tree::wrap(f, TreeOp::negateop);
                g = Tree::wrap(g, TreeOp::negateop);
            }
            break;
        }
        case edge_cubic:
            f = new Tree(TreeOp::cubicf);
            // The nodes point at the edge's own cubic record rather than a copy, so they depend on
            // that edge staying in place.
            f->cubicp = static_cast<EdgeDistance*>(&edge.cubic);
            g = new Tree(TreeOp::cubicg);
            g->cubicp = static_cast<EdgeDistance*>(&edge.cubic);
            break;
        case edge_implicit:
            // Copies are needed because the face will own and free its trees while the edge keeps
            // the originals. The third gradient component is a constant 0.
            f = Tree::copy(edge.implicit.Fs);
            g = new Tree(Tree::copy(edge.implicit.Fx), Tree::copy(edge.implicit.Fy), real(0));
            break;
        default:
            Exec_Error("Illegal Boundary Shape");
    }
    finish_functions(analyzer, f, g);
}

// F must already be built. The coordinate is replaced before differentiating, so the new gradient
// follows from the rewritten F; a mode other than 1 or 2 skips the replacement but still
// simplifies F and remakes the gradient.
void Face::axiface_function(int mode, Modifier& analyzer) {
    TRACE("Face::axiface_function");
    if (mode == 1 || mode == 2) {
        Tree* radius = Tree::CoordTag(4);
        analyzer.replace_opix(F, TreeOp::coordop, mode == 1 ? 2 : 1, radius);
        Free_Tree(radius);
    }
    Differentiator differentiator(analyzer);
    Simplifier simplifier(analyzer);
    Classifier classifier(analyzer);
    bool changed = false;
    F = simplifier.simplify(F, changed);
    classifier.classify_value(F);
    Tree* g = differentiator.gradient3(F);
    Free_Tree(gradient);
    gradient = simplifier.simplify(g, changed);
    classifier.classify_value(gradient);
    curve = classifier.classify_rhs(gradient) == RHSClass::Coordex ? 1 : 0;
    // Common parts are marked and linked last, once the gradient has its simplified form. The
    // table serves only this call.
    Tree::mark_common(gradient, gradient);
    PVector table;
    Tree::link_common(gradient, table);
}

void Face::print(FILE* file, const Domain* domain) const {
    std::fprintf(file, "%dD Face %5d  ", domain ? domain->dimension : 3, number);
    std::fprintf(file, "BCSET=%d ", bcset);
    // The meaning of base and layer depends on the kind, so the labels do too; an unlisted kind
    // shows its raw number.
    switch (kind) {
        case face_surface:
            std::fprintf(file, "(Bface %2d) (surface %2d)", base, layer);
            break;
        case face_sidewall:
            std::fprintf(file, "(Bedge %2d) (layer %4d)", base, layer);
            break;
        case face_named:
            std::fprintf(file, "(%s)", name.c_str());
            break;
        default:
            std::fprintf(file, "(?%d?)", kind);
            break;
    }
    std::fprintf(file, " (regions=%d,%d) ", lreg, rreg);
    print_list(file, "loops", loops);
    print_list(file, "bloops", bloops);
    print_list(file, "fspaces", fspaces);
    if (!name.empty()) std::fprintf(file, " (name=%s)", name.c_str());
    // A record number the list does not hold has no pairs to show.
    if (domain && pmaster > 0 && pmaster <= domain->periodics.count) {
        const Periodic& record = *domain->periodics[pmaster];
        std::fprintf(file, " pmaster=%d(%d)", record.face_pairs.lookup(number), pmaster);
        record.print_map(file, domain->variable_names);
    }
    if (pimage > 0) std::fprintf(file, " pimage=%d(%d)", pimage, pimage2);
    if (jump) std::fputs(" jump", file);
    if (curve) std::fputs(" curve", file);
    if (merge > 0) std::fprintf(file, "(MERGE %d)", merge);
    if (!alive) std::fputs("DEAD", file);
    std::fputc('\n', file);
}

FaceList::~FaceList() {
    // Runs to capacity, not count: slots beyond count are null, and deleting null does nothing.
    // Slot 0 is never used.
    for (int32_t k = 1; k <= capacity; ++k) delete items[k];
    delete[] items;
}

int32_t FaceList::add(int32_t kind) {
    TRACE("FaceList::add");
    if (count + 1 > capacity) {
        // The extra slot allows indexing from 1, and the trailing parentheses zero the array,
        // which the destructor relies on. Adding face 33 grows capacity from 32 to 64. Only
        // pointers move, so existing Face addresses stay valid.
        Face** bigger = new Face*[capacity + 32 + 1]();
        for (int32_t k = 1; k <= capacity; ++k) bigger[k] = items[k];
        delete[] items;
        items = bigger;
        capacity += 32;
    }
    Face* f = new Face();
    f->number = ++count;
    f->kind = kind;
    items[count] = f;
    return count;
}

// The source may belong to this same list, since growth does not move Face objects. The trees and
// surface mesh are left out because each has a single owner; loops, mesh spaces, merge and pimage2
// also start empty, and the copy is alive even if the source is dead.
int32_t FaceList::copy_face(const Face& face) {
    const int32_t n = add(face.kind);
    Face& f = *items[n];
    f.bcset = face.bcset;
    f.lreg = face.lreg;
    f.rreg = face.rreg;
    f.curve = face.curve;
    f.jump = face.jump;
    for (int k = 0; k < 6; ++k) f.values[k] = face.values[k];
    f.name = face.name;
    f.pmaster = face.pmaster;
    f.pimage = face.pimage;
    f.base = face.base;
    f.layer = face.layer;
    return n;
}

void FaceList::print(FILE* file, const char* title, const Domain* domain) const {
    std::fprintf(file, "%s\n", title);
    // Dead faces are printed too, so the records run through every number without gaps.
    for (int32_t k = 1; k <= count; ++k) items[k]->print(file, domain);
}
