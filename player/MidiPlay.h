// The player: sends a loaded song to up to four MIDI output ports on a 20 ms timer tick, with
// live tempo, key offset and volumes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GArray.h"
#include "MidiEvents.h"
#include "MidiOut.h"
#include "MuteSoloState.h"
#include "NamedEvent.h"
#include "ReceiverChannelMarks.h"

class ChannelStateRecorder;
class MidiFile;
class MidiTrack;

class MidiPlay {
public:
    static constexpr int kMaxPorts = 4;
    static constexpr std::int32_t kPlaying = 1;
    static constexpr std::int32_t kStopped = 2;
    // The channel message kinds sent during playback; pitch bend only when chosen.
    static constexpr std::uint8_t kChannelKinds[6] = {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0};

    // Called for each note-on and note-off sent from the file, on the timer thread with the
    // player lock held: (data, track index, channel 0-15, note as in the file, velocity, 0 for
    // a note that ends). It must never wait for another thread.
    using NoteCallback = int (*)(void* pData, int nTrack, int nChannel, int nNote, int nVelocity);

    struct PlayInfo {
        std::int32_t nNextSysEx;
        std::int32_t nNextShort;
    };

    MidiPlay();
    MidiPlay(const MidiPlay&) = delete;
    MidiPlay& operator=(const MidiPlay&) = delete;
    // Stops a playing song and waits for a tick still under way. A player that is not
    // playing keeps its ports: whoever opened them closes them first.
    virtual ~MidiPlay();

    // Playing. Start returns 1 without a song, else 0 (also when already playing).
    int Start();
    void Stop();
    void Pause();
    void SetPosition(std::uint32_t dwPosition);
    // Moves a playing song on its open ports, as the loop turns back: the notes sounding end
    // (their reverb goes on), the channels get the state a start there would give them without
    // a reset of the receivers, and playing goes on from there. Nothing is closed, opened or
    // waited for. A song that is not playing only takes the position.
    void MoveTo(std::uint32_t dwPosition);
    static void TimerProc(std::uint32_t uTimerId, std::uint32_t uMsg, std::uintptr_t dwUser,
                          std::uintptr_t dw1, std::uintptr_t dw2);

    // Live controls; any state. Stopped, they are applied by the next Start.
    void SetTempo(std::uint16_t wTempo);
    void SetKeyOffset(std::int16_t nKeyOffset);
    void SetMelodyVolume(std::uint16_t wVolume);
    void SetAccompVolume(std::uint16_t wVolume);
    void SetNoteCallback(NoteCallback pfnCallback, void* pData);
    // Which rows (track, channel) sound. While playing, the notes of a row that stops sounding
    // end at once with note-offs; its later notes are held back and not reported to the note
    // callback, while its programs, controllers and system-exclusive messages still go out so
    // that unmuting sounds right. A row that sounds again starts with its next note-on.
    void SetMuteSolo(const MuteSoloState& state);
    // An A-B loop in song ms: on reaching B the sounding notes end, the channels get A's state
    // as a start at A would give them and playing goes on from A, with the ports left open. B is
    // cut to the song's length; false and nothing changes unless A < B.
    bool SetLoop(std::uint32_t dwStart, std::uint32_t dwEnd);
    void ClearLoop();
    bool HasLoop() const { return m_dwLoopEnd.load() != 0; }
    // The song's own controller 7, scaled by the player's volume, instead of the player's
    // volume alone; its controller 39 then goes out too. Off by default.
    void SetSongVolumes(bool bOn);
    // Sends the song's pitch bend; a start puts back each channel's last bend. Off by default.
    void SetPitchBend(bool bOn);
    // A due time (clock ms) lets an output that schedules play the message exactly then, plus
    // its own constant latency; without one the message goes out at once.
    using DueTime = std::optional<std::uint32_t>;
    int SendChannelEvent(const _MIDI_ShortEvent& event, int nPort, DueTime dwDueMs = {});
    // The channel volumes to one port, or with -1 to every port of the list; with a due time
    // they follow a timed message (a song's reset) instead of overtaking it.
    void SendVolumes(int nPort = -1, DueTime dwDueMs = {});

    // Output ports. The owner fills m_nDevices and m_aDeviceId, then opens. Results: 0 success.
    int OpenPorts();
    void ClosePorts();
    // Takes the open ports of the previous song's player, which stops: the notes it left
    // sounding end with note-offs (their reverb goes on), nothing is closed or reset, and the
    // next Start sends to these ports instead of opening its own. Call on the thread that
    // owns both players, with this one stopped.
    void TakePortsFrom(MidiPlay& previous);
    // The ports were handed over by TakePortsFrom and not used or closed since.
    bool HasHandedOverPorts() const { return m_bPortsHandedOver; }
    // nPort -1 sends to every port of the list; a slot that is not open falls back to port 0.
    int SendShort(int nPort, std::uint32_t dwMsg, DueTime dwDueMs = {});
    int SendLong(int nPort, const std::uint8_t* pData, std::uint32_t dwLength,
                 DueTime dwDueMs = {});

    // Values the window reads or writes without the lock are atomic.
    MidiFile* m_pFile = nullptr;
    std::atomic<std::int32_t> m_nState{kStopped};
    platform::NamedEvent m_hLock;
    std::uint32_t m_dwStartTick = 0; // clock (ms) at which song time 0 lies at this tempo
    std::atomic<std::uint32_t> m_dwPosition{0};
    std::atomic<std::uint16_t> m_wAccompVolume{80};
    std::atomic<std::uint16_t> m_wMelodyVolume{100};
    std::uint16_t m_wTempo = 100; // per cent; changed under the lock
    std::atomic<std::int16_t> m_nKeyOffset{0};
    // The pitch each sounding note of the file (channel, note) was sent with, -1 when silent.
    std::int16_t m_aSoundingNote[16][128];
    GArray<PlayInfo> m_PlayInfos;
    int m_nDevices = 0; // entries of m_aDeviceId in use, 0 to 4; 0 opens the mapper instead
    std::array<std::uint32_t, kMaxPorts> m_aDeviceId = {};
    std::array<platform::MidiOutHandle, kMaxPorts> m_aPort = {}; // null: slot not open
    // Why the slot's device did not open at the latest OpenPorts; empty when it opened.
    std::array<std::string, kMaxPorts> m_aOpenError;
    std::uint32_t m_nTimerId = 0;
    std::atomic<NoteCallback> m_pfnNoteCallback{nullptr};
    std::atomic<void*> m_pCallbackData{nullptr};
    // The loop's ends (song ms); both 0 when there is none. Written under the lock.
    std::atomic<std::uint32_t> m_dwLoopStart{0};
    std::atomic<std::uint32_t> m_dwLoopEnd{0};
    std::atomic<bool> m_bSongVolumes{false};
    std::atomic<bool> m_bPitchBend{false};
    // The song's own channel volume by channel, 100 until it sets one; read by the volume
    // setters on the window's thread.
    std::array<std::atomic<std::uint8_t>, 16> m_aSongVolume;
    // The channels a pitch bend went to while playing.
    std::atomic<std::uint16_t> m_wBentChannels{0};

private:
    // Holds the player lock for a scope.
    class LockGuard {
    public:
        explicit LockGuard(const platform::NamedEvent& lock) : m_lock(lock) { m_lock.Wait(); }
        ~LockGuard() { m_lock.Set(); }
        LockGuard(const LockGuard&) = delete;
        LockGuard& operator=(const LockGuard&) = delete;

    private:
        const platform::NamedEvent& m_lock;
    };

    void ResetCursors();
    // bKeepReceiver leaves out the song's receiver resets, which would cut the sound still
    // dying away; the channels then get their defaults from the chase instead.
    void Chase(std::uint32_t dwPosition, bool bKeepReceiver = false);
    void WalkToPosition(std::uint32_t dwPosition, bool bKeepReceiver);
    void RecordChased(int nSlot, std::uint32_t dwMsg, bool bPitchBend);
    void SendChasedState();
    void Tick(std::uint32_t uTimerId);
    void DispatchEvents(std::uint32_t dwPosition);
    void LoopBack();
    void RewindCursors();
    void ResetSongVolumes();
    std::uint16_t VolumeOf(int nChannel) const;
    bool IsSentKind(std::uint32_t dwKind) const;
    void EndNotesOfRows(bool bOnlySilenced);
    void ArmTimer();
    // The count of messages sent, each timed; bReset tells whether a receiver reset was among
    // them.
    int SendDueSysEx(const MidiTrack& track, PlayInfo& info, int nPort, std::uint32_t dwUpTo,
                     bool& bReset);
    std::uint32_t DueTimeOf(std::uint32_t dwSongTime) const;
    void StopLocked();
    void StopAndRelease();
    void SetStartTickFromPosition();
    void AnchorSongClock(std::uint32_t dwNow, std::uint64_t qwPosition100);
    std::uint64_t Position100At(std::uint32_t dwNow) const;
    std::uint32_t PositionFromClock() const;
    void SetVolume(std::atomic<std::uint16_t>& wTarget, std::uint16_t wVolume, bool bMelody);

    platform::MidiOutHandle TargetOf(int nPort) const;
    // The slot whose port receives what is aimed at nPort: its own when open, else the first.
    int SlotOf(int nPort) const;
    template <typename Send> int SendToTargets(int nPort, Send send) const;

    // What anyone has set on the channels of each open slot's receiver (controllers 0-119,
    // programs), so that a start can put back what playing from 0 would not have set yet.
    std::array<std::shared_ptr<platform::ReceiverChannelMarks>, kMaxPorts> m_aMarks;
    void MarkSent(int nPort, std::uint32_t dwMsg);
    void EndSoundingNotes();
    // The track whose note-on made each entry of m_aSoundingNote sound.
    std::int32_t m_aSoundingTrack[16][128];
    MuteSoloState m_MuteSolo; // under the lock
    bool m_bPortsHandedOver = false;

    // The song clock's anchor (clock, position in 1/100 ms), set by Start and SetTempo under
    // the lock.
    std::uint32_t m_dwAnchorTick = 0;
    std::uint64_t m_qwAnchorPosition100 = 0;

    // The chase's working state, kept between chases so that the loop's turn-back allocates
    // nothing: what the song set, which slots its own reset cleared, the
    // tracks' cursors with the tick their next event is due at and the messages of one slot's
    // replay.
    std::unique_ptr<ChannelStateRecorder> m_pChaseState;
    std::array<bool, kMaxPorts> m_abChaseReset = {};
    struct ChaseCursor {
        const _MIDI_ShortEvent* pShort; // the next channel event, and the end of the track's
        const _MIDI_ShortEvent* pShortEnd;
        const _MIDI_SysExEvent* pSysEx;
        const _MIDI_SysExEvent* pSysExEnd;
        std::uint32_t dwDueTick; // the tick the next event is due at
        int nPort;
        int nSlot;
    };
    std::vector<ChaseCursor> m_ChaseCursors;
    std::vector<std::uint32_t> m_ChaseReplay;
    static constexpr std::size_t kChaseReplayCapacity = 16 * 160;

public:
    // Tests compare the chase with a walk of their own that fills the same working state
    // (m_pChaseState, m_abChaseReset, the cursors) in its place.
    using ChaseWalk = void (*)(MidiPlay& play, std::uint32_t dwPosition, bool bKeepReceiver);
    ChaseWalk m_pfnChaseWalkForTests = nullptr;
    friend struct ChaseBySteps;
};
