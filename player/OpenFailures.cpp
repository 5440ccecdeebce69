/*
 * Turns failed opens into sentences for the user. For ports it reads the error texts already
 * stored in the player and puts a device name before each. For song files it asks the file system
 * again, from the path's status to a trial open, and SystemReason words the error numbers found on
 * the way.
 */
#include "OpenFailures.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "MidiPlay.h"

namespace {

// The words of the common cases are our own: the system's are in the user's locale, and the
// box around them is not.
std::string SystemReason(int nError) {
    switch (nError) {
    case ENOENT:
    case ENOTDIR:
        return "No such file or directory.";
    case EACCES:
    case EPERM:
        return "Permission denied.";
    case EISDIR:
        return "Is a directory.";
    default:
        return std::generic_category().message(nError) + ".";
    }
}

} // namespace

std::string DescribeOpenFailures(const MidiPlay& play) {
    std::string strText;
    // Without chosen devices the player has one slot, the MIDI mapper's; otherwise the count is
    // capped at kMaxPorts to stay within the arrays.
    const int nSlots = play.m_nDevices > 0 ? std::min(play.m_nDevices, MidiPlay::kMaxPorts) : 1;
    for (int i = 0; i < nSlots; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        if (play.m_aOpenError[slot].empty()) continue;
        const std::uint32_t uDevice =
            play.m_nDevices > 0 ? play.m_aDeviceId[slot] : platform::kMidiMapper;
        platform::MidiOutCaps caps;
        const std::string strName = platform::MidiOutGetDevCaps(uDevice, &caps) == 0
                                        ? caps.strName
                                        : "device " + std::to_string(uDevice);
        strText += strName + ": " + play.m_aOpenError[slot] + "\n";
    }
    return strText;
}

bool AnyPortOpen(const MidiPlay& play) {
    return std::any_of(play.m_aPort.begin(), play.m_aPort.end(),
                       [](platform::MidiOutHandle hPort) { return hPort != nullptr; });
}

std::string FileOpenFailureReason(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // The type is tested before the error code, which may also be set for a missing file.
    if (status.type() == std::filesystem::file_type::not_found) return SystemReason(ENOENT);
    if (error) return SystemReason(error.value());
    // Directories are told apart before the trial open, since opening one read-only can succeed.
    if (std::filesystem::is_directory(status)) return SystemReason(EISDIR);
    // Without blocking: a pipe given as a song must not hang the question.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return SystemReason(errno);
    ::close(fd);
    // The file opened, so its content is left as the reason; nothing is read here to confirm it.
    return "Not a Standard MIDI File.";
}
