// The time base: every event tick converted to milliseconds once, at load time.
#include "MidiFile.h"

namespace {
constexpr std::uint32_t kDefaultTempo = 500000; // 120 quarter notes per minute

// How ticks become milliseconds: ms = ticks x perTick / divisor. In metrical time perTick is
// the tempo in force (microseconds per quarter note) and the divisor the division x 1000. In
// SMPTE time a tick is a fixed part of a frame whatever the tempo: perTick is 10^6 and the
// divisor the frames in 1000 seconds x the ticks per frame, which gives
// ticks x 1000 / (frames per second x ticks per frame). A divisor of 0 means no time base.
struct TickScale {
    bool bFixed;
    double dDivisor;

    explicit TickScale(const MidiFile& file)
        : bFixed(file.IsSmpteDivision()),
          dDivisor(bFixed ? double(file.SmpteFramesPerThousandSeconds()) *
                                double(file.SmpteTicksPerFrame())
                          : double(std::uint32_t(file.m_wDivision) * 1000u)) {}

    double PerTick(std::uint32_t tempo) const { return bFixed ? 1e6 : double(tempo); }
};

// Milliseconds at `ticks` past a point at `earlier` ms, rounded to the nearest millisecond
// (halves upward) relative to that point. Without a time base, time stands still, as it does
// under a tempo of 0.
std::uint32_t TimeAfter(std::uint32_t ticks, std::uint32_t tempo, const TickScale& scale,
                        std::uint32_t earlier) {
    if (scale.dDivisor == 0) return earlier;
    const double q = double(ticks) * scale.PerTick(tempo) / scale.dDivisor;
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
    TempoCursor(const GArray<_MIDI_Tempo>& tempos, const TickScale& scale)
        : m_tempos(tempos), m_scale(scale) {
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
        if (m_scale.dDivisor == 0) return m_earlier;
        const double q = double(tick - m_start) * m_perTick / m_scale.dDivisor;
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(q + m_base));
    }

private:
    void Enter(int index) {
        const _MIDI_Tempo& entry = m_tempos.m_pItems[index];
        m_index = index;
        m_start = entry.dwTick;
        m_end = index + 1 < m_tempos.Count() ? m_tempos.m_pItems[index + 1].dwTick
                                             : std::uint64_t(1) << 32;
        m_perTick = m_scale.PerTick(entry.dwTempo);
        m_earlier = entry.dwTime;
        m_base = double(entry.dwTime) + 0.5;
    }

    const GArray<_MIDI_Tempo>& m_tempos;
    TickScale m_scale;
    int m_index = 0;
    std::uint32_t m_start = 0;   // tick of the entry in force
    std::uint64_t m_end = 0;     // tick of the next entry (2^32 after the last)
    double m_perTick = 0;        // its tempo, as TickScale takes it
    std::uint32_t m_earlier = 0; // its time
    double m_base = 0;           // its time + 0.5, as TimeAfter adds it
};
} // namespace

std::uint32_t MidiFile::SmpteFramesPerThousandSeconds() const {
    const int rate = -static_cast<std::int8_t>(m_wDivision >> 8);
    // 29 stands for the 29.97 frames per second of drop-frame NTSC time code.
    return rate == 29 ? 29970u : static_cast<std::uint32_t>(rate) * 1000u;
}

void MidiFile::AddDefaultTempo() {
    if (m_Tempos.Count() == 0 || m_Tempos.ItemAt(0)->dwTick != 0) {
        if (m_Tempos.InsertFront(_MIDI_Tempo{0, 0, kDefaultTempo}) != 0) m_nError = 1;
    }
}

std::uint32_t MidiFile::TickToTime(std::uint32_t tick) const {
    if (m_Tempos.Count() == 0) return 0;
    const _MIDI_Tempo& entry = m_Tempos.m_pItems[TempoIndexAt(m_Tempos, tick)];
    return TimeAfter(tick - entry.dwTick, entry.dwTempo, TickScale(*this), entry.dwTime);
}

void MidiFile::ComputeTempoTimes() {
    _MIDI_Tempo* items = m_Tempos.m_pItems;
    if (m_Tempos.Count() == 0) return;
    const TickScale scale(*this);
    items[0].dwTime = 0;
    for (int i = 1; i < m_Tempos.Count(); ++i) {
        const _MIDI_Tempo& prev = items[i - 1];
        items[i].dwTime =
            TimeAfter(items[i].dwTick - prev.dwTick, prev.dwTempo, scale, prev.dwTime);
    }
}

void MidiFile::ComputeEventTimes() {
    if (m_Tempos.Count() == 0) return;
    const TickScale scale(*this);
    for (int t = 0; t < m_Tracks.Count(); ++t) {
        MidiTrack* track = TrackAt(t);
        TempoCursor shortCursor(m_Tempos, scale);
        _MIDI_ShortEvent* events = track->m_ShortEvents.m_pItems;
        for (int i = 0, n = track->m_ShortEvents.Count(); i < n; ++i)
            events[i].dwTime = shortCursor.TimeAt(events[i].dwTick);
        TempoCursor sysexCursor(m_Tempos, scale);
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
