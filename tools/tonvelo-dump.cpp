// tonvelo-dump FILE [--events | --lyrics]: loads a MIDI file the way the player does and prints
// the model, or the song's lyrics, as one JSON object, for scripts and checks.
#include <QString>

#include <cstdio>
#include <string>

#include "MidiFile.h"
#include "SongLyrics.h"
#include "TonveloVersion.h"
#include "TrackNameText.h"

namespace {
// One JSON character per byte, so names can be recovered exactly whatever their encoding.
void AppendJsonString(std::string& out, const char* text) {
    out += '"';
    // Bytes are read as unsigned so that those from 0x80 up reach the escape branch as 128 to 255.
    // A signed char would turn negative there, and the format would print its sign-extended value.
    // The loop ends at the zero byte, so the text must not be null: AppendTrack checks that first.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

// One event as [tick,ms,value], with a comma before all but the first of a list.
void AppendTriple(std::string& out, int index, std::uint32_t tick, std::uint32_t ms,
                  std::uint32_t value) {
    if (index) out += ',';
    out +=
        '[' + std::to_string(tick) + ',' + std::to_string(ms) + ',' + std::to_string(value) + ']';
}

// Appends one track as an object. The three counts are there in either mode; the lists themselves,
// which can be long, come only with events set. The third value of a triple differs by list: the
// message for a short event, the length for a sysex one, whose data is not printed.
void AppendTrack(std::string& out, const MidiTrack& track, bool events) {
    out += "{\"name\":";
    // A track without a name gives null, while an empty name gives "", so a script can tell the
    // two apart.
    if (track.m_pszName)
        AppendJsonString(out, track.m_pszName);
    else
        out += "null";
    out += ",\"port\":" + std::to_string(track.m_wPort);
    out += ",\"main_channel\":" + std::to_string(track.m_nMainChannel);
    out += ",\"channels_used\":[";
    // The channel number cannot decide the comma, since the first channel used need not be 0:
    // channels 3 and 9 must give [3,9].
    bool first = true;
    for (int c = 0; c < 16; ++c) {
        if (!track.m_bChannelUsed[c]) continue;
        if (!first) out += ',';
        // Channels are printed from 0 to 15, while tonvelo-play takes them from 1 to 16 in its
        // options.
        out += std::to_string(c);
        first = false;
    }
    out += "],\"end_tick\":" + std::to_string(track.m_dwEndTick);
    out += ",\"short_events\":" + std::to_string(track.m_ShortEvents.Count());
    out += ",\"sysex_events\":" + std::to_string(track.m_SysExEvents.Count());
    out += ",\"meta_events\":" + std::to_string(track.m_MetaEvents.Count());
    if (events) {
        out += ",\"events\":[";
        for (int i = 0; i < track.m_ShortEvents.Count(); ++i) {
            const _MIDI_ShortEvent& e = *track.m_ShortEvents.ItemAt(i);
            AppendTriple(out, i, e.dwTick, e.dwTime, e.dwMsg);
        }
        out += "],\"sysex\":[";
        for (int i = 0; i < track.m_SysExEvents.Count(); ++i) {
            const _MIDI_SysExEvent& e = *track.m_SysExEvents.ItemAt(i);
            AppendTriple(out, i, e.dwTick, e.dwTime, e.dwLength);
        }
        out += ']';
    }
    out += '}';
}

// Text already decoded to UTF-8: only what JSON requires is escaped.
void AppendJsonUtf8(std::string& out, const QByteArray& utf8) {
    out += '"';
    for (const char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character
            // would be negative, count as below 0x20 and be escaped one by one, which breaks the
            // character.
            out += "\\r";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

// The lyrics as [ms, text] in time order, decoded as the window decodes the track names: one
// guess of the encoding from all of the file's text.
std::string DumpLyrics(const MidiFile& file) {
    const SongLyrics lyrics = ExtractLyrics(file);
    // Built once, before the loop, so that a short syllable is not left to a guess of its own.
    const TrackNameDecoder decoder(FileTextSamples(file));
    std::string out = "{\"lyrics\": [";
    for (std::size_t i = 0; i < lyrics.syllables.size(); ++i) {
        const LyricSyllable& s = lyrics.syllables[i];
        if (i) out += ", ";
        out += '[' + std::to_string(s.dwTime) + ", ";
        AppendJsonUtf8(out, decoder.Decode(s.text).toUtf8());
        out += ']';
    }
    out += "]}\n";
    return out;
}

// Builds the whole model as one line of JSON, closed by a newline. Numbers and fixed keys are
// appended as they are; the track names are the only text from the file, and AppendTrack escapes
// them.
std::string Dump(const MidiFile& file, bool events) {
    std::string out = "{\"format\":" + std::to_string(file.m_wFormat);
    out += ",\"tracks_declared\":" + std::to_string(file.m_wTracks);
    out += ",\"division\":" + std::to_string(file.m_wDivision);
    // A division in SMPTE frames, spelt out: its raw number says nothing of the time.
    out += ",\"smpte\":";
    if (file.IsSmpteDivision()) {
        // The rate is in frames per thousand seconds, so whole-number arithmetic is enough: 29970
        // gives 29, then 970 / 10 = 97, hence 29.97, and 25000 gives plain 25.
        const std::uint32_t rate = file.SmpteFramesPerThousandSeconds();
        std::string fps = std::to_string(rate / 1000);
        if (rate % 1000) fps += '.' + std::to_string(rate % 1000 / 10); // 29.97
        out += "{\"frames_per_second\":" + fps +
               ",\"ticks_per_frame\":" + std::to_string(file.SmpteTicksPerFrame()) + "}";
    } else {
        out += "null";
    }
    out += ",\"song_ticks\":" + std::to_string(file.m_dwSongTicks);
    out += ",\"song_ms\":" + std::to_string(file.m_dwSongTime);
    out += ",\"channel_flags\":[";
    for (int c = 0; c < 16; ++c) {
        // Appended in two steps: GCC 12 at -O3 warns falsely (-Wrestrict) on
        // `const char* + std::string&&`.
        if (c) out += ',';
        out += std::to_string(file.m_dwChannelFlags[c]);
    }
    out += "],\"tempos\":[";
    for (int i = 0; i < file.m_Tempos.Count(); ++i) {
        const _MIDI_Tempo& t = *file.m_Tempos.ItemAt(i);
        out += (i ? "," : "");
        out += "{\"tick\":" + std::to_string(t.dwTick) + ",\"ms\":" + std::to_string(t.dwTime) +
               ",\"tempo\":" + std::to_string(t.dwTempo) + "}";
    }
    out += "],\"time_signatures\":[";
    for (int i = 0; i < file.m_TimeSigs.Count(); ++i) {
        const _MIDI_TimeSig& s = *file.m_TimeSigs.ItemAt(i);
        out += (i ? "," : "");
        out += "{\"tick\":" + std::to_string(s.dwTick) +
               ",\"numerator\":" + std::to_string(s.wNumerator) +
               ",\"denominator\":" + std::to_string(s.wDenominator) +
               ",\"ticks_per_measure\":" + std::to_string(s.dwTicksPerMeasure) + "}";
    }
    out += "],\"tracks\":[";
    for (int i = 0; i < file.m_Tracks.Count(); ++i) {
        if (i) out += ',';
        AppendTrack(out, *file.TrackAt(i), events);
    }
    out += "]}\n";
    return out;
}
} // namespace

// Reads all the arguments before touching the file, then builds the JSON in memory and writes it
// in one go. Standard output carries the JSON and errors go to standard error, so a script can
// parse the output directly. The exit status is 0 on success, 1 when loading or the final flush
// fails and 2 for a wrong command line.
int main(int argc, char** argv) {
    constexpr const char* kUsage = "usage: tonvelo-dump FILE [--events | --lyrics]\n"
                                   "       tonvelo-dump --help | --version\n";
    const auto wrong = [&](const std::string& message) {
        std::fprintf(stderr, "tonvelo-dump: %s\n%s", message.c_str(), kUsage);
        return 2;
    };
    // Points into argv, which outlives its use here, so no copy is needed.
    const char* path = nullptr;
    bool events = false;
    bool lyrics = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Whatever else the line holds, as other programs do.
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::fputs("tonvelo-dump " TONVELO_VERSION "\n", stdout);
            return 0;
        }
        // A file whose name starts with a dash has to be given with a directory, as in ./-a.mid,
        // or it is taken for an option.
        if (arg == "--events")
            events = true;
        else if (arg == "--lyrics")
            lyrics = true;
        else if (!arg.empty() && arg[0] == '-')
            return wrong("unknown argument '" + arg + "'");
        else if (path)
            return wrong("one file only, not '" + arg + "' as well");
        else
            path = argv[i];
    }
    // Checked after the loop, so the options may stand before or after the file.
    if (!path) return wrong("no file given");
    if (events && lyrics) return wrong("--events and --lyrics cannot be used together");
    MidiFile file;
    if (file.Load(path) != 0) {
        std::fprintf(stderr, "Can't open file.\n");
        return 1;
    }
    const std::string json = lyrics ? DumpLyrics(file) : Dump(file, events);
    std::fwrite(json.data(), 1, json.size(), stdout);
    // Output may still sit in the buffer: flushing here turns a failure at that point, such as a
    // full disk, into status 1 instead of losing it at exit.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
