#include "PanelText.h"

#include <cstdio>

std::string FormatTime(uint32_t dwMs) {
    const long minutes = static_cast<long>(dwMs / 60000);
    const long seconds = static_cast<long>((dwMs / 1000) % 60);
    const long hundredths = static_cast<long>((dwMs % 1000) / 10);
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld.%02ld", minutes, seconds, hundredths);
    return text;
}

std::string FileNameFromPath(std::string_view path) {
    // A backslash is an ordinary character of a Linux file name; only '/' separates folders.
    const size_t separator = path.rfind('/');
    if (separator == std::string_view::npos || separator == 0) return {};
    return std::string(path.substr(separator + 1));
}
