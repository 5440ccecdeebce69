/*
 * Starts the running executable again through /proc/self/exe with its standard output on a pipe,
 * reads that pipe to the end and then reaps the child. A separate function reads this process's
 * own memory peak, which a child can print for its parent.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

std::string RunSelf(const std::vector<std::string>& args, int& exitStatus) {
    // Set first, so every early return and a child killed by a signal report -1.
    exitStatus = -1;
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::vector<std::string> argvStrings{"/proc/self/exe"};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    // These pointers refer into argvStrings, which must not change until the spawn has returned.
    std::vector<char*> argv;
    for (std::string& s : argvStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order: the pipe has to become standard output before
    // its original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[4096];
        // The parent has closed its own write end by now; otherwise read would never report end of
        // file.
        for (;;) {
            const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            if (got > 0) {
                output.append(buffer, std::size_t(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
    }
    ::close(fds[0]);
    if (spawned != 0) return {};
    int status = 0;
    // Waiting only after the pipe is drained avoids a deadlock with a child blocked on a full
    // pipe.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) exitStatus = WEXITSTATUS(status);
    return output;
}

long PeakRssKb() {
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        long kb = -1;
        while (kb < 0 && std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
        std::fclose(status);
        if (kb >= 0) return kb;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
