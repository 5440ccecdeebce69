// The output kept by its name: device numbers index a list that changes whenever a device is
// plugged in or a JACK program starts, so a saved number alone may come to mean another port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The name without the client:port address that ends the names of ALSA ports
// ("USB Keyboard MIDI 1 24:0" gives "USB Keyboard MIDI 1"); the name itself when it ends in none.
// The address changes when a device is plugged in again.
std::string_view WithoutClientPortAddress(std::string_view strName);

// Which of the names is the saved port's: nNow when that entry still carries the saved name,
// else the first entry with the full name, else the only entry whose name without its address
// is the saved name's without its address (both ending in one). Empty when the port is gone or
// the address-less name is not unique.
std::optional<std::size_t> FindPortByName(const std::vector<std::string>& names,
                                          std::string_view strSaved,
                                          std::optional<std::size_t> nNow = std::nullopt);

// The names of the output devices, from a fresh list of the system's ports.
std::vector<std::string> MidiOutDeviceNames();

// Moves nDevice to where the port named strName now stands in the device list (listed afresh,
// unless device 0, which never moves, carries the name), and strName to the port's full name there
// (its address may have changed). False, leaving nDevice as it was, when that port is gone. An
// empty name (settings from before names were kept) takes the name of device nDevice, when there is
// one.
bool FollowSavedOutputPort(std::int32_t& nDevice, std::string& strName);

// The detail of the output warning for a saved port that is gone.
std::string PortGoneDetail(std::string_view strName);

} // namespace platform
