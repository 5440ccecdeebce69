/*
 * Keeps one song file and the player that reads it as a pair, and drives that pair through
 * loading, starting and stopping. The player holds a plain pointer to the file, so wherever the
 * pair is dropped or replaced the player goes first. Both loads build the new pair in locals and
 * move it into the members only after the reader has returned. Play hands its options to the
 * player before starting it, then judges success by whether a port is open.
 */
#include "LibSMIDI.h"

#include <algorithm>
#include <new>

#include "OpenFailures.h"

void LibSMIDI::Release() {
    if (m_pPlay) {
        m_pPlay->Stop();
        m_pPlay->ClosePorts(); // kept for a next song that did not come
    }
    m_pPlay.reset(); // the player reads the file until it has stopped
    m_pFile.reset();
}

int LibSMIDI::ReadSongFile(MidiFile& file, const std::filesystem::path& path) const {
    return m_fnReadSongFile ? m_fnReadSongFile(file, path) : file.Load(path);
}

int LibSMIDI::Load(const std::filesystem::path& path) {
    // The old song goes before the new one is read, so a failed load does not bring it back.
    Release();
    auto pFile = std::unique_ptr<MidiFile>(new (std::nothrow) MidiFile);
    auto pPlay = std::unique_ptr<MidiPlay>(new (std::nothrow) MidiPlay);
    if (!pFile || !pPlay) return 1;
    const int nResult = ReadSongFile(*pFile, path);
    // Whatever the reader let happen meanwhile gives way to this song.
    Release();
    m_pPlay = std::move(pPlay);
    m_pFile = std::move(pFile);
    // A failed read leaves the player's own file pointer null, and its Start then refuses,
    // although HasSong() answers true.
    if (nResult != 0) return 1;
    m_pPlay->m_pFile = m_pFile.get();
    return 0;
}

int LibSMIDI::LoadNext(const std::filesystem::path& path) {
    auto pFile = std::unique_ptr<MidiFile>(new (std::nothrow) MidiFile);
    auto pPlay = std::unique_ptr<MidiPlay>(new (std::nothrow) MidiPlay);
    // Up to here only locals have changed, so a failure leaves the current song playing.
    if (!pFile || !pPlay || ReadSongFile(*pFile, path) != 0) return 1;
    pPlay->m_pFile = pFile.get();
    // The ports of whatever plays now, which the reader may have changed.
    if (m_pPlay) pPlay->TakePortsFrom(*m_pPlay);
    // The old player goes before the file it reads.
    m_pPlay = std::move(pPlay);
    m_pFile = std::move(pFile);
    return 0;
}

namespace {
bool SameDevices(const MidiPlay& play, const std::vector<std::uint32_t>& devices) {
    // Cut as Play cuts the list it stores: with five devices asked for, only the first four are
    // compared, in order.
    const int nDevices = std::min(int(devices.size()), MidiPlay::kMaxPorts);
    if (play.m_nDevices != nDevices) return false;
    return std::equal(devices.begin(), devices.begin() + nDevices, play.m_aDeviceId.begin());
}
} // namespace

bool LibSMIDI::IsOutputReady(const PlayOptions& options) {
    if (options.devices.empty()) return platform::MidiOutPrepare(platform::kMidiMapper) == 0;
    // Every device is asked, so that all of them get ready at once.
    bool bReady = true;
    for (const std::uint32_t uDevice : options.devices)
        if (platform::MidiOutPrepare(uDevice) != 0) bReady = false;
    return bReady;
}

PlayResult LibSMIDI::Play(const PlayOptions& options) {
    PlayResult result;
    if (!HasSong()) return result;
    // Asked before the player is touched, so a NotReady answer leaves its settings as they were.
    if (!IsOutputReady(options)) {
        result.outcome = PlayResult::Outcome::NotReady;
        return result;
    }
    MidiPlay& play = *m_pPlay;
    play.SetPosition(options.dwPosition);
    const int nPercent = std::clamp(options.nVolumePercent, 0, 100);
    // Per cent to the MIDI range 0-127, rounded down: 50 gives 6350 / 100 = 63, and 100 gives 127.
    const auto wVolume = std::uint16_t(nPercent * 127 / 100);
    play.SetMelodyVolume(wVolume);
    play.SetAccompVolume(wVolume);
    SetTempo(options.wTempo);
    play.SetKeyOffset(options.nKeyOffset);
    play.SetNoteCallback(options.pfnNoteCallback, options.pCallbackData);
    play.SetSongVolumes(options.bSongVolumes);
    play.SetPitchBend(options.bPitchBend);
    if (options.muteSolo) play.SetMuteSolo(*options.muteSolo);
    if (options.loop) play.SetLoop(options.loop->dwStart, options.loop->dwEnd);
    // Closing also ends the handed-over state, so the next test then fills in the new device list.
    if (play.HasHandedOverPorts() && !SameDevices(play, options.devices)) play.ClosePorts();
    if (!play.HasHandedOverPorts()) {
        play.m_nDevices = std::min(int(options.devices.size()), MidiPlay::kMaxPorts);
        std::copy_n(options.devices.begin(), play.m_nDevices, play.m_aDeviceId.begin());
    }
    // Read before Start, since a running timer moves the position.
    const std::uint32_t dwStart = play.m_dwPosition.load();
    play.Start();
    result.strFailures = DescribeOpenFailures(play);
    if (!AnyPortOpen(play)) {
        // Nothing would be heard: the song stays where it was asked to start.
        play.Pause();
        play.SetPosition(dwStart);
        result.outcome = PlayResult::Outcome::NoOutput;
        return result;
    }
    result.outcome = PlayResult::Outcome::Started;
    return result;
}

void LibSMIDI::Stop() {
    if (!HasSong()) return;
    m_pPlay->Stop();
    m_pPlay->ClosePorts();
}

void LibSMIDI::SetTempo(std::uint16_t wTempo) {
    if (HasSong()) m_pPlay->SetTempo(wTempo);
}

bool LibSMIDI::IsPlaying() const {
    return HasSong() && m_pPlay->m_nState.load() == MidiPlay::kPlaying;
}

std::uint32_t LibSMIDI::GetPosition() const {
    // The position of the last timer tick, so during playback it can trail the clock by up to one
    // period.
    return HasSong() ? m_pPlay->m_dwPosition.load() : 0;
}

std::uint32_t LibSMIDI::GetLength() const {
    return HasSong() ? m_pFile->m_dwSongTime : 0;
}
