// The ports for real: a private JACK server on the dummy driver, a JACK client that receives,
// and the player's ports opened on it through the system's device list.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../midi/MidiBytes.h"
#include "BuiltinSynth.h"
#include "Clock.h"
#include "JackDummyServer.h"
#include "JackMidiOut.h"
#include "LibSMIDI.h"
#include "MidiOut.h"
#include "MidiPlay.h"
#include "OutputPortName.h"
#include "ServiceOverrides.h"

namespace {

using namespace std::chrono_literals;
// A JACK client with one MIDI input and two audio inputs that keeps what arrives.
class JackReceiver {
public:
    static constexpr const char* kName = "tonvelo-receiver";

    JackReceiver() {
        m_pClient = jack_client_open(kName, JackNoStartServer, nullptr);
        if (!m_pClient) return;
        m_pMidiIn = jack_port_register(m_pClient, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        m_pLeft =
            jack_port_register(m_pClient, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        m_pRight =
            jack_port_register(m_pClient, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(m_pClient, &JackReceiver::Process, this);
        if (jack_activate(m_pClient) != 0) Close();
    }
    ~JackReceiver() { Close(); }

    bool Open() const { return m_pClient != nullptr; }
    jack_client_t* Client() const { return m_pClient; }
    std::string AudioInput(int n) const { return jack_port_name(n == 0 ? m_pLeft : m_pRight); }

    std::vector<Bytes> Messages() {
        std::lock_guard lock(m_mutex);
        return m_Messages;
    }
    // Waits until at least nCount messages arrived; gives up after 5 s.
    std::vector<Bytes> WaitForMessages(std::size_t nCount) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (Messages().size() < nCount && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(30ms); // a few more periods: anything extra shows too
        return Messages();
    }
    void ClearMessages() {
        std::lock_guard lock(m_mutex);
        m_Messages.clear();
    }
    float TakePeak() { return m_fPeak.exchange(0); }

    void Close() {
        if (m_pClient) jack_client_close(m_pClient);
        m_pClient = nullptr;
    }

private:
    static int Process(jack_nframes_t nFrames, void* pSelf) {
        auto& self = *static_cast<JackReceiver*>(pSelf);
        void* pMidi = jack_port_get_buffer(self.m_pMidiIn, nFrames);
        const std::uint32_t nEvents = jack_midi_get_event_count(pMidi);
        if (nEvents > 0) {
            std::lock_guard lock(self.m_mutex);
            for (std::uint32_t i = 0; i < nEvents; ++i) {
                jack_midi_event_t event;
                if (jack_midi_event_get(&event, pMidi, i) == 0)
                    self.m_Messages.emplace_back(event.buffer, event.buffer + event.size);
            }
        }
        float fPeak = self.m_fPeak;
        for (jack_port_t* pPort : {self.m_pLeft, self.m_pRight}) {
            const auto* pSamples = static_cast<const jack_default_audio_sample_t*>(
                jack_port_get_buffer(pPort, nFrames));
            for (jack_nframes_t i = 0; i < nFrames; ++i)
                fPeak = std::max(fPeak, std::abs(pSamples[i]));
        }
        self.m_fPeak = fPeak;
        return 0;
    }

    jack_client_t* m_pClient = nullptr;
    jack_port_t* m_pMidiIn = nullptr;
    jack_port_t* m_pLeft = nullptr;
    jack_port_t* m_pRight = nullptr;
    std::mutex m_mutex;
    std::vector<Bytes> m_Messages;
    std::atomic<float> m_fPeak{0};
};

// The device number of the receiver's MIDI input in a fresh list, 0 when it is not listed.
std::uint32_t ReceiverDevice() {
    const std::string strPort = std::string(JackReceiver::kName) + ":in";
    const std::uint32_t nDevices = platform::MidiOutGetNumDevs();
    for (std::uint32_t i = 1; i < nDevices; ++i) {
        platform::MidiOutCaps caps;
        if (platform::MidiOutGetDevCaps(i, &caps) == 0 && caps.strName == strPort) return i;
    }
    return 0;
}

class JackPortTest : public testing::Test {
protected:
    void SetUp() override {
        if (!m_server.Running()) GTEST_SKIP() << m_server.Error();
        ASSERT_TRUE(m_receiver.Open()) << "the JACK server runs but takes no client";
    }

    // Empty when the synthesizer plays through JACK; otherwise why not, with the ports closed
    // and the usual audio drivers back.
    static std::string ElsewhereThanJack(MidiPlay& play) {
        const std::string strDriver = platform::BuiltinSynthAudioDriver();
        if (strDriver == "jack") return {};
        play.ClosePorts();
        platform::OverrideSynthAudioDrivers({});
        return "the synthesizer plays through " + strDriver;
    }
    // Connects the synthesizer's two audio outputs to the receiver.
    int HearTheSynthesizer() {
        const char** ppszPorts = jack_get_ports(m_receiver.Client(), "^Tonvelo",
                                                JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        if (!ppszPorts) return 0;
        int nConnected = 0;
        for (int i = 0; ppszPorts[i] && i < 2; ++i)
            if (jack_connect(m_receiver.Client(), ppszPorts[i], m_receiver.AudioInput(i).c_str()) ==
                0)
                ++nConnected;
        jack_free(ppszPorts);
        return nConnected;
    }
    // The loudest sample of the next stretch, after one as long to let what was under way pass.
    float PeakOver(std::chrono::milliseconds stretch) {
        std::this_thread::sleep_for(stretch);
        m_receiver.TakePeak();
        std::this_thread::sleep_for(stretch);
        return m_receiver.TakePeak();
    }
    // Waits up to 3 s for a sample at least as loud as fLevel.
    bool HeardWithin3s(float fLevel) {
        for (auto deadline = std::chrono::steady_clock::now() + 3s;
             std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(10ms);
            if (m_receiver.TakePeak() >= fLevel) return true;
        }
        return false;
    }

    platform::JackDummyServer m_server;
    JackReceiver m_receiver;
};

TEST_F(JackPortTest, PlayerPortDeliversTheExactBytesAndResetsOnClose) {
    const std::uint32_t uDevice = ReceiverDevice();
    ASSERT_NE(uDevice, 0u) << "the receiver's port is not among the devices";

    MidiPlay play;
    play.m_nDevices = 1;
    play.m_aDeviceId[0] = uDevice;
    ASSERT_EQ(play.OpenPorts(), 0);

    // A GS-style SysEx of 20 bytes: F0, 18 data bytes, F7.
    Bytes sysex = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30};
    for (std::uint8_t i = 0; sysex.size() < 19; ++i)
        sysex.push_back(static_cast<std::uint8_t>(0x10 + i));
    sysex.push_back(0xF7);
    ASSERT_EQ(sysex.size(), 20u);

    EXPECT_EQ(play.SendShort(0, 0x644590), 0); // note-on 69
    EXPECT_EQ(play.SendShort(-1, 0x0AC5), 0);  // program change, 2 bytes
    EXPECT_EQ(play.SendLong(0, sysex.data(), static_cast<std::uint32_t>(sysex.size())), 0);
    EXPECT_EQ(play.SendShort(1, 0x30D0), 0);   // channel pressure through the fallback
    EXPECT_EQ(play.SendShort(0, 0x404580), 0); // note-off
    EXPECT_EQ(play.SendShort(0, 0x3C), 1);     // no status byte: nothing goes out

    const std::vector<Bytes> expected = {
        {0x90, 0x45, 0x64}, {0xC5, 0x0A}, sysex, {0xD0, 0x30}, {0x80, 0x45, 0x40}};
    EXPECT_EQ(m_receiver.WaitForMessages(expected.size()), expected);

    m_receiver.ClearMessages();
    play.ClosePorts();
    std::vector<Bytes> reset;
    // Sustain and sostenuto up, all sound off, all notes off, channel after channel.
    for (std::uint8_t channel = 0; channel < 16; ++channel)
        for (const std::uint8_t controller : {64, 66, 120, 123})
            reset.push_back({static_cast<std::uint8_t>(0xB0 | channel), controller, 0});
    EXPECT_EQ(m_receiver.WaitForMessages(reset.size()), reset);
}

TEST_F(JackPortTest, APortThatWentAwaySinceTheListingFailsToOpen) {
    const std::uint32_t uDevice = ReceiverDevice();
    ASSERT_NE(uDevice, 0u);
    m_receiver.Close();
    MidiPlay play;
    play.m_nDevices = 1;
    play.m_aDeviceId[0] = uDevice; // still listed under that number
    EXPECT_EQ(play.OpenPorts(), 1);
    EXPECT_EQ(platform::MidiOutGetOpenError(), "the port is gone");
    EXPECT_EQ(play.m_aPort[0], nullptr);
    EXPECT_EQ(play.SendShort(-1, 0x644590), 1);
}

// A close never waits for what is queued on the port: the port stays a while and sends it, and
// the next open to the same destination takes that port back, so that its messages follow the
// earlier ones and the user's connections stay.
TEST_F(JackPortTest, AClosedPortSendsWhatItQueuedAndTheNextOpenToItsDestinationTakesItBack) {
    const std::uint32_t uDevice = ReceiverDevice();
    ASSERT_NE(uDevice, 0u);
    const auto sources = [&] {
        std::set<std::string> names;
        if (const char** ppszNames = jack_port_get_connections(
                jack_port_by_name(m_receiver.Client(), "tonvelo-receiver:in"))) {
            for (int i = 0; ppszNames[i]; ++i)
                names.insert(ppszNames[i]);
            jack_free(ppszNames);
        }
        return names;
    };
    // A port that stays open keeps the client, as the program keeps it.
    platform::MidiOutHandle hKeep = nullptr;
    ASSERT_EQ(platform::MidiOutOpen(&hKeep, uDevice), 0);
    platform::MidiOutHandle hPort = nullptr;
    ASSERT_EQ(platform::MidiOutOpen(&hPort, uDevice), 0);
    const std::set<std::string> opened = sources();
    ASSERT_EQ(opened.size(), 2u);

    const std::uint32_t dwNow = platform::GetTickCount();
    ASSERT_EQ(platform::MidiOutShortMsgAt(hPort, 0x643C90, dwNow + 800), 0);
    ASSERT_EQ(platform::MidiOutShortMsgAt(hPort, 0x003C80, dwNow + 900), 0);
    ASSERT_EQ(platform::MidiOutClose(hPort), 0);
    EXPECT_TRUE(m_receiver.Messages().empty()) << "the close waited for its queue";
    ASSERT_EQ(platform::MidiOutOpen(&hPort, uDevice), 0);
    EXPECT_EQ(sources(), opened) << "a new port was registered";
    ASSERT_EQ(platform::MidiOutShortMsgAt(hPort, 0x643E90, dwNow + 1000), 0);
    EXPECT_EQ(m_receiver.WaitForMessages(3),
              (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x00}, {0x90, 0x3E, 0x64}}));
    EXPECT_EQ(platform::MidiOutClose(hPort), 0);
    // A closed port that nobody takes back goes after a while: the graph shows what plays.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sources().size() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sources().size(), 1u);
    EXPECT_EQ(platform::MidiOutClose(hKeep), 0);
}

// In the program the client stays open once opened, and it opens ahead of the first port on a
// thread of its own: the window asks whether the device is ready, goes on, and hears when it is.
// Without a server the opening ends too, once, and the open that follows says why.
TEST_F(JackPortTest, TheKeptClientOpensOffTheAskingThreadAndAnOpenWithoutAServerSaysWhy) {
    platform::KeepJackMidiClientOpen();
    const std::uint32_t uDevice = ReceiverDevice();
    ASSERT_NE(uDevice, 0u);
    std::mutex mutex;
    std::condition_variable cv;
    int nReady = 0;
    platform::MidiOutSetReadyCallback([&] {
        std::lock_guard lock(mutex);
        ++nReady;
        cv.notify_all();
    });
    const auto waitReady = [&](int nCount) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 10s, [&] { return nReady >= nCount; });
    };
    const auto clientOpen = [&] {
        char* pszUuid = jack_get_uuid_for_client_name(m_receiver.Client(), "Tonvelo MIDI");
        if (pszUuid) jack_free(pszUuid);
        return pszUuid != nullptr;
    };

    EXPECT_EQ(platform::MidiOutPrepare(uDevice), 1) << "the asking thread would open the client";
    ASSERT_TRUE(waitReady(1));
    EXPECT_TRUE(clientOpen());
    EXPECT_EQ(platform::MidiOutPrepare(uDevice), 0);
    platform::MidiOutHandle hPort = nullptr;
    ASSERT_EQ(platform::MidiOutOpen(&hPort, uDevice), 0);
    ASSERT_EQ(platform::MidiOutShortMsg(hPort, 0x643C90), 0);
    EXPECT_EQ(m_receiver.WaitForMessages(1), (std::vector<Bytes>{{0x90, 0x3C, 0x64}}));
    EXPECT_EQ(platform::MidiOutClose(hPort), 0);
    EXPECT_EQ(platform::MidiOutPrepare(uDevice), 0) << "the kept client is open";

    m_receiver.Close();
    m_server.Kill(SIGTERM);
    // The client learns that its server went; until then it still looks open.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int nAnswer = 0;
    while ((nAnswer = platform::MidiOutPrepare(uDevice)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(nAnswer, 1);
    ASSERT_TRUE(waitReady(2));
    EXPECT_EQ(platform::MidiOutPrepare(uDevice), 0) << "an opening that failed is not tried again";
    EXPECT_NE(platform::MidiOutOpen(&hPort, uDevice), 0);
    EXPECT_EQ(platform::MidiOutGetOpenError(), "the JACK server is not running");
    EXPECT_EQ(platform::MidiOutPrepare(uDevice), 1) << "the next Play tries again";
    ASSERT_TRUE(waitReady(3));
    platform::MidiOutSetReadyCallback(nullptr);
}

// The window follows the chosen output by its name at every Play, Pause and Stop. A listing of the
// system's ports opens a JACK client, for 60 to 80 ms; the synthesizer, chosen by its number,
// must be followed without one, and a JACK port still through a fresh listing.
TEST_F(JackPortTest, FollowingTheSynthesizerByItsNumberOpensNoJackClient) {
    struct Watch {
        std::atomic<int> nClientsOpened{0};
    } watch;
    jack_client_t* pWatcher = jack_client_open("tonvelo-watcher", JackNoStartServer, nullptr);
    ASSERT_NE(pWatcher, nullptr);
    const std::unique_ptr<jack_client_t, int (*)(jack_client_t*)> closeWatcher(pWatcher,
                                                                               jack_client_close);
    jack_set_client_registration_callback(
        pWatcher,
        [](const char*, int bRegistered, void* pData) {
            if (bRegistered) ++static_cast<Watch*>(pData)->nClientsOpened;
        },
        &watch);
    ASSERT_EQ(jack_activate(pWatcher), 0);
    const auto opensAClient = [&](std::int32_t nDevice, std::string strName) {
        const int nBefore = watch.nClientsOpened.load();
        EXPECT_TRUE(platform::FollowSavedOutputPort(nDevice, strName)) << strName;
        // The server tells of a client on its own thread, a little later.
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        while (watch.nClientsOpened.load() == nBefore &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return watch.nClientsOpened.load() != nBefore;
    };

    platform::MidiOutCaps synth;
    ASSERT_EQ(platform::MidiOutGetDevCaps(0, &synth), 0);
    EXPECT_FALSE(opensAClient(0, synth.strName));
    const std::uint32_t uDevice = ReceiverDevice();
    ASSERT_NE(uDevice, 0u);
    EXPECT_TRUE(opensAClient(std::int32_t(uDevice), std::string(JackReceiver::kName) + ":in"))
        << "the watcher saw no listing: it could not have seen the synthesizer's either";
}

// With JACK the only sound server, the synthesizer's audio leaves through it; on a desktop a
// PulseAudio server comes first and takes it instead.
TEST_F(JackPortTest, BuiltInSynthesizerSoundsThroughASoundServer) {
    MidiPlay play; // m_nDevices 0: the mapper, which is the synthesizer
    ASSERT_EQ(play.OpenPorts(), 0) << "no audio driver started although a JACK server runs";
    const std::string strDriver = platform::BuiltinSynthAudioDriver();
    ASSERT_FALSE(strDriver.empty());
    if (strDriver != "jack") {
        play.ClosePorts();
        GTEST_SKIP() << "the synthesizer plays through " << strDriver << ", not JACK";
    }
    ASSERT_EQ(HearTheSynthesizer(), 2) << "the synthesizer has no JACK outputs";

    std::this_thread::sleep_for(50ms);
    EXPECT_LT(m_receiver.TakePeak(), 1e-4f);
    ASSERT_EQ(play.SendShort(0, 0x7F4590), 0);
    EXPECT_TRUE(HeardWithin3s(0.01f));

    play.ClosePorts();
    std::this_thread::sleep_for(150ms);
    m_receiver.TakePeak();
    std::this_thread::sleep_for(100ms);
    EXPECT_LT(m_receiver.TakePeak(), 1e-4f); // the reset silenced it

    // Later opens reuse the running engine and its driver.
    ASSERT_EQ(play.OpenPorts(), 0);
    EXPECT_EQ(platform::BuiltinSynthAudioDriver(), "jack");
    play.ClosePorts();
}

// Keeps the built-in synthesizer's own thread busy from construction to destruction, as a
// song's read-ahead would; Held says whether the thread got to it within 5 s.
class SynthThreadHold {
public:
    // bAsLoad: held as a read of samples holds it, when the audio callback applies nothing.
    explicit SynthThreadHold(bool bAsLoad = false) {
        auto job = [pState = m_pState] {
            pState->bHeld = true;
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!pState->bRelease && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
        };
        if (bAsLoad)
            platform::RunOnSynthEngineThreadAsLoad(job);
        else
            platform::RunOnSynthEngineThread(job);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!m_pState->bHeld && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }
    ~SynthThreadHold() { m_pState->bRelease = true; }
    SynthThreadHold(const SynthThreadHold&) = delete;
    SynthThreadHold& operator=(const SynthThreadHold&) = delete;

    bool Held() const { return m_pState->bHeld; }

private:
    struct State {
        std::atomic<bool> bHeld{false};
        std::atomic<bool> bRelease{false};
    };
    std::shared_ptr<State> m_pState = std::make_shared<State>();
};

// Choosing the piano's instrument reads it from the SoundFont, for a tenth of a second and more
// when it was not read ahead. That happens on the synthesizer's own thread, while the window
// goes on; the key played next waits behind it and sounds with the new instrument.
TEST_F(JackPortTest, AProgramChangeLoadsOnTheSynthesizersThreadAndTheNextKeyWaitsForIt) {
    platform::OverrideSynthAudioDrivers({"jack"});
    MidiPlay play; // the mapper: the synthesizer
    ASSERT_EQ(play.OpenPorts(), 0) << platform::MidiOutGetOpenError();
    if (const std::string strWhy = ElsewhereThanJack(play); !strWhy.empty()) GTEST_SKIP() << strWhy;
    const auto waitFor = [](const auto& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        return condition();
    };
    const platform::SynthProgram piano{0, 0};
    const platform::SynthProgram flute{0, 73};
    ASSERT_EQ(play.SendShort(0, 0x0000C0), 0);
    ASSERT_TRUE(waitFor([&] { return platform::BuiltinSynthChannelProgram(0) == piano; }));

    // The synthesizer's thread is kept busy, as by a song's read-ahead.
    auto pHold = std::make_unique<SynthThreadHold>();
    ASSERT_TRUE(pHold->Held());

    // Both return while the thread that reads the instrument is held.
    ASSERT_EQ(play.SendShort(0, 0x0049C0), 0);
    ASSERT_EQ(platform::MidiOutShortMsg(play.m_aPort[0], 0x7F3C90), 0);
    std::this_thread::sleep_for(100ms); // some 17 periods of the callback
    EXPECT_EQ(platform::BuiltinSynthChannelProgram(0), piano) << "the change did not wait";
    EXPECT_EQ(platform::BuiltinSynthSoundingVoices(0), 0)
        << "the key sounded with the instrument the change replaces";

    pHold.reset();
    std::optional<platform::SynthProgram> programWhenHeard;
    EXPECT_TRUE(waitFor([&] {
        if (platform::BuiltinSynthSoundingVoices(0) == 0) return false;
        programWhenHeard = platform::BuiltinSynthChannelProgram(0);
        return true;
    })) << "the key never sounded";
    EXPECT_EQ(programWhenHeard, flute);

    // A reset while the instrument is read (the song's Stop, the piano's output closing) drops
    // the change and the key behind it: nothing of them sounds later.
    ASSERT_EQ(platform::MidiOutReset(play.m_aPort[0]), 0);
    ASSERT_TRUE(waitFor([] { return platform::BuiltinSynthSoundingVoices(0) == 0; }));
    pHold = std::make_unique<SynthThreadHold>();
    ASSERT_TRUE(pHold->Held());
    ASSERT_EQ(play.SendShort(0, 0x0028C0), 0);
    ASSERT_EQ(platform::MidiOutShortMsg(play.m_aPort[0], 0x7F3E90), 0);
    ASSERT_EQ(platform::MidiOutReset(play.m_aPort[0]), 0);
    pHold.reset();
    ASSERT_TRUE(SynthThreadHold().Held()) << "the synthesizer's thread did not get through";
    std::this_thread::sleep_for(50ms); // what it queued has had its periods
    EXPECT_EQ(platform::BuiltinSynthSoundingVoices(0), 0) << "a key sounded after the reset";
    EXPECT_EQ(platform::BuiltinSynthChannelProgram(0), flute) << "a change came after the reset";
    play.ClosePorts();
    platform::OverrideSynthAudioDrivers({});
}

// While an instrument is read, the audio callback applies no message, and a Stop's reset waits
// for the read like the rest. The notes it silences must not sound on meanwhile: the output is
// quiet from the next period, and the song's sound comes back with what is played after.
TEST_F(JackPortTest, AResetIsHeardAtOnceWhileAnInstrumentIsRead) {
    platform::OverrideSynthAudioDrivers({"jack"});
    MidiPlay play; // the mapper: the synthesizer
    ASSERT_EQ(play.OpenPorts(), 0) << platform::MidiOutGetOpenError();
    if (const std::string strWhy = ElsewhereThanJack(play); !strWhy.empty()) GTEST_SKIP() << strWhy;
    ASSERT_EQ(HearTheSynthesizer(), 2) << "the synthesizer has no JACK outputs";
    const platform::MidiOutHandle hPort = play.m_aPort[0];
    // An organ sounds at full strength for as long as its key is down.
    ASSERT_EQ(play.SendShort(0, 0x0013C0), 0);
    ASSERT_EQ(platform::MidiOutShortMsg(hPort, 0x7F3C90), 0);
    ASSERT_TRUE(HeardWithin3s(0.01f)) << "the note never sounded";

    auto pHold = std::make_unique<SynthThreadHold>(true);
    ASSERT_TRUE(pHold->Held());
    EXPECT_GE(PeakOver(50ms), 0.01f) << "the read itself stopped the sound";
    ASSERT_EQ(platform::MidiOutReset(hPort), 0);
    EXPECT_LT(PeakOver(100ms), 1e-4f) << "the notes sounded on while the instrument was read";
    EXPECT_GE(platform::BuiltinSynthSoundingVoices(0), 1)
        << "the reset did not wait for the read: the hold did not hold";

    pHold.reset();
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (platform::BuiltinSynthSoundingVoices(0) > 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(platform::BuiltinSynthSoundingVoices(0), 0) << "the reset was lost";
    EXPECT_LT(PeakOver(50ms), 1e-4f) << "the silenced notes came back after the read";
    ASSERT_EQ(platform::MidiOutShortMsg(hPort, 0x7F4090), 0);
    EXPECT_TRUE(HeardWithin3s(0.01f)) << "the output stayed quiet after the reset";
    play.ClosePorts();
    platform::OverrideSynthAudioDrivers({});
}

// The synthesizer's audio and the MIDI ports are two clients on one server; each is named for
// what it is, so that neither shows up as a numbered copy of the other.
TEST_F(JackPortTest, TheSynthesizerAndTheMidiPortsAreTwoClientsNamedForWhatTheyAre) {
    const std::uint32_t uDevice = ReceiverDevice();
    ASSERT_NE(uDevice, 0u);
    MidiPlay synth; // the mapper: the built-in synthesizer
    ASSERT_EQ(synth.OpenPorts(), 0) << "no audio driver started although a JACK server runs";
    if (platform::BuiltinSynthAudioDriver() != "jack") {
        synth.ClosePorts();
        GTEST_SKIP() << "the synthesizer plays through " << platform::BuiltinSynthAudioDriver();
    }
    MidiPlay port;
    port.m_nDevices = 1;
    port.m_aDeviceId[0] = uDevice;
    ASSERT_EQ(port.OpenPorts(), 0);

    jack_client_t* pClient = m_receiver.Client();
    const auto clientExists = [pClient](const char* pszName) {
        char* pszUuid = jack_get_uuid_for_client_name(pClient, pszName);
        if (pszUuid) jack_free(pszUuid);
        return pszUuid != nullptr;
    };
    EXPECT_TRUE(clientExists("Tonvelo"));
    EXPECT_TRUE(clientExists("Tonvelo MIDI"));
    EXPECT_FALSE(clientExists("Tonvelo-01"));
    EXPECT_FALSE(clientExists("Tonvelo MIDI-01"));

    const auto portsOf = [pClient](const char* pszPattern, const char* pszType) {
        std::vector<std::string> names;
        if (const char** ppszNames = jack_get_ports(pClient, pszPattern, pszType, 0)) {
            for (int i = 0; ppszNames[i]; ++i)
                names.emplace_back(ppszNames[i]);
            jack_free(ppszNames);
        }
        return names;
    };
    EXPECT_EQ(portsOf("^Tonvelo:", JACK_DEFAULT_AUDIO_TYPE).size(), 2u);
    EXPECT_TRUE(portsOf("^Tonvelo:", JACK_DEFAULT_MIDI_TYPE).empty());
    const std::vector<std::string> midiOut = portsOf("^Tonvelo MIDI:", JACK_DEFAULT_MIDI_TYPE);
    ASSERT_EQ(midiOut.size(), 1u);
    const char** ppszSources =
        jack_port_get_connections(jack_port_by_name(pClient, "tonvelo-receiver:in"));
    ASSERT_NE(ppszSources, nullptr);
    EXPECT_EQ(std::string(ppszSources[0]), midiOut[0]);
    jack_free(ppszSources);
    port.ClosePorts();
    synth.ClosePorts();
}

// Sixteen channels of overlapping notes, 32 per second each, for 20 seconds at 120 bpm.
Bytes BusySong() {
    Bytes events = TempoEvent(0, 500000);
    std::mt19937 random(3);
    std::uint32_t last = 0;
    for (std::uint32_t step = 0; step < 20 * 32; ++step) {
        const std::uint32_t tick = step * 480 * 2 / 32;
        for (std::uint8_t c = 0; c < 16; ++c) {
            const auto note = static_cast<std::uint8_t>(30 + random() % 70);
            events =
                Cat({events, Event(tick - last, {static_cast<std::uint8_t>(0x90 | c), note, 90}),
                     Event(0, {static_cast<std::uint8_t>(0x80 | c),
                               static_cast<std::uint8_t>(note ^ 1), 0})});
            last = tick;
        }
    }
    return Cat({Header(0, 1, 480), TrackWithEnd(events)});
}

// Every Stop, Pause and seek closes the port while notes wait in it; a busy machine once made
// that crash now and then. Stopped at random moments 60 times, the port must neither crash nor
// leave a note sounding, and each close must end with the reset.
TEST_F(JackPortTest, SixtyRandomStopsPausesAndSeeksLeaveNothingSounding) {
    const std::uint32_t uDevice = ReceiverDevice();
    ASSERT_NE(uDevice, 0u);
    TempMidiFile file(BusySong());
    LibSMIDI song;
    ASSERT_EQ(song.Load(file.Path()), 0);
    MidiPlay& play = *song.m_pPlay;
    play.m_nDevices = 1;
    play.m_aDeviceId[0] = uDevice;

    std::vector<Bytes> reset;
    for (std::uint8_t channel = 0; channel < 16; ++channel)
        for (const std::uint8_t controller : {64, 66, 120, 123})
            reset.push_back({static_cast<std::uint8_t>(0xB0 | channel), controller, 0});
    std::mt19937 random(11);
    std::set<std::pair<int, int>> sounding; // channel, note
    std::size_t nSeen = 0;
    for (int round = 0; round < 60; ++round) {
        play.SetPosition(static_cast<std::uint32_t>(random() % 15000));
        play.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
        switch (random() % 3) {
        case 0:
            play.Stop();
            break;
        case 1:
            play.Pause();
            break;
        default: // a seek while playing, then the stop
            play.SetPosition(static_cast<std::uint32_t>(random() % 15000));
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));
            play.Stop();
            break;
        }
        // The port closes on its own time; its reset comes last.
        const auto endsWithTheReset = [&](const std::vector<Bytes>& messages) {
            return messages.size() >= nSeen + reset.size() &&
                   std::equal(reset.begin(), reset.end(), messages.end() - reset.size());
        };
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!endsWithTheReset(m_receiver.Messages()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms); // what came after the reset would show by now
        const std::vector<Bytes> messages = m_receiver.Messages();
        ASSERT_GE(messages.size(), nSeen + reset.size()) << "round " << round;
        ASSERT_TRUE(std::equal(reset.begin(), reset.end(), messages.end() - reset.size()))
            << "round " << round << ": the reset is not the last message";
        for (std::size_t i = nSeen; i < messages.size(); ++i) {
            const Bytes& b = messages[i];
            const int channel = b[0] & 0x0F;
            if ((b[0] & 0xF0) == 0x90 && b[2] > 0) sounding.insert({channel, b[1]});
            if ((b[0] & 0xF0) == 0x80 || ((b[0] & 0xF0) == 0x90 && b[2] == 0))
                sounding.erase({channel, b[1]});
            if ((b[0] & 0xF0) == 0xB0 && b[1] == 123)
                std::erase_if(sounding, [&](const auto& n) { return n.first == channel; });
        }
        ASSERT_TRUE(sounding.empty()) << "round " << round;
        nSeen = messages.size();
    }
    EXPECT_GT(nSeen, 60 * reset.size()); // the song itself played too
}

// The next song of a queue plays on the port the last one had: the port is not registered anew,
// so the connections a user made stay, and the next song still starts from a piano.
TEST_F(JackPortTest, TheNextSongKeepsThePortItsConnectionsAndStartsFromPowerOn) {
    const std::uint32_t uDevice = ReceiverDevice();
    ASSERT_NE(uDevice, 0u);
    TempMidiFile songA(
        Cat({Header(0, 1, 1000),
             TrackWithEnd(Cat({TempoEvent(0, 1'000'000), Event(0, {0xC1, 40}),
                               Event(0, {0x91, 60, 100}), Event(100, {0x81, 60, 0})}))}));
    TempMidiFile songB(Cat(
        {Header(0, 1, 1000), TrackWithEnd(Cat({TempoEvent(0, 1'000'000), Event(0, {0x91, 62, 100}),
                                               Event(100, {0x81, 62, 0})}))}));
    LibSMIDI song;
    ASSERT_EQ(song.Load(songA.Path()), 0);
    PlayOptions options;
    options.devices = {uDevice};
    ASSERT_EQ(song.Play(options).outcome, PlayResult::Outcome::Started);
    m_receiver.WaitForMessages(3);

    // The user's own connection, from the player's port to a second input.
    jack_client_t* pClient = m_receiver.Client();
    const char** ppszSources =
        jack_port_get_connections(jack_port_by_name(pClient, "tonvelo-receiver:in"));
    ASSERT_NE(ppszSources, nullptr);
    const std::string strSource = ppszSources[0];
    jack_free(ppszSources);
    ASSERT_NE(jack_port_register(pClient, "extra", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0),
              nullptr);
    ASSERT_EQ(jack_connect(pClient, strSource.c_str(), "tonvelo-receiver:extra"), 0);
    const jack_uuid_t uuid = jack_port_uuid(jack_port_by_name(pClient, strSource.c_str()));

    std::this_thread::sleep_for(200ms); // song A has run out
    m_receiver.ClearMessages();
    ASSERT_EQ(song.LoadNext(songB.Path()), 0);
    ASSERT_EQ(song.Play(options).outcome, PlayResult::Outcome::Started);
    const std::vector<Bytes> received = m_receiver.WaitForMessages(2 + 16);
    const auto at = [&](const Bytes& message) {
        return std::find(received.begin(), received.end(), message) - received.begin();
    };
    const auto nNote = at({0x91, 62, 100});
    ASSERT_LT(nNote, std::ptrdiff_t(received.size()));
    EXPECT_LT(at({0xC1, 0}), nNote);
    EXPECT_EQ(at({0xB1, 123, 0}), std::ptrdiff_t(received.size())) << "a reset between songs";

    jack_port_t* pSource = jack_port_by_name(pClient, strSource.c_str());
    ASSERT_NE(pSource, nullptr);
    EXPECT_EQ(jack_port_uuid(pSource), uuid) << "the port was registered anew";
    EXPECT_TRUE(jack_port_connected_to(pSource, "tonvelo-receiver:extra"));
    EXPECT_TRUE(jack_port_connected_to(pSource, "tonvelo-receiver:in"));
    song.Stop();
}

} // namespace
