/*
 * Holds the two loop points, keeping a set end after the start, and passes them to the player.
 */
#include "AbLoop.h"

#include "MidiPlay.h"

void AbLoop::SetStart(std::uint32_t dwPosition) {
    m_dwStart = dwPosition;
    if (m_dwEnd && *m_dwEnd <= dwPosition) m_dwEnd.reset();
}

bool AbLoop::SetEnd(std::uint32_t dwPosition) {
    // A missing start counts as 0, so an end at 0 is refused.
    if (dwPosition <= m_dwStart.value_or(0)) return false;
    m_dwEnd = dwPosition;
    return true;
}

void AbLoop::Clear() {
    m_dwStart.reset();
    m_dwEnd.reset();
}

void AbLoop::Apply(MidiPlay& play) const {
    if (!m_dwEnd || !play.SetLoop(m_dwStart.value_or(0), *m_dwEnd)) play.ClearLoop();
}
