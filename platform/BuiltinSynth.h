// The built-in General MIDI synthesizer (device 0 and the mapper of MidiOut.h). One engine per
// process: the first open loads the SoundFont and starts audio, every later open reuses both.
//
// Offline use renders into memory instead of a sound device, for writing audio files and for
// tests: switch to it before the first open, open and send as usual, and pull the audio with
// BuiltinSynthRender.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline constexpr std::uint32_t kSynthSampleRate = 44100;

inline constexpr std::uint64_t SynthFramesForMs(std::uint64_t qwMs) {
    return qwMs * kSynthSampleRate / 1000;
}

// Switches between offline use and a sound device; 1, and no switch, while a handle to the
// synthesizer is open. Leaving a sound device stops its driver, and the engine is built again
// at kSynthSampleRate on the next open.
int BuiltinSynthSetOffline(bool bOffline);

// In offline use: renders the next nFrames frames, interleaved left and right, at
// kSynthSampleRate, loading the engine when needed. 1 when not offline or when no SoundFont
// loads.
int BuiltinSynthRender(float* pLeftRight, std::uint32_t nFrames);
int BuiltinSynthRender(std::int16_t* pLeftRight, std::uint32_t nFrames);

// The FluidSynth audio driver in use ("pulseaudio", "jack" ...), empty when none runs.
std::string BuiltinSynthAudioDriver();
// The SoundFont the engine loaded, empty before the first load or when none was found.
std::string BuiltinSynthSoundFont();

} // namespace platform
