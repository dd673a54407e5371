/*
 * Stores the edge paths of a domain as numbered loops, with printing, copying and lookup by name.
 * Every loop is made by new_loop, which gives it the next number and the calling thread; copy_loop
 * builds on it and then fills in the contents, and set_edge extends a loop without repeating an
 * edge.
 */
#include "domain/Loop.h"

#include <cstring>

#include "runtime/TraceStack.h"

void Loop::print(FILE* file, const char* label, int dimension) const {
    std::fprintf(file, "%dD Loop%5d %s has %4d Edges", dimension, number, label ? label : "",
                 edges.length);
    if (sheet > 0) std::fprintf(file, " on Sheet %3d", sheet);
    if (layer > 0) std::fprintf(file, " on Layer %3d", layer);
    if (!name.empty()) std::fprintf(file, ", name=\"%s\"", name.c_str());
    std::fprintf(file, "\n%17s", "");
    for (int32_t k = 1; k <= edges.length; ++k) {
        std::fprintf(file, "%5d", edges[k]);
        // A new indented line only when another number follows.
        if (k % 10 == 0 && k < edges.length) std::fprintf(file, "\n%17s", "");
    }
    std::fputc('\n', file);
}

LoopList::~LoopList() {
    // Unused slots are null, so deleting up to capacity is harmless.
    for (int32_t k = 1; k <= capacity; ++k) delete items[k];
    delete[] items;
}

int32_t LoopList::new_loop() {
    TRACE("LoopList::new_loop");
    if (count + 1 > capacity) {
        // One slot more than the capacity is allocated because slot 0 stays unused; the () nulls
        // the rest for the destructor.
        Loop** bigger = new Loop*[capacity + 32 + 1]();
        for (int32_t k = 1; k <= capacity; ++k) bigger[k] = items[k];
        delete[] items;
        items = bigger;
        capacity += 32;
    }
    const ThreadIndex caller = thread_index();
    Loop* loop = new Loop(caller);
    loop->number = ++count;
    loop->thread = caller;
    items[count] = loop;
    return count;
}

int32_t LoopList::copy_loop(const Loop& loop) {
    const int32_t n = new_loop();
    // Fetched only after new_loop, which may have replaced the items array. The copy keeps its own
    // number and thread, and its base stays 0.
    Loop& copy = *items[n];
    copy.second = loop.second;
    copy.layer = loop.layer;
    copy.sheet = loop.sheet;
    copy.name = loop.name;
    copy.edges.append(loop.edges);
    return n;
}

int32_t LoopList::find_name(const char* name) const {
    if (!name) return 0;
    for (int32_t k = 1; k <= count; ++k) {
        const Loop& loop = *items[k];
        if (!loop.name.empty() && std::strcmp(loop.name.c_str(), name) == 0) return k;
    }
    return 0;
}

int32_t LoopList::find_name(const BString& name) const {
    return find_name(name.c_str());
}

void LoopList::set_edge(int32_t i, int32_t e) {
    // The sign of an entry gives the direction of travel, which 0 cannot carry.
    if (e == 0) return;
    LVector& edges = items[i]->edges;
    if (edges.find(e) == 0) edges.push(e);
}
