// A private JACK server on the dummy back end, which needs no sound hardware, for tests and
// benchmarks of the JACK paths.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace platform {

// Starts `jackd` under a name of its own for its lifetime and points this process's JACK clients
// at it (JACK_DEFAULT_SERVER); stops it and restores the variable when destroyed. Start it
// before any JACK client of the process opens.
class JackDummyServer {
public:
    static constexpr unsigned kSampleRate = 44100;

    // With bRealtime the server and its clients' process threads run at real-time priority, as
    // on a musician's machine; tests keep to normal priority.
    explicit JackDummyServer(bool bRealtime = false);
    ~JackDummyServer();
    JackDummyServer(const JackDummyServer&) = delete;
    JackDummyServer& operator=(const JackDummyServer&) = delete;

    // True once the server accepts clients; otherwise Error() says why it does not run.
    bool Running() const { return m_bRunning; }
    const std::string& Error() const { return m_strError; }
    const std::string& Name() const { return m_strName; }
    // Ends the server while its clients run, as a crash (SIGKILL) or an orderly stop (SIGTERM)
    // would; returns once it is gone.
    void Kill(int nSignal);

private:
    bool WaitUntilUp();
    void Fail(const std::string& strWhy);
    void Stop(int nSignal = SIGTERM);

    std::string m_strName;
    std::string m_strError;
    std::string m_strLogPath;
    std::string m_strSavedServer;
    bool m_bHadSavedServer = false;
    std::string m_strJackd;
    pid_t m_pid = -1;
    bool m_bKilledHard = false;
    bool m_bRunning = false;
};

} // namespace platform
