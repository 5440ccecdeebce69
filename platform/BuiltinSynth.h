// The built-in General MIDI synthesizer (device 0 and the mapper of MidiOut.h). One engine per
// process: the first open loads the SoundFont and starts audio, every later open reuses both.
//
// Offline use renders into memory instead of a sound device, for writing audio files and for
// tests: switch to it before the first open, open and send as usual, and pull the audio with
// BuiltinSynthRender.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The SoundFont the engine loads: a file, or empty for the first of Debian's General MIDI
// SoundFonts. Takes effect at the engine's next load; BuiltinSynthLoadSoundFont changes a loaded
// engine.
void BuiltinSynthSetSoundFont(const std::string& strPath);
// Puts strPath (empty: the default) in place of the SoundFont in use, at once for every open
// handle, waiting for a load under way. 1 when it does not load: strError says why, and the
// SoundFont in use stays.
int BuiltinSynthLoadSoundFont(const std::string& strPath, std::string& strError);

// Whether the file looks like a SoundFont, from its first bytes, without loading it.
bool IsSoundFontFile(const std::string& strPath);

// An instrument: bank (kDrumBank for the drum kits) and program.
inline constexpr std::uint16_t kDrumBank = 128;
struct SynthProgram {
    std::uint16_t wBank;
    std::uint8_t nProgram;
    auto operator<=>(const SynthProgram&) const = default;
};

// Samples are read from the SoundFont when an instrument is first chosen. A song's instruments
// are read ahead with this, in the background, so that its program changes never wait for the
// disk; until they are in, MidiOutPrepare of the synthesizer answers that an open would wait.
// Replaces the previous list, whose instruments may then leave memory.
void BuiltinSynthPreloadPrograms(std::vector<SynthProgram> programs);

// The FluidSynth audio driver in use ("pulseaudio", "jack" ...), empty when none runs.
std::string BuiltinSynthAudioDriver();
// The SoundFont the engine loaded, empty before the first load or when none was found.
std::string BuiltinSynthSoundFont();
// The SoundFont file that a reason the synthesizer gave names, empty when it names none: for the
// user's eyes, which must see it whole.
std::string SoundFontNamedIn(const std::string& strReason);
// The bank and program a channel of the engine plays now, for checks; empty without an engine.
std::optional<SynthProgram> BuiltinSynthChannelProgram(int nChannel);
// The voices a channel of the engine sounds now, not yet released, for checks; 0 without an
// engine.
int BuiltinSynthSoundingVoices(int nChannel);

} // namespace platform
