// The plain heap used by the MIDI library: zero-filled blocks, released with MidiFree.
// Every allocation of the library goes through here, so tests can make the heap run
// dry at any chosen point and prove that a load then fails cleanly without leaking.
#pragma once

#include <cstddef>

void* MidiAlloc(std::size_t size);                // zero-filled; null on failure
void* MidiRealloc(void* block, std::size_t size); // contents kept; null on failure
void MidiFree(void* block);

// Test seam: after `allocations` more successful allocations, every further one fails.
// A negative count (the default) never fails.
void MidiHeapFailAfter(long allocations);
