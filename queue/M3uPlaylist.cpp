#include "M3uPlaylist.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

namespace {

// Windows-1252 bytes 0x80-0x9F; 0 where the code page defines no character.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Handles code points up to U+FFFF, which covers the Windows-1252 table and U+FFFD. For example,
// 0x20AC becomes the three bytes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes are compared first, so std::equal cannot run past the end of b. Only ASCII letters are
    // folded, which leaves the bytes of UTF-8 sequences alone.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // A carriage return is dropped only at the end, where CR LF line ends leave one; elsewhere it
    // makes the line count as binary.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool HasControlCharacter(std::string_view line) {
    return std::any_of(line.begin(), line.end(),
                       [](char c) { return (unsigned char)c < 0x20 && c != '\t'; }) ||
           line.find('\x7F') != std::string_view::npos;
}

// "scheme://" with a scheme of letters, digits, '+', '-' and '.' that starts with a letter.
bool LooksLikeUrl(std::string_view line) {
    const std::size_t colon = line.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    if (!std::isalpha((unsigned char)line[0])) return false;
    return std::all_of(line.begin(), line.begin() + std::ptrdiff_t(colon), [](char c) {
        return std::isalnum((unsigned char)c) || c == '+' || c == '-' || c == '.';
    });
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a file:// URL ("file:///a", "file://localhost/a"); empty when it names another
// host or decodes to a NUL.
std::string FileUrlPath(std::string_view url) {
    std::string_view rest = url.substr(7);
    // Removes 9 of the 10 matched characters, so that the slash stays and begins the path.
    if (StartsWithIgnoringCase(rest, "localhost/")) rest.remove_prefix(9);
    if (rest.empty() || rest.front() != '/') return {};
    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // Both digits must lie inside the text. A '%' without two hex digits after it is kept as
        // it stands, so "100%.mid" passes unchanged, while "%20" becomes a space.
        const int high = rest[i] == '%' && i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(rest[i + 2]) : -1;
        if (low < 0) {
            path += rest[i];
            continue;
        }
        if (high == 0 && low == 0) return {};
        path += char(high * 16 + low);
        i += 2;
    }
    return path;
}

// "#EXTINF:<seconds>[ attributes],<title>": the seconds' whole part and the title.
void ReadExtInf(std::string_view info, M3uEntry& pending) {
    // Skips "#EXTINF:", 8 characters that the caller has matched.
    info.remove_prefix(8);
    std::size_t i = 0;
    bool negative = false;
    while (i < info.size() && info[i] == ' ')
        ++i;
    if (i < info.size() && (info[i] == '-' || info[i] == '+')) negative = info[i++] == '-';
    std::int64_t seconds = 0;
    bool digits = false;
    for (; i < info.size() && info[i] >= '0' && info[i] <= '9'; ++i) {
        digits = true;
        // Once the value reaches 100,000,000 further digits are read but not added, so it stays
        // below 1,000,000,000 and the product with 1000 fits 64 bits. For example, 123456789012 is
        // kept as 123456789.
        if (seconds < 100'000'000) seconds = seconds * 10 + (info[i] - '0');
    }
    // A minus sign or missing digits mean an unknown length, so "-1" and "-5" both give -1. In
    // "12.5" reading stops at the point, which gives 12000.
    pending.lengthMs = digits && !negative ? seconds * 1000 : -1;
    // The title follows the first comma outside the attributes' quotes.
    bool quoted = false;
    for (; i < info.size(); ++i) {
        if (info[i] == '"') quoted = !quoted;
        if (info[i] == ',' && !quoted) {
            pending.title = std::string(Trim(info.substr(i + 1)));
            return;
        }
    }
    // Without a comma there is no title, and one left by an earlier #EXTINF must not remain.
    pending.title.clear();
}

// The length of Windows1252ToUtf8(bytes), without building it.
std::size_t Windows1252Utf8Size(std::string_view bytes) {
    // Must agree with Windows1252ToUtf8. Undefined bytes count 3, for U+FFFD; table values from
    // 0x800 up also take 3, the others 2, and bytes from 0xA0 up take 2.
    std::size_t size = 0;
    for (const char byte : bytes) {
        const auto c = (unsigned char)byte;
        if (c < 0x80)
            size += 1;
        else if (c < 0xA0)
            size += !kWindows1252High[c - 0x80] || kWindows1252High[c - 0x80] >= 0x800 ? 3 : 2;
        else
            size += 2;
    }
    return size;
}

// The path taken from folder when relative, with ".", ".." and repeated slashes worked out as
// std::filesystem's lexically_normal does, at a fraction of its cost on long playlists. Empty
// when the result would be longer than a line may be: the folder and the ".." parts are only
// known here, so this is where the line limit holds for paths.
std::string Resolve(std::string_view path, std::string_view folder) {
    const bool fromFolder = path.empty() || path.front() != '/';
    const bool absolute = fromFolder ? !folder.empty() && folder.front() == '/' : true;
    std::vector<std::string_view> parts;
    const auto walk = [&parts, absolute](std::string_view rest) {
        while (!rest.empty()) {
            const std::size_t slash = rest.find('/');
            const std::string_view part = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
            if (part.empty() || part == ".") continue;
            // A ".." removes the part before it: "../b.mid" taken from "/music/lists" gives
            // "/music/b.mid". At the root of an absolute path it is dropped; in a relative one
            // with nothing left to remove it is kept.
            if (part == ".." && !parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (part != ".." || !absolute)
                parts.push_back(part);
        }
    };
    if (fromFolder) walk(folder);
    walk(path);
    // The length is added up before anything is built: 1 for the root, the parts, and a slash
    // between each two. For "/music/b.mid" that is 1 + 5 + 1 + 5 = 12.
    std::size_t size = absolute ? 1 : 0;
    for (std::size_t i = 0; i < parts.size(); ++i)
        size += (i ? 1 : 0) + parts[i].size();
    if (size > kMaxM3uLineBytes) return {};
    std::string resolved = absolute ? "/" : "";
    resolved.reserve(size);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) resolved += '/';
        resolved.append(parts[i]);
    }
    // A result within the limit is never empty, so the caller can take an empty string to mean
    // over-long.
    return resolved.empty() ? "." : resolved;
}

} // namespace

bool IsValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more;
        char32_t value;
        // Lead bytes C0 and C1 could only begin over-long forms, and those above F4 only values
        // past U+10FFFF, so neither is accepted.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            value = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            value = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            value = c & 0x07;
        } else {
            return false;
        }
        // The lead byte and all its continuation bytes must still be there; a sequence cut off at
        // the end is invalid.
        if (end - p <= more) return false;
        for (int k = 1; k <= more; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            value = value << 6 | (p[k] & 0x3F);
        }
        // Over-long forms, surrogates and values past U+10FFFF.
        if ((more == 2 && value < 0x800) || (more == 3 && (value < 0x10000 || value > 0x10FFFF)) ||
            (value >= 0xD800 && value <= 0xDFFF))
            return false;
        p += more + 1;
    }
    return true;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char byte : bytes) {
        const auto c = (unsigned char)byte;
        if (c < 0x80)
            out += byte;
        else if (c < 0xA0)
            AppendUtf8(out, kWindows1252High[c - 0x80] ? kWindows1252High[c - 0x80] : 0xFFFD);
        else
            AppendUtf8(out, c);
    }
    return out;
}

M3uEncoding M3uEncodingForName(std::string_view fileName) {
    return fileName.size() >= 5 && EqualsIgnoringCase(fileName.substr(fileName.size() - 5), ".m3u8")
               ? M3uEncoding::kUtf8
               : M3uEncoding::kUtf8ElseWindows1252;
}

M3uPlaylist ParseM3u(std::string_view bytes, std::string_view playlistFolder,
                     M3uEncoding encoding) {
    M3uPlaylist playlist;
    // The byte-order mark goes first; otherwise it would hide the '#' of the first line or become
    // part of its path.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // One invalid sequence anywhere switches the whole input to Windows-1252, so lines are never
    // read in a mixture of encodings.
    playlist.readAsWindows1252 =
        encoding == M3uEncoding::kUtf8ElseWindows1252 && !IsValidUtf8(bytes);
    M3uEntry pending;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t newline = bytes.find('\n', at);
        const std::size_t end = newline == std::string_view::npos ? bytes.size() : newline;
        const std::string_view raw = bytes.substr(at, end - at);
        // May point one past the end after a last line without a newline; the loop condition then
        // ends the loop.
        at = end + 1;
        const std::string_view line = Trim(raw);
        // The limit holds for the text as it will be kept: Windows-1252 grows in UTF-8.
        if (raw.size() > kMaxM3uLineBytes ||
            (playlist.readAsWindows1252 && Windows1252Utf8Size(line) > kMaxM3uLineBytes)) {
            // An over-long #EXTINF takes its entry's title with it; the song line still counts.
            if (!line.empty() && line.front() != '#') ++playlist.skipped.overLongLines;
            // Whenever a line is dropped the pending data goes with it, or its title and length
            // would be given to the next song.
            pending = {};
            continue;
        }
        if (line.empty()) continue;
        if (HasControlCharacter(line)) {
            ++playlist.skipped.binaryLines;
            pending = {};
            continue;
        }
        std::string text = playlist.readAsWindows1252 ? Windows1252ToUtf8(line) : std::string(line);
        if (text.front() == '#') {
            // Other comment lines leave pending alone, so they may stand between an #EXTINF and
            // its song.
            if (StartsWithIgnoringCase(text, "#EXTINF:")) ReadExtInf(text, pending);
            continue;
        }
        std::string path;
        if (StartsWithIgnoringCase(text, "file://")) {
            path = FileUrlPath(text);
            if (path.empty()) {
                ++playlist.skipped.urls;
                pending = {};
                continue;
            }
        } else if (LooksLikeUrl(text)) {
            ++playlist.skipped.urls;
            pending = {};
            continue;
        } else {
            path = std::move(text);
        }
        if (playlist.entries.size() >= kMaxM3uEntries) {
            // Reading goes on past the cap so that the count of left-out songs is complete.
            ++playlist.skipped.overEntryCap;
            continue;
        }
        pending.path = Resolve(path, playlistFolder);
        if (pending.path.empty()) {
            ++playlist.skipped.overLongLines;
            pending = {};
            continue;
        }
        playlist.entries.push_back(std::move(pending));
        // Moving an entry leaves its lengthMs in place, so the reset is what brings it back to -1.
        pending = {};
    }
    return playlist;
}

namespace {

// Lists what ParseM3u would trim, take for a comment or URL, or drop as binary. Invalid UTF-8 is
// included because escaping it keeps the written text valid.
bool NeedsUrl(std::string_view path) {
    return path.empty() || path.front() == '#' || path.front() == ' ' || path.front() == '\t' ||
           path.back() == ' ' || path.back() == '\t' || HasControlCharacter(path) ||
           !IsValidUtf8(path) || LooksLikeUrl(path);
}

std::string FileUrl(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char byte : path) {
        const auto c = (unsigned char)byte;
        if (std::isalnum(c) || std::strchr("/-._~", byte)) {
            url += byte;
        } else {
            // The '%' character is itself escaped, as "%25", so a name containing "%20" is not
            // turned into a space on reading.
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

// A line break in a title would end the #EXTINF line, and the rest would be read as a song.
std::string OneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return line;
}

// Relative when the path and the folder share a first folder below the root, so that the
// playlist can move with the songs; a path elsewhere on the system stays absolute.
std::string PathFromFolder(const std::string& path, std::string_view folder) {
    const std::filesystem::path file(path), base(folder);
    if (file.is_relative() || base.is_relative()) return path;
    auto fileIt = file.begin(), baseIt = base.begin();
    // The first element of both is the root, so the iterators step to the folder below it. With
    // "/music/lists" as the folder, "/music/a/x.mid" becomes "../a/x.mid", while "/mnt/x.mid"
    // stays absolute.
    if (++fileIt == file.end() || ++baseIt == base.end() || *fileIt != *baseIt) return path;
    const std::filesystem::path relative = file.lexically_relative(base);
    return relative.empty() ? path : relative.string();
}

} // namespace

std::string WriteM3u8(const std::vector<M3uEntry>& entries, std::string_view playlistFolder) {
    std::string text = "#EXTM3U\n";
    for (const M3uEntry& entry : entries) {
        // Adding 500 rounds to the nearest second: 1499 ms gives 1 and 1500 ms gives 2.
        const std::int64_t seconds = entry.lengthMs < 0 ? -1 : (entry.lengthMs + 500) / 1000;
        text += "#EXTINF:" + std::to_string(seconds) + "," + OneLine(entry.title) + "\n";
        const std::string path = PathFromFolder(entry.path, playlistFolder);
        text += NeedsUrl(path) ? FileUrl(entry.path) : path;
        text += '\n';
    }
    return text;
}
