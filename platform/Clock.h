// The millisecond clock that the sequencer reads its song position from.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, 32 bits wide: the value wraps after about 49.7 days,
// so callers only ever take differences, in unsigned 32-bit arithmetic.
std::uint32_t GetTickCount();

// A source of milliseconds. The system's steady clock serves by default; tests put a clock of
// their own in its place (ServiceOverrides.h).
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint32_t Now() = 0;
};

} // namespace platform
