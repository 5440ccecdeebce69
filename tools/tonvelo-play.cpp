// tonvelo-play: the player's engine on the command line.
//
//   tonvelo-play --list-devices
//   tonvelo-play FILE|FOLDER|PLAYLIST... [--repeat] [--shuffle] [--device N] [--tempo P] [--key S]
//   [--volume P] [--start MS] [--soundfont FILE.sf2] [--mute LIST] [--solo LIST] [--loop A-B]
//   [--mute-rows T:C,...] [--solo-rows T:C,...] [--song-volumes] [--pitch-bend]
//   tonvelo-play FILE --render OUT.wav|OUT.flac|OUT.ogg [--progress] [...]
//   tonvelo-play --help | --version
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "AudioFileWriter.h"
#include "BuiltinSynth.h"
#include "LibSMIDI.h"
#include "MidiOut.h"
#include "OutputPortName.h"
#include "PlayQueue.h"
#include "QueueSources.h"
#include "SongPrograms.h"
#include "TerminalLyrics.h"
#include "TonveloVersion.h"
#include "VirtualTime.h"

namespace {
constexpr const char* kUsage =
    "usage: tonvelo-play --list-devices\n"
    "       tonvelo-play FILE|FOLDER|PLAYLIST... [--repeat] [--shuffle] [--device N]\n"
    "                         [--tempo 50-200] [--key -12..12] [--volume 0-100] [--start MS]\n"
    "                         [--soundfont FILE.sf2] [--mute 1,2,...] [--solo 1,2,...]\n"
    "                         [--mute-rows T:C,...] [--solo-rows T:C,...]\n"
    "                         [--loop A-B] [--song-volumes] [--pitch-bend]\n"
    "       tonvelo-play FILE --render OUT.wav|OUT.flac|OUT.ogg [--progress] [same options but\n"
    "                         --repeat, --shuffle and --loop]\n"
    "       tonvelo-play --help | --version\n";

struct Options {
    std::vector<std::string> files;
    bool repeat = false;
    bool shuffle = false;
    std::optional<std::uint32_t> device;
    int tempo = 100;
    int key = 0;
    int volume = 100;
    std::uint32_t start = 0;
    std::string render;
    bool progress = false;
    std::string soundFont;
    std::uint16_t muted = 0; // channel masks, bit 0 for channel 1, on every track
    std::uint16_t soloed = 0;
    // One track's channel each, as (track index, channel 0-15).
    std::vector<std::pair<int, int>> mutedRows;
    std::vector<std::pair<int, int>> soloedRows;
    std::optional<PlayOptions::Loop> loop; // ms
    bool songVolumes = false;
    bool pitchBend = false;
};

std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) {
    g_interrupted.store(true);
}

bool ParseInt(std::string_view text, long min, long max, long& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= min && value <= max;
}

// "1,3,10": channels 1-16 as a mask with bit 0 for channel 1.
bool ParseChannels(std::string_view text, std::uint16_t& wMask) {
    wMask = 0;
    while (true) {
        const std::size_t comma = text.find(',');
        long channel = 0;
        if (!ParseInt(text.substr(0, comma), 1, 16, channel)) return false;
        wMask = std::uint16_t(wMask | 1u << (channel - 1));
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

// "0:1,3:10": rows as track index (from 0, as the window counts tracks) and channel 1-16.
bool ParseRows(std::string_view text, std::vector<std::pair<int, int>>& rows) {
    rows.clear();
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const std::size_t colon = item.find(':');
        long track = 0, channel = 0;
        if (colon == std::string_view::npos || !ParseInt(item.substr(0, colon), 0, 0xFFFF, track) ||
            !ParseInt(item.substr(colon + 1), 1, 16, channel))
            return false;
        rows.emplace_back(int(track), int(channel - 1));
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

// "A-B" in ms, B after A.
bool ParseLoop(std::string_view text, PlayOptions::Loop& loop) {
    const std::size_t dash = text.find('-');
    long start = 0, end = 0;
    if (dash == std::string_view::npos || !ParseInt(text.substr(0, dash), 0, 0x7FFFFFFF, start) ||
        !ParseInt(text.substr(dash + 1), 0, 0x7FFFFFFF, end) || end <= start)
        return false;
    loop = {std::uint32_t(start), std::uint32_t(end)};
    return true;
}

int BadOption(const std::string& message) {
    std::fprintf(stderr, "tonvelo-play: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// Sets up the player the way the window's Play button does, and starts it. Says on stderr, as
// the window's warning does, which output did not open; false when none did.
bool StartLikeTheWindow(LibSMIDI& song, const Options& options) {
    PlayOptions play;
    play.dwPosition = options.start;
    play.nVolumePercent = int(options.volume);
    play.wTempo = std::uint16_t(options.tempo);
    play.nKeyOffset = std::int16_t(options.key);
    if (options.device) play.devices = {*options.device};
    play.muteSolo.emplace();
    play.muteSolo->SetEveryTrackMasks(options.muted, options.soloed);
    for (const auto& [nTrack, nChannel] : options.mutedRows)
        play.muteSolo->SetMuted(nTrack, nChannel, true);
    for (const auto& [nTrack, nChannel] : options.soloedRows)
        play.muteSolo->SetSoloed(nTrack, nChannel, true);
    play.loop = options.loop;
    play.bSongVolumes = options.songVolumes;
    play.bPitchBend = options.pitchBend;
    // A device getting ready (the synthesizer loading its SoundFont) is waited for here.
    PlayResult result = song.Play(play);
    while (result.outcome == PlayResult::Outcome::NotReady) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        result = song.Play(play);
    }
    if (!result.strFailures.empty())
        std::fprintf(stderr, "Can't open MIDI output.\n%s", result.strFailures.c_str());
    return result.outcome == PlayResult::Outcome::Started;
}

std::string FormatMs(std::uint32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u.%02u", ms / 60000, ms / 1000 % 60, ms / 10 % 100);
    return text;
}

// A start at or past the song's end would play nothing and end as a success: it is an error,
// said with the song's length before any output opens. Start 0 of an empty song is no choice
// of the user's and stays fine.
bool StartsPastTheEnd(const LibSMIDI& song, const Options& options, const std::string& where) {
    const std::uint32_t length = song.GetLength();
    if (options.start == 0 || options.start < length) return false;
    std::fprintf(
        stderr,
        "tonvelo-play: %s--start %u is past the end of the song (its length is %s, %u ms)\n",
        where.c_str(), options.start, FormatMs(length).c_str(), length);
    return true;
}

// The lyrics line in the columns the position leaves on the terminal's row (its last column
// left free, where a character would wrap the row).
std::string LyricsBeside(const TerminalLyrics& lyrics, std::uint32_t position) {
    if (lyrics.Empty()) return {};
    winsize size{};
    const int columns =
        ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    constexpr int kPositionColumns = 21; // "00:00.00 / 00:00.00 "
    return " " + lyrics.LineAt(position, columns - kPositionColumns - 2);
}

int PlayInRealTime(LibSMIDI& song, const Options& options) {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    // The song's instruments are read before it starts, never in the middle of it.
    const std::uint32_t device = options.device.value_or(platform::kMidiMapper);
    if (device == 0 || device == platform::kMidiMapper)
        platform::BuiltinSynthPreloadPrograms(SongPrograms(*song.m_pFile));
    if (options.loop && options.loop->dwStart >= song.GetLength())
        std::fprintf(stderr, "tonvelo-play: the loop starts after the song's end (%s)\n",
                     FormatMs(song.GetLength()).c_str());
    if (!StartLikeTheWindow(song, options)) return 1;
    const bool showProgress = ::isatty(STDERR_FILENO);
    const std::optional<TerminalLyrics> lyrics =
        showProgress ? std::optional<TerminalLyrics>(*song.m_pFile) : std::nullopt;
    // Like the window: poll every 100 ms and stop once the position reaches the length.
    while (!g_interrupted.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::uint32_t position = song.GetPosition();
        if (showProgress)
            std::fprintf(stderr, "\r%s / %s %s\033[K", FormatMs(position).c_str(),
                         FormatMs(song.GetLength()).c_str(),
                         LyricsBeside(*lyrics, position).c_str());
        if (position >= song.GetLength()) break;
    }
    song.Stop(); // closes the ports, whose reset silences what still sounds
    if (showProgress) std::fprintf(stderr, "\n");
    return g_interrupted.load() ? 130 : 0;
}

// Machine-readable progress of a render on standard output, for a program that runs the tool:
// lines "progress DONE TOTAL" in milliseconds of the song, a few times a second, from
// "progress START TOTAL" to "progress TOTAL TOTAL" once the file is in place.
class RenderProgress {
public:
    RenderProgress(bool bEnabled, std::uint32_t dwTotalMs)
        : m_bEnabled(bEnabled), m_dwTotalMs(dwTotalMs) {}

    void Report(std::uint32_t dwDoneMs, bool bForce = false) {
        if (!m_bEnabled) return;
        const auto now = std::chrono::steady_clock::now();
        if (!bForce && now - m_lastReport < std::chrono::milliseconds(100)) return;
        m_lastReport = now;
        std::printf("progress %u %u\n", std::min(dwDoneMs, m_dwTotalMs), m_dwTotalMs);
        std::fflush(stdout);
    }

private:
    bool m_bEnabled;
    std::uint32_t m_dwTotalMs;
    std::chrono::steady_clock::time_point m_lastReport{};
};

// Drives the same sequencer on a virtual clock into the built-in synthesizer rendering offline:
// 20 ms of audio per timer tick, written out at once, then a second for the last notes to fade.
// The file takes its name only when complete: Ctrl-C or a failure leaves what was there before.
int Render(LibSMIDI& song, const Options& options) {
    if (options.device && *options.device != 0)
        return BadOption("--render plays through the built-in synthesizer (device 0) only");
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    AudioFileWriter writer;
    std::string strError;
    if (!writer.Open(options.render, *AudioFileFormatForPath(options.render),
                     int(platform::kSynthSampleRate), strError)) {
        std::fprintf(stderr, "tonvelo-play: %s\n", strError.c_str());
        return 1;
    }
    platform::BuiltinSynthSetOffline(true);
    platform::VirtualTime time;
    if (!StartLikeTheWindow(song, options)) {
        std::fprintf(stderr, "tonvelo-play: the built-in synthesizer has no SoundFont\n");
        return 1;
    }
    RenderProgress progress(options.progress, song.GetLength());
    progress.Report(song.GetPosition(), true);
    constexpr std::uint32_t kStepMs = 20;
    const std::uint32_t frames = std::uint32_t(platform::SynthFramesForMs(kStepMs));
    std::vector<std::int16_t> block(frames * 2);
    bool written = true;
    auto renderStep = [&] {
        platform::BuiltinSynthRender(block.data(), frames);
        written = written && writer.Append(block.data(), frames, strError);
    };
    while (written && song.GetPosition() < song.GetLength() && time.PendingCount() > 0 &&
           !g_interrupted.load()) {
        time.Advance(kStepMs);
        renderStep();
        progress.Report(song.GetPosition());
    }
    for (std::uint32_t ms = 0; written && ms < 1000 && !g_interrupted.load(); ms += kStepMs)
        renderStep();
    song.Stop();
    if (g_interrupted.load()) return 130; // the writer removes its temporary file
    if (!written || !writer.Commit(strError)) {
        std::fprintf(stderr, "tonvelo-play: %s\n", strError.c_str());
        return 1;
    }
    progress.Report(song.GetLength(), true);
    return 0;
}

int ListDevices() {
    const std::vector<std::string> names = platform::MidiOutDeviceNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        std::printf("%zu\t%s\n", i, names[i].c_str());
    return 0;
}

// Plays the songs one after the other, as the window's queue does. A song that does not load
// is reported and skipped; the output failing ends it all. 1 when no song played.
int PlayQueueInRealTime(Options options) {
    PlayQueue queue;
    QueueSources sources = ExpandSongArguments(options.files);
    for (const std::string& note : sources.skipped)
        std::fprintf(stderr, "tonvelo-play: %s\n", note.c_str());
    queue.ReplaceAll(std::move(sources.entries));
    queue.SetRepeat(options.repeat ? RepeatMode::kAll : RepeatMode::kOff);
    queue.SetShuffle(options.shuffle);
    const bool several = queue.Size() > 1;
    auto reportUnopened = [several](const std::string& path) {
        if (several)
            std::fprintf(stderr, "%s: Can't open file.\n", path.c_str());
        else
            std::fprintf(stderr, "Can't open file.\n");
    };
    // Those that are not there at all are said at once; the others as their turn comes.
    for (const QueueEntry& entry : queue.Entries())
        if (entry.IsBroken()) reportUnopened(entry.path);
    bool played = false;
    // The songs that ran out at once, having nothing to play, since one that had something:
    // --repeat goes round such songs once instead of for ever.
    std::set<std::size_t> emptyRound;
    for (auto row = queue.CurrentOrNextPlayable(); row && !g_interrupted.load();
         row = queue.EndOfSong()) {
        if (emptyRound.contains(*row)) break;
        const std::string& path = queue.At(*row).path;
        LibSMIDI song;
        if (song.Load(path) != 0) {
            reportUnopened(path);
            queue.MarkBroken(*row, "Can't open file.");
            continue;
        }
        if (StartsPastTheEnd(song, options, several ? path + ": " : "")) return 1;
        if (several) std::fprintf(stderr, "Playing %s\n", path.c_str());
        const int status = PlayInRealTime(song, options);
        if (status != 0) return status;
        played = true;
        if (song.GetLength() == 0)
            emptyRound.insert(*row);
        else
            emptyRound.clear();
        options.start = 0; // --start is for the first song
    }
    if (g_interrupted.load()) return 130;
    if (!played && several) std::fprintf(stderr, "tonvelo-play: no song could be played\n");
    return played ? 0 : 1;
}
} // namespace

int main(int argc, char** argv) {
    Options options;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string_view(argv[++i]);
        };
        long number = 0;
        // Whatever else the line holds, as other programs do.
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::fputs("tonvelo-play " TONVELO_VERSION "\n", stdout);
            return 0;
        }
        if (arg == "--list-devices") {
            list = true;
        } else if (arg == "--device" || arg == "--tempo" || arg == "--key" || arg == "--volume" ||
                   arg == "--start") {
            const auto text = value();
            if (!text) return BadOption(std::string(arg) + " needs a value");
            struct Range {
                long min, max;
            };
            const Range range = arg == "--device"   ? Range{0, 0xFFFF}
                                : arg == "--tempo"  ? Range{50, 200}
                                : arg == "--key"    ? Range{-12, 12}
                                : arg == "--volume" ? Range{0, 100}
                                                    : Range{0, 0x7FFFFFFF};
            if (!ParseInt(*text, range.min, range.max, number))
                return BadOption(std::string(arg) + " takes a whole number from " +
                                 std::to_string(range.min) + " to " + std::to_string(range.max) +
                                 ", not '" + std::string(*text) + "'");
            if (arg == "--device") options.device = std::uint32_t(number);
            if (arg == "--tempo") options.tempo = int(number);
            if (arg == "--key") options.key = int(number);
            if (arg == "--volume") options.volume = int(number);
            if (arg == "--start") options.start = std::uint32_t(number);
        } else if (arg == "--soundfont") {
            const auto text = value();
            if (!text || text->empty()) return BadOption("--soundfont needs the name of a file");
            options.soundFont = std::string(*text);
        } else if (arg == "--render") {
            const auto text = value();
            if (!text || text->empty())
                return BadOption("--render needs the name of a .wav, .flac or .ogg file");
            if (!AudioFileFormatForPath(*text))
                return BadOption("--render writes .wav, .flac or .ogg files, not '" +
                                 std::string(*text) + "'");
            options.render = std::string(*text);
        } else if (arg == "--mute" || arg == "--solo") {
            const auto text = value();
            std::uint16_t wMask = 0;
            if (!text || !ParseChannels(*text, wMask))
                return BadOption(std::string(arg) +
                                 " takes channels from 1 to 16 separated by commas, as in 1,2");
            (arg == "--mute" ? options.muted : options.soloed) = wMask;
        } else if (arg == "--mute-rows" || arg == "--solo-rows") {
            const auto text = value();
            std::vector<std::pair<int, int>> rows;
            if (!text || !ParseRows(*text, rows))
                return BadOption(std::string(arg) +
                                 " takes track:channel pairs separated by commas, tracks from 0 "
                                 "and channels from 1 to 16, as in 0:1,3:10");
            (arg == "--mute-rows" ? options.mutedRows : options.soloedRows) = rows;
        } else if (arg == "--loop") {
            const auto text = value();
            PlayOptions::Loop loop;
            if (!text || !ParseLoop(*text, loop))
                return BadOption("--loop takes A-B in ms with B after A, as in 5000-12000");
            options.loop = loop;
        } else if (arg == "--song-volumes") {
            options.songVolumes = true;
        } else if (arg == "--pitch-bend") {
            options.pitchBend = true;
        } else if (arg == "--progress") {
            options.progress = true;
        } else if (arg == "--repeat") {
            options.repeat = true;
        } else if (arg == "--shuffle") {
            options.shuffle = true;
        } else if (!arg.empty() && arg[0] != '-') {
            options.files.emplace_back(arg);
        } else {
            return BadOption("unknown argument '" + std::string(arg) + "'");
        }
    }
    if (list) {
        // Nothing else changes the list: an argument beside it is a mistake, not something to
        // drop silently.
        if (argc > 2) return BadOption("--list-devices takes no other arguments");
        return ListDevices();
    }
    if (options.files.empty()) return BadOption("no file given");
    // A render writes one song into one file.
    if (!options.render.empty() && options.files.size() > 1)
        return BadOption("--render takes one file");
    // A loop plays until Ctrl-C: its file would never end.
    if (!options.render.empty() && options.loop)
        return BadOption("--loop plays until Ctrl-C and cannot be used with --render");
    if (!options.render.empty() && options.repeat)
        return BadOption("--repeat plays until Ctrl-C and cannot be used with --render");
    if (!options.render.empty() && options.shuffle)
        return BadOption("--shuffle orders several songs and cannot be used with --render");
    if (options.progress && options.render.empty())
        return BadOption("--progress goes with --render");
    // Another device plays with its own sounds: the SoundFont would be dropped without a word.
    if (!options.soundFont.empty() && options.device && *options.device != 0)
        return BadOption("--soundfont is for the built-in synthesizer (device 0), not device " +
                         std::to_string(*options.device));
    if (options.device && options.render.empty() &&
        *options.device >= platform::MidiOutGetNumDevs())
        return BadOption("there is no output device " + std::to_string(*options.device) +
                         " (see --list-devices)");

    if (!options.soundFont.empty()) platform::BuiltinSynthSetSoundFont(options.soundFont);
    if (options.render.empty()) return PlayQueueInRealTime(options);
    LibSMIDI song;
    if (song.Load(options.files.front()) != 0) {
        std::fprintf(stderr, "Can't open file.\n");
        return 1;
    }
    if (StartsPastTheEnd(song, options, "")) return 1;
    return Render(song, options);
}
