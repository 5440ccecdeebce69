// Inside the platform layer: the system's own devices behind MidiOut.h, and the quieting of the
// libraries that reach them (they print to stderr on their own).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <streambuf>
#include <vector>

#include "MidiOutDevice.h"

namespace platform {

// What a port's reset sends on each of the 16 channels, in this order: the pedals up first
// (sustain, sostenuto), so that nothing they hold survives, then all sound off and all notes off.
inline constexpr std::uint8_t kResetControllers[] = {64, 66, 120, 123};

// The device of the built-in synthesizer; one engine per process behind every handle.
std::shared_ptr<MidiOutDevice> BuiltinSynthDevice();

// The MIDI output ports of the ALSA sequencer and of a running JACK server, in that order. An API
// that is not there adds nothing.
std::vector<std::shared_ptr<MidiOutDevice>> ListSystemMidiPorts();

// Routes the messages of libjack, ALSA and FluidSynth to nowhere and keeps libjack from starting
// a server on its own. Idempotent.
void QuietSystemLibraries();

// Sends std::cerr to nowhere while it lives: RtMidi prints there before an error callback can be
// set.
class QuietCerr {
public:
    QuietCerr();
    ~QuietCerr();
    QuietCerr(const QuietCerr&) = delete;
    QuietCerr& operator=(const QuietCerr&) = delete;

private:
    std::unique_lock<std::mutex> m_lock;
    std::streambuf* m_pSaved;
};

} // namespace platform
