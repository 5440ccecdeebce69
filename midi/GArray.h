// Growable arrays of plain records (GArray<T>) and of untyped pointers (GPtrArray).
// Slots come zero-filled from the MIDI heap; elements are copied bytewise and never
// constructed or destroyed. Operations that can run out of memory return 1 and leave
// the array as it was; 0 means success.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "MidiHeap.h"

// Shared by both array kinds: sets the element count to n, growing the block when needed.
int GArraySetSize(void*& items, std::int32_t& count, std::int32_t& capacity, std::int32_t n,
                  std::size_t elementSize);

template <typename T> class GArray {
    static_assert(std::is_trivially_copyable_v<T>, "GArray holds plain records only");

public:
    GArray() = default;
    GArray(const GArray&) = delete;
    GArray& operator=(const GArray&) = delete;
    virtual ~GArray() { RemoveAll(); }

    int Count() const { return m_nCount; }
    T* ItemAt(int i) const { return (i < 0 || i >= m_nCount) ? nullptr : m_pItems + i; }

    int SetSize(int n) {
        void* items = m_pItems;
        const int result = GArraySetSize(items, m_nCount, m_nCapacity, n, sizeof(T));
        m_pItems = static_cast<T*>(items);
        return result;
    }

    int Append(const T& x) {
        const int i = m_nCount;
        if (i < m_nCapacity) {
            // The slot is overwritten whole, so zero-filling it first would change nothing.
            // No growth here, so x stays valid even when it is an element of this array.
            m_pItems[i] = x;
            m_nCount = i + 1;
            return 0;
        }
        const T copy = x; // x may live in this array, which growth can move
        if (SetSize(i + 1) != 0) return 1;
        std::memcpy(static_cast<void*>(m_pItems + i), &copy, sizeof(T));
        return 0;
    }

    int InsertFront(const T& x) {
        const T copy = x;
        const int old = m_nCount;
        if (SetSize(old <= 0 ? 1 : old + 1) != 0) return 1;
        if (old > 0) {
            std::memmove(static_cast<void*>(m_pItems + 1), m_pItems, sizeof(T) * old);
            std::memset(static_cast<void*>(m_pItems), 0, sizeof(T));
        }
        std::memcpy(static_cast<void*>(m_pItems), &copy, sizeof(T));
        return 0;
    }

    void RemoveAll() { SetSize(0); }

    std::int32_t m_nCount = 0;
    std::int32_t m_nCapacity = 0;
    T* m_pItems = nullptr;
};

class GPtrArray {
public:
    GPtrArray() = default;
    GPtrArray(const GPtrArray&) = delete;
    GPtrArray& operator=(const GPtrArray&) = delete;
    // Releases the slots only: the holder deletes what the pointers designate.
    virtual ~GPtrArray();

    int Count() const { return m_nCount; }
    void* ItemAt(int i) const { return (i < 0 || i >= m_nCount) ? nullptr : m_pItems[i]; }
    int SetSize(int n);
    int Append(void* x);
    int InsertFront(void* x);
    void RemoveAll() { SetSize(0); }

    std::int32_t m_nCount = 0;
    std::int32_t m_nCapacity = 0;
    void** m_pItems = nullptr;
};
