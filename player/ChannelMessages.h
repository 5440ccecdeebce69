// Small facts about packed channel messages (status in bits 0-7, data bytes in bits 8-23).
#pragma once

#include <cstdint>

// True when every data byte that a message of this status carries is below 0x80. The reader
// keeps data bytes as the file has them; a receiver would take a larger one for a new status.
inline bool HasValidDataBytes(std::uint32_t dwMsg) {
    const std::uint32_t dwKind = dwMsg & 0xF0;
    const bool bTwoDataBytes = dwKind != 0xC0 && dwKind != 0xD0;
    if ((dwMsg & 0x8000u) != 0) return false;
    return !bTwoDataBytes || (dwMsg & 0x800000u) == 0;
}
