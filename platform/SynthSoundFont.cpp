/*
 * Loads a SoundFont into a FluidSynth engine and pins the presets that a list of programs needs.
 * PinPrograms returns exactly what it pinned, and UnpinPresets takes that list to undo it.
 * LoadSoundFont builds its failure text from the same constants by which SoundFontNamedIn finds
 * the path again, so wording is changed in the constants, not at either end.
 */
#include "SynthSoundFont.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace platform {

namespace {

// The General MIDI SoundFonts of Debian, best first.
constexpr const char* kSoundFonts[] = {
    "/usr/share/sounds/sf2/FluidR3_GM.sf2", // fluid-soundfont-gm
    "/usr/share/sounds/sf2/default-GM.sf2", // the alternatives link
    "/usr/share/soundfonts/default.sf2",    // the same, newer location
    "/usr/share/sounds/sf2/TimGM6mb.sf2",   // timgm6mb-soundfont
};

// The reasons that name a SoundFont, around its path.
constexpr std::string_view kSoundFontNamed = "the SoundFont ";
constexpr std::string_view kIsNotThere = " is not there";
constexpr std::string_view kDoesNotLoad = " does not load";

// Does not contain kSoundFontNamed, so SoundFontNamedIn finds no path in it.
constexpr const char* kNoSoundFont =
    "no SoundFont found (install fluid-soundfont-gm or timgm6mb-soundfont)";

bool Pin(fluid_synth_t* pSynth, int nSoundFontId, int nBank, int nProgram,
         std::vector<PinnedPreset>& pinned) {
    const auto same = [&](const PinnedPreset& p) {
        return p.nSoundFontId == nSoundFontId && p.nBank == nBank && p.nProgram == nProgram;
    };
    // A preset already listed counts as pinned without a second call, so UnpinPresets releases it
    // once.
    if (std::any_of(pinned.begin(), pinned.end(), same)) return true;
    if (fluid_synth_pin_preset(pSynth, nSoundFontId, nBank, nProgram) != FLUID_OK) return false;
    pinned.push_back({nSoundFontId, nBank, nProgram});
    return true;
}

} // namespace

SoundFontLoad LoadSoundFont(fluid_synth_t* pSynth, const std::string& strWanted) {
    SoundFontLoad result;
    if (!strWanted.empty()) {
        // What is no SoundFont at all is turned away before the loaders, which complain about
        // it on stderr.
        const bool bSoundFont = fluid_is_soundfont(strWanted.c_str()) != 0;
        result.nId = bSoundFont ? fluid_synth_sfload(pSynth, strWanted.c_str(), 1) : FLUID_FAILED;
        if (result.nId == FLUID_FAILED) {
            result.nId = -1;
            // access only chooses the words after a failure; a file that exists but may not be
            // read is also reported as not there.
            result.strError =
                std::string(kSoundFontNamed) + strWanted +
                std::string(access(strWanted.c_str(), R_OK) != 0 ? kIsNotThere : kDoesNotLoad);
        } else {
            result.strPath = strWanted;
        }
        // A wanted SoundFont that fails is reported; the list below is not tried in its place.
        return result;
    }
    for (const char* pszPath : kSoundFonts) {
        if (access(pszPath, R_OK) != 0) continue;
        const int nId = fluid_synth_sfload(pSynth, pszPath, 1);
        // A file that is readable but does not load gives way to the next in the list.
        if (nId == FLUID_FAILED) continue;
        result.nId = nId;
        result.strPath = pszPath;
        return result;
    }
    result.strError = kNoSoundFont;
    return result;
}

std::vector<PinnedPreset> PinPrograms(fluid_synth_t* pSynth, int nSoundFontId,
                                      const std::vector<SynthProgram>& programs) {
    std::vector<PinnedPreset> pinned;
    for (const SynthProgram& program : programs) {
        const int nBank = program.wBank;
        const int nProgram = program.nProgram & 0x7F;
        if (Pin(pSynth, nSoundFontId, nBank, nProgram, pinned)) continue;
        // Drums fall back to program 0 of their own bank. Others try the same program in bank 0,
        // then program 0 there: bank 8 program 5, bank 0 program 5, bank 0 program 0. When the
        // last fails too, nothing is pinned for this entry.
        if (nBank == kDrumBank) {
            Pin(pSynth, nSoundFontId, kDrumBank, 0, pinned);
        } else if (!Pin(pSynth, nSoundFontId, 0, nProgram, pinned)) {
            Pin(pSynth, nSoundFontId, 0, 0, pinned);
        }
    }
    return pinned;
}

void UnpinPresets(fluid_synth_t* pSynth, const std::vector<PinnedPreset>& presets) {
    for (const PinnedPreset& preset : presets)
        fluid_synth_unpin_preset(pSynth, preset.nSoundFontId, preset.nBank, preset.nProgram);
}

std::string SoundFontNamedIn(const std::string& strReason) {
    const std::size_t nStart = strReason.find(kSoundFontNamed);
    if (nStart == std::string::npos) return {};
    const std::size_t nPath = nStart + kSoundFontNamed.size();
    // The end of the line the reason is on: a path may hold either ending's words itself.
    const std::size_t nLineEnd = std::min(strReason.find('\n', nPath), strReason.size());
    for (const std::string_view ending : {kIsNotThere, kDoesNotLoad}) {
        // At least one character of path must stand before the ending, which also keeps the
        // subtraction below from reaching back past nPath. "the SoundFont /a.sf2 does not load"
        // gives "/a.sf2".
        if (nLineEnd - nPath <= ending.size()) continue;
        if (std::string_view(strReason).substr(nLineEnd - ending.size(), ending.size()) == ending)
            return strReason.substr(nPath, nLineEnd - ending.size() - nPath);
    }
    return {};
}

} // namespace platform
