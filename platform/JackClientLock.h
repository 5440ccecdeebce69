// libjack's client open and close are not safe against each other on two threads: a close on
// one while another opens (our ports' closer, the synthesizer's audio driver, a test's
// receiver) corrupts the library's shared state now and then and crashes. Every
// jack_client_open and jack_client_close of the process, with the jack_activate or
// jack_deactivate that goes with it, holds this lock.
#pragma once

#include <mutex>

namespace platform {

inline std::unique_lock<std::mutex> LockJackClients() {
    static std::mutex s_mutex;
    return std::unique_lock(s_mutex);
}

} // namespace platform
