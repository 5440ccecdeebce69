/*
 * Opens a JACK client with one MIDI input and stores incoming messages with their frame and
 * steady-clock time. JACK calls Process on its own thread, which appends to m_Arrivals under
 * m_mutex, while the test's thread polls and takes copies under the same lock. A failed setup step
 * leaves m_pClient null, which is how the caller learns of it.
 */
#include "JackStampReceiver.h"

#include <jack/midiport.h>

#include <climits>
#include <thread>

namespace platform {

namespace {

std::int64_t SteadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// JACK's clock is CLOCK_MONOTONIC_RAW, the steady clock CLOCK_MONOTONIC: the difference, from
// the tightest of a few readings of JACK's clock between two of the steady clock. Kept apart
// from the output's own conversion, which the stamps are to check.
std::int64_t JackToSteadyUs() {
    std::int64_t qwBestGapUs = INT64_MAX;
    std::int64_t qwOffsetUs = 0;
    for (int i = 0; i < 4; ++i) {
        const std::int64_t qwBeforeUs = SteadyUs();
        const auto qwJackUs = static_cast<std::int64_t>(jack_get_time());
        const std::int64_t qwAfterUs = SteadyUs();
        // The narrowest bracket bounds the error best, as JACK's reading lies somewhere inside it.
        // With 1000 and 1004 around a JACK time of 400 the offset is 1002 - 400 = 602, at most 2
        // us off.
        if (qwAfterUs - qwBeforeUs < qwBestGapUs) {
            qwBestGapUs = qwAfterUs - qwBeforeUs;
            qwOffsetUs = (qwBeforeUs + qwAfterUs) / 2 - qwJackUs;
        }
    }
    return qwOffsetUs;
}

} // namespace

JackStampReceiver::JackStampReceiver(const std::string& strClientName) {
    // With JackNoStartServer the open fails when no server runs, instead of launching one.
    m_pClient = jack_client_open(strClientName.c_str(), JackNoStartServer, nullptr);
    if (!m_pClient) return;
    m_pIn = jack_port_register(m_pClient, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(m_pClient, &JackStampReceiver::Process, this);
    jack_on_shutdown(
        m_pClient, [](void* pSelf) { static_cast<JackStampReceiver*>(pSelf)->m_bGone = true; },
        this);
    // Activation comes last because Process may run from then on and needs the port and the
    // client.
    if (!m_pIn || jack_activate(m_pClient) != 0) Close();
}

// Close leaves m_pIn set, so the client is checked too: a port does not outlive its client.
std::string JackStampReceiver::PortName() const {
    return m_pIn && m_pClient ? jack_port_name(m_pIn) : "";
}

// After the server went away libjack crashes when more than one client closes, so none does.
void JackStampReceiver::Close() {
    if (m_pClient && !m_bGone.load()) jack_client_close(m_pClient);
    m_pClient = nullptr;
}

std::vector<JackArrival> JackStampReceiver::Arrivals() {
    std::lock_guard lock(m_mutex);
    return m_Arrivals;
}

std::size_t JackStampReceiver::Count() {
    std::lock_guard lock(m_mutex);
    return m_Arrivals.size();
}

void JackStampReceiver::Clear() {
    std::lock_guard lock(m_mutex);
    m_Arrivals.clear();
}

std::vector<JackArrival> JackStampReceiver::WaitFor(std::size_t nCount,
                                                    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls, so Process never has to signal a waiting thread. On a timeout the result holds fewer
    // than nCount messages, and it can also hold more; callers check the size.
    while (Count() < nCount && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Arrivals();
}

int JackStampReceiver::Process(jack_nframes_t nFrames, void* pSelf) {
    auto& self = *static_cast<JackStampReceiver*>(pSelf);
    void* pBuffer = jack_port_get_buffer(self.m_pIn, nFrames);
    jack_nframes_t nFirstFrame = 0;
    jack_time_t qwFirstUs = 0;
    jack_time_t qwNextUs = 0;
    float fPeriodUs = 0;
    jack_get_cycle_times(self.m_pClient, &nFirstFrame, &qwFirstUs, &qwNextUs, &fPeriodUs);
    // The unsigned difference becomes signed, so a clock that moved back shows as negative: 900
    // after an expected 1000 gives -100, still within the 500 us tolerance.
    const auto qwClockJumpUs = static_cast<std::int64_t>(qwFirstUs - self.m_qwNextUs);
    const bool bAfterGap = self.m_bStarted && (nFirstFrame != self.m_nNextFrame ||
                                               qwClockJumpUs > 500 || qwClockJumpUs < -500);
    // Updated before the return for cycles without events, since the next cycle must be compared
    // with this one and not with the last that carried a message.
    self.m_bStarted = true;
    self.m_nNextFrame = nFirstFrame + nFrames;
    self.m_qwNextUs = qwNextUs;
    const std::uint32_t nEvents = jack_midi_get_event_count(pBuffer);
    if (nEvents == 0) return 0;
    const auto qwCycleUs = static_cast<std::int64_t>(qwNextUs - qwFirstUs);
    const std::int64_t qwSeenUs = SteadyUs();
    const std::int64_t qwFirstSteadyUs = static_cast<std::int64_t>(qwFirstUs) + JackToSteadyUs();
    std::lock_guard lock(self.m_mutex);
    for (std::uint32_t i = 0; i < nEvents; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, pBuffer, i) != 0) continue;
        // The frame's time is interpolated within the cycle, multiplying before dividing to keep
        // precision: offset 256 of 1024 frames in a cycle of 23220 us adds 5805 us. The bytes are
        // copied because JACK's buffer is only valid during this callback.
        self.m_Arrivals.push_back({nFirstFrame + event.time,
                                   event.time,
                                   qwFirstSteadyUs + std::int64_t{event.time} * qwCycleUs / nFrames,
                                   qwSeenUs,
                                   bAfterGap,
                                   {event.buffer, event.buffer + event.size}});
    }
    return 0;
}

} // namespace platform
