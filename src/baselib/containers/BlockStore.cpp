#include "containers/BlockStore.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_BLOCKS_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_BLOCKS_ON_HEAP 1
#endif
#endif
#if !defined(__linux__)
#define VANTREL_BLOCKS_ON_HEAP 1
#endif

namespace block_store {

namespace {

/// In front of every block of `map_threshold` bytes or more. Sixteen bytes,
/// so the block keeps the heap's alignment.
struct Header {
    std::size_t mapped;  ///< Bytes of the mapping that starts at the header; 0 on the heap.
    std::size_t spare;
};
static_assert(sizeof(Header) == 16);
constexpr std::size_t header_bytes = sizeof(Header);

Header* header_of(const void* block) {
    return reinterpret_cast<Header*>(static_cast<char*>(const_cast<void*>(block)) - header_bytes);
}
void* payload_of(void* raw) {
    return static_cast<char*>(raw) + header_bytes;
}

#if !defined(VANTREL_BLOCKS_ON_HEAP)
std::size_t page_round(std::size_t bytes) {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}
#endif

}  // namespace

#if defined(VANTREL_BLOCKS_ON_HEAP)
const std::size_t map_threshold = SIZE_MAX;
#else
// Below this a heap copy costs less than the system calls of a mapping.
const std::size_t map_threshold = 256 * 1024;
#endif

void* allocate_zeroed(std::size_t bytes) {
    if (bytes < map_threshold) {
        void* block = std::calloc(1, bytes);
        if (block == nullptr) throw std::bad_alloc();
        return block;
    }
    // Large blocks made outright stay on the heap (the header says so): a
    // short-lived one is then reused without fresh page faults.
    void* raw = std::calloc(1, bytes + header_bytes);
    if (raw == nullptr) throw std::bad_alloc();
    return payload_of(raw);
}

void* grow_zeroed(void* block, std::size_t old_bytes, std::size_t new_bytes) {
    if (new_bytes < map_threshold) {
        void* grown = std::realloc(block, new_bytes);
        if (grown == nullptr) throw std::bad_alloc();
        std::memset(static_cast<char*>(grown) + old_bytes, 0, new_bytes - old_bytes);
        return grown;
    }
#if defined(VANTREL_BLOCKS_ON_HEAP)
    return nullptr;  // not reached: nothing is that large
#else
    const std::size_t need = page_round(new_bytes + header_bytes);
    if (old_bytes >= map_threshold && header_of(block)->mapped > 0) {
        Header* head = header_of(block);
        const std::size_t have = head->mapped;
        // The rest of the last old page was never handed out, but zero it
        // here rather than rely on that.
        const std::size_t page_end = have - header_bytes;
        if (page_end > old_bytes) {
            const std::size_t end = page_end < new_bytes ? page_end : new_bytes;
            std::memset(static_cast<char*>(block) + old_bytes, 0, end - old_bytes);
        }
        if (need <= have) return block;
        void* raw = mremap(head, have, need, MREMAP_MAYMOVE);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        static_cast<Header*>(raw)->mapped = need;
        return payload_of(raw);
    }
    void* raw = mmap(nullptr, need, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    static_cast<Header*>(raw)->mapped = need;
    void* grown = payload_of(raw);
    std::memcpy(grown, block, old_bytes);
    release(block, old_bytes);
    return grown;
#endif
}

void release(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    if (bytes < map_threshold) {
        std::free(block);
        return;
    }
    Header* head = header_of(block);
#if !defined(VANTREL_BLOCKS_ON_HEAP)
    if (head->mapped > 0) {
        munmap(head, head->mapped);
        return;
    }
#endif
    std::free(head);
}

bool is_mapped(const void* block, std::size_t bytes) noexcept {
    return block != nullptr && bytes >= map_threshold && header_of(block)->mapped > 0;
}

}  // namespace block_store
