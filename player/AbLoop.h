// The A-B loop as the user sets it, one end at a time, at the current position. A start alone
// is no loop yet; an end alone loops from the song's beginning. An end at or before the start
// does nothing; a start at or after the end takes the end away.
#pragma once

#include <cstdint>
#include <optional>

class MidiPlay;

class AbLoop {
public:
    void SetStart(std::uint32_t dwPosition);
    // False, and nothing changes, for an end at or before the start.
    bool SetEnd(std::uint32_t dwPosition);
    void Clear();

    std::optional<std::uint32_t> Start() const { return m_dwStart; }
    std::optional<std::uint32_t> End() const { return m_dwEnd; }
    bool IsLooping() const { return m_dwEnd.has_value(); }
    // Gives the loop to the player, or takes the player's away when there is none.
    void Apply(MidiPlay& play) const;

private:
    std::optional<std::uint32_t> m_dwStart;
    std::optional<std::uint32_t> m_dwEnd;
};
