#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <unistd.h>

#include "GArray.h"
#include "GFile.h"
#include "MidiBytes.h"
#include "MidiHeap.h"

namespace {
struct Record {
    std::uint32_t a, b;
};

TEST(GArray, GuardedAccessYieldsNullOutsideTheArray) {
    GArray<Record> array;
    EXPECT_EQ(array.ItemAt(0), nullptr);
    array.Append({1, 2});
    array.Append({3, 4});
    EXPECT_EQ(array.ItemAt(-1), nullptr);
    EXPECT_EQ(array.ItemAt(array.Count()), nullptr);
    ASSERT_NE(array.ItemAt(1), nullptr);
    EXPECT_EQ(array.ItemAt(1)->a, 3u);
}

TEST(GArray, SmallArraysGrowInStepsOfFour) {
    GArray<Record> array;
    const int expected[] = {1, 5, 5, 5, 5, 9, 9, 9, 9, 13};
    for (int i = 0; i < 10; ++i) {
        array.Append({std::uint32_t(i), 0});
        EXPECT_EQ(array.m_nCapacity, expected[i]) << "after append " << i + 1;
    }
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(array.ItemAt(i)->a, std::uint32_t(i));
}

TEST(GArray, LargeArraysGrowInProportionSoAppendingStaysLinear) {
    GArray<Record> array;
    int growths = 0;
    int capacity = 0;
    for (int i = 0; i < 2'000'000; ++i) {
        array.Append({std::uint32_t(i), 0});
        if (array.m_nCapacity != capacity) {
            ++growths;
            // No growth step is smaller than an eighth of what is already there.
            if (capacity > 0) {
                EXPECT_GE(array.m_nCapacity - capacity, std::max(4, capacity / 8));
            }
            capacity = array.m_nCapacity;
        }
    }
    // With a fixed step of 1024 this would be about 2000 growths; proportional growth needs
    // about log(2e6)/log(1.125) ~ 120 plus the small steps.
    EXPECT_LT(growths, 200);
    EXPECT_EQ(array.ItemAt(1'999'999)->a, 1'999'999u);
}

TEST(GArray, ShrinkingAndGrowingAgainExposesZeroedSlots) {
    GArray<Record> array;
    for (int i = 0; i < 6; ++i)
        array.Append({0xAAAAAAAA, 0xBBBBBBBB});
    array.SetSize(2);
    EXPECT_EQ(array.Count(), 2);
    EXPECT_EQ(array.m_nCapacity, 9);
    array.SetSize(6);
    for (int i = 2; i < 6; ++i) {
        EXPECT_EQ(array.ItemAt(i)->a, 0u);
        EXPECT_EQ(array.ItemAt(i)->b, 0u);
    }
    EXPECT_EQ(array.ItemAt(1)->a, 0xAAAAAAAAu);
    array.RemoveAll();
    EXPECT_EQ(array.Count(), 0);
    EXPECT_EQ(array.m_nCapacity, 0);
    EXPECT_EQ(array.m_pItems, nullptr);
}

TEST(GArray, InsertFrontMovesTheOthersUp) {
    GArray<Record> empty;
    empty.InsertFront({7, 7});
    ASSERT_EQ(empty.Count(), 1);
    EXPECT_EQ(empty.ItemAt(0)->a, 7u);

    GArray<Record> three;
    for (std::uint32_t i = 1; i <= 3; ++i)
        three.Append({i, i * 10});
    three.InsertFront({0, 0});
    ASSERT_EQ(three.Count(), 4);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(three.ItemAt(int(i))->a, i);
        EXPECT_EQ(three.ItemAt(int(i))->b, i * 10);
    }
}

TEST(GArray, AppendingAnElementOfTheSameArrayWhileGrowingCopiesIt) {
    GArray<Record> array;
    array.Append({42, 43});
    array.Append(*array.ItemAt(0)); // forces growth from capacity 1
    ASSERT_EQ(array.Count(), 2);
    EXPECT_EQ(array.ItemAt(1)->a, 42u);
    EXPECT_EQ(array.ItemAt(1)->b, 43u);
}

TEST(GArray, ExhaustedHeapFailsTheAppendAndKeepsTheArray) {
    GArray<Record> array;
    array.Append({1, 1});
    MidiHeapFailAfter(0);
    EXPECT_EQ(array.Append({2, 2}), 1);
    EXPECT_EQ(array.InsertFront({3, 3}), 1);
    MidiHeapFailAfter(-1);
    ASSERT_EQ(array.Count(), 1);
    EXPECT_EQ(array.ItemAt(0)->a, 1u);
    EXPECT_EQ(array.Append({2, 2}), 0);
    EXPECT_EQ(array.Count(), 2);
}

TEST(GPtrArray, StoresAndReturnsThePointersThemselves) {
    int a = 1, b = 2;
    GPtrArray array;
    array.Append(&a);
    array.Append(&b);
    array.InsertFront(&b);
    EXPECT_EQ(array.ItemAt(0), &b);
    EXPECT_EQ(array.ItemAt(1), &a);
    EXPECT_EQ(array.ItemAt(2), &b);
    EXPECT_EQ(array.ItemAt(3), nullptr);
    EXPECT_EQ(array.ItemAt(-1), nullptr);
}

Bytes Sequence(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::uint8_t(i * 7 + 1);
    return out;
}

TEST(GFile, ANewOrFailedFileIsClosedAndDeliversNothing) {
    GFile file;
    EXPECT_EQ(file.m_nHandle, -1);
    EXPECT_EQ(file.Open("/nonexistent/tonvelo.mid"), 1);
    EXPECT_EQ(file.m_nHandle, -1);
    std::uint8_t byte = 0x55;
    EXPECT_EQ(file.Read(&byte, 1), 0u);
    EXPECT_EQ(byte, 0x55);
    int used = -1;
    EXPECT_EQ(file.ReadVarLen(&used), 0u);
    EXPECT_EQ(used, 0);
}

TEST(GFile, ReadingPastTheEndDeliversWhatThereIsAndLeavesTheRest) {
    TempMidiFile tmp(Sequence(10));
    GFile file;
    ASSERT_EQ(file.Open(tmp.Path()), 0);
    EXPECT_EQ(file.m_dwSize, 10u);
    std::uint8_t dst[14];
    std::memset(dst, 0xEE, sizeof dst);
    EXPECT_EQ(file.Read(dst, 14), 10u);
    EXPECT_EQ(std::memcmp(dst, Sequence(10).data(), 10), 0);
    for (int i = 10; i < 14; ++i)
        EXPECT_EQ(dst[i], 0xEE);
    EXPECT_EQ(file.GetPos(), 10);
    EXPECT_EQ(file.Read(dst, 1), 0u);
}

// Rewrites the file on disk behind the reader's back, so that what a read returns tells
// whether it came from the buffer or from a refill.
void Overwrite(const std::filesystem::path& path, std::size_t n) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    const Bytes zeros(n, 0);
    out.write(reinterpret_cast<const char*>(zeros.data()), std::streamsize(n));
}

TEST(GFile, SeekInsideTheBufferUsesItAndSeekBeyondRefills) {
    const Bytes content = Sequence(10000);
    TempMidiFile tmp(content);
    GFile file;
    ASSERT_EQ(file.Open(tmp.Path()), 0);
    std::uint8_t byte = 0;
    ASSERT_EQ(file.Read(&byte, 1), 1u);
    Overwrite(tmp.Path(), content.size());

    file.Seek(100); // inside the first 4096 bytes: served from the buffer
    ASSERT_TRUE(file.ReadByte(byte));
    EXPECT_EQ(byte, content[100]);
    EXPECT_EQ(file.GetPos(), 101);
    file.Seek(100); // stepping back one byte lands inside the window
    ASSERT_TRUE(file.ReadByte(byte));
    EXPECT_EQ(byte, content[100]);

    file.Seek(6000); // beyond the window: refilled from the file as it is now
    ASSERT_TRUE(file.ReadByte(byte));
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(file.GetPos(), 6001);

    file.Seek(20000); // past the end is allowed; reads then deliver nothing
    EXPECT_EQ(file.Read(&byte, 1), 0u);
    file.Seek(-5); // ignored
    EXPECT_EQ(file.GetPos(), 20000);
}

TEST(GFile, AFileThatShrinksWhileReadEndsTheReadInsteadOfHanging) {
    TempMidiFile tmp(Sequence(10000));
    GFile file;
    ASSERT_EQ(file.Open(tmp.Path()), 0);
    ASSERT_EQ(::truncate(tmp.Path().c_str(), 100), 0);
    Bytes dst(10000);
    EXPECT_EQ(file.Read(dst.data(), 10000), 100u);
    std::uint8_t byte;
    EXPECT_FALSE(file.ReadByte(byte));
}

// A limit set with bytes beyond it already buffered must hide them from every way of reading,
// the in-place view of the buffer included; and a refill must not fetch them either.
TEST(GFile, ALimitEndsTheFileWhateverIsBuffered) {
    const Bytes content = Sequence(10000);
    TempMidiFile tmp(content);
    GFile file;
    ASSERT_EQ(file.Open(tmp.Path()), 0);
    std::uint8_t byte = 0;
    ASSERT_TRUE(file.ReadByte(byte)); // the buffer now holds bytes 0 to 4095
    file.Seek(100);
    file.LimitTo(200);
    EXPECT_EQ(file.m_dwSize, 200u);
    EXPECT_EQ(file.Remaining(), 100u);
    EXPECT_EQ(file.m_pEnd - file.m_pCur, 100);
    Bytes dst(500, 0xEE);
    EXPECT_EQ(file.Read(dst.data(), 500), 100u);
    EXPECT_EQ(std::memcmp(dst.data(), content.data() + 100, 100), 0);
    EXPECT_EQ(dst[100], 0xEE);
    EXPECT_FALSE(file.ReadByte(byte));
    int used = -1;
    EXPECT_EQ(file.ReadVarLen(&used), 0u);
    EXPECT_EQ(used, 0);

    file.LimitTo(5000); // a limit only ever moves closer
    EXPECT_EQ(file.m_dwSize, 200u);
    file.Seek(6000); // beyond the window and the limit: nothing
    EXPECT_EQ(file.Read(&byte, 1), 0u);

    // Limited behind the position: seeking back into what was buffered finds nothing beyond
    // the limit, and the bytes before it as they are.
    GFile behind;
    ASSERT_EQ(behind.Open(tmp.Path()), 0);
    ASSERT_TRUE(behind.ReadByte(byte));
    behind.Seek(300);
    behind.LimitTo(200);
    behind.Seek(250);
    EXPECT_EQ(behind.Read(&byte, 1), 0u);
    behind.Seek(150);
    EXPECT_EQ(behind.Read(dst.data(), 500), 50u);
    EXPECT_EQ(std::memcmp(dst.data(), content.data() + 150, 50), 0);

    // Limited before the first read, a refill stops at the limit.
    GFile fresh;
    ASSERT_EQ(fresh.Open(tmp.Path()), 0);
    fresh.LimitTo(4100);
    fresh.Seek(4090);
    EXPECT_EQ(fresh.Read(dst.data(), 50), 10u);
    EXPECT_EQ(std::memcmp(dst.data(), content.data() + 4090, 10), 0);
    EXPECT_LE(fresh.m_pEnd - fresh.m_pBuffer, 10);
}

TEST(GFile, ReadVarLen) {
    struct Case {
        Bytes bytes;
        std::uint32_t value;
        int used;
    };
    const Case cases[] = {
        {{0x00}, 0, 1},
        {{0x7F}, 127, 1},
        {{0x81, 0x00}, 128, 2},
        {{0x81, 0x80, 0x00}, 16384, 3},
        {{0xFF, 0xFF, 0xFF, 0x7F}, 0x0FFFFFFF, 4},
        // Longer than the format allows: read on, high bits shifted out.
        {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFF, 5},
        {{0x81, 0x80, 0x80, 0x80, 0x80, 0x01}, 1, 6},
        // The file ends inside the quantity: what was gathered so far.
        {{0x81}, 1, 1},
        {{0x81, 0x82}, 130, 2},
    };
    for (const Case& c : cases) {
        TempMidiFile tmp(c.bytes);
        GFile file;
        ASSERT_EQ(file.Open(tmp.Path()), 0);
        int used = -1;
        EXPECT_EQ(file.ReadVarLen(&used), c.value) << "case of " << c.bytes.size() << " bytes";
        EXPECT_EQ(used, c.used);
    }
}

TEST(GFile, CloseResetsEverythingAndMayBeRepeated) {
    TempMidiFile tmp(Sequence(10));
    GFile file;
    ASSERT_EQ(file.Open(tmp.Path()), 0);
    std::uint8_t byte;
    file.ReadByte(byte);
    file.Close();
    EXPECT_EQ(file.m_nHandle, -1);
    EXPECT_EQ(file.m_dwSize, 0u);
    EXPECT_EQ(file.GetPos(), 0);
    EXPECT_EQ(file.m_pBuffer, nullptr);
    file.Close();
    EXPECT_EQ(file.m_nHandle, -1);
}
} // namespace
