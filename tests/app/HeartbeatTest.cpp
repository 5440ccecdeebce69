// The soak's measure of the window's thread: a stall of the event loop shows in the heartbeat's
// file with its length, and nothing runs unless the environment asks for it.
#include "EventLoopHeartbeat.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace {

struct Beat {
    double dSeconds;
    double dLateMs;
};

std::vector<Beat> ReadBeats(const std::string& strPath) {
    std::vector<Beat> beats;
    std::ifstream file(strPath);
    Beat beat{};
    while (file >> beat.dSeconds >> beat.dLateMs)
        beats.push_back(beat);
    return beats;
}

TEST(EventLoopHeartbeatTest, AStallOfTheLoopShowsWithItsLength) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string strPath = dir.filePath("heartbeat.txt").toStdString();
    {
        EventLoopHeartbeat heartbeat(strPath);
        ASSERT_TRUE(heartbeat.Running());
        QTest::qWait(60);
        std::this_thread::sleep_for(std::chrono::milliseconds(120)); // the window's thread waits
        QTest::qWait(40);
    }
    const std::vector<Beat> beats = ReadBeats(strPath);
    ASSERT_GE(beats.size(), 3u);
    double dWorstMs = 0;
    for (std::size_t i = 0; i < beats.size(); ++i) {
        dWorstMs = std::max(dWorstMs, beats[i].dLateMs);
        EXPECT_GT(beats[i].dLateMs, -EventLoopHeartbeat::kPeriodMs) << "beat " << i;
        if (i > 0) {
            EXPECT_GT(beats[i].dSeconds, beats[i - 1].dSeconds) << "beat " << i;
        }
    }
    // The 120 ms stall, less the one period the timer was due to wait anyway.
    EXPECT_GE(dWorstMs, 110 - 1);
}

TEST(EventLoopHeartbeatTest, RunsOnlyWhenTheEnvironmentAsks) {
    qunsetenv("TONVELO_HEARTBEAT");
    EXPECT_EQ(EventLoopHeartbeat::FromEnvironment(), nullptr);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("TONVELO_HEARTBEAT", dir.filePath("none/heartbeat.txt").toUtf8()); // no such folder
    EXPECT_EQ(EventLoopHeartbeat::FromEnvironment(), nullptr);
    qputenv("TONVELO_HEARTBEAT", dir.filePath("heartbeat.txt").toUtf8());
    const auto pHeartbeat = EventLoopHeartbeat::FromEnvironment();
    qunsetenv("TONVELO_HEARTBEAT");
    ASSERT_NE(pHeartbeat, nullptr);
    EXPECT_TRUE(pHeartbeat->Running());
}

} // namespace
