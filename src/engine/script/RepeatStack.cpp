/*
 * Keeps the nested loops as an array of heap records numbered from 1, where push returns the new
 * loop's number, at looks a number up and advance works on the innermost record.
 */
#include "script/RepeatStack.h"

#include "runtime/ErrorEntries.h"

RepeatStack::~RepeatStack() {
    for (int32_t i = 1; i <= depth; ++i) delete records[i];
    delete[] records;
}

int RepeatStack::push(const BString& name, const TextLoc& resume, double start, double step,
                      double limit) {
    if (depth + 1 > capacity) {
        const int32_t grown = capacity + 32;
        auto** list = new RepeatRecord*[grown + 1]();
        for (int32_t i = 1; i <= depth; ++i) list[i] = records[i];
        delete[] records;
        records = list;
        capacity = grown;
    }
    auto* r = new RepeatRecord;
    r->name.assign(name);
    r->value = r->start = start;
    r->step = step;
    r->limit = limit;
    r->resume = resume;
    records[++depth] = r;
    return depth;
}

void RepeatStack::pop() {
    if (depth < 1) return;
    delete records[depth];
    records[depth--] = nullptr;
}

RepeatRecord& RepeatStack::at(int number) const {
    if (number < 1 || number > depth) Exec_Error("UNDEFINED REPEAT LOOP");
    return *records[number];
}

bool RepeatStack::advance() {
    RepeatRecord& r = at(depth);
    r.value += r.step;
    // The tolerance takes the sign of the step, so it widens the range either way: 0 to 1 by 0.1
    // ends at 1.000001, 1 to 0 by -0.1 at -0.000001.
    const double end = r.limit + 1e-5 * r.step;
    if (r.step > 0) return !(r.value > end);
    return !(r.value < end);
}
