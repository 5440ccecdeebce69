// The plain heap used by the MIDI library: zero-filled blocks, released with MidiFree.
// Every allocation of the library goes through here, so tests can make the heap run
// dry at any chosen point and prove that a load then fails cleanly without leaking.
#pragma once

#include <cstddef>

void* MidiAlloc(std::size_t size);                // zero-filled; null on failure
void* MidiRealloc(void* block, std::size_t size); // contents kept; null on failure
void MidiFree(void* block);

// Blocks of kLargeBlock bytes or more, for the event lists of big tracks, in mappings of
// their own: the system's small pages up to kHugeBlock, huge pages from there on where the
// system offers them, grown by remapping pages instead of copying them. The caller passes the
// block's size back on every call (no header is kept). Unlike MidiAlloc, the contents of a new
// block are undefined; a grown block keeps its first `keep` bytes. Null on failure.
inline constexpr std::size_t kLargeBlock = std::size_t(256) << 10;
inline constexpr std::size_t kHugeBlock = std::size_t(1) << 20;
void* MidiAllocLarge(std::size_t size);
void* MidiReallocLarge(void* block, std::size_t oldSize, std::size_t newSize, std::size_t keep);
void MidiFreeLarge(void* block, std::size_t size);

// Test seam: after `allocations` more successful allocations, every further one fails.
// A negative count (the default) never fails.
void MidiHeapFailAfter(long allocations);
