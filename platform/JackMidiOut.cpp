#include "JackMidiOut.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Clock.h"
#include "JackMidiQueue.h"
#include "MidiOut.h"
#include "SystemDevices.h"

namespace platform {

namespace {

using namespace std::chrono_literals;

// Apart from the built-in synthesizer's audio client, "Tonvelo", which may be on the same
// server: the same name would make JACK number this one "Tonvelo-01".
constexpr const char* kClientName = "Tonvelo MIDI";
// The sequencer sends each message up to one tick after it falls due.
constexpr std::int64_t kSequencerTickUs = 20000;
constexpr auto kWaitLimit = 1s;
constexpr std::size_t kMaxPorts = 16;

// What the process callback reads of one output port.
struct JackPortLink {
    jack_port_t* pPort = nullptr;
    JackMidiQueue queue;
    std::atomic<std::uint32_t> dwMaxEvent{0}; // what one cycle's buffer holds; 0 before the first
};

std::int64_t SteadyMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What to add to a time of JACK's clock (jack_get_time, CLOCK_MONOTONIC_RAW) for the same moment
// on the steady clock (CLOCK_MONOTONIC, the platform clock's source), to a few microseconds.
std::int64_t JackToSteadyMicroseconds() {
    // The two clocks are read between two readings of the other; a pair that a preemption
    // split is read again.
    std::int64_t qwBestGapUs = INT64_MAX;
    std::int64_t qwOffsetUs = 0;
    for (int i = 0; i < 4 && qwBestGapUs > 4; ++i) {
        const std::int64_t qwBeforeUs = SteadyMicroseconds();
        const auto qwJackUs = static_cast<std::int64_t>(jack_get_time());
        const std::int64_t qwAfterUs = SteadyMicroseconds();
        if (qwAfterUs - qwBeforeUs < qwBestGapUs) {
            qwBestGapUs = qwAfterUs - qwBeforeUs;
            qwOffsetUs = (qwBeforeUs + qwAfterUs) / 2 - qwJackUs;
        }
    }
    return qwOffsetUs;
}

bool WriteEvent(void* pBuffer, std::uint32_t dwOffset, const std::uint8_t* pData,
                std::uint32_t dwLength) {
    return jack_midi_event_write(pBuffer, dwOffset, pData, dwLength) == 0;
}

// The process's JACK client. Ports share it while any is open; the last to close closes it.
class JackMidiClient {
public:
    // The open client, or a new one; null with the reason when no server answers.
    static std::shared_ptr<JackMidiClient> Shared(std::string* pstrError);
    // The open client if there is one; never opens one.
    static std::shared_ptr<JackMidiClient> Existing();

    // A client whose server went away stays open: libjack frees its shared state when the
    // first such client closes, and closing a second one (the built-in synthesizer's audio, a
    // listing) then crashes.
    ~JackMidiClient() {
        {
            std::lock_guard lock(m_parkMutex);
            m_bEnding = true;
        }
        m_cvParked.notify_one();
        if (m_releaser.joinable()) m_releaser.join();
        if (m_bGone.load()) return;
        for (const ParkedPort& parked : m_Parked)
            WaitUntilSent(*parked.pLink);
        jack_deactivate(m_pClient);
        jack_client_close(m_pClient);
    }
    JackMidiClient(const JackMidiClient&) = delete;
    JackMidiClient& operator=(const JackMidiClient&) = delete;

    jack_client_t* Handle() const { return m_pClient; }
    // False once the server has gone away; the client then never runs again.
    bool Alive() const { return !m_bGone.load(); }
    const std::atomic<bool>& Gone() const { return m_bGone; }

    // The callback serves pLink from its next cycle on; false when every slot is taken.
    bool Attach(JackPortLink* pLink) {
        for (auto& slot : m_aLinks) {
            JackPortLink* pFree = nullptr;
            if (slot.compare_exchange_strong(pFree, pLink)) return true;
        }
        return false;
    }
    // Returns once the callback can no longer be reading pLink.
    void Detach(JackPortLink* pLink) {
        for (auto& slot : m_aLinks) {
            JackPortLink* pExpected = pLink;
            slot.compare_exchange_strong(pExpected, nullptr);
        }
        // A cycle that may still hold pLink is inside the callback, which never blocks: the wait
        // ends with that cycle.
        const std::uint64_t qwCycles = m_qwCycles.load();
        while (m_bInside.load() && m_qwCycles.load() == qwCycles)
            std::this_thread::yield();
    }

    // A closed port stays registered, connected and served by the callback for a while, so that
    // what is queued on it (the reset of a Stop, the note-offs of a Pause) goes out while the
    // closer goes on at once; the next port opened to the same destination soon after (the
    // piano's after a Stop, a Play after a Pause) is this one again, so its messages follow those
    // still queued instead of overtaking them on a port of their own. A port that nobody takes
    // back within kParkedFor goes, on a thread of the client's own.
    void Park(const std::string& strDestination, std::unique_ptr<JackPortLink> pLink) {
        {
            std::lock_guard lock(m_parkMutex);
            m_Parked.push_back(
                {strDestination, std::move(pLink), std::chrono::steady_clock::now() + kParkedFor});
            if (!m_releaser.joinable()) m_releaser = std::thread([this] { ReleaseParkedPorts(); });
        }
        m_cvParked.notify_one();
    }
    // The port closed last to the destination, still connected to it; null when there is none.
    std::unique_ptr<JackPortLink> Unpark(const std::string& strDestination,
                                         jack_port_t* pDestination) {
        std::unique_ptr<JackPortLink> pLink;
        {
            std::lock_guard lock(m_parkMutex);
            for (auto it = m_Parked.rbegin(); it != m_Parked.rend(); ++it)
                if (it->strDestination == strDestination) {
                    pLink = std::move(it->pLink);
                    m_Parked.erase(std::next(it).base());
                    break;
                }
        }
        if (pLink && !jack_port_connected_to(pLink->pPort, jack_port_name(pDestination))) {
            Unregister(std::move(pLink)); // the destination went and came back
            return nullptr;
        }
        return pLink;
    }
    // What is queued on the port has gone out; the callback stops reading it and it goes.
    void Unregister(std::unique_ptr<JackPortLink> pLink) {
        if (Alive()) WaitUntilSent(*pLink);
        Detach(pLink.get());
        const std::lock_guard calls(m_serverCalls);
        if (Alive()) jack_port_unregister(m_pClient, pLink->pPort);
    }
    // Held around the calls that change the client's ports, which the releasing thread makes
    // too.
    std::mutex& ServerCalls() { return m_serverCalls; }
    // What is queued, the reset included, reaches the destination: the cycle that wrote the last
    // message, and one more for a server that runs its clients one cycle apart.
    void WaitUntilSent(const JackPortLink& link) const {
        const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        while (!link.queue.Empty() && Alive() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(500us);
        WaitForCycles(2);
    }

    // Waits until nCycles more cycles have run; false on the time limit or when the server went.
    bool WaitForCycles(std::uint64_t nCycles) const {
        const std::uint64_t qwEnd = m_qwCycles.load() + nCycles;
        const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        while (m_qwCycles.load() < qwEnd) {
            if (!Alive() || std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(500us);
        }
        return true;
    }

private:
    explicit JackMidiClient(jack_client_t* pClient) : m_pClient(pClient) {}

    static int Process(jack_nframes_t nFrames, void* pArg) {
        auto& self = *static_cast<JackMidiClient*>(pArg);
        self.m_bInside.store(true);
        jack_nframes_t nCurrentFrames = 0;
        jack_time_t qwCurrentUs = 0;
        jack_time_t qwNextUs = 0;
        float fPeriodUs = 0;
        if (jack_get_cycle_times(self.m_pClient, &nCurrentFrames, &qwCurrentUs, &qwNextUs,
                                 &fPeriodUs) != 0) {
            // Without the cycle's times, what is due goes out at the start of the cycle.
            qwCurrentUs = jack_get_time();
            qwNextUs = qwCurrentUs + 1;
        }
        // JACK counts CLOCK_MONOTONIC_RAW, the queue the steady clock (CLOCK_MONOTONIC, which
        // the system slews); one reading of both per cycle keeps equal due times together.
        const std::int64_t qwToSteady = JackToSteadyMicroseconds();
        const JackCycle cycle{static_cast<std::int64_t>(qwCurrentUs) + qwToSteady,
                              static_cast<std::int64_t>(qwNextUs) + qwToSteady, nFrames};
        for (auto& slot : self.m_aLinks) {
            JackPortLink* pLink = slot.load();
            if (!pLink) continue;
            void* pBuffer = jack_port_get_buffer(pLink->pPort, nFrames);
            jack_midi_clear_buffer(pBuffer);
            if (pLink->dwMaxEvent.load(std::memory_order_relaxed) == 0)
                pLink->dwMaxEvent.store(
                    static_cast<std::uint32_t>(jack_midi_max_event_size(pBuffer)));
            pLink->queue.Drain(cycle, WriteEvent, pBuffer);
        }
        self.m_qwCycles.fetch_add(1);
        self.m_bInside.store(false);
        return 0;
    }

    static void Shutdown(jack_status_t, const char*, void* pArg) {
        static_cast<JackMidiClient*>(pArg)->m_bGone.store(true);
    }

    static std::mutex s_mutex;
    static std::weak_ptr<JackMidiClient> s_pShared;

    struct ParkedPort {
        std::string strDestination;
        std::unique_ptr<JackPortLink> pLink;
        std::chrono::steady_clock::time_point due; // when it goes unless taken back
    };
    // Each keeps a slot of the callback: beyond these the oldest goes at once.
    static constexpr std::size_t kMaxParked = 8;
    static constexpr auto kParkedFor = 2s;

    void ReleaseParkedPorts() {
        std::unique_lock lock(m_parkMutex);
        while (!m_bEnding) {
            if (m_Parked.empty()) {
                m_cvParked.wait(lock);
                continue;
            }
            const auto due = m_Parked.front().due;
            if (m_Parked.size() <= kMaxParked && std::chrono::steady_clock::now() < due) {
                m_cvParked.wait_until(lock, due);
                continue;
            }
            std::unique_ptr<JackPortLink> pLink = std::move(m_Parked.front().pLink);
            m_Parked.erase(m_Parked.begin());
            lock.unlock();
            Unregister(std::move(pLink));
            lock.lock();
        }
    }

    jack_client_t* const m_pClient;
    std::array<std::atomic<JackPortLink*>, kMaxPorts> m_aLinks{};
    std::mutex m_parkMutex;
    std::condition_variable m_cvParked;
    std::vector<ParkedPort> m_Parked; // oldest first
    bool m_bEnding = false;
    std::thread m_releaser;
    std::mutex m_serverCalls;
    std::atomic<bool> m_bInside{false};
    std::atomic<bool> m_bGone{false};
    std::atomic<std::uint64_t> m_qwCycles{0};
};

std::mutex JackMidiClient::s_mutex;
std::weak_ptr<JackMidiClient> JackMidiClient::s_pShared;

namespace {
// Opening a client costs tens of milliseconds of round trips to the server, on the thread that
// opens a port: the window's, at every Play, Stop and piano key after them. So in the program the
// client stays once opened, for its life or until its server goes, and only ports come and go;
// and it is opened on a thread of its own when a port is first asked for (see
// KeptClientReady).
std::atomic<bool> g_bKeepClient{false};

struct KeptClientState {
    std::shared_ptr<JackMidiClient> pClient; // under JackMidiClient::s_mutex
    std::mutex mutex;
    std::thread opener;
    bool bOpening = false;   // the opener runs
    bool bAttempted = false; // it ended, and no one has asked since
    // The opener goes before the client it may be opening.
    ~KeptClientState() {
        if (opener.joinable()) opener.join();
    }
};

KeptClientState& Kept() {
    static KeptClientState s_kept;
    return s_kept;
}

std::shared_ptr<JackMidiClient>& KeptClient() {
    return Kept().pClient;
}
} // namespace

std::shared_ptr<JackMidiClient> JackMidiClient::Shared(std::string* pstrError) {
    std::lock_guard lock(s_mutex);
    if (auto pClient = s_pShared.lock(); pClient && pClient->Alive()) return pClient;
    QuietSystemLibraries();
    jack_client_t* pHandle = jack_client_open(kClientName, JackNoStartServer, nullptr);
    if (!pHandle) {
        *pstrError = "the JACK server is not running";
        return nullptr;
    }
    // A client whose server went away is closed by its last port, which may still be open.
    std::shared_ptr<JackMidiClient> pClient(new JackMidiClient(pHandle));
    jack_set_process_callback(pHandle, &JackMidiClient::Process, pClient.get());
    jack_on_info_shutdown(pHandle, &JackMidiClient::Shutdown, pClient.get());
    if (jack_activate(pHandle) != 0) {
        *pstrError = "the JACK server did not take our client";
        return nullptr;
    }
    s_pShared = pClient;
    if (g_bKeepClient.load()) KeptClient() = pClient;
    return pClient;
}

std::shared_ptr<JackMidiClient> JackMidiClient::Existing() {
    std::lock_guard lock(s_mutex);
    auto pClient = s_pShared.lock();
    return pClient && pClient->Alive() ? pClient : nullptr;
}

class JackMidiPort final : public MidiOutPort {
public:
    JackMidiPort(std::shared_ptr<JackMidiClient> pClient, std::unique_ptr<JackPortLink> pLink,
                 std::string strDestination, std::int64_t qwLatencyUs)
        : m_pClient(std::move(pClient)), m_pLink(std::move(pLink)),
          m_strDestination(std::move(strDestination)), m_qwLatencyUs(qwLatencyUs) {}

    // Never waits: what is queued, the reset included, goes out from the parked port (or, when
    // this was the client's last port, before the client closes). A port of a server that went
    // away is only let go by the callback.
    ~JackMidiPort() override {
        if (m_pClient->Alive())
            m_pClient->Park(m_strDestination, std::move(m_pLink));
        else
            m_pClient->Detach(m_pLink.get());
    }

    std::int64_t LatencyUs() const { return m_qwLatencyUs; }
    JackPortLink& Link() { return *m_pLink; }

    int SendShort(std::uint32_t dwMsg) override {
        return PushShort(dwMsg, JackMidiQueue::kImmediate);
    }
    int SendLong(const std::uint8_t* pData, std::uint32_t dwLength) override {
        return Push(pData, dwLength, JackMidiQueue::kImmediate);
    }
    int SendShortAt(std::uint32_t dwMsg, std::uint32_t dwDueMs) override {
        return PushShort(dwMsg, DueUs(dwDueMs));
    }
    int SendLongAt(const std::uint8_t* pData, std::uint32_t dwLength,
                   std::uint32_t dwDueMs) override {
        return Push(pData, dwLength, DueUs(dwDueMs));
    }

    void Reset() override {
        m_pLink->queue.DropWaiting();
        for (std::uint8_t channel = 0; channel < 16; ++channel)
            for (const std::uint8_t controller : kResetControllers) {
                const std::uint8_t message[] = {static_cast<std::uint8_t>(0xB0 | channel),
                                                controller, 0};
                Push(message, sizeof message, JackMidiQueue::kImmediate);
            }
    }

private:
    int PushShort(std::uint32_t dwMsg, std::int64_t qwDueUs) {
        const std::array<std::uint8_t, 3> bytes = {static_cast<std::uint8_t>(dwMsg),
                                                   static_cast<std::uint8_t>(dwMsg >> 8),
                                                   static_cast<std::uint8_t>(dwMsg >> 16)};
        const int nLength = ShortMessageLength(bytes[0]);
        if (nLength == 0) return 1;
        return Push(bytes.data(), static_cast<std::uint32_t>(nLength), qwDueUs);
    }

    int Push(const std::uint8_t* pData, std::uint32_t dwLength, std::int64_t qwDueUs) {
        if (!m_pClient->Alive()) return 1;
        return m_pLink->queue.Push(pData, dwLength, qwDueUs, m_pClient->Gone());
    }

    // When the message is to play, in microseconds of the steady clock, which the platform
    // clock counts in milliseconds: a due time of it is placed to the microsecond. Under a clock
    // of another origin it is placed relative to now.
    std::int64_t DueUs(std::uint32_t dwDueMs) const {
        const std::int64_t qwNowUs = SteadyMicroseconds();
        const std::uint32_t dwNowTick = GetTickCount();
        const std::int64_t qwNowMs = qwNowUs / 1000;
        const auto dwSteadyTick = static_cast<std::uint32_t>(qwNowMs);
        std::int64_t qwDueUs;
        if (std::abs(static_cast<std::int32_t>(dwNowTick - dwSteadyTick)) <= 1)
            qwDueUs = (qwNowMs + static_cast<std::int32_t>(dwDueMs - dwSteadyTick)) * 1000;
        else
            qwDueUs = qwNowUs + std::int64_t{static_cast<std::int32_t>(dwDueMs - dwNowTick)} * 1000;
        return std::max<std::int64_t>(1, qwDueUs + m_qwLatencyUs);
    }

    std::shared_ptr<JackMidiClient> m_pClient;
    std::unique_ptr<JackPortLink> m_pLink;
    const std::string m_strDestination;
    const std::int64_t m_qwLatencyUs;
};

// True when an open would find the client: it is open, or it is not kept (it then opens with the
// port), or an opening just ended without one (the open then says why). Otherwise the kept client
// starts opening on a thread of its own, which tells NotifyMidiOutReady when it is done, so that
// the window never waits for the server.
bool KeptClientReady() {
    if (!g_bKeepClient.load()) return true;
    KeptClientState& kept = Kept();
    std::lock_guard lock(kept.mutex);
    // Before Existing(), whose lock the opener holds while it opens.
    if (kept.bOpening) return false;
    if (std::exchange(kept.bAttempted, false)) return true;
    if (JackMidiClient::Existing()) return true;
    if (kept.opener.joinable()) kept.opener.join(); // ended: bOpening is false
    kept.bOpening = true;
    kept.opener = std::thread([&kept] {
        std::string strError;
        JackMidiClient::Shared(&strError); // kept when it opens
        {
            std::lock_guard done(kept.mutex);
            kept.bOpening = false;
            kept.bAttempted = true;
        }
        NotifyMidiOutReady();
    });
    return false;
}

class JackMidiDevice final : public MidiOutDevice {
public:
    explicit JackMidiDevice(std::string strName) : m_strName(std::move(strName)) {}

    std::string Name() const override { return m_strName; }

    bool Prepare() override { return KeptClientReady(); }

    // The destination is found again by name: ports come and go while the list is shown.
    std::unique_ptr<MidiOutPort> Open() override {
        std::string strError;
        std::shared_ptr<JackMidiClient> pClient = JackMidiClient::Shared(&strError);
        if (!pClient) {
            SetMidiOutOpenError(strError);
            return nullptr;
        }
        jack_client_t* pHandle = pClient->Handle();
        jack_port_t* pDestination = jack_port_by_name(pHandle, m_strName.c_str());
        if (!pDestination || !(jack_port_flags(pDestination) & JackPortIsInput)) {
            SetMidiOutOpenError("the port is gone");
            return nullptr;
        }

        const std::int64_t qwPeriodUs =
            std::int64_t{jack_get_buffer_size(pHandle)} * 1000000 / jack_get_sample_rate(pHandle);
        // Connected since its first open, and its queue set up then.
        if (auto pParked = pClient->Unpark(m_strName, pDestination))
            return std::make_unique<JackMidiPort>(pClient, std::move(pParked), m_strName,
                                                  kSequencerTickUs + qwPeriodUs);

        static std::atomic<unsigned> s_nPorts{0};
        const std::string strPortName = "out-" + std::to_string(++s_nPorts);
        auto pLink = std::make_unique<JackPortLink>();
        {
            const std::lock_guard calls(pClient->ServerCalls());
            pLink->pPort = jack_port_register(pHandle, strPortName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                              JackPortIsOutput, 0);
        }
        if (!pLink->pPort) {
            SetMidiOutOpenError("the JACK server refused a new port");
            return nullptr;
        }
        if (!pClient->Attach(pLink.get())) {
            const std::lock_guard calls(pClient->ServerCalls());
            jack_port_unregister(pHandle, pLink->pPort);
            SetMidiOutOpenError("too many JACK ports are open");
            return nullptr;
        }
        auto pPort = std::make_unique<JackMidiPort>(pClient, std::move(pLink), m_strName,
                                                    kSequencerTickUs + qwPeriodUs);
        JackPortLink& link = pPort->Link();
        // A new connection carries messages from a cycle that starts after jack_connect returns.
        const int nConnected = [&] {
            const std::lock_guard calls(pClient->ServerCalls());
            return jack_connect(pHandle, jack_port_name(link.pPort), m_strName.c_str());
        }();
        if (nConnected != 0) {
            SetMidiOutOpenError("the port is gone");
            return nullptr;
        }
        if (!pClient->WaitForCycles(2)) {
            SetMidiOutOpenError("the JACK server does not answer");
            return nullptr;
        }
        if (const std::uint32_t dwMaxEvent = link.dwMaxEvent.load(); dwMaxEvent > 0)
            link.queue.SetMaxMessage(dwMaxEvent);
        return pPort;
    }

private:
    std::string m_strName;
};

} // namespace

void KeepJackMidiClientOpen() {
    g_bKeepClient.store(true);
}

std::vector<std::shared_ptr<MidiOutDevice>> ListJackMidiPorts() {
    std::vector<std::shared_ptr<MidiOutDevice>> devices;
    QuietSystemLibraries();
    std::shared_ptr<JackMidiClient> pShared = JackMidiClient::Existing();
    jack_client_t* pClient =
        pShared ? pShared->Handle() : jack_client_open(kClientName, JackNoStartServer, nullptr);
    if (!pClient) return devices;
    if (const char** ppszNames =
            jack_get_ports(pClient, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
        for (int i = 0; ppszNames[i]; ++i)
            devices.push_back(std::make_shared<JackMidiDevice>(ppszNames[i]));
        jack_free(ppszNames);
    }
    if (!pShared) jack_client_close(pClient);
    return devices;
}

std::int64_t JackMidiLatencyUs(const MidiOutPort* pPort) {
    const auto* pJack = dynamic_cast<const JackMidiPort*>(pPort);
    return pJack ? pJack->LatencyUs() : 0;
}

} // namespace platform
