// The lyrics window following a song at the main window's 100 ms refresh: the mean time of one
// refresh (SetPosition and the paint it asks for), on the karaoke example and on
// songs made to choke a display. The peer decodes the shown lines at every refresh with a
// decoder made for it, as a window that decodes when it paints would; the window decodes once,
// when the song is set (that time is given too). Both run after an untimed pass that draws every
// glyph once.
//
//   bench_lyrics_window [--refreshes N]
#include "LyricsDisplay.h"
#include "LyricsWindow.h"
#include "MidiFile.h"
#include "SongLyrics.h"
#include "TrackNameText.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void PutVarLen(Bytes& out, std::uint32_t value) {
    std::uint8_t buffer[5];
    int n = 0;
    buffer[n++] = value & 0x7F;
    while (value >>= 7)
        buffer[n++] = std::uint8_t(0x80 | (value & 0x7F));
    while (n > 0)
        out.push_back(buffer[--n]);
}

void PutBe32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

struct Lyric {
    std::uint32_t delta;
    std::string text;
};

// A format 0 song at division 1000 and 60 beats a minute (a tick is a ms) of lyric events.
Bytes LyricSong(const std::vector<Lyric>& lyrics) {
    Bytes events = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};
    for (const Lyric& l : lyrics) {
        PutVarLen(events, l.delta);
        events.insert(events.end(), {0xFF, 0x05});
        PutVarLen(events, std::uint32_t(l.text.size()));
        events.insert(events.end(), l.text.begin(), l.text.end());
    }
    events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xE8, 'M', 'T', 'r', 'k'};
    PutBe32(out, std::uint32_t(events.size()));
    out.insert(out.end(), events.begin(), events.end());
    return out;
}

std::vector<Lyric> ShiftJisSong(int syllables) {
    QStringEncoder encoder("Shift_JIS");
    const QString kana = QStringLiteral(u"さくらやよいのそらはみわたすかぎり");
    std::vector<Lyric> lyrics;
    for (int i = 0; i < syllables; ++i) {
        std::string text = QByteArray(encoder.encode(kana.mid(i % kana.size(), 2))).toStdString();
        if (i % 8 == 7) text += '\r';
        lyrics.push_back({250, text});
    }
    return lyrics;
}

std::vector<Lyric> PiledSong(int syllables) {
    std::vector<Lyric> lyrics{{100, "first\r"}};
    for (int i = 0; i < syllables; ++i)
        lyrics.push_back({0, "la "});
    lyrics.push_back({30000, "\rlast"});
    return lyrics;
}

std::vector<Lyric> LongTextSong(int syllables) {
    std::vector<Lyric> lyrics;
    for (int i = 0; i < syllables; ++i)
        lyrics.push_back({500, std::string(65534, char('a' + i % 26)) + "\r"});
    return lyrics;
}

struct Timing {
    double meanUs = 0;
};

// Steps the window through the song at 100 ms a refresh; `before` runs first at each refresh.
template <typename Before>
Timing Follow(LyricsWindow& window, std::uint32_t length, int refreshes, Before before) {
    Timing timing;
    QElapsedTimer clock;
    double total = 0;
    for (int r = 0; r < refreshes; ++r) {
        const std::uint32_t ms = std::uint32_t(std::uint64_t(r) * 100 % (length + 1000));
        clock.start();
        before(ms);
        window.SetPosition(ms);
        QApplication::processEvents(); // the paint, when one was asked for
        const double us = double(clock.nsecsElapsed()) / 1000.0;
        total += us;
    }
    timing.meanUs = total / refreshes;
    return timing;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int refreshes = 600;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--refreshes") == 0) refreshes = std::max(1, std::atoi(argv[++i]));

    QTemporaryDir dir;
    struct Song {
        const char* name;
        std::string path;
    };
    std::vector<Song> songs = {
        {"karaoke.kar (example)", TONVELO_SOURCE_DIR "/examples/karaoke.kar"}};
    const auto write = [&](const char* name, const Bytes& bytes) {
        const QString path = dir.filePath(QString::number(songs.size()) + ".mid");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) !=
                qint64(bytes.size()))
            std::exit(1);
        songs.push_back({name, path.toStdString()});
    };
    write("2000 Shift_JIS syllables", LyricSong(ShiftJisSong(2000)));
    write("3000 syllables at one tick", LyricSong(PiledSong(3000)));
    write("40 texts of 64 KB", LyricSong(LongTextSong(40)));

    QWidget owner;
    std::printf("| Song | Set song | Refresh, window | Refresh, peer | Peer / window |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const Song& song : songs) {
        MidiFile file;
        if (file.Load(song.path) != 0) return 1;
        LyricsWindow window(&owner, dir.filePath("bench.ini"));
        window.resize(640, 240);
        window.show();
        QApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        window.SetSong(&file);
        const double setMs = double(clock.nsecsElapsed()) / 1e6;
        // One pass first, untimed, so that neither side pays for the first drawing of each glyph.
        Follow(window, file.m_dwSongTime, refreshes, [](std::uint32_t) {});
        const Timing mine = Follow(window, file.m_dwSongTime, refreshes, [](std::uint32_t) {});
        window.SetSong(&file);
        // The peer's decoding: a decoder for the file and the shown lines' syllables, each time.
        const LyricsDisplay display(ExtractLyrics(file));
        std::size_t check = 0;
        const Timing peer = Follow(window, file.m_dwSongTime, refreshes, [&](std::uint32_t ms) {
            const TrackNameDecoder decoder(FileTextSamples(file));
            const LyricsPosition at = display.At(ms);
            for (const int line : {at.nLine, at.nNextLine}) {
                if (line < 0) continue;
                const LyricLine& l = display.Lines()[std::size_t(line)];
                for (std::uint32_t i = l.nFirst; i < l.nFirst + l.nCount; ++i)
                    check += std::size_t(decoder.Decode(display.ShownText(i)).size());
            }
        });
        std::printf("| %s | %.1f ms | %.0f µs | %.0f µs | %.1f× |\n", song.name, setMs, mine.meanUs,
                    peer.meanUs, peer.meanUs / std::max(1.0, mine.meanUs));
        if (check == 0) std::printf("(no lines)\n");
    }
    return 0;
}
