// The texts of the information panel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Milliseconds as minutes:seconds.hundredths, "%02ld:%02ld.%02ld"; minutes are not limited to
// 59 and hundredths are cut, not rounded.
std::string FormatTime(uint32_t dwMs);

// The part of a path after its last '/'; empty when the path has no '/' or its only '/' is its
// first character.
std::string FileNameFromPath(std::string_view path);
