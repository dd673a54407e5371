#pragma once
/// The storage blocks of the vector, matrix and nested-vector cores. A block
/// is plain zeroed heap memory when it is made; once a growth takes it to
/// `map_threshold` bytes or more it moves, copied once, to pages of its own,
/// and later growths remap those pages: nothing is copied again and the new
/// pages arrive zeroed. Callers pass the block's exact byte size to every call
/// (the containers keep it in their limits); a block of `map_threshold` bytes
/// or more carries a small header saying whether it is mapped, so that a large
/// block made by `allocate_zeroed` stays on the heap, where it is reused
/// cheaply. In a sanitizer build every block stays on the plain heap, so that
/// overruns are still seen.

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace block_store {

/// Byte size from which a block carries a header and grows into pages of its
/// own; the largest size when every block stays on the heap.
extern const std::size_t map_threshold;

/// A block of `bytes` (> 0) zero bytes; std::bad_alloc when there is no memory.
void* allocate_zeroed(std::size_t bytes);

/// The block of old_bytes (> 0) grown to new_bytes (> old_bytes): the first
/// old_bytes are kept, the rest is zero. Returns its (possibly new) address;
/// on std::bad_alloc the old block is untouched.
void* grow_zeroed(void* block, std::size_t old_bytes, std::size_t new_bytes);

/// Frees a block of `bytes` made by the calls above; null is ignored.
void release(void* block, std::size_t bytes) noexcept;

/// Whether the block of `bytes` lives in pages of its own (for tests).
bool is_mapped(const void* block, std::size_t bytes) noexcept;

/// Slots of a zeroed block := T{}; nothing to do where T{} is all zero bytes.
template <class T>
void value_fill(T* first, T* last) {
    if constexpr (!std::is_trivially_default_constructible_v<T>) std::fill(first, last, T{});
}

}  // namespace block_store
