// The files the reader benchmark loads, generated at run time so nothing large is committed.
#pragma once

#include <cstdint>
#include <filesystem>

#include "SmfWriter.h"

// A typical song: 16 tracks (a conductor track and 15 instruments, drums on channel 10),
// names, a few tempo changes, a GS reset, note-off as 0x80 on some tracks and as note-on
// with velocity 0 (running status) on others. About 50 KB.
bool WriteTypicalSong(const std::filesystem::path& path, SmfSummary& summary);

// A "black MIDI" file: a conductor track with a tempo change every eight bars, then
// `noteTracks` tracks of dense chords written with running status (note-off as note-on
// with velocity 0), about `channelEvents` channel events in all, roughly 3 bytes each.
bool WriteBlackMidi(const std::filesystem::path& path, std::uint64_t channelEvents, int noteTracks,
                    SmfSummary& summary);
