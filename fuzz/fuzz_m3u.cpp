// Reads arbitrary bytes as a playlist, as an .m3u (UTF-8, else Windows-1252) and as an .m3u8,
// from a fixed folder that need not exist: the reader works on bytes alone and this harness
// opens no file. Beyond crashes and sanitizer reports it checks what the reader promises: every
// entry absolute, lexically normal, without a NUL and within the line limit; titles trimmed and
// free of control characters; counts that add up; text that stays valid UTF-8 where the input
// was. Four second opinions follow: the whole playlist must read like its lines one by one,
// like its text turned to UTF-8 first (when read as Windows-1252), like the same text as an
// .m3u8 (when it is valid UTF-8), and like what the writer makes of its entries; and a plain
// (not file://) song line must resolve as std::filesystem's lexically_normal resolves it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "M3uPlaylist.h"

namespace {

constexpr std::string_view kFolder = "/music/list";
// The longest path the system opens; the writer's file:// form of such a path fits in a line.
constexpr std::size_t kPathMax = 4096;

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_m3u: broken invariant: %s\n", what);
    std::abort();
}

std::string_view WithoutBom(std::string_view bytes) {
    return bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
}

bool IsControl(char c) {
    return ((unsigned char)c < 0x20 && c != '\t') || c == '\x7F';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Absolute with no empty, "." or ".." part and no slash at the end but the root's own.
bool IsNormalAbsolute(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    if (path == "/") return true;
    if (path.back() == '/') return false;
    std::string_view rest = path.substr(1);
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        rest.remove_prefix(slash + 1);
    }
}

void CheckEntry(const M3uEntry& entry, bool textIsUtf8, bool mayHoldEscapes) {
    Check(IsNormalAbsolute(entry.path), "path not absolute and normal");
    Check(entry.path.size() <= kMaxM3uLineBytes, "path longer than a line may be");
    Check(entry.path.find('\0') == std::string::npos, "NUL in a path");
    Check(entry.title.size() <= kMaxM3uLineBytes, "title longer than a line may be");
    Check(std::none_of(entry.title.begin(), entry.title.end(), IsControl),
          "control character in a title");
    Check(entry.title.empty() || (!IsBlank(entry.title.front()) && !IsBlank(entry.title.back())),
          "title not trimmed");
    Check(entry.lengthMs == -1 || (entry.lengthMs >= 0 && entry.lengthMs % 1000 == 0 &&
                                   entry.lengthMs < 1'000'000'000'000),
          "length neither unknown nor whole seconds");
    if (textIsUtf8) {
        Check(IsValidUtf8(entry.title), "title of UTF-8 text not UTF-8");
        if (!mayHoldEscapes) Check(IsValidUtf8(entry.path), "path of UTF-8 text not UTF-8");
    }
}

void CheckPlaylist(const M3uPlaylist& playlist, std::string_view bytes, M3uEncoding encoding) {
    const std::string_view body = WithoutBom(bytes);
    const bool bodyIsUtf8 = IsValidUtf8(body);
    Check(playlist.readAsWindows1252 ==
              (encoding == M3uEncoding::kUtf8ElseWindows1252 && !bodyIsUtf8),
          "Windows-1252 chosen wrongly");
    const std::size_t lines = std::size_t(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    Check(playlist.entries.size() <= kMaxM3uEntries, "more entries than the cap");
    Check(playlist.skipped.overEntryCap == 0 || playlist.entries.size() == kMaxM3uEntries,
          "entries dropped for the cap before it was reached");
    Check(playlist.entries.size() + playlist.skipped.Total() <= lines,
          "more entries and skipped lines than lines");
    const bool textIsUtf8 = bodyIsUtf8 || playlist.readAsWindows1252;
    const bool mayHoldEscapes = body.find('%') != std::string_view::npos;
    for (const M3uEntry& entry : playlist.entries)
        CheckEntry(entry, textIsUtf8, mayHoldEscapes);
}

bool SameEntries(const std::vector<M3uEntry>& a, const std::vector<M3uEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const M3uEntry& x, const M3uEntry& y) {
                          return x.path == y.path && x.title == y.title && x.lengthMs == y.lengthMs;
                      });
}

bool SameSkipped(const M3uSkipped& a, const M3uSkipped& b) {
    return a.urls == b.urls && a.overLongLines == b.overLongLines &&
           a.binaryLines == b.binaryLines && a.overEntryCap == b.overEntryCap;
}

bool SamePlaylist(const M3uPlaylist& a, const M3uPlaylist& b) {
    return SameEntries(a.entries, b.entries) && SameSkipped(a.skipped, b.skipped);
}

bool StartsWithFileScheme(std::string_view text) {
    constexpr std::string_view kScheme = "file://";
    return text.size() >= kScheme.size() &&
           std::equal(kScheme.begin(), kScheme.end(), text.begin(),
                      [](char s, char c) { return s == (c >= 'A' && c <= 'Z' ? c + 32 : c); });
}

// Where a plain (not file://) song line leads, the slow way.
std::string ReferencePath(std::string_view line) {
    while (!line.empty() && IsBlank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && (IsBlank(line.back()) || line.back() == '\r'))
        line.remove_suffix(1);
    // Leading slashes collapse first: libstdc++ keeps "//" as it stands, Linux reads it as "/".
    while (line.starts_with("//"))
        line.remove_prefix(1);
    const std::string joined =
        line.starts_with('/') ? std::string(line) : std::string(kFolder) + "/" + std::string(line);
    std::string normal = std::filesystem::path(joined).lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// As an .m3u8, each song line read alone must give the entry (or the skip) it gives among the
// others: what a line means does not depend on its neighbours, apart from #EXTINF titles.
void CheckLineByLine(std::string_view bytes, const M3uPlaylist& whole) {
    M3uSkipped skipped;
    std::size_t next = 0;
    std::size_t at = 0;
    while (at <= bytes.size() && next < kMaxM3uEntries) {
        const std::size_t newline = std::min(bytes.find('\n', at), bytes.size());
        const bool first = at == 0;
        const std::string_view line = bytes.substr(at, newline - at);
        at = newline + 1;
        // Only the file's first bytes can be a byte-order mark; a later line keeps its own.
        const std::string_view text = first ? WithoutBom(line) : line;
        const M3uPlaylist alone =
            ParseM3u(text.starts_with("\xEF\xBB\xBF") ? "\xEF\xBB\xBF" + std::string(text) : text,
                     kFolder, M3uEncoding::kUtf8);
        skipped.urls += alone.skipped.urls;
        skipped.overLongLines += alone.skipped.overLongLines;
        skipped.binaryLines += alone.skipped.binaryLines;
        Check(alone.entries.size() <= 1, "one line gave several entries");
        if (alone.entries.empty()) continue;
        Check(next < whole.entries.size(), "a line alone gave an entry that the whole lacks");
        Check(whole.entries[next].path == alone.entries.front().path,
              "a line gave another path among the others");
        if (!StartsWithFileScheme(
                text.substr(std::min(text.find_first_not_of(" \t"), text.size()))))
            Check(alone.entries.front().path == ReferencePath(text),
                  "path differs from lexically_normal's");
        ++next;
    }
    if (whole.skipped.overEntryCap) return;
    Check(next == whole.entries.size(), "the whole gave entries that no line gives alone");
    Check(SameSkipped(skipped, whole.skipped), "lines alone skipped other counts");
}

// The writer's text of the entries that fit its lines must read back as the same entries.
void CheckRoundTrip(const M3uPlaylist& playlist, std::string_view folder) {
    std::vector<M3uEntry> fitting;
    for (const M3uEntry& entry : playlist.entries)
        if (entry.path.size() <= kPathMax && entry.title.size() <= kPathMax)
            fitting.push_back(entry);
    const std::string text = WriteM3u8(fitting, folder);
    const M3uPlaylist back = ParseM3u(text, folder, M3uEncoding::kUtf8);
    Check(back.skipped.Total() == 0, "the writer's text has lines the reader skips");
    Check(SameEntries(back.entries, fitting), "the writer's text reads back otherwise");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view body = WithoutBom(bytes);

    const M3uPlaylist m3u = ParseM3u(bytes, kFolder, M3uEncoding::kUtf8ElseWindows1252);
    CheckPlaylist(m3u, bytes, M3uEncoding::kUtf8ElseWindows1252);
    const M3uPlaylist m3u8 = ParseM3u(bytes, kFolder, M3uEncoding::kUtf8);
    CheckPlaylist(m3u8, bytes, M3uEncoding::kUtf8);
    CheckPlaylist(ParseM3u(bytes, "/", M3uEncoding::kUtf8), bytes, M3uEncoding::kUtf8);

    if (m3u.readAsWindows1252) {
        // Lines are cut and trimmed at ASCII bytes, which the code page keeps, so turning the
        // text to UTF-8 first changes nothing but the lengths the line limit sees.
        if (body.size() <= kMaxM3uLineBytes / 3)
            Check(SamePlaylist(m3u, ParseM3u(Windows1252ToUtf8(body), kFolder, M3uEncoding::kUtf8)),
                  "Windows-1252 read otherwise than its UTF-8");
    } else {
        Check(SamePlaylist(m3u, m3u8), "valid UTF-8 read otherwise as .m3u and .m3u8");
    }

    CheckLineByLine(bytes, m3u8);
    CheckRoundTrip(m3u, kFolder);
    CheckRoundTrip(m3u8, kFolder);
    CheckRoundTrip(m3u8, "/");
    return 0;
}
