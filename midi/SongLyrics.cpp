#include "SongLyrics.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "MidiFile.h"

namespace {

std::string_view TextOf(const _MIDI_MetaEvent& meta) {
    return {reinterpret_cast<const char*>(meta.lpData), meta.wLength};
}

bool IsHeader(std::string_view text) {
    return !text.empty() && text.front() == '@';
}

// The karaoke layout's track: the one named "Words", else the first where a syllable follows a
// header (its own header lines come first, then the words). -1 when no track looks like that.
int KaraokeTrack(const MidiFile& file) {
    for (int t = 0; t < file.m_Tracks.Count(); ++t) {
        const char* name = file.TrackAt(t)->m_pszName;
        if (name && std::strcmp(name, "Words") == 0) return t;
    }
    for (int t = 0; t < file.m_Tracks.Count(); ++t) {
        const MidiTrack& track = *file.TrackAt(t);
        bool bAfterHeader = false;
        for (int i = 0; i < track.m_MetaEvents.Count(); ++i) {
            const _MIDI_MetaEvent& meta = *track.m_MetaEvents.ItemAt(i);
            if (meta.wType != kMetaText) continue;
            const bool bHeader = IsHeader(TextOf(meta));
            if (bAfterHeader && !bHeader) return t;
            bAfterHeader = bHeader;
        }
    }
    return -1;
}

std::optional<std::string> FirstTitle(const MidiFile& file) {
    for (int t = 0; t < file.m_Tracks.Count(); ++t) {
        const MidiTrack& track = *file.TrackAt(t);
        for (int i = 0; i < track.m_MetaEvents.Count(); ++i) {
            const _MIDI_MetaEvent& meta = *track.m_MetaEvents.ItemAt(i);
            const std::string_view text = TextOf(meta);
            if (meta.wType == kMetaText && text.starts_with("@T"))
                return std::string(text.substr(2));
        }
    }
    return std::nullopt;
}

void Collect(const MidiFile& file, const MidiTrack& track, std::uint8_t type, bool bSkipHeaders,
             std::vector<LyricSyllable>& out) {
    for (int i = 0; i < track.m_MetaEvents.Count(); ++i) {
        const _MIDI_MetaEvent& meta = *track.m_MetaEvents.ItemAt(i);
        if (meta.wType != type) continue;
        const std::string_view text = TextOf(meta);
        if (bSkipHeaders && IsHeader(text)) continue;
        out.push_back(
            {meta.dwTick, file.TickToTime(meta.dwTick), std::string(text), LyricBreak::None});
    }
}

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// What a run of CR/LF bytes means: a line feed anywhere in it makes a paragraph.
LyricBreak RunBreak(std::string_view run) {
    if (run.find('\n') != std::string_view::npos) return LyricBreak::Paragraph;
    return run.empty() ? LyricBreak::None : LyricBreak::Line;
}

void MarkLyricEventBreaks(std::vector<LyricSyllable>& syllables) {
    LyricBreak pending = LyricBreak::None; // left by the end of the syllable before
    for (LyricSyllable& s : syllables) {
        const std::string_view text = s.text;
        std::size_t lead = 0;
        while (lead < text.size() && IsLineEnd(text[lead]))
            ++lead;
        std::size_t trail = text.size();
        while (trail > lead && IsLineEnd(text[trail - 1]))
            --trail;
        s.breakBefore = std::max(pending, RunBreak(text.substr(0, lead)));
        pending = RunBreak(text.substr(trail));
    }
}

void MarkKaraokeBreaks(std::vector<LyricSyllable>& syllables) {
    for (LyricSyllable& s : syllables) {
        if (s.text.starts_with('/'))
            s.breakBefore = LyricBreak::Line;
        else if (s.text.starts_with('\\'))
            s.breakBefore = LyricBreak::Paragraph;
    }
}

} // namespace

SongLyrics ExtractLyrics(const MidiFile& file) {
    SongLyrics lyrics;
    lyrics.title = FirstTitle(file);
    for (int t = 0; t < file.m_Tracks.Count(); ++t)
        Collect(file, *file.TrackAt(t), kMetaLyric, false, lyrics.syllables);
    if (!lyrics.syllables.empty()) {
        lyrics.layout = LyricsLayout::LyricEvents;
    } else if (const int t = KaraokeTrack(file); t >= 0) {
        Collect(file, *file.TrackAt(t), kMetaText, true, lyrics.syllables);
        if (!lyrics.syllables.empty()) {
            lyrics.layout = LyricsLayout::Karaoke;
            lyrics.nTrack = t;
        }
    }
    // Collected track by track; a stable sort keeps track order, then file order, at one time.
    // Times follow ticks, so sorting by time orders by tick too, except where the division is 0
    // and time stands still: the tick then decides.
    std::stable_sort(lyrics.syllables.begin(), lyrics.syllables.end(),
                     [](const LyricSyllable& a, const LyricSyllable& b) {
                         return a.dwTime != b.dwTime ? a.dwTime < b.dwTime : a.dwTick < b.dwTick;
                     });
    if (lyrics.layout == LyricsLayout::Karaoke)
        MarkKaraokeBreaks(lyrics.syllables);
    else
        MarkLyricEventBreaks(lyrics.syllables);
    return lyrics;
}
