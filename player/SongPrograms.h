// The instruments a song chooses, for the built-in synthesizer to read ahead.
#pragma once

#include <vector>

#include "BuiltinSynth.h"

class MidiFile;

// Every bank and program the song's program changes select, in the General MIDI sense: channel
// 10 and the channels the file marks as rhythm choose drum kits. Also the piano and the standard
// kit, which channels have before any program change. Sorted, each once.
std::vector<platform::SynthProgram> SongPrograms(const MidiFile& file);
