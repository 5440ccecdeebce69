/*
 * Splits a packed MIDI message into kind, channel and controller and sets the matching bit; the
 * queries read the bits back under the same mutex. Nothing here clears a bit.
 */
#include "ReceiverChannelMarks.h"

namespace platform {

void ReceiverChannelMarks::Mark(std::uint32_t dwMsg) {
    const std::uint32_t dwKind = dwMsg & 0xF0;
    const std::size_t nChannel = dwMsg & 0x0F;
    const std::size_t nController = (dwMsg >> 8) & 0x7F;
    if (dwKind == 0xB0 && nController < kControllers) {
        std::lock_guard lock(m_mutex);
        // Each channel owns a run of kControllers bits: controller 7 on channel 2 is bit 2 * 120 +
        // 7 = 247.
        m_Controllers.set(nChannel * kControllers + nController);
    } else if (dwKind == 0xC0) {
        std::lock_guard lock(m_mutex);
        m_Programs.set(nChannel);
    } else if (dwKind == 0xE0) {
        std::lock_guard lock(m_mutex);
        m_Bends.set(nChannel);
    }
}

bool ReceiverChannelMarks::BendSet(int nChannel) const {
    std::lock_guard lock(m_mutex);
    return m_Bends.test(std::size_t(nChannel));
}

bool ReceiverChannelMarks::ProgramSet(int nChannel) const {
    std::lock_guard lock(m_mutex);
    return m_Programs.test(std::size_t(nChannel));
}

bool ReceiverChannelMarks::ControllerSet(int nChannel, int nController) const {
    std::lock_guard lock(m_mutex);
    return m_Controllers.test(std::size_t(nChannel) * kControllers + std::size_t(nController));
}

} // namespace platform
