#include "domain/Face.h"

#include "runtime/TraceStack.h"

FaceList::~FaceList() {
    for (int32_t k = 1; k <= capacity; ++k) delete items[k];
    delete[] items;
}

int32_t FaceList::add(int32_t kind) {
    TRACE("FaceList::add");
    if (count + 1 > capacity) {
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
