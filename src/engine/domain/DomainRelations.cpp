// The relations between the boundary entities of a domain that the mesh
// asks for, and the near search of a point's region.

#include "domain/Domain.h"

namespace {

// Answers how two boundary entities touch, given as a kind and a number, and finds a region close
// to a point. joint_relation looks for a connecting edge and edge_relation for a shared face, both
// through the lists stored in the joints and edges. In all three searches 0 means that nothing was
// found.
constexpr int joint_kind = 1, edge_kind = 2, face_kind = 3;

}  // namespace

int32_t Domain::joint_relation(int kind_a, int32_t i, int kind_b, int32_t j) const {
    if (i < 1 || j < 1) return 0;
    if (kind_a == joint_kind && kind_b == joint_kind) {
        if (i > joints.count || j > joints.count) return 0;
        const LVector& list = joints[i]->edges;
        // The first edge of joint i that joint j also has is returned, so the order of i's list
        // decides when several edges join them.
        for (int k = 1; k <= list.length; ++k) {
            if (joints[j]->has_edge(list[k])) return list[k];
        }
        return 0;
    }
    if (kind_a == joint_kind && kind_b == edge_kind) {
        return i <= joints.count ? joints[i]->has_edge(j) : 0;
    }
    if (kind_a == edge_kind && kind_b == joint_kind) {
        return j <= joints.count ? joints[j]->has_edge(i) : 0;
    }
    if (kind_a == edge_kind && kind_b == edge_kind) return i == j ? i : 0;
    return 0;
}

int32_t Domain::edge_relation(int kind_a, int32_t i, int kind_b, int32_t j) const {
    if (i < 1 || j < 1) return 0;
    // The face list of a joint or an edge; none for other kinds or numbers.
    auto faces_of = [this](int kind, int32_t n) -> const LVector* {
        if (kind == joint_kind && n <= joints.count) return &joints[n]->faces;
        if (kind == edge_kind && n <= edges.count) return &edges[n]->faces;
        return nullptr;
    };
    if (kind_a == face_kind && kind_b == face_kind) return i == j ? i : 0;
    // With one face given, the question is whether that face stands in the other entity's list;
    // the order of the arguments does not matter.
    if (kind_a == face_kind || kind_b == face_kind) {
        const int32_t face = kind_a == face_kind ? i : j;
        const LVector* list = kind_a == face_kind ? faces_of(kind_b, j) : faces_of(kind_a, i);
        return list && list->find(face) > 0 ? face : 0;
    }
    const LVector* first = faces_of(kind_a, i);
    const LVector* second = faces_of(kind_b, j);
    if (!first || !second) return 0;
    // Neither entity is a face here, so the first face common to both lists is the answer.
    for (int k = 1; k <= first->length; ++k) {
        if (second->find((*first)[k]) > 0) return (*first)[k];
    }
    return 0;
}

// Tries the point itself first, then steps of dx and dy to either side, so a point just outside a
// region can still be given one. The order decides between neighbours: +x, +y, -x, -y.
int32_t Domain::find_region(const DPoint3& point, double dx, double dy) const {
    const DPoint3 tries[5] = {point,
                              {point.x + dx, point.y, point.z},
                              {point.x, point.y + dy, point.z},
                              {point.x - dx, point.y, point.z},
                              {point.x, point.y - dy, point.z}};
    for (const DPoint3& p : tries) {
        if (const int32_t r = find_region(p)) return r;
    }
    return 0;
}
