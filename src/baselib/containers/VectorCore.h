#pragma once
/// The generic one-level vector shared by every element family: 1-based,
/// named, owned by one thread, counted in the byte total of the thread that
/// allocates or frees its storage. Each family derives from `VectorCore` with
/// its element type and itself (`class DVector : public VectorCore<double,
/// DVector>`), supplies its texts in a `VectorNames` record and adds its own
/// operations; the storage rules here are identical for all of them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "containers/BlockStore.h"
#include "runtime/ThreadContext.h"

/// The texts that carry a vector class's name: the class name itself (for the
/// reference messages) and the owner-check labels of the three operations that
/// allocate or free.
struct VectorNames {
    const char* class_name;     ///< "DVector"
    const char* create_label;   ///< "DVector::create"
    const char* resize_label;   ///< "DVector::resize"
    const char* release_label;  ///< "DVector::release"
};

namespace vector_core {

/// Largest capacity the signed 28-bit `limit` field can hold.
inline constexpr int32_t max_limit = 134217727;

/// "Capacity %lld Too Large in %s": a capacity that the limit field cannot
/// hold is refused before anything changes, never wrapped.
[[noreturn]] void capacity_error(int64_t requested, const char* label);
/// "Negative Length %d in %s": a negative length would let appends write
/// below slot 1.
[[noreturn]] void negative_length_error(int32_t length, const char* label);
/// "Illegal <class> Reference <what>" through `trap`.
[[noreturn]] void reference_error(const char* class_name, const char* what);
/// The trap record of a destroyed reference, without the exception.
void refuse_reference_destroy(const char* class_name) noexcept;
/// Logs the RESIZE line of a refused reference resize (flushed log write).
void log_reference_resize(const void* vector, const char* name, int32_t length, int32_t limit,
                          int32_t old_length, int32_t old_limit, const void* data, int ref);
/// The reference reporters: "CREATE <CLASS>REF(%d,%d) was(%d,%d,%p)" and its
/// RESIZE and RELEASE forms, raised through `trap`.
[[noreturn]] void report_reference(const char* class_name, const char* what, bool with_request,
                                   int32_t length, int32_t limit, int32_t old_length,
                                   int32_t old_limit, const void* data);
/// `print_info`: "%s(%d,%d,%p)%s", or "%s/Ref/(%d,%d,%p)%s" for a reference.
void print_info(FILE* file, const char* prefix, const char* suffix, int32_t length, int32_t limit,
                const void* data, bool reference);

}  // namespace vector_core

/// Storage, growth, ownership and accounting of a one-level vector. Element k
/// (1..`length`) lives in slot k; slot 0 is allocated and zeroed but never an
/// element. A reference (`ref` non-zero) views another vector's storage: it is
/// read and written in place but never resized or released.
template <typename T, typename Derived>
class VectorCore {
    static_assert(std::is_trivially_copyable_v<T>, "vector elements are plain values");
    static_assert(alignof(T) <= alignof(std::max_align_t),
                  "the heap's alignment serves every element");

public:
    using value_type = T;
    static constexpr int grow_add = 8;  ///< Addend of the append growth rule.
    static constexpr int grow_div = 4;  ///< Divisor of the append growth rule.
    static constexpr int origin = 1;    ///< Slot of element 1.

    T* data = nullptr;           ///< Owned unless `ref`: `limit`+1 slots; null while `limit` is 0.
    int32_t length = 0;          ///< Elements in use, 1..`length`.
    int32_t ref : 4 = 0;         ///< Low 4 bits of the limit word: 0 owner, non-zero reference.
    int32_t limit : 28 = 0;      ///< High 28 bits of the limit word: capacity in elements.
    const char* name = nullptr;  ///< Not owned. Label of printouts and messages.
    ThreadIndex owner = -1;      ///< The `ThreadIndex` field: owning thread, -1 none.

    VectorCore() = default;
    explicit VectorCore(int32_t len) { create(len, len); }
    VectorCore(int32_t len, int32_t lim) { create(len, lim); }
    explicit VectorCore(const char* nm) : name(nm) {}
    explicit VectorCore(ThreadIndex thread) : owner(thread) {}
    VectorCore(const char* nm, ThreadIndex thread) : name(nm), owner(thread) {}
    VectorCore(int32_t len, ThreadIndex thread) : owner(thread) { create(len, len); }
    VectorCore(int32_t len, const char* nm) : name(nm) { create(len, len); }
    /// Named and owned, sized to len; the limit argument is not used.
    VectorCore(int32_t len, int32_t /*lim*/, const char* nm, ThreadIndex thread)
        : name(nm), owner(thread) {
        create(len, len);
    }
    VectorCore(const VectorCore&) = delete;
    /// Releases the storage. A reference is refused as `release` refuses it --
    /// the trap is written to the log and the thread's output -- but nothing is
    /// thrown: destructors stay noexcept, so classes that hold vectors keep
    /// theirs and unwinding never meets a second exception.
    ~VectorCore() {
        if (ref != 0) {
            vector_core::refuse_reference_destroy(Derived::names.class_name);
            return;
        }
        release();
    }

    T& operator[](int k) { return data[k]; }
    const T& operator[](int k) const { return data[k]; }

    /// Capacity max(len, lim), all slots zeroed, counted in the calling thread,
    /// which becomes the owner. Nothing is allocated when the capacity is 0.
    /// Storage still held is released first rather than lost.
    void create(int32_t len, int32_t lim) {
        if (len < 0) vector_core::negative_length_error(len, Derived::names.create_label);
        if (lim < len) lim = len;
        if (lim > vector_core::max_limit) {
            vector_core::capacity_error(lim, Derived::names.create_label);
        }
        if (limit > 0 || ref != 0) release();
        if (lim <= 0) {
            data = nullptr;
            lim = 0;
        } else {
            ThreadContext* ctx = trace_context(owner, Derived::names.create_label);
            owner = ctx->index;
            data = static_cast<T*>(block_store::allocate_zeroed(block_bytes(lim)));
            block_store::value_fill(data, data + lim + 1);
            ctx->bytes += element_bytes(lim);
        }
        length = len;
        limit = lim;
        ref = 0;
    }

    /// Sets the length, growing the storage to max(len, lim) when it is smaller;
    /// never shrinks and never clears (lim -1: no more than the length).
    void resize(int32_t len, int32_t lim) {
        // The common call stays within the storage held: inline, only the
        // length changes. Every other case takes the full path below.
        if (ref == 0 && limit > 0 && len >= 0 && len <= limit && lim <= limit) {
            length = len;
            return;
        }
        resize_fully(len, lim);
    }

    /// Frees the storage; keeps `name` and `owner`.
    void release() {
        if (ref != 0) vector_core::reference_error(Derived::names.class_name, "Release");
        if (limit > 0) {
            ThreadContext* ctx = trace_context(owner, Derived::names.release_label);
            block_store::release(data, block_bytes(limit));
            ctx->bytes -= element_bytes(limit);
        }
        length = 0;
        limit = 0;
        data = nullptr;
    }

    /// Stores the owner index; no check, no accounting.
    void set_thread(ThreadIndex thread) { owner = thread; }

    /// Copies the elements; the target gets at least the source's capacity when
    /// it must grow. `name` and `owner` are not copied.
    VectorCore& operator=(const VectorCore& src) {
        if (this == &src) return *this;
        if (limit < src.length && (length != src.length || limit < src.limit)) {
            resize(src.length, src.limit);
        }
        // A source viewing this storage may overlap it.
        if (src.length > 0) std::memmove(data + 1, src.data + 1, sizeof(T) * src.length);
        length = src.length;
        return *this;
    }

    /// Takes over the source's storage, which is left empty. No bytes move
    /// between thread counters; `name` and `owner` of both stay.
    Derived& move(Derived& src) {
        VectorCore& s = src;
        if (&s != this) {
            if (limit > 0) release();
            data = s.data;
            length = s.length;
            limit = s.limit;
            ref = s.ref;
            s.data = nullptr;
            s.length = 0;
            s.limit = 0;
            s.ref = 0;
        }
        return static_cast<Derived&>(*this);
    }

    void print_info(FILE* file, const char* prefix, const char* suffix) const {
        vector_core::print_info(file, prefix, suffix, length, limit, data, ref > 0);
    }

    /// Reporters for code that handles references: each traps.
    [[noreturn]] void report_reference_create(int32_t len, int32_t lim) const {
        vector_core::report_reference(Derived::names.class_name, "CREATE", true, len, lim, length,
                                      limit, data);
    }
    [[noreturn]] void report_reference_resize(int32_t len, int32_t lim) const {
        vector_core::report_reference(Derived::names.class_name, "RESIZE", true, len, lim, length,
                                      limit, data);
    }
    [[noreturn]] void report_reference_release() const {
        vector_core::report_reference(Derived::names.class_name, "RELEASE", false, 0, 0, length,
                                      limit, data);
    }

protected:
    /// Appends one element by the growth rule: a full vector first grows to
    /// limit x (grow_div+1) / grow_div + grow_add (held to the largest capacity).
    /// Returns the new length.
    int32_t append_value(T value) {
        const int32_t n = length;
        if (n >= limit) {
            int64_t grown =
                static_cast<int64_t>(limit) * (Derived::grow_div + 1) / Derived::grow_div +
                Derived::grow_add;
            if (grown > vector_core::max_limit && n < vector_core::max_limit) {
                grown = vector_core::max_limit;
            }
            resize(n + 1, static_cast<int32_t>(grown));
        }
        length = n + 1;
        data[n + 1] = value;
        return n + 1;
    }

private:
    /// `resize` with its checks, creation and growth; out of line, so the
    /// common call above stays small.
    [[gnu::noinline]] void resize_fully(int32_t len, int32_t lim) {
        if (ref != 0) {
            vector_core::log_reference_resize(this, name, len, lim, length, limit, data, ref);
            vector_core::reference_error(Derived::names.class_name, "Resize");
        }
        if (len < 0) vector_core::negative_length_error(len, Derived::names.resize_label);
        const int32_t m = std::max(len, lim);
        if (m > vector_core::max_limit) vector_core::capacity_error(m, Derived::names.resize_label);
        if (limit == 0) {
            create(len, m);
            return;
        }
        if (limit < m) grow_to(m);
        length = len;
    }

    static int64_t element_bytes(int32_t lim) {
        return (static_cast<int64_t>(lim) + 1) * static_cast<int64_t>(sizeof(T));
    }

    static size_t block_bytes(int32_t lim) { return (static_cast<size_t>(lim) + 1) * sizeof(T); }

    /// Grows the storage to capacity m, keeping every old slot (slot 0
    /// included) and zeroing the new ones; the calling thread pays and becomes
    /// the owner.
    void grow_to(int32_t m) {
        ThreadContext* ctx = trace_context(owner, Derived::names.resize_label);
        owner = ctx->index;
        const int32_t old_limit = limit;
        T* grown =
            static_cast<T*>(block_store::grow_zeroed(data, block_bytes(old_limit), block_bytes(m)));
        ctx->bytes += element_bytes(m);
        ctx->bytes -= element_bytes(old_limit);
        block_store::value_fill(grown + old_limit + 1, grown + m + 1);
        data = grown;
        limit = m;
    }
};
