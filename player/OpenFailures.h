// What the latest OpenPorts of a player could not open, for the user.
#pragma once

#include <string>

class MidiPlay;

// One line per port that did not open, "device name: reason", each ending in a newline. Empty
// when every port opened.
std::string DescribeOpenFailures(const MidiPlay& play);

// Whether any port of the player is open.
bool AnyPortOpen(const MidiPlay& play);
