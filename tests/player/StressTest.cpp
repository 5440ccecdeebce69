// A dense song plays on the real timer into capture devices while another thread works every
// control at random, reloading the song now and then. Built under ThreadSanitizer by
// `make test`; it must end without a race, without a deadlock and without a hanging note.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "../midi/MidiBytes.h"
#include "CaptureDevice.h"
#include "LibSMIDI.h"
#include "MuteSoloState.h"

using platform::CapturedEvent;
using platform::CaptureKind;

namespace {
// 16 channels, 64 notes per second each, in 4 tracks, for 20 seconds; overlapping notes,
// programs, controllers, pitch bend and a system-exclusive message now and then.
Bytes DenseSong() {
    Bytes out = Header(1, 4, 480);
    for (int t = 0; t < 4; ++t) {
        Bytes events = t == 0 ? TempoEvent(0, 500000) : Bytes{};
        std::uint32_t last = 0;
        std::mt19937 random{std::uint32_t(t)};
        for (std::uint32_t step = 0; step < 20 * 64; ++step) {
            const std::uint32_t tick = step * 480 * 2 / 64; // 64 per second at 120 bpm
            for (int c = t * 4; c < t * 4 + 4; ++c) {
                const std::uint8_t note = std::uint8_t(30 + random() % 70);
                events = Cat({events, Event(tick - last, {std::uint8_t(0x90 | c), note, 90})});
                last = tick;
                // Ends a little later, after the next note has started.
                events =
                    Cat({events, Event(0, {std::uint8_t(0x80 | c), std::uint8_t(note ^ 1), 0})});
                if (step % 50 == 0)
                    events =
                        Cat({events, Event(0, {std::uint8_t(0xC0 | c), std::uint8_t(step % 128)})});
                if (step % 7 == 0)
                    events = Cat({events, Event(0, {std::uint8_t(0xE0 | c), 0, 64})});
            }
            if (step % 200 == 0)
                events = Cat({events, Event(0, {0xF0, 0x04, 0x7E, 0x7F, 0x09, 0xF7})});
        }
        out = Cat({out, TrackWithEnd(events)});
    }
    return out;
}

int CountNote(void* data, int, int, int, int) {
    static_cast<std::atomic<long>*>(data)->fetch_add(1, std::memory_order_relaxed);
    return 0;
}

TEST(Stress, RandomControlsWhilePlayingLeaveNoRaceAndNoHangingNote) {
    platform::CaptureMidiOut out{2};
    TempMidiFile file(DenseSong());
    std::atomic<long> notesReported{0};
    const auto seconds = std::getenv("TONVELO_STRESS_SECONDS")
                             ? std::atoi(std::getenv("TONVELO_STRESS_SECONDS"))
                             : 10;

    {
        auto song = std::make_unique<LibSMIDI>();
        ASSERT_EQ(song->Load(file.Path()), 0);
        std::mt19937 random(42);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int reloads = 0;
        while (std::chrono::steady_clock::now() < end) {
            MidiPlay& play = *song->m_pPlay;
            switch (random() % 14) {
            case 0:
            case 1:
                // The port list is the owner's to set before a start, never while the timer
                // thread sends through it (a loop's turn-back sends to every port of the list).
                if (play.m_nState.load() != MidiPlay::kPlaying) {
                    play.m_nDevices = int(random() % 3);
                    play.m_aDeviceId = {std::uint32_t(random() % 2), std::uint32_t(random() % 2), 0,
                                        0};
                }
                play.SetNoteCallback(CountNote, &notesReported);
                play.Start();
                break;
            case 2:
                play.Stop();
                break;
            case 3:
                play.Pause();
                break;
            case 4:
                play.SetPosition(std::uint32_t(random() % 21'000));
                break;
            case 5:
                song->SetTempo(std::uint16_t(40 + random() % 170));
                break;
            case 6:
                play.SetKeyOffset(std::int16_t(int(random() % 25) - 12));
                break;
            case 7:
                play.SetMelodyVolume(std::uint16_t(random() % 140));
                break;
            case 8:
                play.SetAccompVolume(std::uint16_t(random() % 140));
                break;
            case 9:
                if (random() % 4 == 0) {
                    song = std::make_unique<LibSMIDI>(); // deletes the old one, playing or not
                    ASSERT_EQ(song->Load(file.Path()), 0);
                    ++reloads;
                }
                break;
            case 10: {
                MuteSoloState state;
                state.SetMuted(int(random() % 3) - 1, int(random() % 16), random() % 2 == 0);
                state.SetSoloed(int(random() % 3) - 1, int(random() % 16), random() % 4 == 0);
                play.SetMuteSolo(state);
                play.SetSongVolumes(random() % 2 == 0);
                break;
            }
            case 11:
                if (random() % 3 == 0)
                    play.ClearLoop();
                else
                    play.SetLoop(std::uint32_t(random() % 20'000),
                                 std::uint32_t(random() % 21'000));
                break;
            default:
                (void)song->GetPosition();
                (void)song->IsPlaying();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
        }
        song->Stop();
        EXPECT_GT(reloads, 0);
    }
    EXPECT_GT(notesReported.load(), 100);

    // Per open handle: every note-on that sounds must be ended by its note-off or by a reset
    // before the handle closes, and every handle must be closed.
    std::map<std::pair<int, unsigned>, std::set<std::pair<int, int>>>
        sounding; // handle -> (channel, pitch)
    std::map<std::pair<int, unsigned>, bool> open;
    long noteOns = 0;
    for (const CapturedEvent& e : out.Log().Events()) {
        const auto handle = std::make_pair(e.nDevice, e.nOpen);
        switch (e.kind) {
        case CaptureKind::Open:
            open[handle] = true;
            break;
        case CaptureKind::Reset:
            sounding[handle].clear();
            break;
        case CaptureKind::Close:
            EXPECT_TRUE(sounding[handle].empty())
                << "notes hang on device " << e.nDevice << " open " << e.nOpen;
            open[handle] = false;
            break;
        case CaptureKind::Short: {
            const int kind = e.dwMsg & 0xF0, channel = e.dwMsg & 0x0F,
                      pitch = (e.dwMsg >> 8) & 0x7F;
            const int velocity = (e.dwMsg >> 16) & 0x7F;
            if (kind == 0x90 && velocity > 0) {
                sounding[handle].insert({channel, pitch});
                ++noteOns;
            } else if (kind == 0x80 || kind == 0x90) {
                sounding[handle].erase({channel, pitch});
            }
            EXPECT_NE(kind, 0xE0) << "pitch bend sent";
            break;
        }
        case CaptureKind::Long:
            break;
        }
    }
    for (const auto& [handle, isOpen] : open)
        EXPECT_FALSE(isOpen) << "device " << handle.first << " left open";
    EXPECT_GT(noteOns, 100);
}
} // namespace
