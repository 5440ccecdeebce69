// The settings the program keeps per user; the application object carries them and the parts
// that read them (the piano among them) hold a reference.
#pragma once

#include "OutputPortName.h"

#include <cstdint>
#include <string>

struct TonveloSettings {
    int32_t m_bUseMidiMapper = 1; // non-zero: the system's MIDI mapper; zero: m_nMidiDevNum
    int32_t m_nMidiDevNum = 0;    // zero-based MIDI output device number
    int32_t m_nMidiVolume = 80;   // master volume in per cent
    // The name of output device m_nMidiDevNum when it was chosen. The number alone may come to
    // mean another port as ports come and go; the name finds the chosen one again.
    std::string m_strMidiDevName;

    // Moves m_nMidiDevNum to where the chosen port now stands in the device list, which it lists
    // afresh (the synthesizer, device 0, needs no listing); false, changing nothing, when that port
    // is gone. The mapper needs no port.
    bool FollowChosenPort() {
        return m_bUseMidiMapper != 0 ||
               platform::FollowSavedOutputPort(m_nMidiDevNum, m_strMidiDevName);
    }
};
