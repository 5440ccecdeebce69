/*
 * Walks a player's song tick by tick up to the position, sending system-exclusive messages at once
 * and keeping programs, controllers and wanted bends in the recorder. Notes are passed over
 * unsent. Each track's cursors move past what was taken, so no event is taken twice and later ones
 * stay ahead of the cursors.
 */
#include "ChaseBySteps.h"

#include "ChannelMessages.h"
#include "ChannelStateRecorder.h"
#include "MidiFile.h"

void ChaseBySteps::Walk(MidiPlay& play, std::uint32_t dwPosition, bool bKeepReceiver) {
    constexpr std::uint32_t kTickMs = 20;
    ChannelStateRecorder& state = *play.m_pChaseState;
    const int nTracks = play.m_pFile->m_Tracks.Count();
    const bool bPitchBend = play.m_bPitchBend.load();
    for (std::uint32_t t = 0; t < dwPosition; t += kTickMs) {
        for (int i = 0; i < nTracks; ++i) {
            const MidiTrack& track = *play.m_pFile->TrackAt(i);
            MidiPlay::PlayInfo& info = *play.m_PlayInfos.ItemAt(i);
            const int nPort = track.m_wPort == 1 ? 1 : 0;
            const int nSlot = play.SlotOf(nPort);
            // Within a tick a track's system-exclusive messages come before its short ones. With a
            // reset at 15 and a controller at 5, both due at tick 20, the slot is cleared first
            // and the controller survives.
            while (const _MIDI_SysExEvent* sysex = track.m_SysExEvents.ItemAt(info.nNextSysEx)) {
                if (sysex->dwTime > t) break;
                const bool bReset = IsReceiverResetSysEx(sysex->lpData, sysex->dwLength);
                if (!bReset || !bKeepReceiver) play.SendLong(nPort, sysex->lpData, sysex->dwLength);
                // Even a reset held back from the device clears the recorded state, since the song
                // sets its channels anew after it.
                if (bReset) {
                    state.ForgetSlot(nSlot);
                    play.m_abChaseReset[std::size_t(nSlot)] = !bKeepReceiver;
                    play.ResetSongVolumes();
                }
                ++info.nNextSysEx;
            }
            while (const _MIDI_ShortEvent* event = track.m_ShortEvents.ItemAt(info.nNextShort)) {
                if (event->dwTime > t) break;
                const std::uint32_t dwKind = event->dwMsg & 0xF0;
                const bool bValid = HasValidDataBytes(event->dwMsg);
                if (bValid && (dwKind == 0xB0 || dwKind == 0xC0)) {
                    state.Record(nSlot, event->dwMsg);
                    if (dwKind == 0xB0 && ((event->dwMsg >> 8) & 0xFF) == 7)
                        play.m_aSongVolume[event->dwMsg & 0x0F].store(
                            std::uint8_t((event->dwMsg >> 16) & 0x7F));
                } else if (bValid && dwKind == 0xE0 && bPitchBend) {
                    state.RecordPitchBend(nSlot, event->dwMsg);
                }
                ++info.nNextShort;
            }
        }
        if (t > 0xFFFFFFFFu - kTickMs) break; // the step would wrap around
    }
}
