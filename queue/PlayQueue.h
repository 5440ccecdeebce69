// The queue of songs: its entries, the current song, Repeat and Shuffle, and which song comes
// next. It holds no player: the caller opens the row a move returns, and reports a song that
// does not open with MarkBroken, then moves on the same way.
#pragma once

#include "QueueEntry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The numbers are those kept in the settings file.
enum class RepeatMode { kOff = 0, kAll = 1, kOne = 2 };

// Told of every change, in the shape a Qt item model needs: each Before call comes before the
// rows change and its After call once they have (beginInsertRows / endInsertRows and so on).
// Rows are zero-based; calls come on the thread that changes the queue.
class PlayQueueObserver {
public:
    virtual ~PlayQueueObserver() = default;
    virtual void OnBeforeReset() {}
    virtual void OnAfterReset() {}
    virtual void OnBeforeInsert(std::size_t /*row*/, std::size_t /*count*/) {}
    virtual void OnAfterInsert() {}
    virtual void OnBeforeRemove(std::size_t /*first*/, std::size_t /*last*/) {}
    virtual void OnAfterRemove() {}
    // One row moves to before the row destination, counted before the move (as Qt counts).
    virtual void OnBeforeMove(std::size_t /*row*/, std::size_t /*destination*/) {}
    virtual void OnAfterMove() {}
    // Its length, title or broken reason changed.
    virtual void OnEntryChanged(std::size_t /*row*/) {}
    virtual void OnCurrentChanged(std::optional<std::size_t> /*current*/) {}
    virtual void OnModesChanged() {}
};

class PlayQueue {
public:
    // A number in [0, bound), bound > 0, uniformly distributed.
    using RandomIndex = std::function<std::size_t(std::size_t bound)>;

    PlayQueue();

    // Observers must outlive the queue or remove themselves first.
    void AddObserver(PlayQueueObserver* observer);
    void RemoveObserver(PlayQueueObserver* observer);
    // For tests: the source of the shuffle's order.
    void SetRandomSource(RandomIndex random);

    std::size_t Size() const { return m_entries.size(); }
    bool Empty() const { return m_entries.empty(); }
    const QueueEntry& At(std::size_t row) const { return m_entries.at(row); }
    const std::vector<QueueEntry>& Entries() const { return m_entries; }
    std::optional<std::size_t> RowOfId(std::uint64_t id) const;

    // Replaces every entry (new ids); the first row becomes current (none when empty), and with
    // Shuffle on a new order starts from it.
    void ReplaceAll(std::vector<QueueEntry> entries);
    // Inserts before row (Size() appends). The current song stays current; with Shuffle on the
    // new songs take random places among those not yet played in this round.
    void Insert(std::size_t row, std::vector<QueueEntry> entries);
    // Removes the rows named (any order, duplicates ignored). When the current song goes, the
    // song after it (else the one before) becomes current; the caller decides whether to open it.
    void Remove(std::vector<std::size_t> rows);
    // Moves the rows named to before row destination (counted before the move), keeping their
    // order: what a drag and drop does. The current song stays current.
    void Move(std::vector<std::size_t> rows, std::size_t destination);
    void Clear();

    // Song details learnt when it opens, or why it does not.
    void SetLength(std::size_t row, std::int64_t lengthMs);
    void SetTitle(std::size_t row, std::string title);
    void MarkBroken(std::size_t row, std::string reason);

    std::optional<std::size_t> Current() const { return m_current; }
    // Makes row current (a double click); with Shuffle on it is played now and the songs not yet
    // played in this round still follow.
    void SetCurrent(std::size_t row);

    RepeatMode Repeat() const { return m_repeat; }
    void SetRepeat(RepeatMode repeat);
    bool Shuffle() const { return m_bShuffle; }
    // Turning it on draws a new order that starts with the current song.
    void SetShuffle(bool shuffle);

    // The moves: each returns the row to open and play (now current), or nothing when playback
    // stops; broken entries are passed over. Next goes on to the following song; past the last
    // it starts again with Repeat All or One and stops with Repeat Off (the current song stays).
    std::optional<std::size_t> Next();
    // Previous with the play position: from 3 s on (or on the first song with Repeat Off) the
    // current song again, from its start; before that the song played before it.
    std::optional<std::size_t> Previous(std::uint32_t positionMs);
    // The current song reached its end: Repeat One plays it again, else as Next.
    std::optional<std::size_t> EndOfSong();
    // The first playable song from the current one on (itself when playable), as Next wraps;
    // for the start of a session and after the current song failed to open.
    std::optional<std::size_t> CurrentOrNextPlayable();

    // True when no entry is left that may open: the caller stops with the usual message.
    bool NothingPlayable() const;

    static constexpr std::uint32_t kPreviousRestartsAfterMs = 3000;

private:
    template <typename Call> void Notify(Call call) {
        for (PlayQueueObserver* observer : m_observers)
            call(*observer);
    }
    void SyncShufflePos();
    void SetCurrentRow(std::optional<std::size_t> row);
    std::optional<std::size_t> Walk(bool forward, bool wrap);
    void NewShuffleOrder();
    void MoveOne(std::size_t row, std::size_t destination);

    std::vector<QueueEntry> m_entries;
    std::optional<std::size_t> m_current;
    RepeatMode m_repeat = RepeatMode::kOff;
    bool m_bShuffle = false;
    // Shuffle: the ids in their playing order; the current song's place in it.
    std::vector<std::uint64_t> m_shuffleOrder;
    std::size_t m_nShufflePos = 0;
    std::uint64_t m_nNextId = 1;
    // Rows by id, rebuilt after the rows change.
    mutable std::unordered_map<std::uint64_t, std::size_t> m_rowOfId;
    mutable bool m_bRowsChanged = true;
    RandomIndex m_random;
    std::vector<PlayQueueObserver*> m_observers;
};
