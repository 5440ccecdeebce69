#include "MidiHeap.h"

#include <atomic>
#include <cstdlib>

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

void MidiHeapFailAfter(long allocations) {
    g_allocationsLeft.store(allocations, std::memory_order_relaxed);
}
