/*
 * Keeps the numbered vertices of a domain and answers which of them are periodic images of one
 * another. A joint holds its coordinates as given and a Cartesian position derived from them, plus
 * up to three periodic record numbers that are resolved through the domain's pair tables. The list
 * creates joints in order, either unconditionally or after looking for one already close enough,
 * and widens the tolerance box as new points arrive. Numbers start at 1 throughout, so 0 can stand
 * for "none".
 */
#include "domain/Joint.h"

#include <cmath>

#include "domain/Domain.h"
#include "expr/CoordMetric.h"
#include "domain/MeshTolerance.h"
#include "runtime/BString.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"

bool Joint::within(const DPoint3& p, double dx, double dy, double dz) const {
    // The limits are inclusive, so a tolerance of 0 still matches equal coordinates.
    return std::fabs(position.x - p.x) <= dx && std::fabs(position.y - p.y) <= dy &&
           std::fabs(position.z - p.z) <= dz;
}

void Joint::to_cartesian(const CoordMetric& metric) {
    // The position is computed from own, which stays as it was, so a second call does not
    // transform an already Cartesian point again.
    if (coordinate_kind != 0) position = metric.to_cartesian(own);
}

void Joint::add_pmaster(int32_t p) {
    // Repeats are dropped before a slot is sought, so only a fourth distinct record reaches the
    // error. The slots fill in order and keep the order of the calls.
    if (p == 0 || p == pmaster1 || p == pmaster2 || p == pmaster3) return;
    if (pmaster1 == 0) {
        pmaster1 = p;
    } else if (pmaster2 == 0) {
        pmaster2 = p;
    } else if (pmaster3 == 0) {
        pmaster3 = p;
    } else {
        Parse_Error(where, "Too Many Periodic Images");
    }
}

int32_t Joint::pmaster(int k) const {
    switch (k) {
        case 1:
            return pmaster1;
        case 2:
            return pmaster2;
        case 3:
            return pmaster3;
        default:
            return 0;
    }
}

namespace {

/// This joint's partner in the joint pairs of periodic record p; 0 when the
/// record does not exist.
int32_t partner(const Domain& domain, int32_t p, int32_t joint) {
    // The lookup goes from the first member of a pair to the second, so a joint that appears only
    // as a second member gets 0 here.
    if (p < 1 || p > domain.periodics.count) return 0;
    return domain.periodics[p]->joint_pairs.lookup(joint);
}

}  // namespace

int32_t Joint::is_image_of(int32_t a, const Domain* domain) const {
    if (!domain || !alive) return 0;
    // An unset pimage is 0, so a has to be a real joint number for this test to mean anything.
    if (pimage == a) return 1;
    for (int k = 1; k <= 3; ++k) {
        if (pmaster(k) > 0 && partner(*domain, pmaster(k), number) == a) return 1;
    }
    return 0;
}

int32_t Joint::image_side(int32_t a, int32_t b, const Domain* domain) const {
    if (!domain || !alive) return 0;
    // Both pimage tests come before the records, so a direct image link outranks what a record
    // says. Within one record a is tried before b, and a lower pmaster slot outranks a higher one.
    if (pimage == a) return 1;
    if (pimage == b) return -1;
    for (int k = 1; k <= 3; ++k) {
        if (pmaster(k) <= 0) continue;
        const int32_t other = partner(*domain, pmaster(k), number);
        if (other == a) return 1;
        if (other == b) return -1;
    }
    return 0;
}

namespace {

void print_point(FILE* file, const Domain* domain, int n1, int n2, int n3, const DPoint3& p) {
    auto name = [domain](int k) {
        return domain ? domain->coordinate_name(k) : Domain::default_coordinate_name(k);
    };
    std::fprintf(file, " (%s,%s,%s)", name(n1), name(n2), name(n3));
    BString x, y, z;
    x.from_double(p.x);
    y.from_double(p.y);
    z.from_double(p.z);
    std::fprintf(file, "=(%s,%s,%s)", x.c_str(), y.c_str(), z.c_str());
}

void print_list(FILE* file, const char* title, const LVector& v) {
    if (v.length == 0) return;
    std::fputs(title, file);
    for (int32_t k = 1; k <= v.length; ++k) std::fprintf(file, "%d ", v[k]);
    std::fputc(')', file);
}

}  // namespace

void Joint::print_joint(FILE* file, const Domain* domain) const {
    std::fprintf(file, "%dD Joint%5d", domain ? domain->dimension : 0, number);
    print_point(file, domain, 1, 2, 3, position);
    if (coordinate_kind != 0) {
        // Name slots 4 and 5 label the radius and the angle: 'x' prints own as (x, r, phi), any
        // other kind as (r, y, phi).
        if (coordinate_kind == 'x') {
            print_point(file, domain, 1, 4, 5, own);
        } else {
            print_point(file, domain, 4, 2, 5, own);
        }
    }
    std::fprintf(file, " base=%d", base);
    if (!alive) {
        std::fputs("  DEAD\n", file);
        return;
    }
    std::fprintf(file, " BCSET=%d", bcset);
    if (domain) {
        for (int k = 1; k <= 3; ++k) {
            const int32_t p = pmaster(k);
            // partner() checks the range itself, but the record is also dereferenced for print_map
            // below, so the number must be valid here too.
            if (p < 1 || p > domain->periodics.count) continue;
            std::fprintf(file, " pmaster=%d(%d)", partner(*domain, p, number), p);
            domain->periodics[p]->print_map(file, domain->variable_names);
        }
    }
    if (pimage > 0) std::fprintf(file, " pimage=%d(%d)", pimage, pimage2);
    static const struct {
        uint32_t bit;
        const char* word;
    } words[] = {{joint_fillet, " fillet"},
                 {joint_bevel, " bevel"},
                 {joint_fixpoint, " fixpoint"},
                 {joint_fixpoint3, " fixpoint3"},
                 {joint_spline, " spline"}};
    for (const auto& w : words) {
        if (flags & w.bit) std::fputs(w.word, file);
    }
    std::fprintf(file, "\n%14s", "");
    print_list(file, "Edges=(", edges);
    print_list(file, " Faces=(", faces);
    print_list(file, " Regions=(", regions);
    std::fputc('\n', file);
}

JointList::~JointList() {
    // Slots above count are null and deleting null does nothing, so the loop can run over the
    // whole capacity. Slot 0 is never filled.
    for (int32_t k = 1; k <= capacity; ++k) delete items[k];
    delete[] items;
}

int32_t JointList::add(const DPoint3& p, uint8_t coordinate_kind) {
    TRACE("JointList::add");
    if (count + 1 > capacity) {
        // The trailing () nulls the new slots, which the destructor relies on. From capacity 0
        // this makes 33 slots for joints 1 to 32; joint 33 then raises the capacity to 64. Only
        // the pointers move, so a Joint* held elsewhere stays valid while a saved items pointer
        // does not.
        Joint** bigger = new Joint*[capacity + 32 + 1]();
        for (int32_t k = 1; k <= capacity; ++k) bigger[k] = items[k];
        delete[] items;
        items = bigger;
        capacity += 32;
    }
    Joint* j = new Joint();
    j->position = p;
    // For a cylindrical kind, position holds the raw coordinates until to_cartesian is run.
    j->own = p;
    j->coordinate_kind = coordinate_kind;
    j->number = j->base = ++count;
    items[count] = j;
    return count;
}

int32_t JointList::find_within(const DPoint3& p, double dx, double dy, double dz) const {
    // The lowest number wins, even if a later joint lies nearer to p.
    for (int32_t k = 1; k <= count; ++k) {
        if (items[k]->within(p, dx, dy, dz)) return k;
    }
    return 0;
}

int32_t JointList::add_checked(const DPoint3& p, MeshTolerance& tolerance,
                               uint8_t coordinate_kind) {
    TRACE("JointList::add_checked");
    // A match returns before the box is touched, so reusing a joint changes neither the count nor
    // the tolerances.
    if (owner && owner->feature_induction > 0) {
        const int32_t found = find_within(p, tolerance.xtol, tolerance.ytol, tolerance.ztol);
        if (found) return found;
    }
    tolerance.bounds.add_dpoint3(p);
    const int32_t n = add(p, coordinate_kind);
    // Deriving after the box has grown means the next point is matched with tolerances that
    // already account for this one.
    tolerance.derive();
    return n;
}

int32_t JointList::copy_joint(const Joint& joint) {
    TRACE("JointList::copy_joint");
    // add() sets own to the position and base to the new number, so both are overwritten below.
    // The edge, face and region lists of the copy start empty.
    const int32_t n = add(joint.position, joint.coordinate_kind);
    Joint& j = *items[n];
    j.own = joint.own;
    j.where = joint.where;
    j.bcset = joint.bcset;
    j.base = joint.base;
    j.pmaster1 = joint.pmaster1;
    j.pmaster2 = joint.pmaster2;
    j.pmaster3 = joint.pmaster3;
    j.pimage = joint.pimage;
    j.pimage2 = joint.pimage2;
    j.flags = joint.flags;
    j.alive = joint.alive;
    return n;
}
