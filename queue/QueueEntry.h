// One song of the play queue.
#pragma once

#include <cstdint>
#include <string>

struct QueueEntry {
    std::uint64_t id = 0;       // unique within its queue for the queue's lifetime; 0: not queued
    std::string path;           // absolute
    std::string title;          // the file name, or a playlist's #EXTINF title
    std::int64_t lengthMs = -1; // -1: unknown until the song is read
    std::string broken;         // why the song does not open; empty: playable as far as known
    bool IsBroken() const { return !broken.empty(); }
};
