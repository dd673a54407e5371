#include "toolkit/IndexSorter.h"

#include "containers/LVector.h"
#include "runtime/TraceStack.h"

namespace {

/// p := (1, 2, ..., n), resized when its length or capacity is not n; an n
/// below 1 leaves it empty. Returns the item count to sort.
int identity(LVector& p, int n) {
    const int len = n > 0 ? n : 0;
    if (p.length != len || p.limit != len) p.resize(len, len);
    for (int k = 1; k <= len; ++k) p[k] = k;
    return len;
}

}  // namespace

void IndexSorter::exchange_sort(IndexSorter& sorter, LVector& p, int n) {
    TRACE("IndexSorter::exchange_sort");
    n = identity(p, n);
    for (int k = 1; k < n; ++k) {
        for (int j = k + 1; j <= n; ++j) {
            if (sorter.before(p[j], p[k])) {
                const int32_t t = p[k];
                p[k] = p[j];
                p[j] = t;
            }
        }
    }
}

void IndexSorter::insertion_sort(IndexSorter& sorter, LVector& p, int n) {
    TRACE("IndexSorter::insertion_sort");
    n = identity(p, n);
    for (int a = 2; a <= n; ++a) {
        // Items 1..a-1 are ordered; a moves left past every item it must
        // precede and stops behind an equal one, which keeps the sort stable.
        int j = a;
        while (j > 1 && sorter.before(a, p[j - 1])) {
            p[j] = p[j - 1];
            --j;
        }
        p[j] = a;
    }
}

void IndexSorter::heap_sort(IndexSorter& sorter, LVector& p, int n) {
    TRACE("IndexSorter::heap_sort");
    n = identity(p, n);
    if (n < 2) return;
    // The first phase builds a heap whose top comes last in the order, taking
    // positions n/2 ... 1 in turn; the second moves the top behind the heap and
    // sifts the displaced item down, shrinking the heap to one.
    int left = n / 2 + 1;
    int right = n;
    for (;;) {
        int32_t item;
        if (left > 1) {
            item = p[--left];
        } else {
            item = p[right];
            p[right] = p[1];
            if (--right == 1) {
                p[1] = item;
                return;
            }
        }
        int i = left;
        int child = 2 * left;
        while (child <= right) {
            if (child < right && sorter.before(p[child], p[child + 1])) ++child;
            if (!sorter.before(item, p[child])) break;
            p[i] = p[child];
            i = child;
            child *= 2;
        }
        p[i] = item;
    }
}
