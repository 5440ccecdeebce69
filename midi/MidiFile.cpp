#include "MidiFile.h"

#include <cstring>
#include <new>

namespace {
std::uint32_t FromBigEndian32(const void* raw) {
    const auto* p = static_cast<const std::uint8_t*>(raw);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

std::uint32_t FromLittleEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) |
           std::uint32_t(p[0]);
}

std::uint16_t FromBigEndian16(const void* raw) {
    const auto* p = static_cast<const std::uint8_t*>(raw);
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Position of the first case-insensitive (ASCII) occurrence of an upper-case keyword, or -1.
long FindKeyword(const char* text, const char* keyword) {
    const std::size_t k = std::strlen(keyword);
    for (long i = 0; text[i] != 0; ++i) {
        std::size_t j = 0;
        while (j < k && text[i + j] != 0 && AsciiUpper(text[i + j]) == keyword[j])
            ++j;
        if (j == k) return i;
    }
    return -1;
}
} // namespace

int MidiFile::Load(const std::filesystem::path& path) {
    GFile file;
    if (file.Open(path) != 0) return 1;
    m_nError = 0;
    Parse(file);
    file.Close();
    m_pReader = nullptr;
    return m_nError;
}

int MidiFile::Parse(GFile& file) {
    m_pReader = &file;
    if (EnterRiffData() != 0) {
        m_nError = 1;
        return m_nError;
    }
    const int start = file.GetPos();
    if (ReadHeader() != 0) {
        // A 128-byte MacBinary header may stand before the MIDI data.
        file.Seek(start + 128);
        m_nError = ReadHeader();
    }
    if (m_nError != 0) return m_nError;
    ReadTracks();
    if (m_nError != 0) return m_nError;
    CollectMetaEvents();
    AddDefaultTempo();
    ComputeTempoTimes();
    ComputeEventTimes();
    ComputeLength();
    MarkMelodyChannels();
    MarkRhythmChannels();
    return m_nError;
}

// A RIFF MIDI file (form type "RMID") wraps a whole Standard MIDI File in its "data" chunk,
// often after INFO lists. From here on the file is that chunk and nothing else: the reader
// stops at its end as at the end of a file. 0 when the file is no RIFF file (position left
// where it was) or is now at the data chunk; 1 for a RIFF file of another form type, without a
// data chunk, or with a size past the end of the file or of the container. A MacBinary header
// never starts with "RIFF" (its first byte is 0), so the prefix rule is not shadowed.
int MidiFile::EnterRiffData() {
    GFile& file = *m_pReader;
    const std::int64_t start = file.GetPos();
    std::uint8_t head[12] = {};
    const std::uint32_t got = file.Read(head, sizeof head);
    if (got < 4 || std::memcmp(head, "RIFF", 4) != 0) {
        file.Seek(static_cast<int>(start));
        return 0;
    }
    if (got < sizeof head || std::memcmp(head + 8, "RMID", 4) != 0) return 1;
    // The container's size counts from the form type on.
    const std::uint32_t riffSize = FromLittleEndian32(head + 4);
    if (riffSize < 4 || riffSize - 4 > file.Remaining()) return 1;
    const std::int64_t end = start + 8 + std::int64_t(riffSize);
    std::int64_t at = start + std::int64_t(sizeof head);
    while (end - at >= 8) {
        std::uint8_t chunk[8] = {};
        if (file.Read(chunk, sizeof chunk) != sizeof chunk) return 1;
        const std::uint32_t size = FromLittleEndian32(chunk + 4);
        const std::int64_t body = at + 8;
        if (std::int64_t(size) > end - body) return 1;
        if (std::memcmp(chunk, "data", 4) == 0) {
            file.LimitTo(static_cast<std::uint32_t>(body + size));
            return 0;
        }
        // Chunks start on even offsets: an odd size is followed by a pad byte.
        at = body + size + (size & 1u);
        if (end - at < 8) break;
        file.Seek(static_cast<int>(at));
    }
    return 1; // no data chunk
}

int MidiFile::ReadHeader() {
    GFile& file = *m_pReader;
    file.Read(m_ChunkId, 4);
    file.Read(&m_dwChunkLength, 4);
    file.Read(&m_wFormat, 2);
    file.Read(&m_wTracks, 2);
    file.Read(&m_wDivision, 2);
    if (std::memcmp(m_ChunkId, "MThd", 4) != 0) return 1;
    m_dwChunkLength = FromBigEndian32(&m_dwChunkLength);
    m_wFormat = FromBigEndian16(&m_wFormat);
    m_wTracks = FromBigEndian16(&m_wTracks);
    m_wDivision = FromBigEndian16(&m_wDivision);
    return 0;
}

namespace {
// A chunk type is four ASCII characters; bytes outside that range where a chunk is due are
// not a chunk at all but a broken file.
bool IsChunkType(const char (&tag)[4]) {
    for (char c : tag)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}
} // namespace

// The format lets writers add chunks of their own kinds, and readers must pass over them.
// Their bodies are skipped with a seek and never read into memory, however long they claim
// to be. False when such a chunk claims more bytes than the file holds, since the track
// chunks still due cannot then be there.
bool MidiFile::SkipOtherChunks() {
    GFile& file = *m_pReader;
    for (;;) {
        const int start = file.GetPos();
        char tag[4] = {};
        std::uint8_t length[4] = {};
        const std::uint32_t got = file.Read(tag, 4) + file.Read(length, 4);
        if (got != 8 || std::memcmp(tag, "MTrk", 4) == 0 || !IsChunkType(tag)) {
            // The track reader takes the bytes from here and judges them itself.
            file.Seek(start);
            return true;
        }
        const std::uint32_t skip = FromBigEndian32(length);
        if (skip > file.Remaining()) return false;
        file.Seek(file.GetPos() + static_cast<int>(skip));
    }
}

void MidiFile::ReadTracks() {
    for (std::uint16_t i = 0; i < m_wTracks; ++i) {
        if (!SkipOtherChunks()) {
            m_nError = 1;
            return;
        }
        auto* track = new (std::nothrow) MidiTrack;
        if (!track) {
            m_nError = 1;
            return;
        }
        m_nError = track->Read(*m_pReader);
        if (m_nError == 0 && m_Tracks.Append(track) != 0) m_nError = 1;
        if (m_nError != 0) {
            delete track;
            return;
        }
    }
}

void MidiFile::CollectMetaEvents() {
    for (int t = 0; t < m_Tracks.Count(); ++t) {
        MidiTrack* track = TrackAt(t);
        for (int i = 0; i < track->m_MetaEvents.Count(); ++i) {
            const _MIDI_MetaEvent* meta = track->m_MetaEvents.ItemAt(i);
            switch (meta->wType) {
            case kMetaTrackName:
                if (track->SetName(meta->lpData, meta->wLength) != 0) m_nError = 1;
                break;
            case kMetaSetTempo:
                AddTempo(meta->lpData, meta->wLength, meta->dwTick);
                break;
            case kMetaTimeSignature:
                if (meta->wLength >= 2) AddTimeSig(meta->lpData, meta->dwTick);
                break;
            default:
                break;
            }
        }
    }
}

void MidiFile::AddTempo(const std::uint8_t* data, std::uint16_t length, std::uint32_t tick) {
    std::uint32_t value = 0;
    for (std::uint16_t i = 0; i < length; ++i)
        value = (value << 8) | data[i];
    if (m_Tempos.Count() > 0) {
        _MIDI_Tempo* last = m_Tempos.ItemAt(m_Tempos.Count() - 1);
        if (last->dwTick > tick) return;
        // Songs often write a placeholder tempo and then the real one at the same instant:
        // the later one is the one meant.
        if (last->dwTick == tick) {
            last->dwTempo = value;
            return;
        }
    }
    if (m_Tempos.Append(_MIDI_Tempo{tick, 0, value}) != 0) m_nError = 1;
}

void MidiFile::AddTimeSig(const std::uint8_t* data, std::uint32_t tick) {
    const std::uint16_t numerator = data[0];
    // 2 to the power of the exponent, low 8 bits kept: exponents of 8 and more give 0.
    const std::uint16_t denominator = data[1] < 8 ? std::uint16_t(1u << data[1]) : 0;
    // A signature that gives no whole measure (denominator 0, numerator 0, division 0)
    // is kept with 0 ticks per measure, which the song length then leaves unrounded. So is
    // every signature of a file in SMPTE time: its ticks count frames, not quarter notes.
    const std::int32_t ticksPerMeasure =
        denominator == 0 || IsSmpteDivision()
            ? 0
            : std::int32_t(m_wDivision) * numerator * 4 / denominator;
    const _MIDI_TimeSig sig{tick, numerator, denominator,
                            static_cast<std::uint32_t>(ticksPerMeasure)};
    if (m_TimeSigs.Append(sig) != 0) m_nError = 1;
}

void MidiFile::MarkMelodyChannels() {
    for (int t = 0; t < m_Tracks.Count(); ++t) {
        const MidiTrack* track = TrackAt(t);
        const int c = track->m_nMainChannel;
        if (track->m_pszName && c >= 0 && c < 16 && IsMelodyName(track->m_pszName))
            m_dwChannelFlags[c] |= kChannelMelody;
    }
}

bool MidiFile::IsMelodyName(const char* name) {
    if (!name || name[0] == 0) return false;
    for (const char* keyword : {"VOCAL", "MELO"}) {
        const long at = FindKeyword(name, keyword);
        if (at < 0) continue;
        bool letterBefore = false;
        for (long i = 0; i < at; ++i)
            letterBefore = letterBefore || IsAsciiLetter(name[i]);
        if (!letterBefore) return true;
    }
    return false;
}

void MidiFile::MarkRhythmChannels() {
    m_dwChannelFlags[9] |= kChannelRhythm;
    static constexpr std::uint8_t kGsPartHeader[5] = {0x41, 0x10, 0x42, 0x12, 0x40};
    for (int t = 0; t < m_Tracks.Count(); ++t) {
        const MidiTrack* track = TrackAt(t);
        for (int i = 0; i < track->m_SysExEvents.Count(); ++i) {
            const _MIDI_SysExEvent* sysex = track->m_SysExEvents.ItemAt(i);
            const std::uint8_t* d = sysex->lpData;
            // GS "use for rhythm part" of part block x (0x1x), set to map 2.
            if (sysex->dwLength < 10 || std::memcmp(d + 1, kGsPartHeader, 5) != 0 || d[7] != 0x15 ||
                d[8] != 0x02 || d[6] < 0x11 || d[6] > 0x1F)
                continue;
            int index = d[6] - 0x10;
            if (d[6] < 0x1A) index -= 1;
            m_dwChannelFlags[index] |= kChannelRhythm;
        }
    }
}

void MidiFile::Clear() {
    for (int t = 0; t < m_Tracks.Count(); ++t)
        delete TrackAt(t);
    m_Tracks.RemoveAll();
    m_Tempos.RemoveAll();
    m_TimeSigs.RemoveAll();
    m_dwSongTime = 0;
    m_dwSongTicks = 0;
}
