// Songs written by other people's programs (Debian's mma and pianobooster packages), loaded
// with MidiFile::Load and held against an independent reading of the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "MidiFile.h"
#include "SmfReference.h"

namespace {

const std::filesystem::path kFixtureDir = TONVELO_DEBIAN_FIXTURES;

// What a third reading (a quick look with a hex dump and a script) says about each file; it
// guards against the two readers agreeing on a shared mistake.
struct Fixture {
    const char* file;
    int format;
    int tracks;
    int division;
    // Counts the merged tempo map, so a file with no tempo event at tick 0 still has an entry
    // there, the default that smfref::Read inserts.
    int tempoEntries;
    // Summed over all tracks; a note-on with velocity 0 counts too, as the reference goes by the
    // status byte alone.
    int noteOns;
};

// CoversBothFormatsTempoChangesSignatureChangesSysExAndAMelody sets thresholds that this table
// must keep meeting: mma-tempo.mid with its 31 entries, for example, is the one row above the
// limit of 10 tempo changes.
const Fixture kFixtures[] = {
    {"mma-drum.mid", 0, 1, 384, 1, 36},
    {"mma-rec1.mid", 0, 1, 192, 1, 180},
    {"mma-rec2.mid", 1, 3, 192, 1, 106},
    {"mma-tempo.mid", 1, 5, 192, 31, 1466},
    {"mma-midivolume.mid", 1, 3, 192, 1, 94},
    {"mma-lullaby2.mid", 1, 2, 192, 3, 677},
    {"mma-solo-sequence.mid", 1, 3, 192, 2, 232},
    {"pianobooster-02-LavendersBlue.mid", 1, 6, 192, 1, 310},
};

// Shown by GoogleTest in test names and failures instead of the record's raw bytes.
void PrintTo(const Fixture& f, std::ostream* os) {
    *os << f.file;
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, and the names must
// differ within the suite. "mma-rec1.mid" loses its four-character extension and becomes
// "mma_rec1", so two files that differ only in punctuation would collide.
std::string FixtureName(const testing::TestParamInfo<Fixture>& info) {
    std::string name = info.param.file;
    name = name.substr(0, name.size() - 4);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Rounding to whole milliseconds happens once per tempo segment and once at the end, half a
// millisecond each at most.
double Tolerance(const smfref::Song& ref, std::uint32_t tick) {
    // The first term allows for each segment that begins at or before the tick, the constant for
    // the final rounding, and 1e-6 for floating-point noise. With a single tempo entry the result
    // is just above 1 ms.
    return 0.5 * smfref::SegmentsUpTo(ref, tick) + 0.5 + 1e-6;
}

// Every test of the suite gets the same file twice: m_song from the player's reader and m_ref from
// the reference. The tests only compare the two, so a new expectation should be worked out from
// m_ref rather than from m_song.
class RealSong : public testing::TestWithParam<Fixture> {
protected:
    void SetUp() override {
        const auto path = kFixtureDir / GetParam().file;
        // A fatal failure in SetUp keeps the test body from running, so the tests can take a
        // loaded song for granted. Load reports success as 0.
        ASSERT_EQ(m_song.Load(path), 0) << path;
        m_ref = smfref::Read(path);
    }

    const MidiTrack& Track(int t) const { return *m_song.TrackAt(t); }

    MidiFile m_song;
    smfref::Song m_ref;
};

// Ties the reference to the hand-made table. Without this, the other tests would show only that
// two readers agree, not that either is right.
TEST_P(RealSong, ReferenceReadingAgreesWithTheFileFacts) {
    const Fixture& f = GetParam();
    EXPECT_EQ(m_ref.format, f.format);
    EXPECT_EQ(m_ref.tracksDeclared, f.tracks);
    EXPECT_EQ(m_ref.division, f.division);
    EXPECT_EQ(int(m_ref.tempoMap.size()), f.tempoEntries);
    int noteOns = 0;
    for (const auto& t : m_ref.tracks)
        noteOns += t.noteOns;
    EXPECT_EQ(noteOns, f.noteOns);
}

TEST_P(RealSong, HeaderAndEveryEventMatchTheReference) {
    EXPECT_EQ(m_song.m_wFormat, m_ref.format);
    EXPECT_EQ(m_song.m_wDivision, m_ref.division);
    EXPECT_EQ(m_song.m_wTracks, m_ref.tracksDeclared);
    // Fatal, because the loop below indexes m_ref.tracks with the player's track number. The
    // counts of the event lists further down are asserted for the same reason.
    ASSERT_EQ(m_song.m_Tracks.Count(), int(m_ref.tracks.size()));

    for (int t = 0; t < m_song.m_Tracks.Count(); ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        const MidiTrack& track = Track(t);
        const smfref::Track& ref = m_ref.tracks[t];
        EXPECT_EQ(track.m_dwEndTick, ref.endTick);
        // The reference keeps "no name event" apart from an empty name, and so must the player: a
        // track without a name has a null pointer, not an empty string.
        if (ref.name)
            EXPECT_STREQ(track.m_pszName, ref.name->c_str());
        else
            EXPECT_EQ(track.m_pszName, nullptr);

        ASSERT_EQ(track.m_ShortEvents.Count(), int(ref.channel.size()));
        for (int i = 0; i < track.m_ShortEvents.Count(); ++i) {
            const _MIDI_ShortEvent& e = *track.m_ShortEvents.ItemAt(i);
            ASSERT_EQ(e.dwTick, ref.channel[i].tick) << "event " << i;
            ASSERT_EQ(e.dwMsg, ref.channel[i].msg) << "event " << i;
        }
        ASSERT_EQ(track.m_SysExEvents.Count(), int(ref.sysex.size()));
        for (int i = 0; i < track.m_SysExEvents.Count(); ++i) {
            const _MIDI_SysExEvent& e = *track.m_SysExEvents.ItemAt(i);
            EXPECT_EQ(e.dwTick, ref.sysex[i].tick);
            // The lengths have to agree before the comparison, since memcmp reads dwLength bytes
            // from both sides. The meta events below follow the same order.
            ASSERT_EQ(e.dwLength, ref.sysex[i].bytes.size());
            EXPECT_EQ(std::memcmp(e.lpData, ref.sysex[i].bytes.data(), e.dwLength), 0);
        }
        // The reference leaves out end-of-track and empty meta events, so the counts agree only if
        // the player drops them as well.
        ASSERT_EQ(track.m_MetaEvents.Count(), int(ref.meta.size()));
        for (int i = 0; i < track.m_MetaEvents.Count(); ++i) {
            const _MIDI_MetaEvent& e = *track.m_MetaEvents.ItemAt(i);
            EXPECT_EQ(e.dwTick, ref.meta[i].tick);
            EXPECT_EQ(e.wType, ref.meta[i].type);
            ASSERT_EQ(e.wLength, ref.meta[i].data.size());
            EXPECT_EQ(std::memcmp(e.lpData, ref.meta[i].data.data(), e.wLength), 0);
        }
    }
}

TEST_P(RealSong, ChannelUseFollowsTheNoteOns) {
    for (int t = 0; t < m_song.m_Tracks.Count(); ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        int count[16] = {};
        int best = 0, main = -1;
        for (const auto& e : m_ref.tracks[t].channel) {
            if ((e.msg & 0xF0) != 0x90) continue;
            const int c = e.msg & 0x0F;
            // Only a strictly larger count takes over, so on a tie the channel that reached the
            // count first stays. Note-ons on channels 0, 1, 1, 0 give main = 1: channel 1 gets to
            // two first, and channel 0 only equals it. A track with no note-ons keeps -1.
            if (++count[c] > best) best = count[c], main = c;
        }
        EXPECT_EQ(Track(t).m_nMainChannel, main);
        for (int c = 0; c < 16; ++c)
            EXPECT_EQ(Track(t).m_bChannelUsed[c], count[c] > 0) << c;
    }
}

TEST_P(RealSong, TempoMapAndTimeSignaturesMatchTheReference) {
    ASSERT_EQ(m_song.m_Tempos.Count(), int(m_ref.tempoMap.size()));
    for (int i = 0; i < m_song.m_Tempos.Count(); ++i) {
        const _MIDI_Tempo& tempo = *m_song.m_Tempos.ItemAt(i);
        EXPECT_EQ(tempo.dwTick, m_ref.tempoMap[i].tick);
        EXPECT_EQ(tempo.dwTempo, m_ref.tempoMap[i].usPerQuarter);
        // At an entry's own tick the last segment is zero ticks long and adds nothing, so this
        // compares the sum of the rounded segments before it.
        EXPECT_EQ(tempo.dwTime, smfref::RoundedMs(m_ref, tempo.dwTick));
    }
    ASSERT_EQ(m_song.m_TimeSigs.Count(), int(m_ref.timeSigs.size()));
    for (int i = 0; i < m_song.m_TimeSigs.Count(); ++i) {
        const _MIDI_TimeSig& sig = *m_song.m_TimeSigs.ItemAt(i);
        const smfref::TimeSig& ref = m_ref.timeSigs[i];
        EXPECT_EQ(sig.dwTick, ref.tick);
        EXPECT_EQ(sig.wNumerator, ref.numerator);
        EXPECT_EQ(sig.wDenominator, ref.denominator);
        // A quarter note is division ticks and a whole note four times that. With a division of
        // 192, both 3/4 and 6/8 come to 576 ticks.
        EXPECT_EQ(sig.dwTicksPerMeasure,
                  std::uint32_t(m_ref.division * ref.numerator * 4 / ref.denominator));
    }
}

TEST_P(RealSong, EventTimesFollowTheTempoMapToTheMillisecond) {
    for (int t = 0; t < m_song.m_Tracks.Count(); ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        const MidiTrack& track = Track(t);
        for (int i = 0; i < track.m_ShortEvents.Count(); ++i) {
            const _MIDI_ShortEvent& e = *track.m_ShortEvents.ItemAt(i);
            ASSERT_EQ(e.dwTime, smfref::RoundedMs(m_ref, e.dwTick))
                << "event " << i << " at tick " << e.dwTick;
        }
        for (int i = 0; i < track.m_SysExEvents.Count(); ++i) {
            const _MIDI_SysExEvent& e = *track.m_SysExEvents.ItemAt(i);
            ASSERT_EQ(e.dwTime, smfref::RoundedMs(m_ref, e.dwTick)) << "sysex " << i;
        }
    }
    // The end of the song may lie beyond the last event, so its time is checked separately from
    // the event times.
    EXPECT_EQ(m_song.m_dwSongTime, smfref::RoundedMs(m_ref, m_song.m_dwSongTicks));
    // The per-segment rounding never strays further from the exact time than half a
    // millisecond per segment.
    EXPECT_NEAR(m_song.m_dwSongTime, double(smfref::ExactMs(m_ref, m_song.m_dwSongTicks)),
                Tolerance(m_ref, m_song.m_dwSongTicks));
}

// Compares each event with the one before it. Equal ticks and times pass, since simultaneous
// events are normal; no event may lie after the track's end tick.
template <typename Event> void ExpectOrdered(const GArray<Event>& list, const MidiTrack& track) {
    for (int i = 0; i < list.Count(); ++i) {
        const Event& e = *list.ItemAt(i);
        EXPECT_LE(e.dwTick, track.m_dwEndTick);
        if (i == 0) continue;
        const Event& before = *list.ItemAt(i - 1);
        EXPECT_LE(before.dwTick, e.dwTick) << "event " << i;
        // Meta events carry no time.
        if constexpr (requires(const Event& x) { x.dwTime; }) {
            EXPECT_LE(before.dwTime, e.dwTime) << "event " << i;
        }
    }
}

TEST_P(RealSong, EventsAreInOrderAndTheSongCoversThemAll) {
    std::uint32_t lastTick = 0, lastTime = 0;
    for (int t = 0; t < m_song.m_Tracks.Count(); ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        const MidiTrack& track = Track(t);
        ExpectOrdered(track.m_ShortEvents, track);
        ExpectOrdered(track.m_SysExEvents, track);
        ExpectOrdered(track.m_MetaEvents, track);
        lastTick = std::max(lastTick, track.m_dwEndTick);
        // The last event stands for the whole list because ExpectOrdered has just checked that
        // times do not fall. An empty track is skipped, as it has no item n - 1.
        if (const int n = track.m_ShortEvents.Count())
            lastTime = std::max(lastTime, track.m_ShortEvents.ItemAt(n - 1)->dwTime);
    }
    EXPECT_EQ(lastTick, m_ref.lastEndTick);
    EXPECT_GE(m_song.m_dwSongTicks, lastTick);
    EXPECT_GE(m_song.m_dwSongTime, lastTime);

    // With a time signature in force at the end, the song ends on a bar line one to two
    // measures after the last event; without one, on the last event.
    const smfref::TimeSig* sig = nullptr;
    // The last signature in list order that starts at or before the final event wins.
    for (const auto& s : m_ref.timeSigs)
        if (s.tick <= lastTick) sig = &s;
    if (!sig) {
        EXPECT_EQ(m_song.m_dwSongTicks, lastTick);
        return;
    }
    const std::uint32_t measure = m_ref.division * sig->numerator * 4 / sig->denominator;
    // Bar lines are counted from the signature's own tick, not from zero. With 4/4 from tick 0 and
    // a division of 192, a measure is 768 ticks; if the last event is at 1000, the song must end
    // at 2304, because 1536 is less than a full measure later.
    EXPECT_EQ((m_song.m_dwSongTicks - sig->tick) % measure, 0u);
    EXPECT_GE(m_song.m_dwSongTicks - lastTick, measure);
    EXPECT_LT(m_song.m_dwSongTicks - lastTick, 2 * measure);
}

// A track name marks a melody when "VOCAL" or "MELO" occurs in it with no letter before it.
bool LooksLikeMelody(const std::string& name) {
    std::string upper;
    for (char c : name)
        upper.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    for (const char* keyword : {"VOCAL", "MELO"}) {
        const auto at = upper.find(keyword);
        if (at == std::string::npos) continue;
        if (std::none_of(upper.begin(), upper.begin() + std::ptrdiff_t(at),
                         [](char c) { return c >= 'A' && c <= 'Z'; }))
            return true;
    }
    return false;
}

TEST_P(RealSong, MelodyAndRhythmMarksFollowNamesAndGsMessages) {
    std::uint32_t expected[16] = {};
    // Index 9 is marked as rhythm in every song, before any message is looked at.
    expected[9] |= kChannelRhythm;
    for (int t = 0; t < m_song.m_Tracks.Count(); ++t) {
        const auto& name = m_ref.tracks[t].name;
        const int main = Track(t).m_nMainChannel;
        if (name && main >= 0 && LooksLikeMelody(*name)) expected[main] |= kChannelMelody;
        for (const auto& s : m_ref.tracks[t].sysex) {
            const auto& b = s.bytes;
            if (b.size() >= 10 && b[1] == 0x41 && b[2] == 0x10 && b[3] == 0x42 && b[4] == 0x12 &&
                b[5] == 0x40 && b[7] == 0x15 && b[8] == 0x02 && b[6] >= 0x11 && b[6] <= 0x1F)
                expected[b[6] < 0x1A ? b[6] - 0x11 : b[6] - 0x10] |= kChannelRhythm;
        }
    }
    // The flags are compared whole, so a mark too many fails just like a missing one.
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(m_song.m_dwChannelFlags[c], expected[c]) << c;
}

// The song with a chunk of another kind after the header and after every track chunk, in a
// temporary file that goes with the object.
class SongWithOtherChunks {
public:
    explicit SongWithOtherChunks(const std::filesystem::path& original) {
        std::ifstream in(original, std::ios::binary);
        const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
        // The length field says 5 and five bytes follow. They resemble track events, so a reader
        // that failed to skip the chunk would take them for music.
        const std::string other =
            std::string("XFIH") + std::string("\0\0\0\x05", 4) + "\x90<@\xFF/";
        // The header chunk is 14 bytes: tag, length and six bytes of data.
        std::string out(bytes.begin(), bytes.begin() + 14);
        out += other;
        for (std::size_t pos = 14; pos + 8 <= bytes.size();) {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
            const std::size_t length = std::size_t(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
            // The copy is cut at the end of the input, so a length that points past it cannot read
            // outside the buffer.
            out.append(bytes.data() + pos, std::min(bytes.size() - pos, 8 + length));
            out += other;
            pos += 8 + length;
        }
        // The process id keeps test processes that run side by side from overwriting or deleting
        // each other's file.
        m_path = std::filesystem::temp_directory_path() /
                 ("tonvelo-other-chunks-" + std::to_string(getpid()) + "-" +
                  original.filename().string());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before anyone asks for Path().
        std::ofstream(m_path, std::ios::binary).write(out.data(), std::streamsize(out.size()));
    }
    ~SongWithOtherChunks() { std::filesystem::remove(m_path); }
    // A copy would delete the file in its destructor while the other object still refers to it.
    SongWithOtherChunks(const SongWithOtherChunks&) = delete;
    SongWithOtherChunks& operator=(const SongWithOtherChunks&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

TEST_P(RealSong, ChunksOfOtherKindsAmongTheTracksChangeNothing) {
    const SongWithOtherChunks variant(kFixtureDir / GetParam().file);
    MidiFile song;
    ASSERT_EQ(song.Load(variant.Path()), 0);
    // The reference reads the variant too, which puts its own skipping of foreign chunks to the
    // test.
    const smfref::Song ref = smfref::Read(variant.Path());
    ASSERT_EQ(song.m_Tracks.Count(), m_song.m_Tracks.Count());
    ASSERT_EQ(ref.tracks.size(), m_ref.tracks.size());
    EXPECT_EQ(song.m_dwSongTime, m_song.m_dwSongTime);
    for (int t = 0; t < song.m_Tracks.Count(); ++t) {
        const MidiTrack& track = *song.TrackAt(t);
        ASSERT_EQ(track.m_ShortEvents.Count(), Track(t).m_ShortEvents.Count()) << t;
        for (int i = 0; i < track.m_ShortEvents.Count(); ++i) {
            EXPECT_EQ(track.m_ShortEvents.ItemAt(i)->dwMsg,
                      Track(t).m_ShortEvents.ItemAt(i)->dwMsg);
            EXPECT_EQ(track.m_ShortEvents.ItemAt(i)->dwTime,
                      Track(t).m_ShortEvents.ItemAt(i)->dwTime);
        }
        EXPECT_EQ(track.m_SysExEvents.Count(), Track(t).m_SysExEvents.Count()) << t;
        EXPECT_EQ(track.m_MetaEvents.Count(), Track(t).m_MetaEvents.Count()) << t;
        EXPECT_EQ(ref.tracks[std::size_t(t)].channel.size(),
                  m_ref.tracks[std::size_t(t)].channel.size())
            << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Debian, RealSong, testing::ValuesIn(kFixtures), FixtureName);

// The fixtures are chosen to reach the reader's main paths; keep it that way when changing them.
TEST(RealSongSet, CoversBothFormatsTempoChangesSignatureChangesSysExAndAMelody) {
    bool format0 = false, format1 = false, tempoChanges = false, signatureChanges = false,
         sysex = false, melody = false;
    for (const Fixture& f : kFixtures) {
        MidiFile song;
        ASSERT_EQ(song.Load(kFixtureDir / f.file), 0) << f.file;
        format0 |= song.m_wFormat == 0;
        format1 |= song.m_wFormat == 1 && song.m_Tracks.Count() > 2;
        tempoChanges |= song.m_Tempos.Count() > 10;
        signatureChanges |= song.m_TimeSigs.Count() > 1;
        for (int t = 0; t < song.m_Tracks.Count(); ++t)
            sysex |= song.TrackAt(t)->m_SysExEvents.Count() > 100;
        for (std::uint32_t flags : song.m_dwChannelFlags)
            melody |= (flags & kChannelMelody) != 0;
    }
    EXPECT_TRUE(format0);
    EXPECT_TRUE(format1);
    EXPECT_TRUE(tempoChanges);
    EXPECT_TRUE(signatureChanges);
    EXPECT_TRUE(sysex);
    EXPECT_TRUE(melody);
}

} // namespace
