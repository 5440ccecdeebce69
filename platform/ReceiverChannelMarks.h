// Which channel controllers and programs have been set on one MIDI receiver since the program
// started, by any player or the piano. A song that starts from its beginning puts these back to
// their power-on values, so that it never plays with the instruments an earlier song or the
// piano left behind. Thread-safe: the timer thread of a song and the window's thread mark.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

class ReceiverChannelMarks {
public:
    static constexpr int kControllers = 120; // the mode messages 120-127 hold no state

    // Takes a message sent to the receiver; only controllers, program changes and pitch bends
    // mark.
    void Mark(std::uint32_t dwMsg);
    bool ProgramSet(int nChannel) const;
    bool BendSet(int nChannel) const;
    bool ControllerSet(int nChannel, int nController) const;

private:
    mutable std::mutex m_mutex;
    std::bitset<16 * kControllers> m_Controllers;
    std::bitset<16> m_Programs;
    std::bitset<16> m_Bends;
};

// The marks of the device that uDeviceId opens (the mapper's when kMidiMapper), shared by
// whoever opens it; kept by the device's name while its list stays in place, so that a port
// listed anew keeps them. Null when there is no such device.
std::shared_ptr<ReceiverChannelMarks> MidiOutChannelMarks(std::uint32_t uDeviceId);

} // namespace platform
