/*
 * Keeps strings in arrays indexed from 1, where 0 can double as "not found" and where slots past
 * `count` may exist but are not in use. `create` and `resize` hand over to each other depending on
 * whether an array exists yet, and the appending methods grow through `resize`. Growth moves
 * string buffers into a new array, so a reference to an element does not survive it; methods that
 * may grow or shift first copy an argument that lies inside their own array. The ring adds a
 * `newest` slot on top of a vector and must keep it in step with the vector's count, while the
 * vector of vectors repeats the same storage scheme one level up.
 */
#include "runtime/BStringVector.h"

#include "runtime/ErrorEntries.h"

namespace {

/// Capacity an append grows to: the larger of the needed count and the reserve.
int32_t grown_reserve(int32_t limit) {
    // From 0 the reserve goes to 10, then 22, then 37: the constant gets small vectors started,
    // the quarter keeps reallocations rare in large ones.
    return (limit * 5) / 4 + 10;
}

void check_count(int count, const char* name) {
    if (count < 0) index_error(count, 0, name, "negative count");
}

/// Forgets a string's buffer without freeing it.
void forget(BString& s) {
    s.text = nullptr;
    s.length = 0;
    // The capacity has to go too: `BString::release`, run by the destructor, logs a bad release
    // when a capacity remains without a buffer.
    s.limit = 0;
}

/// Exchanges two strings' fields; no buffer is copied.
void exchange(BString& a, BString& b) {
    // Three moves through an empty temporary, which ends empty and so frees nothing. The two
    // strings must be distinct objects, since `take` releases its target first.
    BString t;
    t.take(a);
    a.take(b);
    b.take(t);
}

}  // namespace

// ------------------------------------------------------------ BStringVector

BString& BStringVector::operator[](int k) {
    // The bound is `count`, not `limit`, so allocated but unused slots are refused here. The
    // class's own methods index `items` directly when they fill such a slot.
    if (k < origin || k > count) index_error(k, count, class_name, "operator[]");
    return items[k];
}

const BString& BStringVector::operator[](int k) const {
    if (k < origin || k > count) index_error(k, count, class_name, "operator[]");
    return items[k];
}

void BStringVector::create(int n, int lim) {
    if (items) {
        resize(n, lim);
        return;
    }
    check_count(n, class_name);
    const int big = n > lim ? n : lim;
    // The extra string is slot 0, which lets element k sit at `items[k]` without an offset.
    items = new BString[static_cast<size_t>(big) + 1];
    count = n;
    limit = big;
}

void BStringVector::resize(int n, int lim) {
    if (!items) {
        create(n, lim);
        return;
    }
    check_count(n, class_name);
    const int big = n > lim ? n : lim;
    if (big > limit) {
        BString* grown = new BString[static_cast<size_t>(big) + 1];
        // Only strings in use move; text left in slots beyond `count` is freed with the old array.
        // Without growth such text stays, and a later larger count within `limit` shows it again.
        for (int i = origin; i < origin + count; ++i) grown[i].take(items[i]);
        delete[] items;
        items = grown;
        limit = big;
    }
    // A smaller count leaves the strings beyond it in place.
    count = n;
}

void BStringVector::release(bool free_strings) {
    if (items) {
        if (!free_strings) {
            // Must precede `delete[]`, which runs each string's destructor and would free the
            // buffers. The loop runs to `limit`, as slots beyond `count` may still hold buffers.
            for (int i = origin; i <= limit; ++i) forget(items[i]);
        }
        delete[] items;
    }
    items = nullptr;
    count = 0;
    limit = 0;
}

void BStringVector::copy(const BStringVector& other) {
    if (&other == this) return;
    if (!items || other.count > limit) resize(other.count, other.limit);
    for (int i = origin; i < origin + other.count; ++i) items[i].assign(other.items[i]);
    count = other.count;
}

void BStringVector::take(BStringVector& other) {
    if (&other == this) return;
    release(true);
    items = other.items;
    count = other.count;
    limit = other.limit;
    other.items = nullptr;
    other.count = 0;
    other.limit = 0;
}

int BStringVector::append(const BString& s) {
    // The copy lies outside the array, so the second call takes the normal path and the recursion
    // stops there.
    if (holds(s)) {
        // Growing moves the array the string lives in.
        const BString copy(s);
        return append(copy);
    }
    const int k = count + 1;
    if (k > limit) {
        resize(k, grown_reserve(limit));
    } else {
        count = k;
    }
    items[k].assign(s);
    return k;
}

int BStringVector::append(const char* s) {
    const BString copy(s);
    return append(copy);
}

int BStringVector::add_unique(const BString& s) {
    // The whole vector is searched before an emptied slot is reused; otherwise a gap ahead of an
    // equal string would produce a duplicate.
    const int found = find(s);
    if (found) return found;
    for (int i = origin; i < origin + count; ++i) {
        if (items[i].length == 0) {
            items[i].assign(s);
            return i;
        }
    }
    return append(s);
}

void BStringVector::merge(const BStringVector& other) {
    if (&other == this) return;  // every string is already present
    for (int i = origin; i < origin + other.count; ++i) add_unique(other.items[i]);
}

int BStringVector::find(const BString& s) const {
    for (int i = origin; i < origin + count; ++i) {
        if (items[i].compare(s) == 0) return i;
    }
    return 0;
}

int BStringVector::find_nocase(const BString& s) const {
    for (int i = origin; i < origin + count; ++i) {
        if (items[i].compare_nocase(s) == 0) return i;
    }
    return 0;
}

void BStringVector::blank(const BString& s) {
    const int k = find(s);
    if (k == 0) return;
    // The buffer and its capacity stay with the slot; only the text becomes empty, and the indexes
    // of the other strings do not change.
    items[k].length = 0;
    if (items[k].text) items[k].text[0] = '\0';
}

int BStringVector::insert_sorted(const BString& s) {
    if (holds(s)) {
        const BString copy(s);
        return insert_sorted(copy);
    }
    int at = 0;
    for (int i = origin; i < origin + count; ++i) {
        // Shorter strings order first: inserting "c" into "b", "aa" stops at "aa" and returns 2.
        // If no string is larger, `at` stays 0 and the string is appended.
        const int order = items[i].compare(s);
        if (order == 0) return 0;
        if (order > 0) {
            at = i;
            break;
        }
    }
    if (at == 0) return append(s);
    const int last = count + 1;
    if (last > limit) {
        resize(last, grown_reserve(limit));
    } else {
        count = last;
    }
    // Runs from the top down so that each string is copied before its slot is overwritten.
    for (int j = last; j > at; --j) items[j].assign(items[j - 1]);
    items[at].assign(s);
    return at;
}

void BStringVector::remove(const BString& s) {
    const int k = find(s);
    if (k == 0) return;
    for (int j = k; j < count; ++j) items[j].assign(items[j + 1]);
    items[count].release();
    --count;
}

void BStringVector::remove_at(int k) {
    if (k < origin || k > count) return;
    items[k].release();
    // Unlike `remove`, this shifts by moving buffers, so no text is copied. The last slot ends up
    // empty either way.
    for (int j = k; j < count; ++j) items[j].take(items[j + 1]);
    items[count].release();
    --count;
}

void BStringVector::swap(int i, int j) {
    if (i == j || i < origin || j < origin || i > count || j > count) return;
    const BString t(items[i]);
    items[i].assign(items[j]);
    items[j].assign(t);
}

void BStringVector::fill(const BString& s) {
    const BString copy(s);  // s may be one of the elements
    for (int i = origin; i < origin + count; ++i) items[i].assign(copy);
}

void BStringVector::sort() {
    for (int i = origin; i < origin + count; ++i) {
        for (int j = i + 1; j < origin + count; ++j) {
            // After pass i, slot i holds the smallest of the strings from i on. The result is the
            // order that `insert_sorted` expects.
            if (items[i].compare(items[j]) > 0) exchange(items[i], items[j]);
        }
    }
}

void BStringVector::print(FILE* stream, const char* title, const char* suffix) const {
    std::fprintf(stream, "\n        %s(%d)\n", title ? title : "", count);
    for (int i = origin; i < origin + count; ++i) {
        std::fprintf(stream, "%5u | %s%s", static_cast<unsigned>(i), items[i].c_str(),
                     suffix ? suffix : "");
    }
}

void BStringVector::print_info(FILE* stream, const char* prefix, const char* suffix) const {
    if (prefix) std::fputs(prefix, stream);
    std::fprintf(stream, "(%d,%d,%p)", count, limit, static_cast<void*>(items));
    std::fputs(suffix ? suffix : "\n", stream);
}

// -------------------------------------------------------------- BStringRing

BStringRing::BStringRing(int cap, int n, int lim) : capacity(cap) {
    // A ring without room would divide by zero when it wraps.
    if (cap < 1) index_error(cap, 1, "BStringRing", "capacity");
    entries.create(n, lim);
}

int BStringRing::add(const BString& given, bool allow_duplicates) {
    const BString s(given);  // the string may be one of the entries
    // Used only in the branch that shifts slots in place; `append` below may replace the array and
    // leave this pointer stale.
    BString* slot = entries.items;
    if (!allow_duplicates) {
        const int i = entries.find(s);
        if (i != 0 && i == newest) return newest;
        if (i != 0 && newest != entries.count && entries.count >= capacity) {
            // Full and wrapped: the entries newer than i move one slot back in
            // ring order and the string takes the newest slot.
            if (i < newest) {
                // With capacity 4, newest 3 and slots E F G D, adding E gives F G E D: only the
                // slots between the old place and `newest` shift.
                for (int j = i; j < newest; ++j) slot[j].take(slot[j + 1]);
            } else {
                // Here the shift crosses the end of the array. With capacity 4, newest 2 and slots
                // E F C D, adding C moves D to slot 3, E to 4 and F to 1, then C goes into 2.
                for (int j = i; j < capacity; ++j) slot[j].take(slot[j + 1]);
                slot[capacity].take(slot[1]);
                for (int j = 1; j < newest; ++j) slot[j].take(slot[j + 1]);
            }
            slot[newest].assign(s);
            return newest;
        }
        if (i != 0) {
            entries.remove_at(i);
            // Removal shifts the later slots down, so a `newest` that pointed at the last slot
            // would now lie past the end.
            if (newest > entries.count) newest = entries.count;
        }
    }
    if (entries.count < capacity) {
        newest = entries.append(s);
    } else {
        // Steps to the oldest entry and overwrites it: with capacity 4, slot 3 leads to 4 and slot
        // 4 back to 1.
        newest = newest % capacity + 1;
        entries.items[newest].assign(s);
    }
    return newest;
}

const BString& BStringRing::recent(int k) const {
    // Static so that the returned reference stays valid after the call.
    static const BString none;
    if (k < 1 || k > entries.count) return none;
    int at = newest - k + 1;
    // Counting back past slot 1 continues at the top: with capacity 4 and newest 2, k = 3 gives 0,
    // which becomes slot 4.
    if (at <= 0) at += capacity;
    if (at < 1 || at > entries.count) return none;
    return entries.items[at];
}

void BStringRing::print(FILE* stream, const char* title, const char* suffix) const {
    entries.print(stream, title, suffix);
    std::fprintf(stream, "\n        %s(%d) FILO ORDER\n", title ? title : "", entries.count);
    for (int k = 1; k <= entries.count; ++k) {
        std::fprintf(stream, "%5u | %s%s", static_cast<unsigned>(k), recent(k).c_str(),
                     suffix ? suffix : "");
    }
}

// ----------------------------------------------------------- BStringVector2

BStringVector& BStringVector2::operator[](int k) {
    if (k < origin || k > count) index_error(k, count, class_name, "operator[]");
    return rows[k];
}

void BStringVector2::create(int n, int lim) {
    if (rows) {
        resize(n, lim);
        return;
    }
    check_count(n, class_name);
    const int big = n > lim ? n : lim;
    rows = new BStringVector[static_cast<size_t>(big) + 1];
    // Gives each row, slot 0 included, an array of its own, so a row in this vector has non-null
    // `items` even while it is empty.
    for (int i = 0; i <= big; ++i) rows[i].create(0, 0);
    count = n;
    limit = big;
}

void BStringVector2::resize(int n, int lim) {
    if (!rows) {
        create(n, lim);
        return;
    }
    check_count(n, class_name);
    const int big = n > lim ? n : lim;
    if (big > limit) {
        BStringVector* grown = new BStringVector[static_cast<size_t>(big) + 1];
        for (int i = origin; i < origin + count; ++i) grown[i].take(rows[i]);
        for (int i = 0; i <= big; ++i) {
            // Covers slot 0 and the rows that received nothing from the old array.
            if (!grown[i].items) grown[i].create(0, 0);
        }
        delete[] rows;
        rows = grown;
        limit = big;
    }
    count = n;
}

void BStringVector2::release(bool free_strings) {
    if (rows) {
        if (!free_strings) {
            // Each row forgets its strings and frees its own array here, leaving nothing for the
            // row destructors that `delete[]` runs.
            for (int i = origin; i <= limit; ++i) rows[i].release(false);
        }
        delete[] rows;
    }
    rows = nullptr;
    count = 0;
    limit = 0;
}

int BStringVector2::append(const BStringVector& row) {
    if (rows && &row >= rows && &row <= rows + limit) {
        // Growing moves the row being copied.
        BStringVector copy;
        copy.copy(row);
        return append(copy);
    }
    const int k = count + 1;
    if (k > limit) {
        resize(k, grown_reserve(limit));
    } else {
        count = k;
    }
    // Row k may still hold an array from earlier use; `copy` reuses it when it is large enough and
    // sets the row's count.
    rows[k].copy(row);
    return k;
}

void BStringVector2::print(FILE* stream, const char* title) const {
    const char* t = title ? title : "";
    std::fprintf(stream, "\n %s\n", t);
    for (int i = origin; i < origin + count; ++i) {
        std::fprintf(stream, "  %s[%d]\n", t, i);
        rows[i].print(stream, title, "\n");
    }
}
