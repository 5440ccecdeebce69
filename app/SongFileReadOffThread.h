// Reading a large song file without stopping the window: the file is read on a thread of its
// own while the calling thread's event loop goes on, so that the window paints and its timers
// (the piano, the position, a song that plays) keep time.
//
// Threads: called on the window's thread, which owns the file until the call returns. While a
// read runs, that thread handles timers and posted events but no user input and no socket
// notifiers (the session bus among them): those wait until the song is in. What runs meanwhile
// may read another song; that read happens right there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "LibSMIDI.h"
#include "MidiFile.h"

// Smaller files are read in a few milliseconds, right where they are asked for.
inline constexpr std::uintmax_t kSongReadOffThreadFromBytes = 256 * 1024;

// Reads path into file with read (MidiFile::Load without one), answering as it does.
int ReadSongFileOffThread(MidiFile& file, const std::filesystem::path& path,
                          const LibSMIDI::SongFileReader& read = {});
