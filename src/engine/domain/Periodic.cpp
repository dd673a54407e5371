/*
 * Holds the periodic declarations of a domain and the master-to-image pairs found for them.
 * PairList stores the pairs in the order they are entered and searches them linearly, so the
 * earliest match decides. Periodic adds the coordinate transforms and the per-variable transfer,
 * and owns its map tree. PeriodicList owns the records and can rebuild itself as a renumbered copy
 * of another list, going through PairList::set so that the pairing rules hold in the copy as well.
 */
#include "domain/Periodic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "expr/Tree.h"
#include "runtime/BStringVector.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

// ---- PairList ----

void PairList::create(int32_t n, int32_t room) {
    const int32_t cap = std::max(n, room);
    // The () zeroes the pairs, so the n counted entries start as (0, 0).
    items_.reset(cap > 0 ? new Pair[cap]() : nullptr);
    capacity = cap;
    count = n;
}

void PairList::grow() {
    // The constant lets an empty list grow: capacity goes 0, 100, 225, 381.
    const int32_t cap = (5 * capacity) / 4 + 100;
    std::unique_ptr<Pair[]> bigger(new Pair[cap]());
    // An empty list may have no array at all, and memcpy must not be given a null pointer.
    if (count > 0) std::memcpy(bigger.get(), items_.get(), sizeof(Pair) * count);
    items_ = std::move(bigger);
    capacity = cap;
}

int32_t PairList::set(int32_t a, int32_t b) {
    // The exact pair is sought through the whole list before any open one is filled. With (5,0)
    // and (5,9) present, set(5,9) returns 2 and leaves pair 1 open; set(5,12) then completes pair
    // 1 as (5,12).
    for (int32_t k = 0; k < count; ++k) {
        if (items_[k].first == a && items_[k].second == b) return k + 1;
    }
    for (int32_t k = 0; k < count; ++k) {
        if (items_[k].first == a && items_[k].second == 0) {
            items_[k].second = b;
            return k + 1;
        }
    }
    if (count >= capacity) grow();
    items_[count] = Pair{a, b};
    return ++count;
}

int32_t PairList::lookup(int32_t a) const {
    // The search stops at the first pair for a, so an open pair (a, 0) gives 0 just as a missing
    // one does, even if a later pair has an image.
    for (int32_t k = 0; k < count; ++k) {
        if (items_[k].first == a) return items_[k].second;
    }
    return 0;
}

int32_t PairList::reverse_lookup(int32_t b) const {
    for (int32_t k = 0; k < count; ++k) {
        if (items_[k].second == b) return items_[k].first;
    }
    return 0;
}

void PairList::release() {
    items_.reset();
    count = 0;
    capacity = 0;
}

void PairList::print(FILE* file, const char* title) const {
    if (title) std::fprintf(file, "%s ", title);
    // Tracks whether the last pair already broke the line, so 20 pairs under a title do not end
    // with a blank line.
    bool line_ended = false;
    for (int32_t k = 0; k < count; ++k) {
        std::fprintf(file, "(%d,%d)", items_[k].first, items_[k].second);
        line_ended = (k + 1) % 10 == 0;
        if (line_ended) std::fputc('\n', file);
    }
    if (title && !line_ended) std::fputc('\n', file);
}

// ---- Periodic ----

namespace {

void zero(DTransform& t) {
    for (auto& row : t.m) {
        for (double& v : row) v = 0.0;
    }
}

}  // namespace

// The thread member is declared first and so is set before the vectors that are built from it.
Periodic::Periodic()
    : thread(thread_index()), own_map(thread), weights(thread), variable_map(thread) {
    zero(warp_from);
    zero(warp_to);
}

Periodic::~Periodic() {
    Free_Tree(map);
}

bool Periodic::image_match(const DPoint3& P, const DPoint3& Q, bool direction) const {
    DPoint3 r;
    (direction ? warp_to : warp_from).apply(r, P);
    const double dx = r.x - Q.x, dy = r.y - Q.y, dz = r.z - Q.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz) <= tolerance;
}

namespace {

/// Variable k's name, or its number when the problem gives no name.
const char* variable_name(const BStringVector* names, int k, char* buffer, size_t size) {
    if (names && k >= 1 && k <= names->count) return (*names)[k].c_str();
    std::snprintf(buffer, size, "%d", k);
    return buffer;
}

}  // namespace

void Periodic::print_map(FILE* file, const BStringVector* names) const {
    for (int32_t i = 1; i <= variable_map.length; ++i) {
        const int m = variable_map[i];
        // A variable that maps to itself is the ordinary case and is left out.
        if (m == i) continue;
        const double w = weight(i);
        // Two buffers are needed because both names may be numbers formatted for the same fprintf
        // call.
        char a[16], b[16];
        std::fprintf(file, w > 0 ? " %s:%s" : " %s:-%s", variable_name(names, i, a, sizeof a),
                     variable_name(names, m, b, sizeof b));
    }
}

void Periodic::print(FILE* file, const char* title) const {
    std::fprintf(file, "%s\n", title);
    joint_pairs.print(file, "Jointpairs ");
    edge_pairs.print(file, "Edgepairs ");
    face_pairs.print(file, "Facepairs ");
}

// ---- The list ----

PeriodicList::PeriodicList() : thread(thread_index()) {
    for (NVector& v : resolved) v.set_thread(thread);
}

void PeriodicList::resize(int32_t n, int32_t room) {
    TRACE("Periodic::resize");
    room = std::max(room, n);
    if (room > capacity) {
        Periodic** bigger = new Periodic*[room + 1]();
        // Copies up to the old capacity, not count, because records above a lowered count still
        // sit in their slots and are still owned.
        for (int32_t k = 1; k <= capacity; ++k) bigger[k] = items[k];
        delete[] items;
        items = bigger;
        capacity = room;
    }
    // Raising the count can expose null slots that the caller has to fill; lowering it deletes
    // nothing.
    count = n;
}

int32_t PeriodicList::one_more() {
    TRACE("Periodic::one_more");
    if (count >= capacity) {
        // resize sets the count itself. The capacity runs 0, 4, 8, 13 as records are added one by
        // one.
        resize(count + 1, (capacity * 6) / 5 + 4);
    } else {
        ++count;
    }
    // A slot left over from a shorter count is reused, not leaked.
    delete items[count];
    items[count] = new Periodic();
    return count;
}

void PeriodicList::destruct() {
    TRACE("Periodic::destruct");
    // Runs to capacity to reach records left above a lowered count as well.
    for (int32_t k = 1; k <= capacity; ++k) delete items[k];
    delete[] items;
    // Cleared so that the list can be filled again, as copy_plist does, and so that a later
    // destructor call finds nothing to free.
    items = nullptr;
    count = 0;
    capacity = 0;
    for (NVector& v : resolved) v.release();
}

namespace {

/// A pair member renumbered; 0 (an incomplete pair) stays 0.
int32_t renumber(int32_t n, const NVector& map) {
    if (n <= 0 || map.length == 0) return n;
    // The map is indexed from 1 to its length, so a larger number has no entry to read.
    if (n > map.length) Exec_Error("PERIODIC RENUMBERING OUT OF RANGE");
    return map[n];
}

void copy_pairs(PairList& to, const PairList& from, const NVector& map) {
    for (int32_t k = 1; k <= from.count; ++k) {
        // Entering through set() merges pairs that become equal: if the map sends 3 and 4 to 2 and
        // 7 to 5, then (3,7) and (4,7) end up as one pair (2,5).
        to.set(renumber(from[k].first, map), renumber(from[k].second, map));
    }
}

}  // namespace

void PeriodicList::copy_plist(const PeriodicList& source, bool suppress_pairs,
                              const NVector& joint_map, const NVector& edge_map,
                              const NVector& face_map) {
    TRACE("Periodic::copy_plist");
    // The old records go first, so source must be a different list.
    destruct();
    resize(source.count, source.capacity);
    for (int32_t k = 1; k <= source.count; ++k) {
        const Periodic& from = *source.items[k];
        Periodic* to = new Periodic();
        items[k] = to;
        to->extrusion_periodic = from.extrusion_periodic;
        to->weights = from.weights;
        to->variable_map = from.variable_map;
        // Each record frees its map when destroyed, so the copy needs a tree of its own.
        to->map = Tree::copy(from.map);
        if (suppress_pairs) continue;
        copy_pairs(to->joint_pairs, from.joint_pairs, joint_map);
        copy_pairs(to->edge_pairs, from.edge_pairs, edge_map);
        copy_pairs(to->face_pairs, from.face_pairs, face_map);
    }
}

void PeriodicList::print(FILE* file, const char* title) const {
    std::fprintf(file, "\n        %s\n", title);
    char line[32];
    for (int32_t k = 1; k <= count; ++k) {
        std::snprintf(line, sizeof line, "PERIODIC %d", k);
        items[k]->print(file, line);
    }
}
