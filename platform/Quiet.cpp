#include <alsa/asoundlib.h>
#include <fluidsynth.h>
#include <jack/jack.h>

#include <cstdlib>
#include <iostream>

#include "SystemDevices.h"

namespace platform {

namespace {

void IgnoreJackMessage(const char*) {}

void IgnoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

class NullBuffer final : public std::streambuf {
protected:
    int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::mutex& CerrMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

void QuietSystemLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A missing server is a normal case here; libjack would otherwise launch jackd on the
        // default ALSA card, which takes seconds and prints a page.
        setenv("JACK_NO_START_SERVER", "1", 0);
        jack_set_error_function(IgnoreJackMessage);
        jack_set_info_function(IgnoreJackMessage);
        snd_lib_error_set_handler(IgnoreAlsaMessage);
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
            fluid_set_log_function(level, nullptr, nullptr);
    });
}

QuietCerr::QuietCerr() : m_lock(CerrMutex()) {
    static NullBuffer nothing;
    m_pSaved = std::cerr.rdbuf(&nothing);
}

QuietCerr::~QuietCerr() {
    std::cerr.rdbuf(m_pSaved);
}

} // namespace platform
