#include "OutputPortName.h"

#include "MidiOut.h"

namespace platform {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Digits right before nEnd: where they start, nEnd when there are none.
std::size_t DigitsStart(std::string_view str, std::size_t nEnd) {
    while (nEnd > 0 && IsDigit(str[nEnd - 1]))
        --nEnd;
    return nEnd;
}

bool HasClientPortAddress(std::string_view strName) {
    return WithoutClientPortAddress(strName).size() != strName.size();
}

} // namespace

std::string_view WithoutClientPortAddress(std::string_view strName) {
    // " <client>:<port>" at the very end, both numbers of at least one digit.
    const std::size_t nPort = DigitsStart(strName, strName.size());
    if (nPort == strName.size() || nPort == 0 || strName[nPort - 1] != ':') return strName;
    const std::size_t nClient = DigitsStart(strName, nPort - 1);
    if (nClient == nPort - 1 || nClient == 0 || strName[nClient - 1] != ' ') return strName;
    return strName.substr(0, nClient - 1);
}

std::optional<std::size_t> FindPortByName(const std::vector<std::string>& names,
                                          std::string_view strSaved,
                                          std::optional<std::size_t> nNow) {
    if (nNow && *nNow < names.size() && names[*nNow] == strSaved) return nNow;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == strSaved) return i;
    if (!HasClientPortAddress(strSaved)) return std::nullopt;
    const std::string_view strBare = WithoutClientPortAddress(strSaved);
    std::optional<std::size_t> nFound;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!HasClientPortAddress(names[i]) || WithoutClientPortAddress(names[i]) != strBare)
            continue;
        // Two of the same device: which one was meant cannot be told.
        if (nFound) return std::nullopt;
        nFound = i;
    }
    return nFound;
}

std::vector<std::string> MidiOutDeviceNames() {
    const std::uint32_t nDevices = MidiOutGetNumDevs();
    std::vector<std::string> names;
    names.reserve(nDevices);
    for (std::uint32_t i = 0; i < nDevices; ++i) {
        MidiOutCaps caps;
        MidiOutGetDevCaps(i, &caps); // a failed query gives an empty name, matching nothing
        names.push_back(std::move(caps.strName));
    }
    return names;
}

bool FollowSavedOutputPort(std::int32_t& nDevice, std::string& strName) {
    // Device 0, the built-in synthesizer, stands first in every list and is named without one. A
    // listing opens a JACK client, 60 to 80 ms on the window's thread at every Play, Pause and
    // Stop when the synthesizer is chosen by its number.
    if (nDevice == 0 && !strName.empty()) {
        MidiOutCaps caps;
        if (MidiOutGetDevCaps(0, &caps) == 0 && caps.strName == strName) return true;
    }
    const std::vector<std::string> names = MidiOutDeviceNames();
    const std::optional<std::size_t> nNow =
        nDevice >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(nDevice)) : std::nullopt;
    if (strName.empty()) {
        if (nNow && *nNow < names.size()) strName = names[*nNow];
        return true;
    }
    const std::optional<std::size_t> nFound = FindPortByName(names, strName, nNow);
    if (!nFound) return false;
    nDevice = static_cast<std::int32_t>(*nFound);
    strName = names[*nFound]; // the port's address as it is now
    return true;
}

std::string PortGoneDetail(std::string_view strName) {
    return "the port " + std::string(strName) + " is gone";
}

} // namespace platform
