#pragma once
/// Fixed-capacity ring of 32-bit integers: pushing into a full ring drops its
/// oldest element. No name, no owner, no byte accounting, not traced.

#include <cstdint>
#include <cstdio>

/// Ring of `capacity` integers in items[1..capacity] (entry 0 reserved),
/// oldest at `head`, newest at `tail`; `head` 0 means empty.
class LClist {
public:
    int32_t head = 0;          ///< Position of the oldest element; 0 when empty.
    int32_t tail = 0;          ///< Position of the newest element.
    int32_t capacity = 0;      ///< Ring size; below 1 means no storage.
    int32_t* items = nullptr;  ///< Owned. capacity+1 entries.

    LClist() = default;
    LClist(const LClist&) = delete;
    LClist& operator=(const LClist&) = delete;
    ~LClist() { release(); }

    /// Storage for cap elements (none when cap < 1), all zero; empty. Storage
    /// held before is freed first.
    void create(int32_t cap);
    /// Empties the ring, keeping its storage when the capacity is unchanged,
    /// else makes a new one of this capacity.
    void reset(int32_t cap);
    /// Frees the storage; head, tail and capacity become 0.
    void release();

    /// Adds the newest element; a full ring drops its oldest. A ring without
    /// storage raises "Illegal LClist Not Allocated" and is unchanged.
    void push(int32_t v);
    void push2(int32_t a, int32_t b);
    void push3(int32_t a, int32_t b, int32_t c);
    /// The newest element, removed; 0 when empty.
    int32_t pop();
    /// The oldest element, removed; 0 when empty.
    int32_t take();
    /// Moves every element of the other ring into this one, oldest first.
    void take_all(LClist& other);

    /// Elements held.
    int32_t count() const;
    /// Place of the first element equal to v counted from the oldest (1), or 0.
    int32_t find(int32_t v) const;
    /// "\n        %s\n", then every element oldest first as "%*d"; no newline
    /// after the last.
    void print(FILE* file, const char* title, int width) const;

private:
    int32_t next(int32_t p) const { return p + 1 > capacity ? 1 : p + 1; }
};
