// LClist: ring arithmetic.

#include "containers/LClist.h"

#include "containers/IntVectorOps.h"
#include "runtime/ErrorEntries.h"

void LClist::create(int32_t cap) {
    // The pointer is overwritten below, so an old array not freed here would leak.
    if (items != nullptr) release();
    // One entry more than cap, because positions run from 1 to cap. A cap of 0 or less gives no
    // array, yet capacity keeps the number as passed, which is why other methods test for capacity
    // below 1.
    items = cap >= 1 ? new int32_t[static_cast<size_t>(cap) + 1]() : nullptr;
    capacity = cap;
    head = 0;
    tail = 0;
}

void LClist::reset(int32_t cap) {
    if (capacity > 0 && capacity == cap) {
        // Old values stay in the array but cannot be reached while head is 0.
        head = 0;
        tail = 0;
        return;
    }
    release();
    create(cap);
}

void LClist::release() {
    delete[] items;
    items = nullptr;
    head = 0;
    tail = 0;
    capacity = 0;
}

void LClist::push(int32_t v) {
    if (head == 0) {
        if (capacity < 1 || items == nullptr) trap("Illegal LClist Not Allocated");
        head = 1;
        tail = 1;
        items[1] = v;
        return;
    }
    // In a full ring of 3 with head 1 and tail 3, tail wraps to 1 and overwrites the oldest
    // element; tail then equals head, so head moves on to 2.
    tail = next(tail);
    items[tail] = v;
    if (tail == head) head = next(head);
}

void LClist::push2(int32_t a, int32_t b) {
    push(a);
    push(b);
}

void LClist::push3(int32_t a, int32_t b, int32_t c) {
    push2(a, b);
    push(c);
}

int32_t LClist::pop() {
    // A stored 0 gives the same answer, so a caller that may hold zeros has to ask count first.
    if (head == 0) return 0;
    const int32_t v = items[tail];
    if (head == tail) {
        head = 0;
        tail = 0;
    } else {
        tail = tail - 1 == 0 ? capacity : tail - 1;
    }
    return v;
}

int32_t LClist::take() {
    if (head == 0) return 0;
    const int32_t v = items[head];
    // The last element is leaving; head 0 is what marks the ring as empty.
    if (head == tail) {
        head = 0;
        tail = 0;
    } else {
        head = next(head);
    }
    return v;
}

void LClist::take_all(LClist& other) {
    // Taking from itself would never end; a ring without storage would lose
    // the first element taken before the push fails.
    if (&other == this || other.head == 0) return;
    // Tested before the first take, so the other ring is still whole when the error is raised.
    if (capacity < 1) trap("Illegal LClist Not Allocated");
    while (other.head != 0) push(other.take());
}

int32_t LClist::count() const {
    if (head == 0) return 0;
    // With capacity 5, head 4 and tail 2 this is -1, and adding 5 gives 4 elements. A full wrapped
    // ring, head 3 and tail 2, gives 0 and so 5.
    const int32_t n = tail - head + 1;
    return n > 0 ? n : n + capacity;
}

int32_t LClist::find(int32_t v) const {
    const int32_t n = count();
    // Counted by k, since p may wrap past the end of the array; the answer is a place in age
    // order, not an array position.
    for (int32_t k = 1, p = head; k <= n; ++k, p = next(p)) {
        if (items[p] == v) return k;
    }
    return 0;
}

void LClist::print(FILE* file, const char* title, int width) const {
    if (!file) return;
    int_vector::print_title(file, title);
    const int32_t n = count();
    for (int32_t k = 1, p = head; k <= n; ++k, p = next(p))
        std::fprintf(file, "%*d", width, items[p]);
}
