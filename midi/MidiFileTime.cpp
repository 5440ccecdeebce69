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
// through the tempo map instead of searching it for every event. The entry in force and its
// terms of TimeAfter stay ready between calls, so an event costs one multiplication and one
// division with exactly TimeAfter's rounding.
class TempoCursor {
public:
    TempoCursor(const GArray<_MIDI_Tempo>& tempos, std::uint16_t division)
        : m_tempos(tempos), m_division(division), m_scale(double(std::uint32_t(division) * 1000u)) {
        Enter(0);
    }

    std::uint32_t TimeAt(std::uint32_t tick) {
        if (tick < m_start || tick >= m_end) {
            if (tick < m_start) {
                Enter(TempoIndexAt(m_tempos, tick)); // ticks wrapped around 32 bits
            } else {
                int index = m_index;
                while (index + 1 < m_tempos.Count() && m_tempos.m_pItems[index + 1].dwTick <= tick)
                    ++index;
                Enter(index);
            }
        }
        if (m_division == 0) return m_earlier;
        const double q = double(tick - m_start) * m_tempo / m_scale;
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(q + m_base));
    }

private:
    void Enter(int index) {
        const _MIDI_Tempo& entry = m_tempos.m_pItems[index];
        m_index = index;
        m_start = entry.dwTick;
        m_end = index + 1 < m_tempos.Count() ? m_tempos.m_pItems[index + 1].dwTick
                                             : std::uint64_t(1) << 32;
        m_tempo = double(entry.dwTempo);
        m_earlier = entry.dwTime;
        m_base = double(entry.dwTime) + 0.5;
    }

    const GArray<_MIDI_Tempo>& m_tempos;
    std::uint16_t m_division;
    double m_scale;
    int m_index = 0;
    std::uint32_t m_start = 0;   // tick of the entry in force
    std::uint64_t m_end = 0;     // tick of the next entry (2^32 after the last)
    double m_tempo = 0;          // its tempo
    std::uint32_t m_earlier = 0; // its time
    double m_base = 0;           // its time + 0.5, as TimeAfter adds it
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
