// Loads arbitrary bytes as a MIDI file and, when they load, takes the song's lyrics and asks the
// display model where it stands at positions read from the input's last bytes (the loader never
// reads past the chunks it needs, so the fuzzer moves the positions by appending bytes). Each
// answer is checked against a plain count of the syllables whose time has come, and the lines
// against their limits, so a wrong search or an unbounded line shows up as well as a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzInputFile.h"
#include "LyricsDisplay.h"
#include "MidiFile.h"
#include "SongLyrics.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_lyrics: broken invariant: %s\n", what);
    std::abort();
}

void CheckLyrics(const MidiFile& song, const SongLyrics& lyrics) {
    const auto& syllables = lyrics.syllables;
    Check((lyrics.layout == LyricsLayout::None) == syllables.empty(),
          "layout and syllables differ");
    Check((lyrics.layout == LyricsLayout::Karaoke) ==
              (lyrics.nTrack >= 0 && lyrics.nTrack < song.m_Tracks.Count()),
          "karaoke track out of place");
    for (std::size_t i = 0; i < syllables.size(); ++i) {
        const LyricSyllable& s = syllables[i];
        Check(s.text.size() <= 0xFFFF, "text longer than the reader keeps");
        Check(s.dwTime == song.TickToTime(s.dwTick), "time not the tick's time");
        if (i) Check(syllables[i - 1].dwTime <= s.dwTime, "syllables out of time order");
        if (lyrics.layout == LyricsLayout::Karaoke) Check(!s.text.starts_with('@'), "header kept");
    }
}

void CheckDisplay(const LyricsDisplay& display) {
    const auto& syllables = display.Lyrics().syllables;
    std::uint32_t next = 0;
    for (const LyricLine& line : display.Lines()) {
        Check(line.nFirst == next, "lines do not follow one another");
        Check(line.nCount >= 1 && line.nCount <= kMaxLineSyllables, "line size out of bounds");
        std::size_t bytes = 0;
        for (std::uint32_t i = line.nFirst; i < line.nFirst + line.nCount; ++i) {
            const std::string_view shown = display.ShownText(i);
            for (const char c : shown)
                Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "control byte shown");
            bytes += shown.size();
        }
        Check(bytes <= kMaxLineBytes || line.nCount == 1, "line holds too many bytes");
        Check(display.ShownText(line.nFirst).size() <= kMaxLineBytes, "syllable not clipped");
        next += line.nCount;
    }
    Check(next == syllables.size(), "lines do not hold every syllable");
}

// The position as a plain count: the syllables whose time is at or before `ms`.
void CheckPosition(const LyricsDisplay& display, std::uint32_t ms) {
    const LyricsPosition at = display.At(ms);
    const auto& syllables = display.Lyrics().syllables;
    if (display.Empty()) {
        Check(at.nLine == -1 && at.nNextLine == -1, "a line without lyrics");
        return;
    }
    const auto begun = static_cast<std::uint32_t>(
        std::count_if(syllables.begin(), syllables.end(),
                      [ms](const LyricSyllable& s) { return s.dwTime <= ms; }));
    const auto& lines = display.Lines();
    Check(at.nLine >= 0 && std::size_t(at.nLine) < lines.size(), "current line out of range");
    const LyricLine& line = lines[std::size_t(at.nLine)];
    Check(at.nSung <= line.nCount, "more sung than the line holds");
    if (begun == 0)
        Check(at.nLine == 0 && at.nSung == 0, "before the first syllable, not at the start");
    else
        Check(line.nFirst + at.nSung == begun && at.nSung >= 1,
              "sung count differs from the count");
    Check(at.nNextLine == (std::size_t(at.nLine) + 1 < lines.size() ? at.nLine + 1 : -1),
          "next line wrong");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzInputFile input;
    input.Write(data, size);
    MidiFile song;
    if (song.Load(input.Path()) != 0) return 0;

    const SongLyrics lyrics = ExtractLyrics(song);
    CheckLyrics(song, lyrics);
    const LyricsDisplay display(lyrics);
    CheckDisplay(display);

    std::vector<std::uint32_t> positions = {0, 0xFFFFFFFF, song.m_dwSongTime};
    if (!lyrics.syllables.empty()) {
        const std::uint32_t first = lyrics.syllables.front().dwTime;
        const std::uint32_t last = lyrics.syllables.back().dwTime;
        positions.insert(positions.end(), {first, first - 1, last, last + 1});
    }
    // Up to eight positions from the last 32 bytes.
    for (std::size_t end = size; end >= 4 && size - end < 32; end -= 4) {
        std::uint32_t ms;
        std::memcpy(&ms, data + end - 4, 4);
        positions.push_back(ms);
    }
    for (const std::uint32_t ms : positions)
        CheckPosition(display, ms);
    return 0;
}
