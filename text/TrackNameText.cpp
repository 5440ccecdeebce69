#include "TrackNameText.h"

#include <QStringDecoder>

#include <uchardet.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "MidiFile.h"

namespace {

// 0x80..0x9F of Windows-1252; the five bytes it leaves undefined stand for the C1 control of the
// same number, as the system's own conversion does.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr const char* kFallbackEncoding = "windows-1252";

// The multi-byte encodings the detector can name, with the name of the superset that Windows
// uses and the writers of these files produced (GB18030 contains GBK, windows-949 EUC-KR).
// Single-byte guesses from a few short names are too unreliable to trust over Windows-1252.
struct DetectedEncoding {
    const char* detector;
    const char* decoder;
};
constexpr DetectedEncoding kMultiByteEncodings[] = {
    {"SHIFT_JIS", "Shift_JIS"}, {"EUC-JP", "EUC-JP"},   {"EUC-KR", "windows-949"},
    {"UHC", "windows-949"},     {"GB18030", "GB18030"}, {"BIG5", "Big5"},
};

struct UchardetDeleter {
    void operator()(uchardet* detector) const { uchardet_delete(detector); }
};

} // namespace

QString DecodeWindows1252(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        text.append(QChar(byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80]
                                                      : static_cast<char16_t>(byte)));
    }
    return text;
}

QString TrackNameText(std::string_view bytes) {
    if (IsValidUtf8(bytes))
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return DecodeWindows1252(bytes);
}

QByteArray DetectLegacyEncoding(const std::vector<std::string_view>& samples) {
    const std::unique_ptr<uchardet, UchardetDeleter> detector(uchardet_new());
    if (!detector) return kFallbackEncoding;
    bool bFed = false;
    for (const std::string_view sample : samples) {
        if (IsValidUtf8(sample)) continue; // UTF-8 text says nothing about the others
        // One sample per line, so that no character is made of the end of one and the start
        // of the next.
        if (uchardet_handle_data(detector.get(), sample.data(), sample.size()) != 0 ||
            uchardet_handle_data(detector.get(), "\n", 1) != 0)
            return kFallbackEncoding;
        bFed = true;
    }
    if (!bFed) return kFallbackEncoding;
    uchardet_data_end(detector.get());
    const char* charset = uchardet_get_charset(detector.get());
    for (const DetectedEncoding& known : kMultiByteEncodings)
        if (charset && std::strcmp(charset, known.detector) == 0) return known.decoder;
    return kFallbackEncoding;
}

std::vector<std::string_view> FileTextSamples(const MidiFile& file) {
    std::vector<std::string_view> samples;
    for (int t = 0; t < file.m_Tracks.Count(); ++t) {
        const MidiTrack& track = *file.TrackAt(t);
        if (track.m_pszName) samples.emplace_back(track.m_pszName);
    }
    // Text, copyright, instrument name, lyric, marker, cue point and program name.
    for (int t = 0; t < file.m_Tracks.Count(); ++t) {
        const MidiTrack& track = *file.TrackAt(t);
        for (int i = 0; i < track.m_MetaEvents.Count(); ++i) {
            const _MIDI_MetaEvent& meta = *track.m_MetaEvents.ItemAt(i);
            if (meta.wType >= 0x01 && meta.wType <= 0x08 && meta.wType != 0x03)
                samples.emplace_back(reinterpret_cast<const char*>(meta.lpData), meta.wLength);
        }
    }
    return samples;
}

QString TrackNameDecoder::Decode(std::string_view name) const {
    if (IsValidUtf8(name))
        return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    if (m_strEncoding != kFallbackEncoding) {
        QStringDecoder decoder(m_strEncoding.constData(), QStringDecoder::Flag::Stateless);
        if (decoder.isValid()) {
            QString text =
                decoder.decode(QByteArrayView(name.data(), static_cast<qsizetype>(name.size())));
            if (!decoder.hasError()) return text;
        }
    }
    return DecodeWindows1252(name);
}

QString ChannelRowLabel(const MidiTrack& track, int nTrack, int nChannel,
                        const TrackNameDecoder& names) {
    if (track.m_pszName && track.m_pszName[0] != '\0')
        return QStringLiteral("%1 Channel %2")
            .arg(names.Decode(track.m_pszName), QString::number(nChannel + 1));
    return QString::asprintf("Track %d Channel %d", nTrack, nChannel + 1);
}
