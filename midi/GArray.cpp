#include "GArray.h"

#include <climits>
#include <cstddef>

int GArraySetSize(void*& items, std::int32_t& count, std::int32_t& capacity, std::int32_t n,
                  std::size_t elementSize) {
    if (n <= 0) {
        if (static_cast<std::size_t>(capacity) * elementSize >= kLargeBlock)
            MidiFreeLarge(items, static_cast<std::size_t>(capacity) * elementSize);
        else
            MidiFree(items);
        items = nullptr;
        capacity = 0;
        count = 0;
        return 0;
    }
    auto* bytes = static_cast<unsigned char*>(items);
    if (!bytes) {
        const std::size_t size = static_cast<std::size_t>(n) * elementSize;
        void* block;
        if (size < kLargeBlock) {
            block = MidiAlloc(size);
        } else {
            block = MidiAllocLarge(size);
            if (block) std::memset(block, 0, size);
        }
        if (!block) return 1;
        items = block;
        capacity = count = n;
        return 0;
    }
    if (n <= capacity) {
        if (n > count)
            std::memset(bytes + static_cast<std::size_t>(count) * elementSize, 0,
                        static_cast<std::size_t>(n - count) * elementSize);
        count = n;
        return 0;
    }
    // Grow by an eighth of the count, at least 4 slots (capacities 1, 5, 9, 13, ... for small
    // arrays). The step is deliberately not capped: a fixed cap makes appending quadratic on
    // tracks with millions of events, while a proportional step keeps it amortised O(1).
    std::int64_t grow = count / 8;
    if (grow < 4) grow = 4;
    std::int64_t newCapacity = static_cast<std::int64_t>(capacity) + grow;
    if (n >= newCapacity) newCapacity = n;
    if (newCapacity > INT32_MAX) newCapacity = INT32_MAX;
    // Which heap a block lives on follows from its size, so the capacity tells where to
    // release it.
    const std::size_t oldSize = static_cast<std::size_t>(capacity) * elementSize;
    const std::size_t newSize = static_cast<std::size_t>(newCapacity) * elementSize;
    void* block;
    if (newSize < kLargeBlock) {
        block = MidiRealloc(items, newSize);
    } else if (oldSize >= kLargeBlock) {
        block = MidiReallocLarge(items, oldSize, newSize,
                                 static_cast<std::size_t>(count) * elementSize);
    } else {
        block = MidiAllocLarge(newSize);
        if (block) {
            std::memcpy(block, items, static_cast<std::size_t>(count) * elementSize);
            MidiFree(items);
        }
    }
    if (!block) return 1;
    bytes = static_cast<unsigned char*>(block);
    // Only the slots now counted are zeroed; the n <= capacity branch above zeroes the others
    // when it exposes them. So a block is never touched beyond what its array uses, and the
    // untouched part of a large block costs no memory.
    std::memset(bytes + static_cast<std::size_t>(count) * elementSize, 0,
                static_cast<std::size_t>(n - count) * elementSize);
    items = block;
    count = n;
    capacity = static_cast<std::int32_t>(newCapacity);
    return 0;
}

GPtrArray::~GPtrArray() {
    RemoveAll();
}

int GPtrArray::SetSize(int n) {
    void* items = m_pItems;
    const int result = GArraySetSize(items, m_nCount, m_nCapacity, n, sizeof(void*));
    m_pItems = static_cast<void**>(items);
    return result;
}

int GPtrArray::Append(void* x) {
    const int i = m_nCount;
    if (SetSize(i + 1) != 0) return 1;
    m_pItems[i] = x;
    return 0;
}

int GPtrArray::InsertFront(void* x) {
    const int old = m_nCount;
    if (SetSize(old <= 0 ? 1 : old + 1) != 0) return 1;
    if (old > 0) std::memmove(m_pItems + 1, m_pItems, sizeof(void*) * old);
    m_pItems[0] = x;
    return 0;
}
