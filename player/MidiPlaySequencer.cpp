// The sequencer: a 20 ms one-shot timer turns the clock into a song position and sends every
// event that has come due, track by track.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "ChannelMessages.h"
#include "ChannelStateRecorder.h"
#include "Clock.h"
#include "MidiFile.h"
#include "MidiPlay.h"
#include "Timer.h"

using namespace platform;

namespace {
constexpr std::uint32_t kTickMs = 20;

// Track events go to the second port when the track's name asked for it.
int PortOf(const MidiTrack& track) {
    return track.m_wPort == 1 ? 1 : 0;
}

bool IsListedKind(std::uint32_t dwKind) {
    for (const std::uint8_t kind : MidiPlay::kChannelKinds)
        if (kind == dwKind) return true;
    return false;
}

constexpr std::uint8_t kSongDefaultVolume = 100;
} // namespace

MidiPlay::MidiPlay() : m_hLock("MidiPlay", true) {
    for (auto& channel : m_aSoundingNote)
        for (auto& note : channel)
            note = -1;
    for (auto& channel : m_aSoundingTrack)
        for (auto& track : channel)
            track = -1;
    ResetSongVolumes();
}

bool MidiPlay::IsSentKind(std::uint32_t dwKind) const {
    return IsListedKind(dwKind) || (dwKind == 0xE0 && m_bPitchBend.load());
}

void MidiPlay::ResetSongVolumes() {
    for (auto& nVolume : m_aSongVolume)
        nVolume.store(kSongDefaultVolume);
}

// The cursors back to the song's beginning, in place: the loop does this on the timer thread.
void MidiPlay::RewindCursors() {
    for (int i = 0; i < m_PlayInfos.Count(); ++i)
        *m_PlayInfos.ItemAt(i) = PlayInfo{0, 0};
}

MidiPlay::~MidiPlay() {
    StopAndRelease();
    m_hLock.Close();
}

void MidiPlay::ResetCursors() {
    m_PlayInfos.RemoveAll();
    for (int i = 0; i < m_pFile->m_Tracks.Count(); ++i)
        m_PlayInfos.Append(PlayInfo{0, 0});
    for (auto& channel : m_aSoundingNote)
        for (auto& note : channel)
            note = -1;
}

// The song clock runs from an anchor: the clock reading and the exact song position (in
// hundredths of a millisecond) of the last start or tempo change. Each tempo change moves the
// anchor without rounding, so no change, however many, gains or loses song time.
void MidiPlay::SetStartTickFromPosition() {
    AnchorSongClock(GetTickCount(), std::uint64_t(m_dwPosition.load()) * 100);
}

void MidiPlay::AnchorSongClock(std::uint32_t dwNow, std::uint64_t qwPosition100) {
    const std::uint64_t qwTempo = m_wTempo;
    m_dwAnchorTick = dwNow;
    m_qwAnchorPosition100 = qwPosition100;
    // Song time 0 at this tempo, for whoever converts event times into clock times.
    m_dwStartTick = dwNow - std::uint32_t((qwPosition100 + qwTempo / 2) / qwTempo);
}

std::uint64_t MidiPlay::Position100At(std::uint32_t dwNow) const {
    return m_qwAnchorPosition100 + std::uint64_t(m_wTempo) * (dwNow - m_dwAnchorTick);
}

std::uint32_t MidiPlay::PositionFromClock() const {
    return std::uint32_t((Position100At(GetTickCount()) + 50) / 100);
}

int MidiPlay::Start() {
    if (!m_pFile) return 1;
    if (m_nState.load() != kStopped) return 0;
    LockGuard lock(m_hLock);
    ResetCursors();
    // Ports handed over by the previous song's player stay as they are; otherwise a port that
    // does not open leaves the song playing in silence.
    if (!m_bPortsHandedOver) OpenPorts();
    m_bPortsHandedOver = false;
    // The loop's turn-back chases again on the timer thread, which must not allocate.
    m_ChaseCursors.reserve(std::size_t(m_pFile->m_Tracks.Count()));
    m_ChaseReplay.reserve(kChaseReplayCapacity);
    Chase(m_dwPosition.load());
    SendVolumes();
    m_nState.store(kPlaying);
    SetStartTickFromPosition();
    ArmTimer();
    return 0;
}

// Brings the receivers to the state that playing from 0 to the start position leaves: sends
// every system-exclusive message before it and records what the channel messages set; then sends
// that state, per channel, compactly. A reset among the system-exclusive messages clears what
// the receiver held, so only what the song set after it is sent; notes and pressure are left
// out, and pitch bend unless it is sent. The song's channel volumes are followed too, for when
// they are sent.
void MidiPlay::Chase(std::uint32_t dwPosition, bool bKeepReceiver) {
    if (!m_pChaseState) m_pChaseState = std::make_unique<ChannelStateRecorder>();
    for (int nSlot = 0; nSlot < kMaxPorts; ++nSlot)
        m_pChaseState->ForgetSlot(nSlot);
    m_abChaseReset = {};
    ResetSongVolumes();
    if (m_pfnChaseWalkForTests)
        m_pfnChaseWalkForTests(*this, dwPosition, bKeepReceiver);
    else
        WalkToPosition(dwPosition, bKeepReceiver);
    SendChasedState();
}

// The messages before the position in the order the ticks of a play from 0 would have met them:
// a tick every 20 ms, and in each the tracks one after another. Only the ticks at which some
// track has an event due are visited, so a start costs the events before it and the ticks they
// fall on, not the song's length.
void MidiPlay::WalkToPosition(std::uint32_t dwPosition, bool bKeepReceiver) {
    ChannelStateRecorder& state = *m_pChaseState;
    const int nTracks = m_pFile->m_Tracks.Count();
    const bool bPitchBend = m_bPitchBend.load();
    constexpr std::uint32_t kNever = 0xFFFFFFFFu;
    // Ticks by index: tick n lies at n x 20 ms, and the last one lies before the position.
    const std::uint32_t dwTicks =
        std::uint32_t((std::uint64_t(dwPosition) + kTickMs - 1) / kTickMs);
    // The index of the first tick at or after the track's next event, kNever when none is due.
    const auto dueTick = [&](const ChaseCursor& cursor) {
        std::uint64_t qwTime = std::uint64_t(1) << 32;
        if (cursor.pSysEx != cursor.pSysExEnd) qwTime = cursor.pSysEx->dwTime;
        if (cursor.pShort != cursor.pShortEnd)
            qwTime = std::min<std::uint64_t>(qwTime, cursor.pShort->dwTime);
        const std::uint64_t qwTick = (qwTime + kTickMs - 1) / kTickMs;
        return qwTick < dwTicks ? std::uint32_t(qwTick) : kNever;
    };
    // The events lie in arrays; walking them by pointer keeps the visit of a track short.
    std::vector<ChaseCursor>& cursors = m_ChaseCursors; // sized by Start, reused by the loop
    cursors.clear();
    std::uint32_t dwTick = kNever;
    for (int i = 0; i < nTracks; ++i) {
        const MidiTrack& track = *m_pFile->TrackAt(i);
        const PlayInfo& info = *m_PlayInfos.ItemAt(i);
        const _MIDI_ShortEvent* pShorts = track.m_ShortEvents.ItemAt(0);
        const _MIDI_SysExEvent* pSysExes = track.m_SysExEvents.ItemAt(0);
        ChaseCursor cursor{pShorts + info.nNextShort,
                           pShorts + track.m_ShortEvents.Count(),
                           pSysExes + info.nNextSysEx,
                           pSysExes + track.m_SysExEvents.Count(),
                           kNever,
                           PortOf(track),
                           0};
        cursor.nSlot = SlotOf(cursor.nPort);
        cursor.dwDueTick = dueTick(cursor);
        dwTick = std::min(dwTick, cursor.dwDueTick);
        cursors.push_back(cursor);
    }
    while (dwTick != kNever) {
        const std::uint32_t t = dwTick * kTickMs;
        std::uint32_t dwNext = kNever;
        for (ChaseCursor& cursor : cursors) {
            if (cursor.dwDueTick == dwTick) {
                for (; cursor.pSysEx != cursor.pSysExEnd && cursor.pSysEx->dwTime <= t;
                     ++cursor.pSysEx) {
                    const _MIDI_SysExEvent& sysex = *cursor.pSysEx;
                    const bool bReset = IsReceiverResetSysEx(sysex.lpData, sysex.dwLength);
                    if (!bReset || !bKeepReceiver)
                        SendLong(cursor.nPort, sysex.lpData, sysex.dwLength);
                    if (bReset) {
                        state.ForgetSlot(cursor.nSlot);
                        m_abChaseReset[std::size_t(cursor.nSlot)] = !bKeepReceiver;
                        ResetSongVolumes();
                    }
                }
                for (; cursor.pShort != cursor.pShortEnd && cursor.pShort->dwTime <= t;
                     ++cursor.pShort)
                    RecordChased(cursor.nSlot, cursor.pShort->dwMsg, bPitchBend);
                cursor.dwDueTick = dueTick(cursor);
            }
            dwNext = std::min(dwNext, cursor.dwDueTick);
        }
        dwTick = dwNext;
    }
    for (int i = 0; i < nTracks; ++i) {
        const MidiTrack& track = *m_pFile->TrackAt(i);
        const ChaseCursor& cursor = cursors[std::size_t(i)];
        PlayInfo& info = *m_PlayInfos.ItemAt(i);
        info.nNextShort = int(cursor.pShort - track.m_ShortEvents.ItemAt(0));
        info.nNextSysEx = int(cursor.pSysEx - track.m_SysExEvents.ItemAt(0));
    }
}

// Only controllers and programs are state; most events are notes.
void MidiPlay::RecordChased(int nSlot, std::uint32_t dwMsg, bool bPitchBend) {
    const std::uint32_t dwKind = dwMsg & 0xF0;
    if (dwKind != 0xB0 && dwKind != 0xC0 && dwKind != 0xE0) return;
    if (!HasValidDataBytes(dwMsg)) return;
    if (dwKind == 0xE0) {
        if (bPitchBend) m_pChaseState->RecordPitchBend(nSlot, dwMsg);
        return;
    }
    m_pChaseState->Record(nSlot, dwMsg);
    if (dwKind == 0xB0 && ((dwMsg >> 8) & 0xFF) == 7)
        m_aSongVolume[dwMsg & 0x0F].store(std::uint8_t((dwMsg >> 16) & 0x7F));
}

// What an earlier start, an earlier song or the piano set on the receiver and the song has not
// set by now goes back to where playing from 0 leaves it, unless the song's own reset has done
// so already; then the recorded state goes out. A bank select on a rhythm channel would make
// some receivers take it for a melodic one.
void MidiPlay::SendChasedState() {
    ChannelStateRecorder& state = *m_pChaseState;
    for (int nSlot = 0; nSlot < kMaxPorts; ++nSlot) {
        const auto& pMarks = m_aMarks[std::size_t(nSlot)];
        if (!pMarks || !m_aPort[std::size_t(nSlot)] || m_abChaseReset[std::size_t(nSlot)]) continue;
        for (int c = 0; c < 16; ++c) {
            const bool bRhythm = c == 9 || (m_pFile->m_dwChannelFlags[c] & kChannelRhythm) != 0;
            const bool bBank =
                !bRhythm && (pMarks->ControllerSet(c, 0) || pMarks->ControllerSet(c, 32));
            if (pMarks->ProgramSet(c)) state.AssumeDefaultProgram(nSlot, c, bBank);
            for (int n = 0; n < platform::ReceiverChannelMarks::kControllers; ++n)
                if (pMarks->ControllerSet(c, n)) state.AssumeDefaultController(nSlot, c, n);
            if (pMarks->BendSet(c)) state.AssumeCentredBend(nSlot, c);
        }
    }
    std::vector<std::uint32_t>& messages = m_ChaseReplay;
    for (int nSlot = 0; nSlot < kMaxPorts; ++nSlot) {
        messages.clear();
        state.AppendReplay(nSlot, messages);
        for (const std::uint32_t dwMsg : messages)
            SendShort(nSlot, dwMsg);
    }
}

void MidiPlay::ArmTimer() {
    m_nTimerId = TimeSetEvent(kTickMs, kTickMs, TimerProc, reinterpret_cast<std::uintptr_t>(this));
}

// Sends the track's system-exclusive messages due by dwUpTo, which go before its channel events,
// each with the clock time it is due at; returns how many.
int MidiPlay::SendDueSysEx(const MidiTrack& track, PlayInfo& info, int nPort, std::uint32_t dwUpTo,
                           bool& bReset) {
    int nSent = 0;
    bReset = false;
    while (const _MIDI_SysExEvent* sysex = track.m_SysExEvents.ItemAt(info.nNextSysEx)) {
        if (sysex->dwTime > dwUpTo) break;
        SendLong(nPort, sysex->lpData, sysex->dwLength, DueTimeOf(sysex->dwTime));
        if (IsReceiverResetSysEx(sysex->lpData, sysex->dwLength)) bReset = true;
        ++info.nNextSysEx;
        ++nSent;
    }
    return nSent;
}

void MidiPlay::TimerProc(std::uint32_t uTimerId, std::uint32_t, std::uintptr_t dwUser,
                         std::uintptr_t, std::uintptr_t) {
    reinterpret_cast<MidiPlay*>(dwUser)->Tick(uTimerId);
}

void MidiPlay::Tick(std::uint32_t uTimerId) {
    LockGuard lock(m_hLock);
    // A tick that was already on its way when Stop ran, and that finds the player started
    // again, belongs to the old run: only the timer set last may go on, or two chains of ticks
    // would run side by side.
    if (m_nState.load() != kPlaying || uTimerId != m_nTimerId) return;
    const std::uint32_t dwPosition = PositionFromClock();
    const std::uint32_t dwLoopEnd = m_dwLoopEnd.load();
    if (dwLoopEnd != 0 && dwPosition >= dwLoopEnd) {
        LoopBack();
        ArmTimer();
        return;
    }
    m_dwPosition.store(dwPosition);
    DispatchEvents(dwPosition);
    if (dwPosition <= m_pFile->m_dwSongTime) ArmTimer();
    // Otherwise the song has run out: no more ticks, and the owner stops the player.
}

// The clock time at which song time dwSongTime lies at the current tempo: the inverse of the
// position a tick computes from the clock, rounded the same way.
std::uint32_t MidiPlay::DueTimeOf(std::uint32_t dwSongTime) const {
    // Every message of a tick comes through here: the usual tempo needs no division, and songs
    // under 11 hours need no 64-bit one.
    const std::uint32_t dwTempo = m_wTempo;
    if (dwTempo == 100) return m_dwStartTick + dwSongTime;
    if (dwSongTime <= (0xFFFFFFFFu - dwTempo / 2) / 100)
        return m_dwStartTick + (dwSongTime * 100 + dwTempo / 2) / dwTempo;
    return m_dwStartTick + std::uint32_t((std::uint64_t(dwSongTime) * 100 + dwTempo / 2) / dwTempo);
}

// The position has reached the loop's end: what lies before it goes out, the notes sounding end
// (their reverb goes on), A's state is chased on the open ports without resetting them and playing
// goes on from A, as far past it as the clock is past B, so that every round lasts exactly B - A.
void MidiPlay::LoopBack() {
    const std::uint32_t dwLoopStart = m_dwLoopStart.load();
    const std::uint32_t dwLoopEnd = m_dwLoopEnd.load();
    DispatchEvents(dwLoopEnd - 1);
    EndNotesOfRows(false);
    const std::uint32_t dwNow = GetTickCount();
    const std::uint64_t qwLength100 = std::uint64_t(dwLoopEnd - dwLoopStart) * 100;
    // The clock may be a rounding short of B; a late tick does not leave the loop.
    const std::uint64_t qwEnd100 = std::uint64_t(dwLoopEnd) * 100;
    const std::uint64_t qwBeyond100 =
        (std::max(Position100At(dwNow), qwEnd100) - qwEnd100) % qwLength100;
    RewindCursors();
    Chase(dwLoopStart, true);
    SendVolumes();
    AnchorSongClock(dwNow, std::uint64_t(dwLoopStart) * 100 + qwBeyond100);
    const std::uint32_t dwResumed = std::uint32_t((m_qwAnchorPosition100 + 50) / 100);
    m_dwPosition.store(dwResumed);
    DispatchEvents(dwResumed);
}

void MidiPlay::DispatchEvents(std::uint32_t dwPosition) {
    const NoteCallback pfnCallback = m_pfnNoteCallback.load();
    void* const pCallbackData = m_pCallbackData.load();
    for (int i = 0; i < m_pFile->m_Tracks.Count(); ++i) {
        const MidiTrack& track = *m_pFile->TrackAt(i);
        PlayInfo& info = *m_PlayInfos.ItemAt(i);
        const int nPort = PortOf(track);
        // A system-exclusive message may have been a reset that set every channel back to full
        // volume: the player's volume has the last word, due with the last of them so that it
        // cannot overtake the reset at an output that schedules.
        bool bReset = false;
        if (SendDueSysEx(track, info, nPort, dwPosition, bReset) > 0) {
            // After a song's own reset its channels are back at their default volume.
            if (bReset) ResetSongVolumes();
            const _MIDI_SysExEvent* last = track.m_SysExEvents.ItemAt(info.nNextSysEx - 1);
            SendVolumes(nPort, DueTimeOf(last->dwTime));
        }
        while (const _MIDI_ShortEvent* event = track.m_ShortEvents.ItemAt(info.nNextShort)) {
            if (event->dwTime > dwPosition) break;
            const std::uint32_t dwKind = event->dwMsg & 0xF0;
            // A message with a stray status byte in a data position is never sent, nor shown.
            const bool bNote = dwKind == 0x90 || dwKind == 0x80;
            const int nChannel = int(event->dwMsg & 0x0F);
            // A row that does not sound holds its notes back, and the piano does not show them.
            if (IsSentKind(dwKind) && HasValidDataBytes(event->dwMsg) &&
                (!bNote || m_MuteSolo.Sounds(i, nChannel))) {
                SendChannelEvent(*event, nPort, DueTimeOf(event->dwTime));
                if (dwKind == 0x90 && ((event->dwMsg >> 16) & 0x7F) != 0)
                    m_aSoundingTrack[nChannel][(event->dwMsg >> 8) & 0x7F] = i;
                if (dwKind == 0xE0) m_wBentChannels.fetch_or(std::uint16_t(1u << nChannel));
                if (bNote && pfnCallback) {
                    const int nVelocity = dwKind == 0x90 ? int((event->dwMsg >> 16) & 0x7F) : 0;
                    pfnCallback(pCallbackData, i, int(event->dwMsg & 0x0F),
                                int((event->dwMsg >> 8) & 0x7F), nVelocity);
                }
            }
            ++info.nNextShort;
        }
    }
}

void MidiPlay::Stop() {
    LockGuard lock(m_hLock);
    StopLocked();
}

void MidiPlay::StopLocked() {
    if (m_nState.load() == kPlaying) {
        if (m_nTimerId != 0) {
            TimeKillEvent(m_nTimerId);
            m_nTimerId = 0;
        }
        ClosePorts(); // the reset silences every sounding note
    }
    m_nState.store(kStopped);
    m_dwPosition.store(0);
}

void MidiPlay::Pause() {
    if (m_nState.load() != kPlaying) return;
    LockGuard lock(m_hLock);
    const std::uint32_t dwPosition = m_dwPosition.load();
    StopLocked();
    m_dwPosition.store(dwPosition);
}

void MidiPlay::SetPosition(std::uint32_t dwPosition) {
    const bool bWasPlaying = m_nState.load() == kPlaying;
    if (bWasPlaying) Stop();
    m_dwPosition.store(dwPosition);
    if (bWasPlaying) Start();
}

void MidiPlay::MoveTo(std::uint32_t dwPosition) {
    LockGuard lock(m_hLock);
    if (m_nState.load() != kPlaying) {
        m_dwPosition.store(dwPosition);
        return;
    }
    // A new chain of ticks: the song may have run out already, leaving none.
    if (m_nTimerId != 0) {
        TimeKillEvent(m_nTimerId);
        m_nTimerId = 0;
    }
    EndNotesOfRows(false);
    RewindCursors();
    Chase(dwPosition, true);
    SendVolumes();
    m_dwPosition.store(dwPosition);
    SetStartTickFromPosition();
    ArmTimer();
}

void MidiPlay::StopAndRelease() {
    {
        LockGuard lock(m_hLock);
        if (m_nState.load() == kPlaying) StopLocked();
    }
    // A tick may have fired before Stop could kill it and be waiting for the lock; the player
    // must outlive it. Waiting here, without the lock, lets it run to its end.
    TimeWaitIdle(reinterpret_cast<std::uintptr_t>(this));
    m_PlayInfos.RemoveAll();
}

void MidiPlay::SetMuteSolo(const MuteSoloState& state) {
    LockGuard lock(m_hLock);
    m_MuteSolo = state;
    if (m_nState.load() == kPlaying && m_pFile) EndNotesOfRows(true);
}

bool MidiPlay::SetLoop(std::uint32_t dwStart, std::uint32_t dwEnd) {
    LockGuard lock(m_hLock);
    // Beyond the song's end there is nothing to loop; the run-out must not come first.
    if (m_pFile && dwEnd > m_pFile->m_dwSongTime) dwEnd = m_pFile->m_dwSongTime;
    if (dwEnd <= dwStart) return false;
    m_dwLoopStart.store(dwStart);
    m_dwLoopEnd.store(dwEnd);
    return true;
}

void MidiPlay::ClearLoop() {
    LockGuard lock(m_hLock);
    m_dwLoopStart.store(0);
    m_dwLoopEnd.store(0);
}

// With bOnlySilenced, the notes of the rows that do not sound now; else all. Each goes to the
// port of the track that sounded it, due now so that at an output that schedules it cannot
// overtake a note-on still waiting for its time, and the piano hears of it.
void MidiPlay::EndNotesOfRows(bool bOnlySilenced) {
    const std::uint32_t dwNow = GetTickCount();
    const NoteCallback pfnCallback = m_pfnNoteCallback.load();
    void* const pCallbackData = m_pCallbackData.load();
    for (int c = 0; c < 16; ++c)
        for (int nNote = 0; nNote < 128; ++nNote) {
            std::int16_t& nSounding = m_aSoundingNote[c][nNote];
            if (nSounding < 0) continue;
            const int nTrack = m_aSoundingTrack[c][nNote];
            if (bOnlySilenced && m_MuteSolo.Sounds(nTrack, c)) continue;
            const MidiTrack* pTrack = nTrack >= 0 ? m_pFile->TrackAt(nTrack) : nullptr;
            SendShort(pTrack ? PortOf(*pTrack) : -1,
                      0x80u | std::uint32_t(c) | std::uint32_t(nSounding) << 8, dwNow);
            nSounding = -1;
            if (pfnCallback && nTrack >= 0) pfnCallback(pCallbackData, nTrack, c, nNote, 0);
        }
}
