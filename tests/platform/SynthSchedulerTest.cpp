// The built-in synthesizer's scheduler without the synthesizer: where in the audio each
// time-stamped message is applied, for periods of any length, and the clock estimate that maps
// the clock to frames in real time.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AudioClockEstimate.h"
#include "SynthScheduler.h"

using platform::AudioClockEstimate;
using platform::SynthScheduler;

namespace {
constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kAnchorMs = 70'000;
constexpr std::uint32_t kSilenceMark = 0xFFFF'FFFF;

struct Applied {
    std::uint64_t qwFrame; // frames rendered before it was applied
    std::uint32_t dwMsg;
    bool operator==(const Applied&) const = default;
};

// Renders nTotal frames in periods of nPeriod, recording where each message was applied, and
// checking that the spans rendered add up to every frame once.
std::vector<Applied> RenderAll(SynthScheduler& scheduler, std::uint32_t nTotal,
                               std::uint32_t nPeriod) {
    std::vector<Applied> applied;
    std::uint64_t qwRendered = scheduler.Frames();
    for (std::uint32_t n = 0; n < nTotal; n += nPeriod) {
        std::uint32_t nCovered = 0;
        scheduler.RenderPeriod(
            nPeriod, 0,
            [&](std::uint32_t nOffset, std::uint32_t nCount) {
                EXPECT_EQ(nOffset, nCovered);
                nCovered += nCount;
                qwRendered += nCount;
            },
            [&](const SynthScheduler::Message& m) {
                applied.push_back(
                    {qwRendered, m.kind == SynthScheduler::Kind::Silence ? kSilenceMark : m.dwMsg});
            });
        EXPECT_EQ(nCovered, nPeriod);
    }
    return applied;
}

std::uint64_t BlockOf(double dMs) {
    const auto qwFrame = std::uint64_t(dMs * kRate / 1000);
    return qwFrame - qwFrame % SynthScheduler::kBlockFrames;
}

TEST(SynthScheduler, AppliesEachMessageAtTheStartOfTheBlockItIsDueInWhateverThePeriod) {
    // Off the 20 ms grid and off the 64-frame grid; the last two share a due time.
    const std::uint32_t dues[] = {7, 131, 262, 337, 674, 1011, 1011};
    for (const std::uint32_t nPeriod : {882u, 64u, 100u, 1024u, 4410u}) {
        SynthScheduler scheduler(kRate);
        scheduler.AnchorOffline(kAnchorMs, true);
        const int nOwner = scheduler.AddOwner();
        std::uint32_t dwMsg = 0x90;
        for (const std::uint32_t dwDue : dues)
            ASSERT_EQ(scheduler.Push(nOwner, kAnchorMs + dwDue, 20, dwMsg++), 0);
        const auto applied = RenderAll(scheduler, kRate * 2, nPeriod);
        std::vector<Applied> expected;
        dwMsg = 0x90;
        for (const std::uint32_t dwDue : dues)
            expected.push_back({BlockOf(dwDue + 20), dwMsg++});
        EXPECT_EQ(applied, expected) << "period " << nPeriod;
        EXPECT_EQ(scheduler.Waiting(), 0u);
    }
}

TEST(SynthScheduler, EqualDueTimesKeepTheirOrderAndLateOnesGoFirstThingInTheNextPeriod) {
    SynthScheduler scheduler(kRate);
    scheduler.AnchorOffline(kAnchorMs, true);
    const int nOwner = scheduler.AddOwner();
    RenderAll(scheduler, 882 * 10, 882); // 200 ms have sounded
    for (std::uint32_t i = 0; i < 40; ++i)
        scheduler.Push(nOwner, kAnchorMs + 300, 20, 0x100 + i);
    scheduler.Push(nOwner, kAnchorMs + 50, 20, 0x80);   // late: at once
    scheduler.Push(nOwner, kAnchorMs - 5000, 20, 0x81); // before the anchor
    scheduler.PushNow(nOwner, 0x82);                    // untimed: before every timed one
    const auto applied = RenderAll(scheduler, 882 * 20, 882);
    ASSERT_EQ(applied.size(), 43u);
    EXPECT_EQ(applied[0], (Applied{882 * 10, 0x82}));
    EXPECT_EQ(applied[1], (Applied{882 * 10, 0x81})); // late ones still in order of due time
    EXPECT_EQ(applied[2], (Applied{882 * 10, 0x80}));
    for (std::uint32_t i = 0; i < 40; ++i)
        EXPECT_EQ(applied[3 + i], (Applied{BlockOf(320), 0x100 + i}));
}

TEST(SynthScheduler, DropTakesOnlyItsOwnersMessagesAndSilencesBeforeTheRest) {
    SynthScheduler scheduler(kRate);
    scheduler.AnchorOffline(kAnchorMs, true);
    const int nStopped = scheduler.AddOwner(), nOther = scheduler.AddOwner();
    scheduler.Push(nStopped, kAnchorMs + 10, 20, 0x90);
    scheduler.Push(nOther, kAnchorMs + 10, 20, 0x91);
    scheduler.Push(nOther, kAnchorMs - 100, 20, 0x93); // late: ahead of everything timed
    scheduler.Push(nStopped, kAnchorMs + 500, 20, 0x92);
    ASSERT_EQ(scheduler.DropAndSilence(nStopped), 0);
    scheduler.PushNow(nStopped, 0x94); // sent after the reset: sounds after the silence
    std::vector<std::uint32_t> order;
    for (const Applied& a : RenderAll(scheduler, kRate, 882))
        order.push_back(a.dwMsg);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{kSilenceMark, 0x94, 0x93, 0x91}));
    EXPECT_EQ(scheduler.Waiting(), 0u);
}

TEST(SynthScheduler, ANewAnchorMovesLaterMessagesAndARestartCountsFramesAfresh) {
    SynthScheduler scheduler(kRate);
    scheduler.AnchorOffline(kAnchorMs, true);
    const int nOwner = scheduler.AddOwner();
    RenderAll(scheduler, 4410, 441);
    scheduler.AnchorOffline(kAnchorMs + 9000, false); // the clock at frame 4410
    scheduler.Push(nOwner, kAnchorMs + 9000 + 30, 20, 0x90);
    EXPECT_EQ(RenderAll(scheduler, 4410, 441), (std::vector<Applied>{{BlockOf(100 + 50), 0x90}}));
    scheduler.Push(nOwner, kAnchorMs + 9000 + 500, 20, 0x91);
    scheduler.AnchorOffline(kAnchorMs, true); // a new engine: what waited for the old one goes
    EXPECT_EQ(scheduler.Frames(), 0u);
    EXPECT_TRUE(RenderAll(scheduler, kRate, 441).empty());
}

// While the engine's lock is busy elsewhere, a period renders without applying: what fell due
// waits, in its order, for the first period that applies again.
TEST(SynthScheduler, AHeldPeriodRendersEveryFrameAndLeavesItsMessagesForTheNext) {
    SynthScheduler scheduler(kRate);
    scheduler.AnchorOffline(kAnchorMs, true);
    const int nOwner = scheduler.AddOwner();
    scheduler.Push(nOwner, kAnchorMs + 5, 0, 0x90);
    scheduler.PushNow(nOwner, 0x91);
    scheduler.Push(nOwner, kAnchorMs + 30, 0, 0x92);
    std::vector<std::uint32_t> applied;
    std::uint32_t nRendered = 0;
    const auto render = [&](std::uint32_t, std::uint32_t nCount) { nRendered += nCount; };
    const auto apply = [&](const SynthScheduler::Message& m) { applied.push_back(m.dwMsg); };
    scheduler.RenderPeriod(882, 0, render, apply, true); // 20 ms held
    EXPECT_EQ(nRendered, 882u);
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(scheduler.Waiting(), 3u);
    scheduler.RenderPeriod(882, 0, render, apply);
    EXPECT_EQ(nRendered, 2u * 882);
    EXPECT_EQ(applied, (std::vector<std::uint32_t>{0x91, 0x90, 0x92}));
}

// A reset held back with the rest must not be heard late: the period tells its caller that a
// silence waits, until a period applies it.
TEST(SynthScheduler, APeriodThatHoldsASilenceBackSaysSo) {
    SynthScheduler scheduler(kRate);
    scheduler.AnchorOffline(kAnchorMs, true);
    const int nOwner = scheduler.AddOwner();
    std::vector<std::uint32_t> applied;
    const auto render = [](std::uint32_t, std::uint32_t) {};
    const auto apply = [&](const SynthScheduler::Message& m) {
        applied.push_back(m.kind == SynthScheduler::Kind::Silence ? kSilenceMark : m.dwMsg);
    };
    scheduler.Push(nOwner, kAnchorMs + 5, 0, 0x90);
    EXPECT_FALSE(scheduler.RenderPeriod(882, 0, render, apply, true)) << "only a note waits";

    scheduler.DropAndSilence(nOwner);
    scheduler.RemoveOwner(nOwner); // the port closes after its reset
    EXPECT_TRUE(scheduler.RenderPeriod(882, 0, render, apply, true));
    EXPECT_TRUE(scheduler.RenderPeriod(882, 0, render, apply, true));
    EXPECT_TRUE(applied.empty());
    EXPECT_FALSE(scheduler.RenderPeriod(882, 0, render, apply));
    EXPECT_EQ(applied, std::vector<std::uint32_t>{kSilenceMark});

    const int nNext = scheduler.AddOwner();
    scheduler.DropAndSilence(nNext);
    EXPECT_FALSE(scheduler.RenderPeriod(882, 0, render, apply)) << "applied in its own period";
    EXPECT_EQ(applied.size(), 2u);
}

// A driver that calls back for four periods at a time, as soon as there is room for them:
// the estimate still lays the periods out evenly, at the device's pace.
TEST(AudioClockEstimate, SmoothsBurstsIntoAnEvenTimeLine) {
    constexpr std::uint32_t nFrames = 256;
    const double dPeriodNs = 1e9 * nFrames / kRate * 1.0001; // the device runs a little slow
    AudioClockEstimate estimate(kRate);
    std::vector<double> errors;
    for (int k = 0; k < 20'000; ++k) {
        const double dTrue = 5e12 + k * dPeriodNs;
        // The burst's first callback comes early, the rest right after it.
        const double dCalled = 5e12 + (k - k % 4) * dPeriodNs - 2 * dPeriodNs + (k % 4) * 20'000;
        const double dEstimate = double(estimate.Update(std::int64_t(dCalled), nFrames));
        if (k > 10'000) errors.push_back(dEstimate - dTrue);
    }
    double dMin = errors.front(), dMax = errors.front();
    for (const double e : errors) {
        dMin = std::min(dMin, e);
        dMax = std::max(dMax, e);
    }
    // The raw callback times wander over four periods (23 ms); the estimate over a fraction of
    // a millisecond, at a constant offset.
    EXPECT_LT(dMax - dMin, 0.3e6) << dMin << " " << dMax;
    EXPECT_NEAR(estimate.PeriodNs(), dPeriodNs, dPeriodNs * 1e-3);
    // The first of a burst comes about one and a half periods before the estimate.
    EXPECT_GT(estimate.MaxEarlyNs(), 1.2 * dPeriodNs);
    EXPECT_LT(estimate.MaxEarlyNs(), 2 * dPeriodNs);
}
} // namespace
