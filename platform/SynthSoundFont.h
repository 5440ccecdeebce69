// The built-in synthesizer's SoundFont: finding and loading it, and keeping a song's instruments
// in memory while samples are otherwise loaded only when a channel selects their instrument.
#pragma once

#include <fluidsynth.h>

#include <string>
#include <vector>

#include "BuiltinSynth.h"

namespace platform {

struct SoundFontLoad {
    int nId = -1;         // FluidSynth's id of the loaded SoundFont; -1 when none loaded
    std::string strPath;  // the file that loaded
    std::string strError; // why none loaded, in words a user can act on
};

// Loads strWanted, or with strWanted empty the first of Debian's General MIDI SoundFonts that
// loads. Presets of the channels are chosen again from the new SoundFont.
SoundFontLoad LoadSoundFont(fluid_synth_t* pSynth, const std::string& strWanted);

// A preset that stays in memory until it is unpinned.
struct PinnedPreset {
    int nSoundFontId;
    int nBank;
    int nProgram;
};

// Pins the presets the programs select, falling back as FluidSynth does when one is missing
// (melodic to bank 0, drum kits to kit 0), so that a program change finds its samples loaded.
std::vector<PinnedPreset> PinPrograms(fluid_synth_t* pSynth, int nSoundFontId,
                                      const std::vector<SynthProgram>& programs);
void UnpinPresets(fluid_synth_t* pSynth, const std::vector<PinnedPreset>& presets);

} // namespace platform
