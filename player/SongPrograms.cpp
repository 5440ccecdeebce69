#include "SongPrograms.h"

#include <algorithm>
#include <cstdint>

#include "MidiFile.h"
#include "MidiTrack.h"

namespace {

constexpr int kDrumChannel = 9;
constexpr std::uint32_t kRhythmFlag = 0x2;
constexpr std::uint32_t kBankSelect = 0;

} // namespace

std::vector<platform::SynthProgram> SongPrograms(const MidiFile& file) {
    using platform::SynthProgram;
    std::vector<SynthProgram> programs = {{0, 0}, {platform::kDrumBank, 0}};
    for (int nTrack = 0; nTrack < file.m_Tracks.Count(); ++nTrack) {
        const MidiTrack& track = *file.TrackAt(nTrack);
        // Bank select applies to the program changes after it; most files keep both in the
        // track of their channel.
        std::uint16_t aBank[16] = {};
        for (int i = 0; const _MIDI_ShortEvent* event = track.m_ShortEvents.ItemAt(i); ++i) {
            const std::uint32_t dwMsg = event->dwMsg;
            const int nChannel = static_cast<int>(dwMsg & 0x0F);
            const auto data1 = static_cast<std::uint8_t>((dwMsg >> 8) & 0x7F);
            if ((dwMsg & 0xF0) == 0xB0 && data1 == kBankSelect) {
                aBank[nChannel] = static_cast<std::uint16_t>((dwMsg >> 16) & 0x7F);
                continue;
            }
            if ((dwMsg & 0xF0) != 0xC0) continue;
            const bool bRhythm = (file.m_dwChannelFlags[nChannel] & kRhythmFlag) != 0;
            if (nChannel == kDrumChannel || bRhythm)
                programs.push_back({platform::kDrumBank, data1});
            // A rhythm part the synthesizer does not take as one plays melodic instruments.
            if (nChannel != kDrumChannel) programs.push_back({aBank[nChannel], data1});
        }
    }
    std::sort(programs.begin(), programs.end());
    programs.erase(std::unique(programs.begin(), programs.end()), programs.end());
    return programs;
}
