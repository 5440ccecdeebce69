// ParseM3u on an extended playlist of 1,000 entries and on one of 100,000 lines, against the
// plainest reading of the same bytes: std::getline into strings, the least any line reader does.
#include "M3uPlaylist.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

namespace {

// Entries of #EXTINF plus a relative path, like a music library's export.
std::string ExtendedPlaylist(int entries) {
    std::string text = "#EXTM3U\n";
    for (int i = 0; i < entries; ++i)
        text += "#EXTINF:" + std::to_string(60 + i % 300) + ",Artist " + std::to_string(i % 97) +
                " - Song number " + std::to_string(i) + "\nMusic/Artist " + std::to_string(i % 97) +
                "/Album/" + std::to_string(i) + " Song.mid\n";
    return text;
}

// Bare lines of absolute paths.
std::string PlainPlaylist(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "/home/user/Music/midi/collection/" + std::to_string(i) + ".mid\n";
    return text;
}

const std::string& Bytes(int which) {
    static const std::string extended = ExtendedPlaylist(1000);
    static const std::string plain = PlainPlaylist(100'000);
    return which == 0 ? extended : plain;
}

void BM_ParseM3u(benchmark::State& state) {
    const std::string& bytes = Bytes(int(state.range(0)));
    for (auto _ : state) {
        M3uPlaylist playlist = ParseM3u(bytes, "/home/user/Lists");
        benchmark::DoNotOptimize(playlist.entries.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void BM_GetlinePeer(benchmark::State& state) {
    const std::string& bytes = Bytes(int(state.range(0)));
    for (auto _ : state) {
        std::istringstream in(bytes);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') lines.push_back(std::move(line));
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

} // namespace

// Argument 0: 1,000 extended entries; 1: 100,000 plain lines.
BENCHMARK(BM_ParseM3u)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetlinePeer)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
