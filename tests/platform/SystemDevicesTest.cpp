// The system's device list and the built-in synthesizer's sound device, for real: whatever
// the machine has, nothing may appear on stderr.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "BuiltinSynth.h"
#include "MidiOut.h"

namespace {

// Collects what is written to file descriptor 2 while it lives.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        std::cerr.flush();
        m_fdSaved = dup(STDERR_FILENO);
        m_pFile = std::tmpfile();
        dup2(fileno(m_pFile), STDERR_FILENO);
    }
    ~StderrCapture() { Stop(); }
    std::string Stop() {
        if (m_fdSaved >= 0) {
            std::fflush(stderr);
            std::cerr.flush();
            dup2(m_fdSaved, STDERR_FILENO);
            close(m_fdSaved);
            m_fdSaved = -1;
            std::rewind(m_pFile);
            char buffer[4096];
            std::size_t nRead;
            while ((nRead = std::fread(buffer, 1, sizeof buffer, m_pFile)) > 0)
                m_strText.append(buffer, nRead);
            std::fclose(m_pFile);
        }
        return m_strText;
    }

private:
    int m_fdSaved = -1;
    std::FILE* m_pFile = nullptr;
    std::string m_strText;
};

TEST(SystemDevicesTest, ListsTheSynthesizerFirstAndStaysQuietWithoutServers) {
    // A JACK server of this name never runs; whether the machine has an ALSA sequencer is
    // its own affair.
    setenv("JACK_DEFAULT_SERVER", "tonvelo-no-such-server", 1);
    StderrCapture capture;
    const std::uint32_t nDevices = platform::MidiOutGetNumDevs();
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < nDevices; ++i) {
        platform::MidiOutCaps caps;
        EXPECT_EQ(platform::MidiOutGetDevCaps(i, &caps), 0);
        names.push_back(caps.strName);
    }
    platform::MidiOutHandle hOut = nullptr;
    const int nOpen = platform::MidiOutOpen(&hOut, nDevices); // one past the end
    const std::string strErr = capture.Stop();

    EXPECT_EQ(strErr, "");
    ASSERT_GE(nDevices, 1u);
    EXPECT_EQ(names[0], "Built-in Synthesizer");
    if (access("/dev/snd/seq", R_OK | W_OK) != 0) {
        EXPECT_EQ(nDevices, 1u);
    }
    EXPECT_EQ(nOpen, 1);
    EXPECT_EQ(hOut, nullptr);
}

// With a sound server the synthesizer opens on it; on a machine without any (a CI container)
// every driver fails and the open fails. Either way the attempt is silent.
TEST(SystemDevicesTest, OpeningTheSynthesizerOnASoundDeviceIsQuiet) {
    setenv("JACK_DEFAULT_SERVER", "tonvelo-no-such-server", 1);
    ASSERT_EQ(platform::BuiltinSynthSetOffline(false), 0);
    StderrCapture capture;
    platform::MidiOutHandle hOut = nullptr;
    const int nOpen = platform::MidiOutOpen(&hOut, platform::kMidiMapper);
    const std::string strDriver = platform::BuiltinSynthAudioDriver();
    if (hOut) {
        platform::MidiOutShortMsg(hOut, 0x7F4590);
        platform::MidiOutReset(hOut);
        platform::MidiOutClose(hOut);
    }
    const std::string strErr = capture.Stop();

    EXPECT_EQ(strErr, "");
    EXPECT_EQ(nOpen == 0, hOut != nullptr);
    EXPECT_EQ(nOpen == 0, !strDriver.empty()) << "driver: " << strDriver;
    std::cout << "audio driver: " << (strDriver.empty() ? "none" : strDriver) << "\n";
}

} // namespace
