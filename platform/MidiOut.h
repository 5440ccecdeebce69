// MIDI output: the list of output devices and the operations on an open device.
//
// Device 0 is the built-in General MIDI synthesizer; devices 1 to n are the MIDI output ports
// of the system (ALSA sequencer, JACK), listed again by every MidiOutGetNumDevs. kMidiMapper
// opens the built-in synthesizer. Operations that can fail return 0 for success and 1 for
// failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

class MidiOutPort;
// An open device; valid from a successful MidiOutOpen to its MidiOutClose.
using MidiOutHandle = MidiOutPort*;

inline constexpr std::uint32_t kMidiMapper = 0xFFFFFFFF;

struct MidiOutCaps {
    std::string strName; // what the device dialog shows
};

// Describes one complete system-exclusive message (first byte 0xF0) for MidiOutLongMsg. The
// caller owns the bytes; they are handed over before MidiOutLongMsg returns, so the header and
// the bytes may go right after MidiOutUnprepareHeader.
struct MidiOutHeader {
    const std::uint8_t* lpData;
    std::uint32_t dwBufferLength;
    std::uint32_t dwFlags; // kMhdr... bits, 0 before preparing
};
inline constexpr std::uint32_t kMhdrDone = 0x1;
inline constexpr std::uint32_t kMhdrPrepared = 0x2;

// Number of devices, the built-in synthesizer included; lists the system's ports afresh.
std::uint32_t MidiOutGetNumDevs();
// Fills pCaps for device uDeviceId (or kMidiMapper) of the latest list.
int MidiOutGetDevCaps(std::uint32_t uDeviceId, MidiOutCaps* pCaps);
// Opens device uDeviceId of the latest list, or kMidiMapper. On failure *phmo is null.
int MidiOutOpen(MidiOutHandle* phmo, std::uint32_t uDeviceId);
// Why the latest failed MidiOutOpen of this thread failed; empty after a successful open.
std::string MidiOutGetOpenError();
// 0 when MidiOutOpen of the device would answer at once; 1 when the device is getting ready
// (the built-in synthesizer loads its SoundFont in the background) and an open would wait. The
// ready callback follows once it is ready, or has given up.
int MidiOutPrepare(std::uint32_t uDeviceId);
// Called on any thread each time a device that was getting ready is done; null for none.
void MidiOutSetReadyCallback(std::function<void()> fnReady);
// Sends one packed message: status in bits 0-7, data bytes in bits 8-15 and 16-23. Safe to call
// from several threads on the same handle.
int MidiOutShortMsg(MidiOutHandle hmo, std::uint32_t dwMsg);
int MidiOutPrepareHeader(MidiOutHandle hmo, MidiOutHeader* pHdr);
// Sends the prepared message and returns once its bytes are handed over.
int MidiOutLongMsg(MidiOutHandle hmo, MidiOutHeader* pHdr);
// The same two sends, played at clock time dwDueMs (GetTickCount) plus the device's constant
// latency; a device that cannot schedule sends at once. Equal due times keep their order.
int MidiOutShortMsgAt(MidiOutHandle hmo, std::uint32_t dwMsg, std::uint32_t dwDueMs);
int MidiOutLongMsgAt(MidiOutHandle hmo, MidiOutHeader* pHdr, std::uint32_t dwDueMs);
int MidiOutUnprepareHeader(MidiOutHandle hmo, MidiOutHeader* pHdr);
// Drops every message still waiting for its due time, then silences at once every note sounding
// on the device: sustain and sostenuto off, all sound off and all notes off on all 16 channels
// (the built-in synthesizer cuts every voice).
int MidiOutReset(MidiOutHandle hmo);
// Releases the handle. Reset first to silence what still sounds.
int MidiOutClose(MidiOutHandle hmo);

// Number of bytes of the short message with this status byte, 0 when it is not one (data bytes
// and the system-exclusive framing bytes 0xF0 and 0xF7).
int ShortMessageLength(std::uint8_t status);

} // namespace platform
