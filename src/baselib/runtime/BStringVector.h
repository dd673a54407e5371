#pragma once
/// Lists of counted strings: a growable 1-based vector, a most-recently-used
/// ring built on it, and a vector of such vectors. None of them has an owner
/// thread, counts bytes or pushes trace entries.

#include <cstdint>
#include <cstdio>

#include "runtime/BString.h"

/// Growable 1-based vector of `BString`s. All `limit`+1 strings of the array
/// exist at all times; slot 0 is never an element. Searches use the
/// length-first order of `BString::compare`.
class BStringVector {
  public:
    static constexpr int origin = 1;
    static constexpr const char* class_name = "BStringVector";

    BString* items = nullptr;  ///< Owned. `limit`+1 strings; null while unallocated.
    int32_t count = 0;         ///< Strings in use: 1..`count`.
    int32_t limit = 0;         ///< Slots for strings.

    BStringVector() = default;
    BStringVector(const BStringVector&) = delete;
    BStringVector& operator=(const BStringVector&) = delete;
    ~BStringVector() { release(true); }

    /// Element k (1..`count`); outside that range an index error is raised.
    BString& operator[](int k);
    const BString& operator[](int k) const;

    /// On an empty vector: max(count, limit) + 1 empty strings.
    void create(int count, int limit);
    /// Grows the array when max(count, limit) exceeds `limit`, moving the
    /// strings' buffers (nothing is copied); then `count` := count.
    void resize(int count, int limit);
    /// With free_strings false the strings' buffers are forgotten, not freed
    /// (they belong elsewhere); the array itself is always freed.
    void release(bool free_strings);
    void release_all() { release(true); }
    void copy(const BStringVector& other);
    /// Takes over the other's array and leaves it empty.
    void take(BStringVector& other);

    /// Appends a copy; grows to (`limit`*5)/4 + 10 when full. Returns the index.
    int append(const BString& s);
    int append(const char* s);
    /// Index of an equal string, else the first emptied slot, else appended.
    int add_unique(const BString& s);
    void merge(const BStringVector& other);
    /// Index of the first equal string; 0 when absent.
    int find(const BString& s) const;
    int find_nocase(const BString& s) const;
    /// Empties the first equal string, keeping its slot for `add_unique`.
    void blank(const BString& s);
    /// Inserts into an ascending vector; 0 when an equal string is present,
    /// else the index where it went.
    int insert_sorted(const BString& s);
    /// Removes the first equal string, shifting the rest down by copying.
    void remove(const BString& s);
    /// Removes string k; nothing when k lies outside 1..`count`.
    void remove_at(int k);
    /// Exchanges strings i and j; nothing when equal or outside 1..`count`.
    void swap(int i, int j);
    void fill(const BString& s);
    /// Ascending exchange sort (quadratic; sized for hundreds of entries).
    void sort();
    void print(FILE* stream, const char* title, const char* suffix) const;
    void print_info(FILE* stream, const char* prefix, const char* suffix) const;

  private:
    bool holds(const BString& s) const { return items && &s >= items && &s <= items + limit; }
};

/// Most-recently-used list of fixed capacity (the recent-files list). Slots
/// fill 1..`capacity` in order of arrival, then the oldest is overwritten in
/// a cycle; from newest to oldest the entries lie in slots `newest`,
/// `newest`-1, ..., 1, `capacity`, ..., `newest`+1.
class BStringRing {
  public:
    BStringVector entries;
    int32_t capacity = 0;  ///< Most entries kept (at least 1).
    int32_t newest = 0;    ///< Slot of the most recent entry; 0 while empty.

    BStringRing(int capacity, int count, int limit);

    /// Makes the string the newest entry, keeping the relative age of the
    /// others; returns its slot.
    int add(const BString& s, bool allow_duplicates);
    /// The k-th most recent entry (1 is the newest); an empty string when k
    /// lies outside 1..count.
    const BString& recent(int k) const;
    void print(FILE* stream, const char* title, const char* suffix) const;
};

/// Growable 1-based vector of `BStringVector`s; slot 0 is never an element.
class BStringVector2 {
  public:
    static constexpr int origin = 1;
    static constexpr const char* class_name = "BStringVector2";

    BStringVector* rows = nullptr;  ///< Owned. `limit`+1 rows.
    int32_t count = 0;
    int32_t limit = 0;

    BStringVector2() = default;
    BStringVector2(const BStringVector2&) = delete;
    BStringVector2& operator=(const BStringVector2&) = delete;
    ~BStringVector2() { release(true); }

    /// Row k (1..`count`); outside that range an index error is raised.
    BStringVector& operator[](int k);

    void create(int count, int limit);
    void resize(int count, int limit);
    void release(bool free_strings);
    /// Appends a copy of the row (growth as `BStringVector::append`).
    int append(const BStringVector& row);
    void print(FILE* stream, const char* title) const;
};
