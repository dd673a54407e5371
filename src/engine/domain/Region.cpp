/*
 * Builds, copies and prints the numbered regions of a domain. The list grows its pointer array in
 * blocks while the regions stay where they were allocated, so a pointer to a region outlives
 * growth and ends with the list. Copying goes through the same add step as creation and then
 * carries over selected fields.
 */
#include "domain/Region.h"

#include "domain/Domain.h"
#include "runtime/TraceStack.h"

const char* region_kind_name(int32_t kind) {
    static const char* const names[] = {"includereg", "excludereg", "featurereg", "voidreg",
                                        "pinchedreg"};
    return kind >= 0 && kind <= pinchedreg ? names[kind] : "?";
}

const char* region_state_name(int32_t state) {
    static const char* const names[] = {"Inactive", "Active", "Explicit"};
    return state >= 0 && state <= region_explicit ? names[state] : "?";
}

Region::Region() : spaces("regspaces"), varactive("varactive") {}

void Region::print(FILE* file, const Domain* domain) const {
    std::fprintf(file, "%dD Region %4d Tag=%d, Layer=%d, Base Region=%d %s",
                 domain ? domain->dimension : 0, number, tag, layer, base, region_kind_name(kind));
    if (name.length > 0) std::fprintf(file, ", name=%s", name.c_str());
    std::fputc('\n', file);
    if (loops.length > 0) loops.print_named(file, "               Loops:", 7, 20);
    if (faces.length > 0) faces.print_named(file, "               Faces:", 7, 20);
    if (spaces.length > 0) spaces.print_named(file, "               Spaces:", 7, 10);
    if (explicit_trees.count > 0) {
        std::fprintf(file, "               Explicit: %p(%d)\n",
                     static_cast<const void*>(explicit_trees.items), explicit_trees.count);
    }
}

RegionList::~RegionList() {
    // Slots above count hold null, which delete ignores; slot 0 is unused.
    for (int32_t k = 1; k <= capacity; ++k) delete items[k];
    delete[] items;
}

int32_t RegionList::add(int32_t kind, int32_t base, int32_t layer) {
    TRACE("RegionList::add");
    if (count + 1 > capacity) {
        // The trailing parentheses null the new slots, as the destructor relies on. The first
        // growth gives 33 slots for numbers 1 to 32, and adding region 33 raises the capacity to
        // 64.
        Region** bigger = new Region*[capacity + 32 + 1]();
        for (int32_t k = 1; k <= capacity; ++k) bigger[k] = items[k];
        delete[] items;
        items = bigger;
        capacity += 32;
    }
    Region* r = new Region();
    r->number = ++count;
    r->base = base > 0 ? base : r->number;
    r->layer = layer;
    r->kind = kind;
    items[count] = r;
    return count;
}

int32_t RegionList::copy_region(const Region& region) {
    TRACE("RegionList::copy_region");
    // A positive base passes through unchanged: copying region 2 with base 2 as region 5 gives
    // base 2, not 5.
    const int32_t n = add(region.kind, region.base, region.layer);
    Region& r = *items[n];
    r.tag = region.tag;
    r.box = region.box;
    r.loops = region.loops;
    r.faces = region.faces;
    r.spaces = region.spaces;
    r.varactive = region.varactive;
    r.where = region.where;
    return n;
}

void RegionList::print(FILE* file, const char* title, const Domain* domain) const {
    std::fputs(title, file);
    for (int32_t k = 1; k <= count; ++k) items[k]->print(file, domain);
}
