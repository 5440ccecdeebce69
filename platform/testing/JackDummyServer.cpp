/*
 * Runs a private jackd with the dummy driver as a child process, so tests can use a JACK server
 * without sound hardware. The constructor frees stale registry entries, points JACK_DEFAULT_SERVER
 * at a name of its own, forks jackd with its output going to a temporary log, and probes with
 * clients until one connects, the child exits or time runs out. A failure throws nothing but
 * leaves its reason in m_strError. Stop ends and reaps the child, and the destructor calls it
 * before deleting the log.
 */
#include "JackDummyServer.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace platform {

namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 10s;
constexpr auto kStopTimeout = 5s;
constexpr unsigned kPeriod = 256;

void IgnoreJackMessage(const char*) {}

std::string FindInPath(const std::string& strProgram) {
    const char* pszPath = std::getenv("PATH");
    std::stringstream dirs(pszPath ? pszPath : "/usr/bin:/bin");
    std::string strDir;
    while (std::getline(dirs, strDir, ':')) {
        // An empty PATH element means the current directory: "/usr/local/bin::/bin" tries
        // "./jackd" second.
        const std::string strCandidate = (strDir.empty() ? "." : strDir) + "/" + strProgram;
        if (access(strCandidate.c_str(), X_OK) == 0) return strCandidate;
    }
    return {};
}

// Keeps the last 600 bytes, where a failing program's final messages stand. A file that cannot be
// read gives an empty text.
std::string ReadTail(const std::string& strPath) {
    std::ifstream file(strPath);
    std::string strText((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    constexpr std::size_t kTail = 600;
    return strText.size() > kTail ? strText.substr(strText.size() - kTail) : strText;
}

// Runs jackd under strName until it accepts a client, then stops it in order.
void StartAndStop(const std::string& strJackd, const std::string& strName) {
    const pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int fdNull = open("/dev/null", O_WRONLY);
        dup2(fdNull, STDOUT_FILENO);
        dup2(fdNull, STDERR_FILENO);
        // execl returns only on failure. _exit then ends the child without running the exit
        // handlers or flushing the stdio buffers it inherited from the test process.
        execl(strJackd.c_str(), strJackd.c_str(), "--no-realtime", "--name", strName.c_str(), "-d",
              "dummy", static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // With WNOHANG, waitpid returns 0 while the child runs, so a jackd that exits early ends the
    // loop before the deadline.
    while (std::chrono::steady_clock::now() < deadline && waitpid(pid, nullptr, WNOHANG) == 0) {
        jack_status_t status;
        // JackNoStartServer keeps libjack from launching a server itself, so a client opens only
        // when one is already up under this name; JackServerName makes libjack read the name
        // passed last.
        if (jack_client_t* pClient = jack_client_open(
                "tonvelo-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                &status, strName.c_str())) {
            jack_client_close(pClient);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// libjack keeps the servers of the machine in a table of 8 entries in shared memory. A server
// that was killed (by SIGKILL, or with a test that crashed) leaves its entry behind, and only a
// server of the same name takes it back; once 8 are left, no server starts any more. So every
// entry of a process that no longer exists is taken back by a short run under its name.
void ReclaimDeadServerEntries(const std::string& strJackd) {
    constexpr std::size_t kServers = 8;
    constexpr std::size_t kFirstEntry = 24;
    constexpr std::size_t kEntrySize = 264; // a pid and a name of 256 bytes, padded
    std::ifstream registry("/dev/shm/jack-shm-registry", std::ios::binary);
    std::vector<char> header(kFirstEntry + kServers * kEntrySize);
    // A missing or shorter registry means there is nothing to take back.
    if (!registry.read(header.data(), static_cast<std::streamsize>(header.size()))) return;
    std::uint32_t dwMagic = 0;
    std::uint32_t dwHeaderSize = 0;
    std::memcpy(&dwMagic, header.data(), 4);
    std::memcpy(&dwHeaderSize, header.data() + 16, 4);
    // The entries are read at fixed offsets, so both fields must match first; the expected size is
    // 24 + 8 * 264 = 2136 bytes.
    if (dwMagic != 0x4A41434B || dwHeaderSize != header.size()) return; // another layout
    for (std::size_t i = 0; i < kServers; ++i) {
        const char* pEntry = header.data() + kFirstEntry + i * kEntrySize;
        std::int32_t pid = 0;
        std::memcpy(&pid, pEntry, 4);
        // Signal 0 only tests whether the process exists. Failing with EPERM means it lives under
        // another user, so only ESRCH counts as dead. A pid of 0 or below would address process
        // groups and is skipped.
        if (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;
        // Stored as "jack-<uid>:<name>:".
        const std::string strEntry(pEntry + 4, strnlen(pEntry + 4, 256));
        const std::size_t nFirst = strEntry.find(':');
        const std::size_t nLast = strEntry.rfind(':');
        // In "jack-1000:foo:" the colons are at 9 and 13, so substr(10, 3) yields "foo". A single
        // colon or an empty name is passed over.
        if (nFirst == std::string::npos || nLast <= nFirst + 1) continue;
        StartAndStop(strJackd, strEntry.substr(nFirst + 1, nLast - nFirst - 1));
    }
}

} // namespace

JackDummyServer::JackDummyServer(bool bRealtime) {
    static std::atomic<int> s_nServers{0};
    // The pid separates test processes running at the same time, the counter the servers within
    // one process.
    m_strName = "tonvelo-" + std::to_string(getpid()) + "-" + std::to_string(++s_nServers);

    // While it starts, every probe fails loudly.
    jack_set_error_function(IgnoreJackMessage);
    jack_set_info_function(IgnoreJackMessage);

    const std::string strJackd = FindInPath("jackd");
    if (strJackd.empty()) {
        Fail("jackd is not installed (scripts/setup installs jackd2)");
        return;
    }
    m_strJackd = strJackd;
    // Must come before the fork below, as a full table would keep the new server from starting.
    ReclaimDeadServerEntries(strJackd);

    char szLog[] = "/tmp/tonvelo-jackd-XXXXXX";
    const int fdLog = mkstemp(szLog);
    if (fdLog < 0) {
        Fail("cannot create a log file for jackd");
        return;
    }
    m_strLogPath = szLog;

    // Copied because the setenv below may invalidate the pointer; the flag tells a variable that
    // was unset from one set to an empty string.
    if (const char* pszSaved = std::getenv("JACK_DEFAULT_SERVER")) {
        m_strSavedServer = pszSaved;
        m_bHadSavedServer = true;
    }
    setenv("JACK_DEFAULT_SERVER", m_strName.c_str(), 1);

    const std::string strRate = std::to_string(kSampleRate);
    const std::string strPeriod = std::to_string(kPeriod);
    // The length of one period in microseconds: at 48000 Hz, 256 frames would give 5333.
    const std::string strWait = std::to_string(1000000ULL * kPeriod / kSampleRate);
    // Synchronous mode: a client that is late on a loaded machine delays the cycle instead of
    // losing its buffers.
    std::vector<std::string> args = {strJackd,  bRealtime ? "--realtime" : "--no-realtime",
                                     "--sync",  "--timeout",
                                     "5000",    "--name",
                                     m_strName, "-d",
                                     "dummy",   "--rate",
                                     strRate,   "--period",
                                     strPeriod, "--wait",
                                     strWait};
    // The pointers refer into the strings of args, which must stay unchanged until execv. Building
    // them before the fork leaves the child no memory to allocate.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    m_pid = fork();
    if (m_pid == 0) {
        // The server goes with us even when a test crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(fdLog, STDOUT_FILENO);
        dup2(fdLog, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fdLog);
    if (m_pid < 0) {
        Fail("cannot fork jackd");
        return;
    }
    m_bRunning = WaitUntilUp();
}

JackDummyServer::~JackDummyServer() {
    const bool bKilledHard = m_bKilledHard;
    Stop();
    if (bKilledHard) StartAndStop(m_strJackd, m_strName); // takes its entry back
    if (m_bHadSavedServer)
        setenv("JACK_DEFAULT_SERVER", m_strSavedServer.c_str(), 1);
    else
        unsetenv("JACK_DEFAULT_SERVER");
    if (!m_strLogPath.empty()) unlink(m_strLogPath.c_str());
}

bool JackDummyServer::WaitUntilUp() {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int nStatus = 0;
        if (waitpid(m_pid, &nStatus, WNOHANG) == m_pid) {
            // The child is reaped and its pid may be reused, so it is forgotten here and Stop will
            // not signal it.
            m_pid = -1;
            std::ostringstream why;
            why << "jackd exited at start";
            // Status 127 comes from the child's _exit, when jackd could not be executed.
            if (WIFEXITED(nStatus)) why << " with status " << WEXITSTATUS(nStatus);
            if (WIFSIGNALED(nStatus)) why << " on signal " << WTERMSIG(nStatus);
            Fail(why.str() + "; its output:\n" + ReadTail(m_strLogPath));
            return false;
        }
        jack_status_t status;
        if (jack_client_t* pClient = jack_client_open(
                "tonvelo-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                &status, m_strName.c_str())) {
            jack_client_close(pClient);
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    Fail("jackd did not accept clients within 10 s; its output:\n" + ReadTail(m_strLogPath));
    // The child is still running here and would otherwise linger after the failed start.
    Stop();
    return false;
}

void JackDummyServer::Fail(const std::string& strWhy) {
    m_strError = "cannot start a JACK server with the dummy driver: " + strWhy;
}

void JackDummyServer::Kill(int nSignal) {
    // Worked out before Stop, which resets m_pid. SIGKILL leaves jackd no chance to free its
    // registry entry, so the destructor does that later.
    m_bKilledHard = m_pid > 0 && nSignal == SIGKILL;
    Stop(nSignal);
}

void JackDummyServer::Stop(int nSignal) {
    m_bRunning = false;
    // Makes repeated calls harmless, as m_pid is -1 once the child has been reaped.
    if (m_pid <= 0) return;
    kill(m_pid, nSignal);
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    while (waitpid(m_pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // SIGKILL cannot be caught or ignored, so the wait after it can block without a
            // deadline.
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    m_pid = -1;
}

} // namespace platform
