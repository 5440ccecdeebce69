// The time base: every event tick converted to milliseconds once, at load time.
#include "MidiFile.h"

namespace {
constexpr std::uint32_t kDefaultTempo = 500000; // 120 quarter notes per minute

// Milliseconds at `ticks` past a point at `earlier` ms, rounded to the nearest millisecond
// (halves upward) relative to that point. Without a division there is no time base: time
// then stands still, as it does under a tempo of 0.
std::uint32_t TimeAfter(std::uint32_t ticks, std::uint32_t tempo, std::uint16_t division,
                        std::uint32_t earlier) {
    if (division == 0) return earlier;
    const double q = double(ticks) * double(tempo) / double(std::uint32_t(division) * 1000u);
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(q + (double(earlier) + 0.5)));
}

// Index of the tempo entry in force at `tick`: the last entry whose tick is at or before it,
// or the first entry when none is.
int TempoIndexAt(const GArray<_MIDI_Tempo>& tempos, std::uint32_t tick) {
    int lo = 0, hi = tempos.Count(); // answer lies in [lo, hi)
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (tempos.m_pItems[mid].dwTick <= tick)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// Converts the ticks of one track's events, which come in tick order, by moving forward
// through the tempo map instead of searching it for every event.
class TempoCursor {
public:
    TempoCursor(const GArray<_MIDI_Tempo>& tempos, std::uint16_t division)
        : m_tempos(tempos), m_division(division) {}

    std::uint32_t TimeAt(std::uint32_t tick) {
        if (m_haveLast && tick == m_lastTick) return m_lastTime;
        const int n = m_tempos.Count();
        const _MIDI_Tempo* items = m_tempos.m_pItems;
        if (tick < items[m_index].dwTick) {
            m_index = TempoIndexAt(m_tempos, tick); // ticks wrapped around 32 bits
        } else {
            while (m_index + 1 < n && items[m_index + 1].dwTick <= tick)
                ++m_index;
        }
        const _MIDI_Tempo& entry = items[m_index];
        m_lastTick = tick;
        m_lastTime = TimeAfter(tick - entry.dwTick, entry.dwTempo, m_division, entry.dwTime);
        m_haveLast = true;
        return m_lastTime;
    }

private:
    const GArray<_MIDI_Tempo>& m_tempos;
    std::uint16_t m_division;
    int m_index = 0;
    bool m_haveLast = false;
    std::uint32_t m_lastTick = 0;
    std::uint32_t m_lastTime = 0;
};
} // namespace

void MidiFile::AddDefaultTempo() {
    if (m_Tempos.Count() == 0 || m_Tempos.ItemAt(0)->dwTick != 0) {
        if (m_Tempos.InsertFront(_MIDI_Tempo{0, 0, kDefaultTempo}) != 0) m_nError = 1;
    }
}

std::uint32_t MidiFile::TickToTime(std::uint32_t tick) const {
    if (m_Tempos.Count() == 0) return 0;
    const _MIDI_Tempo& entry = m_Tempos.m_pItems[TempoIndexAt(m_Tempos, tick)];
    return TimeAfter(tick - entry.dwTick, entry.dwTempo, m_wDivision, entry.dwTime);
}

void MidiFile::ComputeTempoTimes() {
    _MIDI_Tempo* items = m_Tempos.m_pItems;
    if (m_Tempos.Count() == 0) return;
    items[0].dwTime = 0;
    for (int i = 1; i < m_Tempos.Count(); ++i) {
        const _MIDI_Tempo& prev = items[i - 1];
        items[i].dwTime =
            TimeAfter(items[i].dwTick - prev.dwTick, prev.dwTempo, m_wDivision, prev.dwTime);
    }
}

void MidiFile::ComputeEventTimes() {
    if (m_Tempos.Count() == 0) return;
    for (int t = 0; t < m_Tracks.Count(); ++t) {
        MidiTrack* track = TrackAt(t);
        TempoCursor shortCursor(m_Tempos, m_wDivision);
        _MIDI_ShortEvent* events = track->m_ShortEvents.m_pItems;
        for (int i = 0, n = track->m_ShortEvents.Count(); i < n; ++i)
            events[i].dwTime = shortCursor.TimeAt(events[i].dwTick);
        TempoCursor sysexCursor(m_Tempos, m_wDivision);
        _MIDI_SysExEvent* sysex = track->m_SysExEvents.m_pItems;
        for (int i = 0, n = track->m_SysExEvents.Count(); i < n; ++i)
            sysex[i].dwTime = sysexCursor.TimeAt(sysex[i].dwTick);
    }
}

void MidiFile::ComputeLength() {
    m_dwSongTicks = 0;
    for (int t = 0; t < m_Tracks.Count(); ++t) {
        const std::uint32_t end = TrackAt(t)->m_dwEndTick;
        if (end > m_dwSongTicks) m_dwSongTicks = end;
    }
    for (int i = m_TimeSigs.Count() - 1; i >= 0; --i) {
        const _MIDI_TimeSig& sig = *m_TimeSigs.ItemAt(i);
        if (sig.dwTick > m_dwSongTicks) continue;
        // Up to the next bar line, plus one whole measure. A signature without whole
        // measures leaves the length at the last event.
        const std::uint32_t m = sig.dwTicksPerMeasure;
        if (m != 0) m_dwSongTicks = sig.dwTick + m * ((m + m_dwSongTicks - sig.dwTick - 1) / m + 1);
        break;
    }
    m_dwSongTime = TickToTime(m_dwSongTicks);
}
