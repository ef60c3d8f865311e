/*
 * Pins down a byte ring: the order of bytes across wraps, how far its storage grows and which
 * calls it refuses. Offsets count from the oldest held byte, not from the start of the storage, so
 * an append is a write at the used size. Most tests fill a ring through the helpers and then
 * compare its content and capacity. The last one runs the ring beside a deque with the same random
 * operations.
 */
#include "IO/RingByteBuffer.h"

#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using Tavrin::IO::RingByteBuffer;

namespace {

// Reading removes the bytes, so the ring is empty afterwards; PeekAll gives the same text and
// leaves them in place.
std::string ReadAll(RingByteBuffer& ring)
{
    std::string out(ring.GetUsedSize(), '\0');
    ring.Read(&out[0], 0, out.size());
    return out;
}

std::string PeekAll(const RingByteBuffer& ring)
{
    std::string out(ring.GetUsedSize(), '\0');
    ring.Peek(0, &out[0], 0, out.size());
    return out;
}

// Throws if the ring would have to grow past its maximum.
void Append(RingByteBuffer& ring, const std::string& text)
{
    ring.Write(ring.GetUsedSize(), text.data(), 0, text.size());
}

} // namespace

TEST(RingByteBuffer, WrapsAroundTheEndOfItsStorageInOrder)
{
    RingByteBuffer ring(4, 4);
    Append(ring, "abc");
    std::string two(2, '\0');
    // Frees indices 0 and 1, which the next append needs for its wrapped part.
    ring.Read(&two[0], 0, 2);
    EXPECT_EQ(two, "ab");
    Append(ring, "def"); // "c" at index 2, "d" at 3, "ef" wrapped to 0 and 1
    EXPECT_EQ(ring.GetCapacity(), 4u);
    EXPECT_EQ(ring.GetUsedSize(), 4u);
    EXPECT_EQ(ring.GetFreeSpace(), 0u);
    std::string middle(2, '\0');
    // Offset 1 skips "c"; the two bytes lie at indices 3 and 0, so this peek crosses the end of
    // the storage.
    ring.Peek(1, &middle[0], 0, 2);
    EXPECT_EQ(middle, "de");
    EXPECT_EQ(ReadAll(ring), "cdef");
}

TEST(RingByteBuffer, UnboundedRingFirstAllocatesExactlyTheWrite)
{
    RingByteBuffer ring(0, RingByteBuffer::Unbounded);
    Append(ring, std::string(10, 'x'));
    EXPECT_EQ(ring.GetCapacity(), 10u);
    Append(ring, "y");
    EXPECT_EQ(ring.GetCapacity(), 15u); // half its size again
    EXPECT_EQ(ReadAll(ring), std::string(10, 'x') + "y");
}

TEST(RingByteBuffer, MaximumOfZeroMeansUnbounded)
{
    RingByteBuffer ring(1, 0);
    EXPECT_EQ(ring.GetMaximumSize(), RingByteBuffer::Unbounded);
}

TEST(RingByteBuffer, GrowthCoversAWriteLargerThanHalfAgain)
{
    RingByteBuffer ring(4, 100);
    // Half again would give 4 * 3 / 2 = 6, too little for 20 bytes, so the needed size is used.
    Append(ring, std::string(20, 'z'));
    EXPECT_EQ(ring.GetCapacity(), 20u);
    EXPECT_EQ(ReadAll(ring), std::string(20, 'z'));
}

TEST(RingByteBuffer, GrowthStopsAtTheMaximumWhenThatSuffices)
{
    RingByteBuffer ring(8, 10);
    Append(ring, std::string(9, 'a'));
    EXPECT_EQ(ring.GetCapacity(), 10u); // 8 * 3 / 2 = 12, bounded by 10
}

TEST(RingByteBuffer, GrowthKeepsWrappedBytesInOrder)
{
    RingByteBuffer ring(4, 64);
    Append(ring, "abcd");
    std::string skip(3, '\0');
    ring.Read(&skip[0], 0, 3);
    Append(ring, "efg"); // wrapped: d e f g
    Append(ring, "hijkl"); // grows to 9
    // Needed is 4 + 5 = 9, above 4 * 3 / 2 = 6. The old storage lay as "efgd", so growth has to
    // put the bytes back in order rather than copy them as they lay.
    EXPECT_EQ(ring.GetCapacity(), 9u);
    EXPECT_EQ(PeekAll(ring), "defghijkl");
    EXPECT_EQ(ReadAll(ring), "defghijkl");
}

// The growth rule min(max(capacity * 3 / 2, needed), maximum) stops at the maximum;
// a write that needs more than that used to copy past the end of the storage.
TEST(RingByteBuffer, RegressionGrowthBelowNeededSizeOverrunsStorage)
{
    struct Case
    {
        std::size_t capacity, maximum, held, offset, length;
    };
    // The first four rows need 8, 7, 7 and 6 bytes against maximums of 6, 6, 6 and 5. In the last,
    // the sum wraps to a small number that would seem to fit.
    const Case cases[] = {
        {4, 6, 0, 0, 8},    // one write larger than the maximum
        {4, 6, 4, 4, 3},    // an append past the maximum
        {6, 6, 2, 5, 2},    // a write past the end at an offset
        {0, 5, 0, 0, 6},    // growing from nothing
        {4, 8, 0, RingByteBuffer::Unbounded, 2}, // offset + length overflows
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("capacity " + std::to_string(c.capacity) + " maximum " + std::to_string(c.maximum) +
                     " offset " + std::to_string(c.offset) + " length " + std::to_string(c.length));
        RingByteBuffer ring(c.capacity, c.maximum);
        const std::string held(c.held, 'h');
        Append(ring, held);
        const std::vector<char> data(c.length, 'w');
        EXPECT_THROW(ring.Write(c.offset, data.data(), 0, data.size()), Tavrin::Utility::RuntimeException);
        // A refused write must leave both the storage and the held bytes as they were.
        EXPECT_EQ(ring.GetCapacity(), c.capacity);
        EXPECT_EQ(PeekAll(ring), held);
    }
}

TEST(RingByteBuffer, RefusesToReadOrPeekPastItsHeldBytes)
{
    RingByteBuffer ring(8, 8);
    Append(ring, "abc");
    char out[8] = {};
    EXPECT_THROW(ring.Read(out, 0, 4), Tavrin::Utility::RuntimeException);
    // Offset and length are each within the 3 held bytes, but 2 + 2 = 4 is not.
    EXPECT_THROW(ring.Peek(2, out, 0, 2), Tavrin::Utility::RuntimeException);
    EXPECT_THROW(ring.Peek(RingByteBuffer::Unbounded, out, 0, 2), Tavrin::Utility::RuntimeException);
    EXPECT_THROW(ring.Consume(4), Tavrin::Utility::RuntimeException);
    EXPECT_EQ(ReadAll(ring), "abc");
}

TEST(RingByteBuffer, ConsumeDropsTheOldestBytesAcrossTheWrap)
{
    RingByteBuffer ring(4, 4);
    Append(ring, "abc");
    ring.Consume(2);
    Append(ring, "def"); // wraps: "c" "d" at the end, "ef" at the front
    // Drops "c" and "d" at the end and "e" at index 0, so the oldest byte is now past the wrap.
    ring.Consume(3);
    EXPECT_EQ(ring.GetUsedSize(), 1u);
    EXPECT_EQ(ReadAll(ring), "f");
}

TEST(RingByteBuffer, WritesInsideAndPastTheHeldBytes)
{
    RingByteBuffer ring(8, 8);
    Append(ring, "abcd");
    ring.Write(1, "XY", 0, 2); // overwrite, used unchanged
    EXPECT_EQ(ring.GetUsedSize(), 4u);
    // Source offset 2 picks the "Z", and the used size becomes 6 + 1 = 7.
    ring.Write(6, "--Z", 2, 1); // past the end: bytes 4 and 5 are a gap
    EXPECT_EQ(ring.GetUsedSize(), 7u);
    std::string out(7, '\0');
    ring.Peek(0, &out[0], 0, 7);
    // The gap bytes 4 and 5 are left out, as the test expects no particular value there.
    EXPECT_EQ(out.substr(0, 4), "aXYd");
    EXPECT_EQ(out[6], 'Z');
}

// Random appends, reads and peeks against a plain deque, through wraps and growth.
TEST(RingByteBuffer, MatchesAQueueUnderRandomUse)
{
    // The fixed seed makes a failure repeat in the same way.
    std::mt19937 random(20240611);
    for (std::size_t maximum : {std::size_t(7), std::size_t(64), RingByteBuffer::Unbounded})
    {
        // The ring of 7 starts at its maximum and can only wrap; the others start at 1 with room
        // to grow.
        RingByteBuffer ring(maximum == 7 ? 7 : 1, maximum);
        std::deque<unsigned char> model;
        // Counts up through 255 and back to 0, so neighbouring bytes differ and a misplaced one
        // shows.
        unsigned char next = 0;
        for (int step = 0; step < 5000; ++step)
        {
            const std::size_t n = random() % 12;
            switch (random() % 3)
            {
            case 0:
            {
                // Checked before the model is touched, so that a skipped write leaves both sides
                // equal.
                if (n > ring.GetFreeSpace())
                    break;
                // The two leading bytes are padding, so the source offset of 2 is tested too.
                std::vector<unsigned char> data(n + 2);
                for (std::size_t i = 0; i < n; ++i)
                    model.push_back(data[i + 2] = next++);
                ring.Write(ring.GetUsedSize(), data.data(), 2, n);
                break;
            }
            case 1:
            {
                // Limited to what is held, since reading more throws.
                const std::size_t take = std::min(n, model.size());
                std::vector<unsigned char> out(take + 1);
                ring.Read(out.data(), 1, take);
                for (std::size_t i = 0; i < take; ++i)
                {
                    ASSERT_EQ(out[i + 1], model.front());
                    model.pop_front();
                }
                break;
            }
            default:
            {
                // An empty model would make the modulo below divide by zero.
                if (model.empty())
                    break;
                const std::size_t offset = random() % model.size();
                const std::size_t take = std::min(n, model.size() - offset);
                std::vector<unsigned char> out(take);
                ring.Peek(offset, out.data(), 0, take);
                for (std::size_t i = 0; i < take; ++i)
                    ASSERT_EQ(out[i], model[offset + i]);
            }
            }
            ASSERT_EQ(ring.GetUsedSize(), model.size());
            ASSERT_LE(ring.GetCapacity(), ring.GetMaximumSize());
            ASSERT_LE(ring.GetUsedSize(), ring.GetCapacity());
        }
    }
}
