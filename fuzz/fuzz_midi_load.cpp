// Loads arbitrary bytes as a MIDI file through MidiFile::Load, the way a user's file arrives,
// and then reads back every byte of the model the load built: a record pointing at memory the
// reader does not own, a length larger than its block or a name without its terminator shows
// up under AddressSanitizer. The model must equal, field by field, what the plain reference
// reader makes of the same bytes. Each input is loaded a second time with the heap running dry
// partway, which must fail cleanly (result 1, nothing leaked) or build the very same model.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzInputFile.h"
#include "MidiFile.h"
#include "MidiHeap.h"
#include "ReferenceReader.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_midi_load: broken invariant: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

// FNV-1a over everything the model holds, so that two loads can be compared in depth and so
// that every byte of every block is actually read.
class Digest {
public:
    void Add(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i)
            m_value = (m_value ^ p[i]) * 1099511628211ull;
    }
    void Add(std::uint64_t v) { Add(&v, sizeof v); }
    std::uint64_t Value() const { return m_value; }

private:
    std::uint64_t m_value = 1469598103934665603ull;
};

std::uint64_t WalkTrack(const MidiTrack& track) {
    Digest d;
    Check(std::memcmp(track.m_ChunkId, "MTrk", 4) == 0, "a kept track is not an MTrk chunk");
    d.Add(track.m_dwChunkLength);
    d.Add(track.m_dwEndTick);
    d.Add(track.m_wPort);
    Check(track.m_wPort <= 1, "port is neither 0 nor 1");
    Check(track.m_nMainChannel >= -1 && track.m_nMainChannel < 16, "main channel out of range");
    if (track.m_nMainChannel >= 0)
        Check(track.m_bChannelUsed[track.m_nMainChannel] == 1, "main channel not marked used");
    d.Add(&track.m_bChannelUsed, sizeof track.m_bChannelUsed);
    if (track.m_pszName) d.Add(track.m_pszName, std::strlen(track.m_pszName) + 1);

    const int shorts = track.m_ShortEvents.Count();
    d.Add(std::uint64_t(shorts));
    for (int i = 0; i < shorts; ++i) {
        const _MIDI_ShortEvent* e = track.m_ShortEvents.ItemAt(i);
        Check(e != nullptr, "channel event missing");
        Check((e->dwMsg & 0x80) != 0 && (e->dwMsg & 0xF0) != 0xF0 && (e->dwMsg >> 24) == 0,
              "channel message badly packed");
        d.Add(e, sizeof *e);
    }
    Check(track.m_ShortEvents.ItemAt(shorts) == nullptr, "guarded access past the end");

    const int sysexes = track.m_SysExEvents.Count();
    d.Add(std::uint64_t(sysexes));
    for (int i = 0; i < sysexes; ++i) {
        const _MIDI_SysExEvent* e = track.m_SysExEvents.ItemAt(i);
        Check(e != nullptr && e->lpData != nullptr && e->dwLength >= 1, "sysex without data");
        Check(e->lpData[0] == 0xF0, "sysex does not start with F0");
        d.Add(e->dwTick);
        d.Add(e->dwTime);
        d.Add(e->lpData, e->dwLength);
    }

    const int metas = track.m_MetaEvents.Count();
    d.Add(std::uint64_t(metas));
    for (int i = 0; i < metas; ++i) {
        const _MIDI_MetaEvent* e = track.m_MetaEvents.ItemAt(i);
        Check(e != nullptr && e->lpData != nullptr, "meta event without data");
        Check(e->wType != 0x2F, "end-of-track stored");
        d.Add(e->dwTick);
        d.Add(e->wType);
        d.Add(e->lpData, e->wLength);
    }
    return d.Value();
}

// Everything a successful load produced, as one number; 0 stands for a failed load.
std::uint64_t WalkModel(const MidiFile& song) {
    Digest d;
    d.Add(&song.m_ChunkId, sizeof song.m_ChunkId);
    d.Add(song.m_dwChunkLength);
    d.Add(song.m_wFormat);
    d.Add(song.m_wTracks);
    d.Add(song.m_wDivision);
    d.Add(song.m_dwSongTicks);
    d.Add(song.m_dwSongTime);
    d.Add(&song.m_dwChannelFlags, sizeof song.m_dwChannelFlags);
    for (std::uint32_t flags : song.m_dwChannelFlags)
        Check(flags <= 3, "unknown channel flag");
    Check((song.m_dwChannelFlags[9] & kChannelRhythm) != 0, "channel 10 not a rhythm channel");

    Check(song.m_Tracks.Count() == song.m_wTracks, "track count differs from the header");
    for (int t = 0; t < song.m_Tracks.Count(); ++t) {
        const auto* track = static_cast<const MidiTrack*>(song.m_Tracks.ItemAt(t));
        Check(track != nullptr, "track missing");
        d.Add(WalkTrack(*track));
    }

    Check(song.m_Tempos.Count() >= 1, "empty tempo map");
    Check(song.m_Tempos.ItemAt(0)->dwTick == 0 && song.m_Tempos.ItemAt(0)->dwTime == 0,
          "tempo map does not start at tick 0");
    for (int i = 0; i < song.m_Tempos.Count(); ++i) {
        const _MIDI_Tempo* tempo = song.m_Tempos.ItemAt(i);
        if (i > 0) Check(tempo->dwTick > song.m_Tempos.ItemAt(i - 1)->dwTick, "tempo map unsorted");
        d.Add(tempo, sizeof *tempo);
    }
    for (int i = 0; i < song.m_TimeSigs.Count(); ++i) {
        const _MIDI_TimeSig* sig = song.m_TimeSigs.ItemAt(i);
        d.Add(sig, sizeof *sig);
    }
    const std::uint64_t value = d.Value();
    return value ? value : 1;
}

// Holds the loaded model against the reference reader's, field by field, and names the first
// difference.
class Comparison {
public:
    template <typename A, typename B> void Same(const A& model, const B& ref, const char* what) {
        if (static_cast<std::uint64_t>(model) == static_cast<std::uint64_t>(ref)) return;
        std::fprintf(stderr, "fuzz_midi_load: %s%s: model %llu, reference %llu\n", m_where.c_str(),
                     what, static_cast<unsigned long long>(model),
                     static_cast<unsigned long long>(ref));
        std::abort();
    }
    void SameBytes(const std::uint8_t* model, const std::vector<std::uint8_t>& ref,
                   std::size_t length, const char* what) {
        Same(length <= ref.size(), true, what);
        if (length && std::memcmp(model, ref.data(), length) != 0) Same(0, 1, what);
    }
    void At(const std::string& where) { m_where = where + ": "; }

private:
    std::string m_where;
};

void CompareWithReference(const MidiFile& song, int result, const reference::Song& ref) {
    Comparison c;
    c.Same(result, ref.result, "load result");
    if (result != 0) return;
    c.Same(song.m_dwChunkLength, ref.headerLength, "header length");
    c.Same(song.m_wFormat, ref.format, "format");
    c.Same(song.m_wTracks, ref.tracksDeclared, "tracks declared");
    c.Same(song.m_wDivision, ref.division, "division");
    c.Same(song.m_Tracks.Count(), ref.tracks.size(), "tracks read");
    for (int t = 0; t < song.m_Tracks.Count(); ++t) {
        const auto& track = *static_cast<const MidiTrack*>(song.m_Tracks.ItemAt(t));
        const reference::Track& r = ref.tracks[std::size_t(t)];
        c.At("track " + std::to_string(t));
        c.Same(track.m_dwChunkLength, r.chunkLength, "chunk length");
        c.Same(track.m_dwEndTick, r.endTick, "end tick");
        c.Same(track.m_wPort, r.port, "port");
        c.Same(track.m_nMainChannel, r.mainChannel, "main channel");
        for (int ch = 0; ch < 16; ++ch)
            c.Same(track.m_bChannelUsed[ch], r.channelUsed[ch], "channel used");
        c.Same(track.m_pszName != nullptr, r.name.has_value(), "has a name");
        if (r.name) c.Same(std::string(track.m_pszName) == *r.name, true, "name");
        c.Same(track.m_ShortEvents.Count(), r.shorts.size(), "channel events");
        for (int i = 0; i < track.m_ShortEvents.Count(); ++i) {
            const _MIDI_ShortEvent& e = *track.m_ShortEvents.ItemAt(i);
            const reference::ShortEvent& re = r.shorts[std::size_t(i)];
            c.At("track " + std::to_string(t) + " channel event " + std::to_string(i));
            c.Same(e.dwTick, re.tick, "tick");
            c.Same(e.dwMsg, re.msg, "message");
            c.Same(e.dwTime, re.time, "time");
        }
        c.At("track " + std::to_string(t));
        c.Same(track.m_SysExEvents.Count(), r.sysex.size(), "sysex events");
        for (int i = 0; i < track.m_SysExEvents.Count(); ++i) {
            const _MIDI_SysExEvent& e = *track.m_SysExEvents.ItemAt(i);
            const reference::SysEx& re = r.sysex[std::size_t(i)];
            c.At("track " + std::to_string(t) + " sysex " + std::to_string(i));
            c.Same(e.dwTick, re.tick, "tick");
            c.Same(e.dwTime, re.time, "time");
            c.Same(e.dwLength, re.bytes.size(), "length");
            c.SameBytes(e.lpData, re.bytes, e.dwLength, "bytes");
        }
        c.At("track " + std::to_string(t));
        c.Same(track.m_MetaEvents.Count(), r.meta.size(), "meta events");
        for (int i = 0; i < track.m_MetaEvents.Count(); ++i) {
            const _MIDI_MetaEvent& e = *track.m_MetaEvents.ItemAt(i);
            const reference::Meta& re = r.meta[std::size_t(i)];
            c.At("track " + std::to_string(t) + " meta " + std::to_string(i));
            c.Same(e.dwTick, re.tick, "tick");
            c.Same(e.wType, re.type, "type");
            c.Same(e.wLength, re.data.size() & 0xFFFF, "length");
            c.SameBytes(e.lpData, re.data, e.wLength, "bytes");
        }
    }
    c.At("song");
    c.Same(song.m_Tempos.Count(), ref.tempos.size(), "tempo entries");
    for (int i = 0; i < song.m_Tempos.Count(); ++i) {
        const _MIDI_Tempo& e = *song.m_Tempos.ItemAt(i);
        const reference::Tempo& re = ref.tempos[std::size_t(i)];
        c.At("tempo " + std::to_string(i));
        c.Same(e.dwTick, re.tick, "tick");
        c.Same(e.dwTempo, re.tempo, "tempo");
        c.Same(e.dwTime, re.time, "time");
    }
    c.At("song");
    c.Same(song.m_TimeSigs.Count(), ref.timeSigs.size(), "time signatures");
    for (int i = 0; i < song.m_TimeSigs.Count(); ++i) {
        const _MIDI_TimeSig& e = *song.m_TimeSigs.ItemAt(i);
        const reference::TimeSig& re = ref.timeSigs[std::size_t(i)];
        c.At("time signature " + std::to_string(i));
        c.Same(e.dwTick, re.tick, "tick");
        c.Same(e.wNumerator, re.numerator, "numerator");
        c.Same(e.wDenominator, re.denominator, "denominator");
        c.Same(e.dwTicksPerMeasure, re.ticksPerMeasure, "ticks per measure");
    }
    c.At("song");
    c.Same(song.m_dwSongTicks, ref.songTicks, "song ticks");
    c.Same(song.m_dwSongTime, ref.songTime, "song time");
    for (int ch = 0; ch < 16; ++ch)
        c.Same(song.m_dwChannelFlags[ch], ref.channelFlags[ch], "channel flags");
}

// Loads the file; with a reference reading at hand, the model must match it exactly.
std::uint64_t LoadAndWalk(const std::string& path, const reference::Song* ref) {
    MidiFile song;
    const int result = song.Load(path);
    Check(result == 0 || result == 1, "load result neither 0 nor 1");
    if (ref) CompareWithReference(song, result, *ref);
    // A failed model is discarded by its holder, but it must still be safe to destroy.
    return result == 0 ? WalkModel(song) : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzInputFile input;
    input.Write(data, size);

    const reference::Song ref = reference::Read(data, size);
    const std::uint64_t whole = LoadAndWalk(input.Path(), &ref);

    // Run the heap dry after some allocations, chosen by the input so the fuzzer moves the
    // failure point around as it mutates; bigger inputs make more allocations.
    std::uint64_t seed = 0;
    for (std::size_t i = 0; i < size; ++i)
        seed = seed * 31 + data[i];
    MidiHeapFailAfter(long(seed % (24 + size / 128)));
    const std::uint64_t starved = LoadAndWalk(input.Path(), nullptr);
    MidiHeapFailAfter(-1);
    if (starved != 0) Check(starved == whole, "a load short of memory built a different model");
    return 0;
}
