// The queue's rules: which song comes next with Repeat and Shuffle, the 3-second Previous,
// broken songs, edits that keep the current song, and the notifications an item model needs.
#include "PlayQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Drives a PlayQueue through moves and edits and compares the row it returns, its current row and
// its order with expected values. Songs makes entries named by number, so an order can be read off
// as a short list, and Titles turns a queue back into those numbers. The shuffle tests put a
// seeded engine in place of the random source and check what holds for any order, not one
// particular order. The last part attaches an observer that rebuilds the queue from notifications
// and compares itself with the real one after each change.
std::vector<QueueEntry> Songs(std::size_t count) {
    std::vector<QueueEntry> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].path = "/s/" + std::to_string(i) + ".mid";
        entries[i].title = std::to_string(i) + ".mid";
    }
    return entries;
}

// Cuts the four characters of ".mid", so "12.mid" reads "12". It counts on titles made by Songs.
std::vector<std::string> Titles(const PlayQueue& queue) {
    std::vector<std::string> titles;
    for (const QueueEntry& entry : queue.Entries())
        titles.push_back(entry.title.substr(0, entry.title.size() - 4));
    return titles;
}

using Row = std::optional<std::size_t>;
// An empty row means that there is nothing to play next, which is not the same as row 0.
constexpr Row kStop = std::nullopt;

// One move on the queue and the row it should open.
struct Step {
    enum Kind { kNext, kPrevious, kEnd } kind;
    // Used by kPrevious alone; the other two kinds ignore it.
    std::uint32_t positionMs;
    Row expected;
};

// The steps run one after another on the same queue, so each starts from the row where the last
// one ended.
struct MoveCase {
    const char* name;
    std::size_t songs;
    RepeatMode repeat;
    std::size_t start;
    std::vector<std::size_t> broken;
    std::vector<Step> steps;
};

TEST(PlayQueue, NextPreviousAndEndOfSongFollowRepeat) {
    using enum RepeatMode;
    // In the case of broken songs 1, 2 and 4, Next goes from 0 to 3, then stops because 4 is
    // broken, and Previous goes back over 2 and 1 to 0. With Repeat All and 0 and 2 broken, the
    // end of 3 wraps past 0 to 1, and Previous from 1 wraps back to 3. At 3000 ms Previous
    // restarts the song, at 2999 it goes to the one before. On row 0 with Repeat off it stays
    // there at any position.
    const MoveCase cases[] = {
        {"repeat off ends",
         3,
         kOff,
         0,
         {},
         {{Step::kEnd, 0, 1}, {Step::kEnd, 0, 2}, {Step::kEnd, 0, kStop}, {Step::kNext, 0, kStop}}},
        {"repeat all wraps",
         3,
         kAll,
         1,
         {},
         {{Step::kNext, 0, 2}, {Step::kEnd, 0, 0}, {Step::kPrevious, 100, 2}}},
        {"repeat one replays at the end, Next goes on",
         2,
         kOne,
         0,
         {},
         {{Step::kEnd, 0, 0}, {Step::kEnd, 0, 0}, {Step::kNext, 0, 1}, {Step::kNext, 0, 0}}},
        {"previous: 3 seconds",
         3,
         kOff,
         2,
         {},
         {{Step::kPrevious, 3000, 2},
          {Step::kPrevious, 2999, 1},
          {Step::kPrevious, 0, 0},
          {Step::kPrevious, 0, 0},
          {Step::kPrevious, 50'000, 0}}},
        {"broken songs are passed over",
         5,
         kOff,
         0,
         {1, 2, 4},
         {{Step::kNext, 0, 3}, {Step::kNext, 0, kStop}, {Step::kPrevious, 0, 0}}},
        {"broken songs with repeat all",
         4,
         kAll,
         1,
         {0, 2},
         {{Step::kEnd, 0, 3}, {Step::kEnd, 0, 1}, {Step::kPrevious, 0, 3}}},
        {"nothing playable",
         3,
         kAll,
         0,
         {0, 1, 2},
         {{Step::kNext, 0, kStop}, {Step::kEnd, 0, kStop}, {Step::kPrevious, 9000, kStop}}},
    };
    for (const MoveCase& c : cases) {
        PlayQueue queue;
        queue.ReplaceAll(Songs(c.songs));
        queue.SetRepeat(c.repeat);
        // Songs are marked before the start row is set, so a case may begin on a broken song, as
        // the last one does.
        for (std::size_t row : c.broken)
            queue.MarkBroken(row, "No such file or directory");
        queue.SetCurrent(c.start);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            // Read before the move, since a move that finds no song must leave this row in place.
            const Row before = queue.Current();
            const Row row = step.kind == Step::kNext       ? queue.Next()
                            : step.kind == Step::kPrevious ? queue.Previous(step.positionMs)
                                                           : queue.EndOfSong();
            EXPECT_EQ(row, step.expected) << c.name << ", step " << i;
            // A stop leaves the current song where it was.
            EXPECT_EQ(queue.Current(), row ? row : before) << c.name << ", step " << i;
        }
        EXPECT_EQ(queue.NothingPlayable(), c.broken.size() == c.songs) << c.name;
    }
}

// The path a player takes when opening fails: ask for a row, mark it broken, ask again. Marking
// with an empty reason still has to leave a text to show, here "Can't open file."
TEST(PlayQueue, AFailedOpenMarkedBrokenMovesOn) {
    PlayQueue queue;
    queue.ReplaceAll(Songs(3));
    ASSERT_EQ(queue.CurrentOrNextPlayable(), Row(0));
    queue.MarkBroken(0, "");
    EXPECT_EQ(queue.At(0).broken, "Can't open file.");
    EXPECT_EQ(queue.CurrentOrNextPlayable(), Row(1));
    queue.MarkBroken(1, "Not a MIDI file");
    queue.MarkBroken(2, "Not a MIDI file");
    EXPECT_EQ(queue.CurrentOrNextPlayable(), kStop);
    EXPECT_TRUE(queue.NothingPlayable());
}

// Shuffle with a seeded source: every song once per round, a new round with Repeat All.
TEST(PlayQueue, ShufflePlaysEverySongOnceBeforeAnyRepeats) {
    // Twenty seeds, so that the rules are held against many orders and not one lucky one.
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        PlayQueue queue;
        std::mt19937_64 engine(seed);
        // Answers with a number from 0 to bound - 1. The engine is captured by reference, so each
        // draw moves the same sequence on.
        queue.SetRandomSource([&](std::size_t bound) { return engine() % bound; });
        queue.ReplaceAll(Songs(7));
        queue.SetCurrent(3);
        queue.SetRepeat(RepeatMode::kAll);
        queue.SetShuffle(true);
        EXPECT_EQ(queue.Current(), Row(3)); // turning it on keeps the current song
        // Song 3 is already playing when shuffle is turned on and counts as the first of its
        // round.
        std::vector<std::size_t> played = {3};
        // 20 ends of song after the first one make 21 songs, three rounds of 7. Repeat All never
        // stops here, so value() would throw and fail the test if a stop came back.
        for (int i = 0; i < 7 * 3 - 1; ++i)
            played.push_back(queue.EndOfSong().value());
        // Each block of seven must hold seven different rows, which is the same as each song once.
        for (int round = 0; round < 3; ++round) {
            std::set<std::size_t> once(played.begin() + round * 7, played.begin() + round * 7 + 7);
            EXPECT_EQ(once.size(), 7u) << "seed " << seed << " round " << round;
        }
        // This covers the borders too: the song that ends one round may not open the next.
        for (std::size_t i = 1; i < played.size(); ++i)
            EXPECT_NE(played[i], played[i - 1]) << "seed " << seed;
        // Previous walks back through the same order.
        const std::size_t last = played.back(), before = played[played.size() - 2];
        EXPECT_EQ(queue.Current(), Row(last));
        EXPECT_EQ(queue.Previous(0), Row(before));
    }
}

TEST(PlayQueue, ShuffleWithRepeatOffStopsAfterOneRoundAndSongsAddedStillPlay) {
    PlayQueue queue;
    std::mt19937_64 engine(7);
    queue.SetRandomSource([&](std::size_t bound) { return engine() % bound; });
    queue.ReplaceAll(Songs(5));
    queue.SetShuffle(true);
    // Ids are collected instead of rows, because the edits below shift the rows.
    std::vector<std::uint64_t> played = {queue.At(*queue.Current()).id};
    played.push_back(queue.At(queue.Next().value()).id);
    queue.Insert(2, Songs(2));                       // unplayed songs join this round
    // Takes the last row, or the one before it when the last is the current song, so the song
    // being played is not the one removed.
    queue.Remove({*queue.Current() == 6 ? 5u : 6u}); // one not played yet leaves it
    // The condition tests whether there is a row, not its value, so row 0 does not end the loop.
    while (const Row row = queue.Next())
        played.push_back(queue.At(*row).id);
    std::vector<std::uint64_t> all;
    for (const QueueEntry& entry : queue.Entries())
        all.push_back(entry.id);
    // The order is random, so both lists are sorted before they are compared. A song played twice
    // or left out still shows, as the lists would differ.
    std::sort(all.begin(), all.end());
    std::sort(played.begin(), played.end());
    EXPECT_EQ(played, all); // each once, the removed one never
    EXPECT_EQ(queue.Next(), kStop);
}

TEST(PlayQueue, EditsKeepTheCurrentSong) {
    PlayQueue queue;
    queue.ReplaceAll(Songs(6));
    queue.SetCurrent(2);
    // The target is a gap between the rows as they are before the move. From 0 1 2 3 4 5, songs 0
    // and 4 go in front of 3 and keep their order, which gives 1 2 0 4 3 5. Song 2, the current
    // one, moves from row 2 to row 1.
    queue.Move({0, 4}, 3); // 0 and 4 before 3
    EXPECT_EQ(Titles(queue), (std::vector<std::string>{"1", "2", "0", "4", "3", "5"}));
    EXPECT_EQ(queue.Current(), Row(1));
    queue.Move({1, 2}, 6); // to the end
    EXPECT_EQ(Titles(queue), (std::vector<std::string>{"1", "4", "3", "5", "2", "0"}));
    EXPECT_EQ(queue.Current(), Row(4));
    queue.Move({5}, 0);
    EXPECT_EQ(Titles(queue), (std::vector<std::string>{"0", "1", "4", "3", "5", "2"}));
    EXPECT_EQ(queue.Current(), Row(5));
    queue.Insert(0, Songs(1));
    EXPECT_EQ(queue.Current(), Row(6));
    // After the insert the list is 0 0 1 4 3 5 2. Rows 0, 2 and 3 go, all counted before the
    // removal, and song 2 moves from row 6 to row 3.
    queue.Remove({0, 2, 3});
    EXPECT_EQ(Titles(queue), (std::vector<std::string>{"0", "3", "5", "2"}));
    EXPECT_EQ(queue.Current(), Row(3));
    // The current song removed: the one after it, else the last.
    queue.SetCurrent(1);
    // Removes song 3 from 0 3 5 2. Song 5 slides into row 1 and becomes the current one.
    queue.Remove({1});
    EXPECT_EQ(queue.Current(), Row(1));
    EXPECT_EQ(queue.At(1).title, "5.mid");
    // Nothing follows the removed rows this time, so the current song falls back to the last one
    // left, row 0.
    queue.Remove({1, 2});
    EXPECT_EQ(queue.Current(), Row(0));
    queue.Clear();
    EXPECT_EQ(queue.Current(), kStop);
    EXPECT_EQ(queue.Next(), kStop);
}

// The songs added here repeat paths and titles already in the queue, so the id is all that tells
// the copies apart. No entry may have id 0, which finds no row.
TEST(PlayQueue, IdsAreUniqueAndFoundByRow) {
    PlayQueue queue;
    queue.ReplaceAll(Songs(3));
    queue.Insert(1, Songs(3));
    queue.Remove({0});
    queue.Insert(0, Songs(1));
    std::set<std::uint64_t> ids;
    for (std::size_t row = 0; row < queue.Size(); ++row) {
        EXPECT_TRUE(ids.insert(queue.At(row).id).second);
        EXPECT_EQ(queue.RowOfId(queue.At(row).id), Row(row));
    }
    EXPECT_EQ(queue.RowOfId(0), kStop);
}

// Mirrors the queue in a plain list through the notifications alone, as an item model does.
class MirrorModel : public PlayQueueObserver {
public:
    explicit MirrorModel(PlayQueue& queue) : m_queue(queue) {}
    // A reset replaces all rows, so there is no range to remember; the ids are read afresh once it
    // is over.
    void OnBeforeReset() override { m_bInside = true; }
    void OnAfterReset() override {
        m_pending = [this] { m_ids = Ids(); };
        Finish();
    }
    // The new entries can't be read yet, as this is called before they are in the queue. The work
    // is kept in m_pending and done in Finish, when At(row + i) gives the new songs.
    void OnBeforeInsert(std::size_t row, std::size_t count) override {
        Start();
        m_pending = [this, row, count] {
            for (std::size_t i = 0; i < count; ++i)
                m_ids.insert(m_ids.begin() + std::ptrdiff_t(row + i), m_queue.At(row + i).id);
        };
    }
    void OnAfterInsert() override { Finish(); }
    // Both ends are part of the range, hence last + 1 for the end iterator of erase.
    void OnBeforeRemove(std::size_t first, std::size_t last) override {
        Start();
        m_pending = [this, first, last] {
            m_ids.erase(m_ids.begin() + std::ptrdiff_t(first),
                        m_ids.begin() + std::ptrdiff_t(last + 1));
        };
    }
    void OnAfterRemove() override { Finish(); }
    // The destination is counted while the moved row is still in place. Once it is erased, the
    // gaps behind it lie one lower: row 1 to destination 4 is inserted at 3, while row 4 to
    // destination 1 stays at 1.
    void OnBeforeMove(std::size_t row, std::size_t destination) override {
        Start();
        EXPECT_FALSE(destination == row || destination == row + 1); // Qt refuses those
        m_pending = [this, row, destination] {
            const std::uint64_t id = m_ids[row];
            m_ids.erase(m_ids.begin() + std::ptrdiff_t(row));
            m_ids.insert(m_ids.begin() +
                             std::ptrdiff_t(destination > row ? destination - 1 : destination),
                         id);
        };
    }
    void OnAfterMove() override { Finish(); }
    // Must come outside any Before/After pair, and when the queue already answers with the new
    // row, so an observer may ask it at once.
    void OnCurrentChanged(std::optional<std::size_t> current) override {
        EXPECT_FALSE(m_bInside);
        EXPECT_EQ(current, m_queue.Current());
        ++m_nCurrentChanges;
    }
    std::vector<std::uint64_t> Ids() const {
        std::vector<std::uint64_t> ids;
        for (const QueueEntry& entry : m_queue.Entries())
            ids.push_back(entry.id);
        return ids;
    }
    std::vector<std::uint64_t> m_ids;
    int m_nCurrentChanges = 0;

private:
    // Changes may not nest: a second Before without its After fails here.
    void Start() {
        EXPECT_FALSE(m_bInside);
        m_bInside = true;
    }
    // Closes the change, applies the delayed work to the mirror and compares it with the queue.
    // The work is then cleared so that it can't be applied twice.
    void Finish() {
        EXPECT_TRUE(m_bInside);
        m_bInside = false;
        if (m_pending) m_pending();
        m_pending = nullptr;
        EXPECT_EQ(m_ids, Ids());
    }
    PlayQueue& m_queue;
    bool m_bInside = false;
    // Holds its row numbers by value, because the arguments of the Before call are gone when it
    // runs.
    std::function<void()> m_pending;
};

TEST(PlayQueue, NotificationsDescribeEveryChange) {
    PlayQueue queue;
    MirrorModel model(queue);
    // Added while the queue is still empty, so the mirror starts out equal and can follow from
    // there.
    queue.AddObserver(&model);
    queue.ReplaceAll(Songs(8));
    queue.SetCurrent(3);
    std::mt19937 engine(3);
    for (int i = 0; i < 200; ++i) {
        const std::size_t size = queue.Size();
        std::vector<std::size_t> rows;
        // Rows are gathered in rising order without repeats, each with a chance of one in three.
        // The list may be empty, so edits that change nothing are tried as well.
        for (std::size_t row = 0; row < size; ++row)
            if (engine() % 3 == 0) rows.push_back(row);
        switch (engine() % 3) {
        case 0:
            // size + 1 gaps, as a move may also go behind the last row.
            queue.Move(rows, size ? engine() % (size + 1) : 0);
            break;
        case 1:
            // Short queues are not cut further, which leaves later rounds something to move.
            if (size > 4) queue.Remove(rows);
            break;
        default:
            queue.Insert(size ? engine() % (size + 1) : 0, Songs(engine() % 3));
            break;
        }
        // The mirror compares itself just when it is notified. This check also finds a change that
        // was made without telling anyone.
        ASSERT_EQ(model.m_ids, model.Ids());
    }
    const int changes = model.m_nCurrentChanges;
    queue.SetCurrent(queue.Current().value_or(0));
    EXPECT_EQ(model.m_nCurrentChanges, changes); // no news without a change
    // Taken off before the model goes out of scope, which happens before the queue does, so the
    // queue is not left with a dangling pointer.
    queue.RemoveObserver(&model);
}

} // namespace
