// Track names are 8-bit bytes in no declared encoding: shown as UTF-8 when they are valid UTF-8,
// else as Windows-1252, which is what most older files were written in.
#pragma once

#include <QString>

#include <string_view>

bool IsValidUtf8(std::string_view bytes);
QString DecodeWindows1252(std::string_view bytes);
QString TrackNameText(std::string_view bytes);
