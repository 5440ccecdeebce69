#include <gtest/gtest.h>

#include "MidiBytes.h"
#include "MidiFile.h"
#include "MidiHeap.h"

namespace {
// Makes the heap run dry after every possible number of allocations in turn: each load must
// either fail with 1 or give exactly the model of an unhindered load, and nothing may leak
// (the sanitizer build checks leaks at exit).
TEST(HeapExhaustion, EveryFailedAllocationFailsTheLoadCleanly) {
    Bytes events;
    for (int i = 0; i < 40; ++i)
        events = Cat({events, Event(10, {0x90, std::uint8_t(i), 64})});
    const Bytes song =
        Cat({Header(1, 3, 480),
             TrackWithEnd(Cat({NameEvent(0, "Melody"), TempoEvent(0, 400000),
                               Meta(0, 0x58, {4, 2, 24, 8}), TempoEvent(100, 300000)})),
             TrackWithEnd(Cat({Event(0, {0xF0, 0x03, 0x7E, 0x7F, 0xF7}), events})),
             TrackWithEnd(Cat({NameEvent(0, "Bass"), events}))});
    TempMidiFile tmp(song);

    MidiFile reference;
    ASSERT_EQ(reference.Load(tmp.Path()), 0);

    int failures = 0;
    for (long allowed = 0;; ++allowed) {
        MidiFile file;
        MidiHeapFailAfter(allowed);
        const int result = file.Load(tmp.Path());
        MidiHeapFailAfter(-1);
        if (result == 1) {
            ++failures;
            continue;
        }
        ASSERT_EQ(result, 0);
        EXPECT_EQ(file.m_dwSongTime, reference.m_dwSongTime);
        EXPECT_EQ(file.m_Tempos.Count(), reference.m_Tempos.Count());
        EXPECT_STREQ(file.TrackAt(2)->m_pszName, "Bass");
        EXPECT_EQ(file.TrackAt(2)->m_ShortEvents.Count(), 40);
        break;
    }
    EXPECT_GT(failures, 10); // the loop did reach the allocations of a load
}
} // namespace
