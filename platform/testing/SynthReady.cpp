/*
 * Blocks the caller until the synthesizer is ready or time runs out, by tying a temporary ready
 * callback to a condition variable.
 */
#include "SynthReady.h"

#include <condition_variable>
#include <mutex>

#include "MidiOut.h"

namespace platform {

bool WaitForSynthReady(std::chrono::milliseconds timeout) {
    std::mutex mutex;
    std::condition_variable cv;
    bool bReady = false;
    // Set before MidiOutPrepare is asked, so that news following its answer at once is not missed.
    MidiOutSetReadyCallback([&] {
        std::lock_guard lock(mutex);
        bReady = true;
        cv.notify_all();
    });
    std::unique_lock lock(mutex);
    const bool bResult =
        MidiOutPrepare(0) == 0 || cv.wait_for(lock, timeout, [&] { return bReady; });
    lock.unlock();
    MidiOutSetReadyCallback(nullptr);
    return bResult && MidiOutPrepare(0) == 0;
}

} // namespace platform
