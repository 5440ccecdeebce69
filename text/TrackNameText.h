// Track names, and the file's other texts such as lyrics, which are decoded the same way, are
// 8-bit bytes in no declared encoding. A name that is valid UTF-8 is read as
// UTF-8. For the rest, the encoding is guessed once per file from all of its non-UTF-8 text
// together (a single short name gives a detector too little to go on): files from Japan are
// mostly in Shift_JIS, Korean and Chinese ones in EUC-KR, GBK or Big5. When the detector is
// unsure, or names no multi-byte encoding, names are read as Windows-1252, which is what most
// older Western files were written in.
#pragma once

#include <QByteArray>
// IsValidUtf8, shared with the playlist reader.
#include "M3uPlaylist.h"

#include <QString>

#include <string_view>
#include <vector>

class MidiFile;

QString DecodeWindows1252(std::string_view bytes);
// A name on its own: UTF-8, else Windows-1252.
QString TrackNameText(std::string_view bytes);

// The encoding (a name Qt's decoder knows) that the samples that are not UTF-8 are written
// in, or "windows-1252" when the detector is unsure or names a single-byte encoding.
QByteArray DetectLegacyEncoding(const std::vector<std::string_view>& samples);

// The text of a file: its track names, and its other text events (lyrics, markers and the
// like) as more for the detector to go on.
std::vector<std::string_view> FileTextSamples(const MidiFile& file);

class TrackNameDecoder {
public:
    explicit TrackNameDecoder(const std::vector<std::string_view>& samples)
        : m_strEncoding(DetectLegacyEncoding(samples)) {}

    // UTF-8 when valid, else the file's encoding; a name that is not valid in it either (a file
    // of mixed encodings) is read as Windows-1252.
    QString Decode(std::string_view name) const;
    const QByteArray& Encoding() const { return m_strEncoding; }

private:
    QByteArray m_strEncoding;
};

class MidiTrack;

// The label of one track's channel (0-15) where the window lists them: "<name> Channel 2" for a
// named track, "Track 3 Channel 10" for one without a name.
QString ChannelRowLabel(const MidiTrack& track, int nTrack, int nChannel,
                        const TrackNameDecoder& names);
