// What could not be opened, and why, for the user: the output ports of a player, and song files.
#pragma once

#include <filesystem>
#include <string>

class MidiPlay;

// One line per port that did not open, "device name: reason", each ending in a newline. Empty
// when every port opened.
std::string DescribeOpenFailures(const MidiPlay& play);

// Whether any port of the player is open.
bool AnyPortOpen(const MidiPlay& play);

// Why a song file that the reader turned down did not load, as one sentence: "No such file or
// directory.", "Permission denied.", "Is a directory." or, when the file itself reads,
// "Not a Standard MIDI File.". Asked of the file system after the failure.
std::string FileOpenFailureReason(const std::filesystem::path& path);
