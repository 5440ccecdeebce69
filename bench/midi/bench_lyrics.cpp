// The lyrics display's position query against a scan from the start, the way a display that
// walks the syllables each refresh would find its place; and the cost of building the lines.
//
//     build/bench/midi/bench_lyrics [--syllables N] [--queries N]
//
// Two songs: a long one with a syllable every 250 ms, and the same with a fifth of its
// syllables piled onto one tick in the middle.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LyricsDisplay.h"
#include "SongLyrics.h"

namespace {

using Clock = std::chrono::steady_clock;

SongLyrics MakeSong(std::uint32_t count, bool pile) {
    SongLyrics lyrics;
    lyrics.layout = LyricsLayout::Karaoke;
    lyrics.syllables.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t ms = i * 250;
        if (pile && i >= 2 * count / 5 && i < 3 * count / 5) ms = (2 * count / 5) * 250;
        const LyricBreak mark = i % 8 == 0 ? LyricBreak::Line : LyricBreak::None;
        lyrics.syllables.push_back({i * 120, ms, mark == LyricBreak::Line ? "/la" : " la", mark});
    }
    return lyrics;
}

// The peer: the syllables begun, counted from the start, and the line found by walking the
// lines from the start.
LyricsPosition ScanFromStart(const LyricsDisplay& display, std::uint32_t ms) {
    LyricsPosition at;
    const auto& syllables = display.Lyrics().syllables;
    std::uint32_t begun = 0;
    while (begun < syllables.size() && syllables[begun].dwTime <= ms)
        ++begun;
    const auto& lines = display.Lines();
    std::size_t line = 0;
    while (begun > 0 && line + 1 < lines.size() && lines[line + 1].nFirst < begun)
        ++line;
    at.nLine = int(line);
    at.nSung = begun == 0 ? 0 : begun - lines[line].nFirst;
    at.nNextLine = line + 1 < lines.size() ? int(line + 1) : -1;
    return at;
}

template <typename Query>
double NanosecondsPerQuery(const std::vector<std::uint32_t>& positions, Query query,
                           std::uint64_t& check) {
    const auto start = Clock::now();
    for (const std::uint32_t ms : positions) {
        const LyricsPosition at = query(ms);
        check += std::uint64_t(at.nLine) * 31 + at.nSung;
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           double(positions.size());
}

void Run(const char* title, std::uint32_t count, std::uint32_t queries, bool pile) {
    SongLyrics song = MakeSong(count, pile);
    const std::uint32_t end = song.syllables.back().dwTime + 1000;
    const auto buildStart = Clock::now();
    const LyricsDisplay display(std::move(song));
    const double buildMs =
        std::chrono::duration<double, std::milli>(Clock::now() - buildStart).count();

    std::vector<std::uint32_t> positions(queries);
    std::uint64_t state = 12345;
    for (std::uint32_t& ms : positions) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        ms = std::uint32_t((state >> 33) % end);
    }
    std::uint64_t ours = 0, peer = 0;
    const double searchNs = NanosecondsPerQuery(
        positions, [&](std::uint32_t ms) { return display.At(ms); }, ours);
    const double scanNs = NanosecondsPerQuery(
        positions, [&](std::uint32_t ms) { return ScanFromStart(display, ms); }, peer);
    if (ours != peer) {
        std::fprintf(stderr, "bench_lyrics: the search and the scan disagree\n");
        std::exit(1);
    }
    std::printf("%-28s %8u syllables %6zu lines  build %7.2f ms  query: search %8.1f ns, "
                "scan %11.1f ns, scan/search %8.0fx\n",
                title, count, display.Lines().size(), buildMs, searchNs, scanNs, scanNs / searchNs);
}

} // namespace

int main(int argc, char** argv) {
    std::uint32_t count = 100000, queries = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--syllables") == 0)
            count = std::uint32_t(std::strtoul(argv[i + 1], nullptr, 10));
        else if (std::strcmp(argv[i], "--queries") == 0)
            queries = std::uint32_t(std::strtoul(argv[i + 1], nullptr, 10));
    }
    if (count < 10 || queries == 0) {
        std::fprintf(stderr, "usage: bench_lyrics [--syllables N>=10] [--queries N]\n");
        return 2;
    }
    Run("a syllable every 250 ms", count, queries, false);
    Run("a fifth of them at one tick", count, queries, true);
    return 0;
}
