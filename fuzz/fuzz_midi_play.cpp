// Plays arbitrary bytes: an input that loads as a song is played on the virtual clock into
// capture devices, with the tempo, key offset, volumes, output ports, the song's own volumes and
// pitch bend, and a short script of seeks, pauses, control changes, mutes, solos and loops taken
// from the input's last bytes (bytes after the last track chunk are never read by the loader, so
// the fuzzer can change the script without changing the song). Everything that reached the devices
// is then checked:
// - each short message is one channel message the player may send, its status byte in its
//   place, its data bytes below 0x80 and its unused bytes zero; each long message is one of the
//   song's system-exclusive blocks, whole;
// - nothing is sent to a port that is not open;
// - every note-on is ended by its note-off or by a reset before its port closes;
// - pitch bend and the fine channel volume only go out once they were asked for;
// - a loop keeps the song playing; without one it runs out on its own when played past its
//   end, and after Stop no timer is left
//   and every port is closed.
// The sanitizers watch the player's memory all the while, and libFuzzer's timeout catches a
// run that does not end.
#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "CaptureDevice.h"
#include "FuzzInputFile.h"
#include "LibSMIDI.h"
#include "MuteSoloState.h"
#include "VirtualTime.h"

using platform::CapturedEvent;
using platform::CaptureKind;

namespace {

// Whether this run ever asked for the song's pitch bend or its own volumes: only then may they
// reach a port.
bool g_bBendAsked = false;
bool g_bSongVolumesAsked = false;

// Seeks go anywhere in the song up to this point. The sequencer replays a start position in
// 20 ms steps, so seeking hours into a song costs seconds; that cost is the player's to fix
// and would only slow the fuzzer here.
constexpr std::uint32_t kSeekLimitMs = 10 * 60 * 1000;
constexpr std::uint32_t kTickMs = 20;
constexpr std::uint32_t kLoopLimitMs = 60 * 1000;
// How much of a song's end is played at the end of every run.
constexpr std::uint32_t kPlayOutMs = 5000;

[[noreturn]] void Fail(const char* what, std::uint32_t value = 0) {
    std::fprintf(stderr, "fuzz_midi_play: broken invariant: %s (0x%08x)\n", what, value);
    std::abort();
}

void Check(bool ok, const char* what, std::uint32_t value = 0) {
    if (!ok) Fail(what, value);
}

// The input's bytes from the end backwards; zeros once they run out.
class ControlScript {
public:
    ControlScript(const std::uint8_t* data, std::size_t size) : m_data(data), m_left(size) {}

    std::uint8_t Byte() { return m_left ? m_data[--m_left] : 0; }
    std::uint32_t Word() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | Byte();
        return v;
    }
    // A value from lo to hi inclusive.
    int Pick(int lo, int hi) { return lo + int(Word() % std::uint32_t(hi - lo + 1)); }
    std::uint32_t Position(std::uint32_t dwLength) {
        const std::uint32_t limit = std::min(dwLength, kSeekLimitMs);
        return Word() % (limit + 1);
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_left;
};

// The note callback runs on the tick with the player lock held; it only checks its arguments.
int CheckNoteCallback(void* pData, int nTrack, int nChannel, int nNote, int nVelocity) {
    const auto* song = static_cast<const LibSMIDI*>(pData);
    Check(nTrack >= 0 && nTrack < song->m_pFile->m_Tracks.Count(), "callback track", nTrack);
    Check(nChannel >= 0 && nChannel < 16, "callback channel", nChannel);
    Check(nNote >= 0 && nNote < 128, "callback note", nNote);
    Check(nVelocity >= 0 && nVelocity < 128, "callback velocity", nVelocity);
    return 0;
}

void CheckShortMessage(std::uint32_t dwMsg) {
    const std::uint32_t status = dwMsg & 0xFF, kind = status & 0xF0;
    const std::uint32_t d1 = (dwMsg >> 8) & 0xFF, d2 = (dwMsg >> 16) & 0xFF;
    Check(status >= 0x80 && status < 0xF0, "short message without a channel status", dwMsg);
    Check(kind != 0xE0 || g_bBendAsked, "pitch bend sent", dwMsg);
    Check((dwMsg >> 24) == 0, "short message longer than three bytes", dwMsg);
    Check(d1 < 0x80, "first data byte of 0x80 or more", dwMsg);
    if (kind == 0xC0 || kind == 0xD0)
        Check(d2 == 0, "two data bytes for a one-byte message", dwMsg);
    else
        Check(d2 < 0x80, "second data byte of 0x80 or more", dwMsg);
    Check(kind != 0xB0 || d1 != 39 || g_bSongVolumesAsked, "the file's fine channel volume sent",
          dwMsg);
}

// What one open of one device has seen: the pitches sounding on each channel.
struct PortState {
    bool bOpen = false;
    std::bitset<16 * 128> sounding;
};

void CheckCapture(const std::vector<CapturedEvent>& events,
                  const std::set<std::vector<std::uint8_t>>& sysexBlocks) {
    std::map<std::pair<std::int32_t, std::uint32_t>, PortState> ports;
    for (const CapturedEvent& e : events) {
        PortState& port = ports[{e.nDevice, e.nOpen}];
        switch (e.kind) {
        case CaptureKind::Open:
            Check(!port.bOpen, "a handle opened twice", e.nOpen);
            port.bOpen = true;
            break;
        case CaptureKind::Short: {
            Check(port.bOpen, "sent to a port that is not open", e.dwMsg);
            CheckShortMessage(e.dwMsg);
            const std::uint32_t kind = e.dwMsg & 0xF0;
            const std::size_t key = (e.dwMsg & 0x0F) * 128 + ((e.dwMsg >> 8) & 0x7F);
            if (kind == 0x90 && ((e.dwMsg >> 16) & 0x7F) != 0)
                port.sounding.set(key);
            else if (kind == 0x80 || kind == 0x90)
                port.sounding.reset(key);
            break;
        }
        case CaptureKind::Long:
            Check(port.bOpen, "system-exclusive sent to a port that is not open");
            Check(sysexBlocks.count(e.data) == 1,
                  "system-exclusive message that is not one of the song's blocks",
                  std::uint32_t(e.data.size()));
            break;
        case CaptureKind::Reset:
            Check(port.bOpen, "reset of a port that is not open");
            port.sounding.reset();
            break;
        case CaptureKind::Close:
            Check(port.bOpen, "a port closed twice");
            Check(port.sounding.none(), "a note still sounds when its port closes",
                  std::uint32_t(port.sounding.count()));
            port.bOpen = false;
            break;
        }
    }
    for (const auto& [id, port] : ports)
        Check(!port.bOpen, "a port left open after Stop", std::uint32_t(id.first));
}

std::set<std::vector<std::uint8_t>> SysExBlocks(const MidiFile& file) {
    std::set<std::vector<std::uint8_t>> blocks;
    for (int t = 0; t < file.m_Tracks.Count(); ++t) {
        const MidiTrack& track = *file.TrackAt(t);
        for (int i = 0; i < track.m_SysExEvents.Count(); ++i) {
            const _MIDI_SysExEvent& e = *track.m_SysExEvents.ItemAt(i);
            blocks.emplace(e.lpData, e.lpData + e.dwLength);
        }
    }
    return blocks;
}

void Play(LibSMIDI& song, platform::VirtualTime& time, ControlScript& script) {
    MidiPlay& play = *song.m_pPlay;
    const std::uint32_t dwLength = song.GetLength();

    // Ports as the settings give them: the mapper, or one or two devices.
    PlayOptions options;
    options.devices.resize(std::size_t(script.Pick(0, 2)));
    for (std::uint32_t& uDevice : options.devices)
        uDevice = std::uint32_t(script.Pick(0, 1));
    options.pfnNoteCallback = CheckNoteCallback;
    options.pCallbackData = &song;
    options.wTempo = std::uint16_t(script.Pick(50, 200));
    options.nKeyOffset = std::int16_t(script.Pick(-12, 12));
    options.nVolumePercent = script.Pick(0, 100);
    options.dwPosition = script.Position(dwLength);
    options.bSongVolumes = script.Pick(0, 1) == 1;
    options.bPitchBend = script.Pick(0, 1) == 1;
    g_bSongVolumesAsked = options.bSongVolumes;
    g_bBendAsked = options.bPitchBend;
    song.Play(options);
    MuteSoloState muteSolo;
    const int nTracks = song.m_pFile->m_Tracks.Count();
    // The two volumes apart, as the window's controls can set them.
    play.SetAccompVolume(std::uint16_t(script.Pick(0, 100) * 127 / 100));

    const int nSteps = script.Pick(0, 12);
    for (int step = 0; step < nSteps; ++step) {
        switch (script.Pick(0, 11)) {
        case 0:
            time.Advance(kTickMs * std::uint32_t(script.Pick(1, 50)));
            break;
        case 1:
            time.Advance(std::uint32_t(script.Pick(0, 45)));
            break;
        case 2:
            play.SetPosition(script.Position(dwLength));
            break;
        case 3:
            play.SetTempo(std::uint16_t(script.Pick(0, 300))); // clamped to 50-200
            break;
        case 4:
            play.SetKeyOffset(std::int16_t(script.Pick(-12, 12)));
            break;
        case 5:
            play.SetMelodyVolume(std::uint16_t(script.Pick(0, 200)));
            play.SetAccompVolume(std::uint16_t(script.Pick(0, 200)));
            break;
        case 6:
            play.Pause();
            time.Advance(std::uint32_t(script.Pick(0, 100)));
            play.Start();
            break;
        case 7:
            song.Stop();
            play.Start();
            break;
        case 8:
            play.Pause();
            break;
        case 9: {
            const int nTrack = script.Pick(MuteSoloState::kEveryTrack, nTracks);
            const int nChannel = script.Pick(0, 15);
            const bool bOn = script.Pick(0, 1) == 1;
            if (script.Pick(0, 1) == 0)
                muteSolo.SetMuted(nTrack, nChannel, bOn);
            else
                muteSolo.SetSoloed(nTrack, nChannel, bOn);
            play.SetMuteSolo(muteSolo);
            break;
        }
        case 10:
            if (script.Pick(0, 3) == 0)
                play.ClearLoop();
            else
                // Each round chases its start from the song's beginning: starts far into a
                // song would only slow the fuzzer.
                play.SetLoop(script.Position(std::min(dwLength, kLoopLimitMs)),
                             script.Position(dwLength));
            break;
        case 11: {
            const bool bOn = script.Pick(0, 1) == 1;
            if (script.Pick(0, 1) == 0) {
                play.SetSongVolumes(bOn);
                g_bSongVolumesAsked = g_bSongVolumesAsked || bOn;
            } else {
                play.SetPitchBend(bOn);
                g_bBendAsked = g_bBendAsked || bOn;
            }
            break;
        }
        }
    }

    // A loop keeps it going for ever (one set after the song ran out comes too late); a few
    // rounds of it, then without it.
    if (play.HasLoop() && song.IsPlaying() && time.PendingCount() > 0) {
        const std::uint32_t dwRound = play.m_dwLoopEnd.load() - play.m_dwLoopStart.load();
        for (std::uint32_t ms = 0; ms < std::min(3 * dwRound, kPlayOutMs); ms += kTickMs)
            time.Advance(kTickMs);
        Check(time.PendingCount() > 0, "a loop ran out", song.GetPosition());
        Check(song.GetPosition() <= play.m_dwLoopEnd.load(), "played past the loop's end",
              song.GetPosition());
    }
    play.ClearLoop();

    // Played past its end, a song stops its timer by itself; the window then sends Stop. The
    // rest of a short song is played whole, a longer one from shortly before its end.
    if (dwLength <= kSeekLimitMs) {
        if (!song.IsPlaying()) play.Start();
        if (dwLength > song.GetPosition() + kPlayOutMs) play.SetPosition(dwLength - kPlayOutMs);
        // At half speed, and the tick that finds the end.
        const std::uint32_t nTicks = 2 * kPlayOutMs / kTickMs + 2;
        for (std::uint32_t tick = 0; tick < nTicks && time.PendingCount() > 0; ++tick)
            time.Advance(kTickMs);
        Check(time.PendingCount() == 0, "the song did not run out", song.GetPosition());
        Check(song.GetPosition() > dwLength, "stopped before the end", song.GetPosition());
    }
    song.Stop();
    Check(time.PendingCount() == 0, "a timer is left after Stop");
    Check(!song.IsPlaying(), "still playing after Stop");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzInputFile input;
    input.Write(data, size);

    ControlScript script(data, size);
    platform::VirtualTime time{script.Word()}; // any clock reading, wraps included
    platform::CaptureMidiOut out{2};
    std::set<std::vector<std::uint8_t>> sysexBlocks;
    {
        LibSMIDI song;
        if (song.Load(input.Path()) != 0) return 0;
        sysexBlocks = SysExBlocks(*song.m_pFile);
        Play(song, time, script);
    }
    Check(out.Device(0).OpenHandles() == 0 && out.Device(1).OpenHandles() == 0 &&
              out.Mapper().OpenHandles() == 0,
          "a handle outlives the player");
    CheckCapture(out.Log().Events(), sysexBlocks);
    return 0;
}
