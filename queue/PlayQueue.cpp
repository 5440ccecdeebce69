/*
 * Keeps the songs in rows with one of them current, and works out which row plays next. Entries
 * get their ids from a counter, and the shuffle order holds ids rather than rows, so moving rows
 * leaves it valid. Every path that changes rows marks the id-to-row map stale, and RowOfId
 * rebuilds it at the next lookup. Next, Previous, EndOfSong and CurrentOrNextPlayable all rely on
 * Walk, which steps through rows or the shuffle order past broken songs. Row changes are bracketed
 * by a Before and an After notification, and a change of current song is told last.
 */
#include "PlayQueue.h"

#include <algorithm>
#include <random>

PlayQueue::PlayQueue() {
    // The lambda owns its engine and is mutable because each draw advances it. The distribution
    // includes both ends, hence bound - 1; a bound of 0 would wrap round to the largest size_t, so
    // callers must pass at least 1.
    m_random = [engine = std::mt19937_64(std::random_device{}())](std::size_t bound) mutable {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(engine);
    };
}

void PlayQueue::AddObserver(PlayQueueObserver* observer) {
    m_observers.push_back(observer);
}

void PlayQueue::RemoveObserver(PlayQueueObserver* observer) {
    // Notify loops over this same vector, so observers must not be added or removed from inside a
    // callback.
    std::erase(m_observers, observer);
}

void PlayQueue::SetRandomSource(RandomIndex random) {
    m_random = std::move(random);
}

std::optional<std::size_t> PlayQueue::RowOfId(std::uint64_t id) const {
    // The map is a cache written from a const method, so even lookups must stay on the queue's
    // thread. Any new code that changes rows has to set m_bRowsChanged, or ids resolve to old
    // rows.
    if (m_bRowsChanged) {
        m_rowOfId.clear();
        for (std::size_t row = 0; row < m_entries.size(); ++row)
            m_rowOfId.emplace(m_entries[row].id, row);
        m_bRowsChanged = false;
    }
    const auto it = m_rowOfId.find(id);
    return it == m_rowOfId.end() ? std::nullopt : std::optional<std::size_t>(it->second);
}

// Finds the current song's place in the shuffle order by its id. m_current must already be a valid
// row, since it indexes m_entries.
void PlayQueue::SyncShufflePos() {
    if (!m_bShuffle || !m_current) return;
    const auto it =
        std::find(m_shuffleOrder.begin(), m_shuffleOrder.end(), m_entries[*m_current].id);
    if (it != m_shuffleOrder.end()) m_nShufflePos = std::size_t(it - m_shuffleOrder.begin());
}

void PlayQueue::SetCurrentRow(std::optional<std::size_t> row) {
    const bool changed = row != m_current;
    m_current = row;
    // Done even when the row is unchanged, because the order around it may have changed, and
    // before the notification, so that observers find row and place in agreement.
    SyncShufflePos();
    if (changed) Notify([&](PlayQueueObserver& o) { o.OnCurrentChanged(m_current); });
}

void PlayQueue::NewShuffleOrder() {
    m_shuffleOrder.clear();
    for (const QueueEntry& entry : m_entries)
        m_shuffleOrder.push_back(entry.id);
    // A Fisher-Yates shuffle: with three songs, i = 3 draws 0 to 2 for the last place, then i = 2
    // draws 0 or 1 for the middle one, and what remains is first.
    for (std::size_t i = m_shuffleOrder.size(); i > 1; --i)
        std::swap(m_shuffleOrder[i - 1], m_shuffleOrder[m_random(i)]);
    m_nShufflePos = 0;
    if (m_current) {
        const auto it =
            std::find(m_shuffleOrder.begin(), m_shuffleOrder.end(), m_entries[*m_current].id);
        // The current song goes to the front, matching place 0, so that the whole rest of the
        // queue is still to come in this round.
        std::iter_swap(m_shuffleOrder.begin(), it);
    }
}

void PlayQueue::ReplaceAll(std::vector<QueueEntry> entries) {
    Notify([](PlayQueueObserver& o) { o.OnBeforeReset(); });
    m_entries = std::move(entries);
    // The counter is not restarted, so an id kept from the former list can never match a new song.
    for (QueueEntry& entry : m_entries)
        entry.id = m_nNextId++;
    m_bRowsChanged = true;
    m_current = m_entries.empty() ? std::nullopt : std::optional<std::size_t>(0);
    if (m_bShuffle) NewShuffleOrder();
    Notify([](PlayQueueObserver& o) { o.OnAfterReset(); });
    // Sent without comparing rows: row 0 may be current before and after, yet it is a different
    // song.
    Notify([&](PlayQueueObserver& o) { o.OnCurrentChanged(m_current); });
}

void PlayQueue::Clear() {
    ReplaceAll({});
}

void PlayQueue::Insert(std::size_t row, std::vector<QueueEntry> entries) {
    if (entries.empty()) return;
    row = std::min(row, m_entries.size());
    for (QueueEntry& entry : entries)
        entry.id = m_nNextId++;
    Notify([&](PlayQueueObserver& o) { o.OnBeforeInsert(row, entries.size()); });
    if (m_bShuffle) {
        for (const QueueEntry& entry : entries) {
            // Among the songs still to come in this round.
            const std::size_t first = m_current ? m_nShufflePos + 1 : 0;
            // The upper bound includes appending. With five ids and the current one at place 1,
            // first is 2, m_random(4) gives 0 to 3, and the song lands at places 2 to 5. The
            // played part stays untouched, so m_nShufflePos needs no change.
            const std::size_t at = first + m_random(m_shuffleOrder.size() - first + 1);
            m_shuffleOrder.insert(m_shuffleOrder.begin() + std::ptrdiff_t(at), entry.id);
        }
    }
    m_entries.insert(m_entries.begin() + std::ptrdiff_t(row),
                     std::make_move_iterator(entries.begin()),
                     std::make_move_iterator(entries.end()));
    m_bRowsChanged = true;
    // Inserting exactly at the current row also pushes it down: with current 2, three songs put in
    // at row 2 make it 5.
    const bool shifted = m_current && *m_current >= row;
    if (shifted) *m_current += entries.size();
    Notify([](PlayQueueObserver& o) { o.OnAfterInsert(); });
    if (shifted) Notify([&](PlayQueueObserver& o) { o.OnCurrentChanged(m_current); });
}

void PlayQueue::Remove(std::vector<std::size_t> rows) {
    // The run search below needs sorted, distinct, existing rows: {7, 2, 3, 3} becomes {2, 3, 7},
    // removed as 7 to 7 and then 2 to 3.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::erase_if(rows, [&](std::size_t row) { return row >= m_entries.size(); });
    if (rows.empty()) return;
    const std::optional<std::uint64_t> currentId =
        m_current ? std::optional<std::uint64_t>(m_entries[*m_current].id) : std::nullopt;
    const std::optional<std::size_t> oldCurrent = m_current;
    // From the bottom, one run of neighbouring rows at a time, so that each run's numbers stay
    // valid for its notification.
    for (std::size_t end = rows.size(); end > 0;) {
        std::size_t begin = end - 1;
        while (begin > 0 && rows[begin - 1] + 1 == rows[begin])
            --begin;
        const std::size_t first = rows[begin], last = rows[end - 1];
        Notify([&](PlayQueueObserver& o) { o.OnBeforeRemove(first, last); });
        for (std::size_t row = first; row <= last; ++row)
            if (m_bShuffle) {
                // The id has to be read here, while the entry still exists. Each song removed from
                // before the current place lowers that place by one.
                const auto it =
                    std::find(m_shuffleOrder.begin(), m_shuffleOrder.end(), m_entries[row].id);
                if (it != m_shuffleOrder.end()) {
                    if (std::size_t(it - m_shuffleOrder.begin()) < m_nShufflePos) --m_nShufflePos;
                    m_shuffleOrder.erase(it);
                }
            }
        m_entries.erase(m_entries.begin() + std::ptrdiff_t(first),
                        m_entries.begin() + std::ptrdiff_t(last + 1));
        m_bRowsChanged = true;
        // The row numbers of the current song, kept right for observers between runs.
        if (m_current && *m_current > last)
            *m_current -= last - first + 1;
        else if (m_current && *m_current >= first)
            m_current = first; // gone: the row after
        Notify([](PlayQueueObserver& o) { o.OnAfterRemove(); });
        end = begin;
    }
    // When the current song went with the bottom rows, m_current is one past the end: removing row
    // 4 of five songs leaves it at 4, and it becomes 3.
    if (m_entries.empty())
        m_current.reset();
    else if (m_current && *m_current >= m_entries.size())
        m_current = m_entries.size() - 1;
    SyncShufflePos();
    // The row number alone can hide a change: when current row 2 is removed, the next song takes
    // row 2, and only the missing id shows that the song is another.
    const bool currentGone = currentId && !RowOfId(*currentId);
    if (m_current != oldCurrent || currentGone)
        Notify([&](PlayQueueObserver& o) { o.OnCurrentChanged(m_current); });
}

// Moves one entry by rotating the stretch between its old and new place. Destinations row and row
// + 1 both mean staying put, and Qt's beginMoveRows refuses them. Going down, the entry ends at
// destination - 1: row 1 of A B C D E moved to 4 gives A C D B E. m_current is left for Move to
// correct.
void PlayQueue::MoveOne(std::size_t row, std::size_t destination) {
    if (destination == row || destination == row + 1) return;
    Notify([&](PlayQueueObserver& o) { o.OnBeforeMove(row, destination); });
    const auto begin = m_entries.begin();
    if (destination < row)
        std::rotate(begin + std::ptrdiff_t(destination), begin + std::ptrdiff_t(row),
                    begin + std::ptrdiff_t(row + 1));
    else
        std::rotate(begin + std::ptrdiff_t(row), begin + std::ptrdiff_t(row + 1),
                    begin + std::ptrdiff_t(destination));
    m_bRowsChanged = true;
    Notify([](PlayQueueObserver& o) { o.OnAfterMove(); });
}

void PlayQueue::Move(std::vector<std::size_t> rows, std::size_t destination) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::erase_if(rows, [&](std::size_t row) { return row >= m_entries.size(); });
    destination = std::min(destination, m_entries.size());
    if (rows.empty()) return;
    const std::optional<std::uint64_t> currentId =
        m_current ? std::optional<std::uint64_t>(m_entries[*m_current].id) : std::nullopt;
    // Rows above the destination, last first, each to just before the one moved before it;
    // then the rows below, first first, each to just after the one moved before it.
    const auto split = std::lower_bound(rows.begin(), rows.end(), destination);
    std::size_t insertAt = destination;
    for (auto it = split; it != rows.begin();) {
        --it;
        MoveOne(*it, insertAt);
        insertAt -= 1;
    }
    insertAt = destination;
    for (auto it = split; it != rows.end(); ++it) {
        MoveOne(*it, insertAt);
        insertAt += 1;
    }
    if (currentId) {
        const std::optional<std::size_t> before = m_current;
        // Found by id because several moves may have shifted it; the song is still in the queue,
        // so the lookup succeeds.
        m_current = RowOfId(*currentId);
        if (m_current != before)
            Notify([&](PlayQueueObserver& o) { o.OnCurrentChanged(m_current); });
    }
}

void PlayQueue::SetLength(std::size_t row, std::int64_t lengthMs) {
    if (row >= m_entries.size() || m_entries[row].lengthMs == lengthMs) return;
    m_entries[row].lengthMs = lengthMs;
    Notify([&](PlayQueueObserver& o) { o.OnEntryChanged(row); });
}

void PlayQueue::SetTitle(std::size_t row, std::string title) {
    if (row >= m_entries.size() || m_entries[row].title == title) return;
    m_entries[row].title = std::move(title);
    Notify([&](PlayQueueObserver& o) { o.OnEntryChanged(row); });
}

void PlayQueue::MarkBroken(std::size_t row, std::string reason) {
    if (row >= m_entries.size()) return;
    // An empty reason would mean playable, so a text is put in its place.
    if (reason.empty()) reason = "Can't open file.";
    m_entries[row].broken = std::move(reason);
    Notify([&](PlayQueueObserver& o) { o.OnEntryChanged(row); });
}

void PlayQueue::SetCurrent(std::size_t row) {
    if (row >= m_entries.size()) return;
    // Choosing the current row again must skip this, as its id would be erased and then searched
    // for. With order a b c d e and b current, choosing e gives a b e c d.
    if (m_bShuffle && m_current && row != *m_current) {
        // Played now, right after the current song; the rest of the round still follows.
        const std::uint64_t id = m_entries[row].id;
        std::erase(m_shuffleOrder, id);
        const auto current =
            std::find(m_shuffleOrder.begin(), m_shuffleOrder.end(), m_entries[*m_current].id);
        m_shuffleOrder.insert(current + 1, id);
    }
    SetCurrentRow(row);
}

void PlayQueue::SetRepeat(RepeatMode repeat) {
    if (repeat == m_repeat) return;
    m_repeat = repeat;
    Notify([](PlayQueueObserver& o) { o.OnModesChanged(); });
}

void PlayQueue::SetShuffle(bool shuffle) {
    if (shuffle == m_bShuffle) return;
    m_bShuffle = shuffle;
    if (shuffle)
        NewShuffleOrder();
    else
        m_shuffleOrder.clear();
    Notify([](PlayQueueObserver& o) { o.OnModesChanged(); });
}

std::optional<std::size_t> PlayQueue::Walk(bool forward, bool wrap) {
    const std::size_t count = m_entries.size();
    if (count == 0) return std::nullopt;
    // Places in the playing order: rows, or the shuffle's order. -1 is before the first.
    std::ptrdiff_t place = m_current ? std::ptrdiff_t(m_bShuffle ? m_nShufflePos : *m_current)
                                     : (forward ? -1 : std::ptrdiff_t(count));
    bool newRound = false;
    // Two rounds at most: the rest of this one and, after a new shuffle, a whole one.
    for (std::size_t step = 0; step < 2 * count + 1; ++step) {
        place += forward ? 1 : -1;
        if (place >= std::ptrdiff_t(count) || place < 0) {
            if (!wrap) return std::nullopt;
            if (m_bShuffle && forward && !newRound) {
                // Remembered to compare with the first song of the new order. A queue of one has
                // nothing to swap with, and its m_random bound would be 0.
                const std::optional<std::uint64_t> lastId =
                    m_current ? std::optional<std::uint64_t>(m_entries[*m_current].id)
                              : std::nullopt;
                const std::optional<std::size_t> keep = m_current;
                // With a current song set, NewShuffleOrder would put it first, the very song that
                // must not start the round. It is restored afterwards because the walk may still
                // find nothing to play.
                m_current.reset();
                NewShuffleOrder();
                m_current = keep;
                // The song just played does not start the next round.
                if (count > 1 && lastId && m_shuffleOrder.front() == *lastId)
                    std::swap(m_shuffleOrder.front(), m_shuffleOrder[1 + m_random(count - 1)]);
                newRound = true;
            }
            place = forward ? 0 : std::ptrdiff_t(count) - 1;
        }
        // The lookup can be dereferenced because ReplaceAll, Insert and Remove keep the shuffle
        // order and the entries to the same ids.
        const std::size_t row =
            m_bShuffle ? *RowOfId(m_shuffleOrder[std::size_t(place)]) : std::size_t(place);
        if (!m_entries[row].IsBroken()) {
            SetCurrentRow(row);
            return row;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> PlayQueue::Next() {
    return Walk(true, m_repeat != RepeatMode::kOff);
}

std::optional<std::size_t> PlayQueue::Previous(std::uint32_t positionMs) {
    const bool currentPlayable = m_current && !m_entries[*m_current].IsBroken();
    // Returns the row without a notification, since the current song does not change: 2999 ms goes
    // back, 3000 ms restarts.
    if (currentPlayable && positionMs >= kPreviousRestartsAfterMs) return m_current;
    if (const auto row = Walk(false, m_repeat != RepeatMode::kOff)) return row;
    return currentPlayable ? m_current : std::nullopt;
}

std::optional<std::size_t> PlayQueue::EndOfSong() {
    // A broken song is not repeated, which would fail again each time; Next looks for another.
    if (m_repeat == RepeatMode::kOne && m_current && !m_entries[*m_current].IsBroken())
        return m_current;
    return Next();
}

std::optional<std::size_t> PlayQueue::CurrentOrNextPlayable() {
    if (m_current && !m_entries[*m_current].IsBroken()) return m_current;
    return Next();
}

bool PlayQueue::NothingPlayable() const {
    // An empty queue also gives true, as all_of does for no elements.
    return std::all_of(m_entries.begin(), m_entries.end(),
                       [](const QueueEntry& entry) { return entry.IsBroken(); });
}
