// Waiting for the built-in synthesizer's background work (its load, a song's read-ahead) in
// tests and benchmarks, through the same ready news the window gets.
#pragma once

#include <chrono>

namespace platform {

// True once MidiOutPrepare of the synthesizer answers that an open would not wait; false when
// its ready news does not come within timeout.
bool WaitForSynthReady(std::chrono::milliseconds timeout);

} // namespace platform
