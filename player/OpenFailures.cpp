#include "OpenFailures.h"

#include <algorithm>

#include "MidiPlay.h"

std::string DescribeOpenFailures(const MidiPlay& play) {
    std::string strText;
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
