// Names of the 128 General MIDI programs, in program order.
#pragma once

extern const char* const kInstrumentNames[128];
