// The three settings the program keeps per user; the application object carries them and the
// parts that read them (the piano among them) hold a reference.
#pragma once

#include <cstdint>

struct TonveloSettings {
    int32_t m_bUseMidiMapper = 1; // non-zero: the system's MIDI mapper; zero: m_nMidiDevNum
    int32_t m_nMidiDevNum = 0;    // zero-based MIDI output device number
    int32_t m_nMidiVolume = 80;   // master volume in per cent
};
