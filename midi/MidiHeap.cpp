#include "MidiHeap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace {
std::atomic<long> g_allocationsLeft{-1};

bool AllocationAllowed() {
    long left = g_allocationsLeft.load(std::memory_order_relaxed);
    if (left < 0) return true;
    while (left > 0) {
        if (g_allocationsLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return true;
    }
    return false;
}
} // namespace

void* MidiAlloc(std::size_t size) {
    if (!AllocationAllowed()) return nullptr;
    return std::calloc(size ? size : 1, 1);
}

void* MidiRealloc(void* block, std::size_t size) {
    if (!AllocationAllowed()) return nullptr;
    return std::realloc(block, size ? size : 1);
}

void MidiFree(void* block) {
    std::free(block);
}

// Under AddressSanitizer large blocks come from the C library like all others, so that the
// sanitizer sees overruns and leaks in them too.
#if defined(__SANITIZE_ADDRESS__)
#define TONVELO_LARGE_BLOCKS_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TONVELO_LARGE_BLOCKS_ON_HEAP 1
#endif
#endif

#ifdef TONVELO_LARGE_BLOCKS_ON_HEAP
void* MidiAllocLarge(std::size_t size) { return MidiAlloc(size); }

void* MidiReallocLarge(void* block, std::size_t, std::size_t newSize, std::size_t) {
    return MidiRealloc(block, newSize);
}

void MidiFreeLarge(void* block, std::size_t) { MidiFree(block); }
#else
// A track of millions of events holds hundreds of megabytes. In small pages each 4 KiB page
// costs a fault on first touch (on some virtual machines a very slow one); in 2 MiB huge pages
// the same memory takes a few hundred faults. A huge page is only worth it for a list that
// fills most of one, so large blocks come in two kinds:
// - up to kHugeBlock: one mapping of kHugeBlock bytes in small pages, so a block only costs
//   the pages its list has used. Tracks are read one after another, and a list that outgrows
//   this moves on to huge pages; its mapping, with its pages still in place, is kept for the
//   next list, so one load pays the small-page faults of this stage once rather than per track.
// - from kHugeBlock on: a mapping aligned to and sized in huge pages, which grows by moving its
//   page-table entries, never its bytes. It costs at most one huge page more than its list uses.
namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::atomic<void*> g_spareMedium{nullptr}; // a freed small-page block, kept for reuse

std::size_t MappedSize(std::size_t size) {
    if (size < kHugeBlock) return kHugeBlock;
    return (size + kHugePage - 1) & ~(kHugePage - 1);
}

void* MapMedium() {
    if (void* spare = g_spareMedium.exchange(nullptr)) return spare;
    void* block =
        ::mmap(nullptr, kHugeBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void ReleaseMedium(void* block) {
    void* none = nullptr;
    if (!g_spareMedium.compare_exchange_strong(none, block)) ::munmap(block, kHugeBlock);
}

// A fresh mapping of `length` bytes (a multiple of kHugePage) whose start is aligned to
// kHugePage, asking for huge pages: over-map by one huge page and cut off both ends.
void* MapHuge(std::size_t length) {
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = start + length + kHugePage;
    if (aligned > start) ::munmap(raw, aligned - start);
    if (end > aligned + length)
        ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    ::madvise(block, length, MADV_HUGEPAGE); // a hint only: without huge pages all still works
#endif
    return block;
}
} // namespace

void* MidiAllocLarge(std::size_t size) {
    if (!AllocationAllowed()) return nullptr;
    return size < kHugeBlock ? MapMedium() : MapHuge(MappedSize(size));
}

void* MidiReallocLarge(void* block, std::size_t oldSize, std::size_t newSize, std::size_t keep) {
    if (!AllocationAllowed()) return nullptr;
    const std::size_t oldLength = MappedSize(oldSize), newLength = MappedSize(newSize);
    if (newLength <= oldLength) return block;
    if (oldSize < kHugeBlock) {
        void* grown = MapHuge(newLength);
        if (!grown) return nullptr;
        std::memcpy(grown, block, keep);
        ReleaseMedium(block);
        return grown;
    }
    // In place when the address space after the block is free.
    void* grown = ::mremap(block, oldLength, newLength, 0);
    if (grown != MAP_FAILED) return grown;
    // Otherwise onto a new aligned mapping, which keeps huge pages whole as they move.
    void* target = MapHuge(newLength);
    if (!target) return nullptr;
    grown = ::mremap(block, oldLength, newLength, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (grown == MAP_FAILED) {
        ::munmap(target, newLength);
        return nullptr;
    }
    return grown;
}

void MidiFreeLarge(void* block, std::size_t size) {
    if (!block) return;
    if (size < kHugeBlock)
        ReleaseMedium(block);
    else
        ::munmap(block, MappedSize(size));
}
#endif

void MidiHeapFailAfter(long allocations) {
    g_allocationsLeft.store(allocations, std::memory_order_relaxed);
}
