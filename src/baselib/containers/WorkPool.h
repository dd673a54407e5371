#pragma once
/// Work pools: scratch vectors and matrices that code borrows inside loops,
/// possibly from several worker threads at once, instead of creating and
/// releasing them each time. A pool keeps every object it ever handed out,
/// with its storage, and hands a free one out again, resized only when its
/// shape does not fit; the lowest free slot is always taken first, so a loop
/// that borrows and returns one object reuses the same object.
///
/// Each pool is built on a vector of pointers to separately allocated objects
/// (`DVectorV`, `LVectorV`, `DMatrixV`), which owns them.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/LVector.h"
#include "containers/VectorCore.h"
#include "runtime/Mutex.h"

class BStringVector;

namespace work_pool {
/// Frees an object's storage by its class's own operation.
inline void release_object(DVector& v) {
    v.release();
}
inline void release_object(LVector& v) {
    v.release();
}
inline void release_object(DMatrix& m) {
    m.Release();
}
}  // namespace work_pool

/// A one-level vector of pointers to objects (null slots hold none). The
/// storage rules are those of `VectorCore`, whose destructor frees only the
/// pointer storage: the objects are deleted by `Release` (1), which the owner
/// of the objects calls (a pool does so when it is destroyed).
template <class Object, class Derived>
class ObjectVector : public VectorCore<Object*, Derived> {
    using Core = VectorCore<Object*, Derived>;

public:
    using Core::Core;

    /// Grows the capacity to limit x 5 / 4 + max(n, 8), keeping the length, and
    /// gives every new slot a new empty object.
    void extend(int32_t n) {
        const int32_t old_limit = this->limit;
        const int64_t grown = static_cast<int64_t>(old_limit) * 5 / 4 + std::max(n, 8);
        if (grown <= old_limit) return;
        this->resize(this->length, static_cast<int32_t>(grown));
        for (int32_t k = old_limit + 1; k <= this->limit; ++k) this->data[k] = new Object();
    }

    /// With the flag set, every object in slots 1..limit is released and
    /// deleted and its slot cleared; then the pointer storage is released.
    void Release(int flag) {
        if (this->ref != 0) vector_core::reference_error(Derived::names.class_name, "Release");
        if (flag) {
            for (int32_t k = 1; k <= this->limit; ++k) {
                Object* p = this->data[k];
                if (!p) continue;
                work_pool::release_object(*p);
                delete p;
                this->data[k] = nullptr;
            }
        }
        this->release();
    }

protected:
    /// Every object 1..length := v; a null slot first gets a new object.
    void assign_all(const Object& v) {
        for (int32_t k = 1; k <= this->length; ++k) slot(k) = v;
    }
    /// Resized to length n (limit -1) when the length differs; then object k
    /// := p[k-1], a null slot first getting a new object.
    void load(const Object* p, int32_t n) {
        if (this->length != n) this->resize(n, -1);
        for (int32_t k = 1; k <= n; ++k) slot(k) = p[k - 1];
    }

private:
    Object& slot(int32_t k) {
        if (!this->data[k]) this->data[k] = new Object();
        return *this->data[k];
    }
};

/// Vector of pointers to `DVector`.
class DVectorV : public ObjectVector<DVector, DVectorV> {
public:
    static constexpr VectorNames names{"DVectorV", "DVectorV::create", "DVectorV::resize",
                                       "DVectorV::release"};
    using ObjectVector::assign_all;
    using ObjectVector::load;
    using ObjectVector::ObjectVector;

    // Printers of the nested-vector layouts; null slots are skipped and, in
    // `print_named`, a missing or empty vector is an empty row.
    /// "%s(%d)", then every vector by `DVector::print` titled "%s[%d]".
    void print(FILE* file, const char* label, int d, int per_line) const;
    /// "%s(%d)\n", then every vector titled by its name (empty when missing).
    void print(FILE* file, const char* label, const BStringVector& names, int d,
               int per_line) const;
    /// "%s(%d)\n", then each vector by `DVector::print_named` titled "%s[%d]";
    /// a run of empty rows prints one "." each and then a newline.
    void print_named(FILE* file, const char* label, int d, int per_line) const;
    void print_named(FILE* file, const char* label, const BStringVector& names, int d,
                     int per_line) const;
    /// "%s(%d)\n", then each vector by `DVector::print_hex`.
    void print_hex(FILE* file, const char* label, int width, int per_line) const;
    void print_hex(FILE* file, const char* label, const BStringVector& names, int width,
                   int per_line) const;
    /// "%s DVectorV(%d,%d,%p)%s".
    void print_info(FILE* file, const char* prefix, const char* suffix) const;

private:
    /// Row title: the name of row k from names (empty when missing), or
    /// "%s[%d]" of the label when names is null.
    static const char* title(char* buffer, int size, const char* label, const BStringVector* names,
                             int k);
    void print_named_rows(FILE* file, const char* label, const BStringVector* names, int d,
                          int per_line) const;
};

/// Vector of pointers to `LVector`, also used as a list of pointers: its list
/// operations compare the elements as unsigned 64-bit values and grow by the
/// append rule. Positions are 1-based; 0 (or null) means none.
class LVectorV : public ObjectVector<LVector, LVectorV> {
public:
    static constexpr VectorNames names{"LVectorV", "LVectorV::create", "LVectorV::resize",
                                       "LVectorV::release"};
    using ObjectVector::ObjectVector;

    /// Appends; returns the new length.
    int push(LVector* p) { return append_value(p); }
    int push(LVector* p1, LVector* p2);
    int push(LVector* p1, LVector* p2, LVector* p3);
    int push(LVector* p1, LVector* p2, LVector* p3, LVector* p4);
    int push(LVector* p1, LVector* p2, LVector* p3, LVector* p4, LVector* p5);
    /// Appends the other's elements; returns the length after the last.
    int append(const LVectorV& other);
    /// Null gives 0; a present value its position; else appended, new length.
    int push_unique(LVector* p);
    /// `push_unique` of each value; returns the result of the last.
    int push_unique(LVector* p1, LVector* p2);
    int push_unique(LVector* p1, LVector* p2, LVector* p3);
    /// `push_unique` of each of the other's elements; returns the length.
    int push_unique_all(const LVectorV& other);
    /// This := the elements of other present in filter, each once; returns the length.
    int intersect(const LVectorV& other, const LVectorV& filter);
    int find(const LVector* p) const;
    /// As `find`, from position max(start, 1).
    int find_from(const LVector* p, int start) const;
    /// Removes the first equal element, keeping the order.
    void remove(const LVector* p);
    /// Replaces the first equal element with the last one.
    void remove_unordered(const LVector* p);
    /// For k in 1..length: removes element k, keeping the order.
    void remove_at(int k);
    /// For k in 1..length: elements k..length become 1..length-k+1.
    void keep_from(int k);
    /// Removes the null elements, keeping the order.
    void compact();
    /// Into an ascending list without repeats: before the first larger element.
    void insert_sorted(LVector* p);
    void insert_sorted_all(const LVectorV& other);
    /// p becomes element k (k beyond the length appends; k below 1 counts as 1).
    void insert_at(int k, LVector* p);
    /// The last, resp. first, element removed; null when empty.
    LVector* pop();
    LVector* shift();
    /// On an ascending list: the last position whose element does not exceed
    /// key, searched between low (0: 1) and high (0: length); held to
    /// max(low - 1, 1) below and min(high, length - 1) above. 0 when empty.
    int bracket(const LVector* key, int low, int high) const;
    /// The title, then every listed vector as a block titled "Block %d"
    /// (width 7, 20 per row); the two integers are not used.
    void print_blocks(FILE* file, const char* title, int width, int per_row) const;
    /// `bracket` starting from a remembered position (null: none), which it
    /// updates.
    int bracket_from(const LVector* key, int* remembered) const;

private:
    static uint64_t value(const LVector* p) { return reinterpret_cast<uintptr_t>(p); }
};

/// Vector of pointers to `DMatrix`; a block-diagonal matrix is held as one.
class DMatrixV : public ObjectVector<DMatrix, DMatrixV> {
public:
    static constexpr VectorNames names{"DMatrixV", "DMatrixV::create", "DMatrixV::resize",
                                       "DMatrixV::release"};
    using ObjectVector::assign_all;
    using ObjectVector::load;
    using ObjectVector::ObjectVector;
};

/// The shared hand-out and return of the three pools, under the pool's lock
/// (labelled with the pool's get_work name, owner -1).
///
/// An object is free when it is not lent and its length (a matrix: its row
/// count I) is 0. Every hand-out also marks the object lent until it is
/// returned, so an object handed out with length 0 (empty work vectors that
/// the borrower fills later) is never handed to a second borrower.
template <class Object, class Pointers, class Derived>
class WorkPool {
public:
    Pointers objects;  ///< Every object the pool has made; `length` slots in use.
    Mutex lock;        ///< Guards every hand-out and return.

    WorkPool() = default;
    /// Starts with the given number of empty (null) slots.
    explicit WorkPool(int32_t slots) : objects(slots) {}
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;
    /// Releases and deletes every object the pool made.
    ~WorkPool() { objects.Release(1); }

    /// The lowest free object, fitted to the shape (a, b): a new slot, and a
    /// new empty object for a null slot, when none is free.
    Object& get_work(int32_t a, int32_t b) {
        Locker hold(lock, Derived::label, -1);
        for (int32_t k = 1; k <= objects.length; ++k) {
            Object* p = objects.data[k];
            if (!p) {
                p = objects.data[k] = new Object();
                if (static_cast<size_t>(k) < lent_.size()) lent_[k] = 0;
            }
            if (!is_lent(k) && Derived::is_free(*p)) return lend(k, a, b);
        }
        const int32_t n = objects.length + 1;
        if (n > objects.limit) {
            objects.length = n;
            objects.extend(n / 2);
        }
        objects.length = n;
        if (!objects.data[n]) objects.data[n] = new Object();
        return lend(n, a, b);
    }

    // The rules for vectors; the matrix pool has its own.
    /// Free: length 0.
    static bool is_free(const Object& v) { return v.length == 0; }
    static void make_free(Object& v) { v.length = 0; }
    /// Resized to (length, limit) when the length differs or the capacity is short.
    static void fit(Object& v, int32_t length, int32_t limit) {
        if (v.length != length || v.limit < limit) v.resize(length, limit);
    }

    /// Marks the object free again (its length or I := 0, storage kept); an
    /// object that is not in the pool is ignored.
    void release_work(const Object& obj) {
        Locker hold(lock, Derived::label, -1);
        for (int32_t k = 1; k <= objects.length; ++k) {
            if (objects.data[k] != &obj) continue;
            Derived::make_free(*objects.data[k]);
            if (static_cast<size_t>(k) < lent_.size()) lent_[k] = 0;
        }
    }

private:
    std::vector<uint8_t> lent_;  ///< Per slot: handed out and not yet returned.

    bool is_lent(int32_t k) const { return static_cast<size_t>(k) < lent_.size() && lent_[k]; }
    Object& lend(int32_t k, int32_t a, int32_t b) {
        Object& obj = *objects.data[k];
        Derived::fit(obj, a, b);
        if (lent_.size() <= static_cast<size_t>(k)) lent_.resize(objects.limit + 1, 0);
        lent_[k] = 1;
        return obj;
    }
};

/// Pool of `DVector` work vectors; get_work (length, limit).
class DVectorPool : public WorkPool<DVector, DVectorV, DVectorPool> {
public:
    static constexpr const char* label = "DVectorPool::get_work";
    using WorkPool::WorkPool;
};

/// Pool of `LVector` work vectors; get_work (length, limit).
class LVectorPool : public WorkPool<LVector, LVectorV, LVectorPool> {
public:
    static constexpr const char* label = "LVectorPool::get_work";
    using WorkPool::WorkPool;
};

/// Pool of `DMatrix` work matrices; get_work (I, J) reshapes by Resize (I, J, 0).
class matrixpool : public WorkPool<DMatrix, DMatrixV, matrixpool> {
public:
    static constexpr const char* label = "matrixpool::get_work";
    using WorkPool::WorkPool;
    static bool is_free(const DMatrix& m) { return m.I == 0; }
    static void make_free(DMatrix& m) { m.I = 0; }
    static void fit(DMatrix& m, int32_t i, int32_t j) {
        if (m.I != i || m.J != j) m.Resize(i, j, 0);
    }

    /// Debug printer: the label and " %g" for the first n values, n the second
    /// byte of the record (at least one).
    static void print_values(FILE* file, const char* label, const double* values,
                             const uint8_t* record);
    /// Debug printer: "%s\n" with the label, then n + 1 rows (at most four) of
    /// a matrix stored as rows of four doubles, n + 1 values each.
    static void print_rows4(FILE* file, const char* label, const double (*rows)[4], int n);
};
