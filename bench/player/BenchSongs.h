// The songs the player benchmark plays, built as Standard MIDI File bytes. Every song runs at
// division 1000 and 60 quarter notes per minute, so one file tick is one millisecond and an
// event's millisecond time equals its tick.
#pragma once

#include <cstdint>

#include "MidiBytes.h"

// nChannels tracks, track c on channel c only: every channel plays nNotesPerSecond notes of
// 10 ms each for nSeconds, the channels a millisecond apart, with a program change every
// 5 seconds; track 0 also carries a system-exclusive message every 5 seconds.
Bytes DenseSong(int nSeconds, int nChannels, int nNotesPerSecond);

// nTracks tracks whose only events (a system-exclusive message and a note) lie at dwAtMs, so
// that a tick before then finds nothing due on any track.
Bytes FarAheadSong(int nTracks, std::uint32_t dwAtMs);

// nTracks tracks, each with a note-on and a note-off in every 20 ms for nSeconds: every tick
// sends two messages per track.
Bytes DueEveryTickSong(int nTracks, int nSeconds);

// nTracks tracks over 16 channels for nSeconds, the kind of song a chase walks through: eight
// notes a second per track, a controller every second, a program change every 5 seconds, and on
// track 0 a system-exclusive message every 10 seconds.
Bytes LongSong(int nTracks, int nSeconds);

// nTracks tracks over 16 channels for nMinutes at 120 beats a minute: on every beat of every
// track a controller and a note half a beat long, and a program change every 8 bars.
Bytes BeatSong(int nTracks, int nMinutes);
