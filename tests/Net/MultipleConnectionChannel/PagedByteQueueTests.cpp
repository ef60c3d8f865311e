/*
 * Tests a bounded byte queue that stores its bytes in pages and keeps some emptied pages aside as
 * spares. One test compares random traffic with a deque; the others pin down when pages are
 * allocated, reused and let go, and what is refused. The last one follows Gather, which hands out
 * buffers into the queue's own pages together with holders that keep those pages from being
 * written again.
 */
#include "Net/MultipleConnectionChannel/PagedByteQueue.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>

#include <cstdint>
#include <deque>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using Tavrin::Net::PagedByteQueue;

// The page size in bytes, small enough that short random runs often cross page borders. It is not
// PagedByteQueue::Page, the type of the holders that Gather fills.
const std::size_t Page = 16;

// Random appends and reads, each checked against a plain deque of bytes, with the
// storage bound checked after every step: the pages the held bytes touch, plus those
// kept aside.
TEST(PagedByteQueue, MatchesAPlainQueueAndHoldsOnlyThePagesItsBytesNeed)
{
    struct Case
    {
        std::size_t capacity;
        std::size_t spares;
        std::uint32_t seed;
    };
    // The capacities include exactly one page (16), one byte more than a page (17) and sizes that
    // are no multiple of a page. The fixed seeds make a failing run repeatable.
    for (const Case& c : {Case{100, 0, 1}, Case{100, 2, 2}, Case{16, 1, 3}, Case{17, 2, 4}, Case{1000, 4, 5}})
    {
        SCOPED_TRACE(c.seed);
        PagedByteQueue queue(c.capacity, Page, c.spares);
        std::deque<std::uint8_t> model;
        std::mt19937 random(c.seed);
        std::uint8_t next = 0;
        for (int step = 0; step < 5000; ++step)
        {
            if (random() % 2 == 0)
            {
                // The length runs from 0 up to the free space inclusive, so empty appends and
                // appends that fill the queue exactly both occur, and none may throw.
                std::vector<std::uint8_t> bytes(random() % (c.capacity - model.size() + 1));
                for (std::uint8_t& b : bytes)
                    b = next++;
                queue.Append(bytes.data(), bytes.size());
                model.insert(model.end(), bytes.begin(), bytes.end());
            }
            else
            {
                std::vector<std::uint8_t> bytes(random() % (model.size() + 1));
                queue.Read(bytes.data(), bytes.size());
                ASSERT_EQ(bytes, std::vector<std::uint8_t>(model.begin(), model.begin() + bytes.size()));
                model.erase(model.begin(), model.begin() + bytes.size());
            }
            ASSERT_EQ(queue.GetUsedSize(), model.size());
            ASSERT_EQ(queue.GetFreeSpace(), c.capacity - model.size());
            // An upper bound for any start within a page: 18 bytes need two pages' worth of room,
            // but starting at the last byte of a page they touch three (1 + 16 + 1), and (18 + 15)
            // / 16 + 1 is 3.
            const std::size_t touched = model.empty() ? 0 : (model.size() + Page - 1) / Page + 1;
            ASSERT_LE(queue.GetAllocatedSize(), (touched + c.spares) * Page);
        }
    }
}

TEST(PagedByteQueue, BytesPassingThroughAtASteadyRateReuseTheirPages)
{
    // Each chunk touches three pages.
    PagedByteQueue queue(64 * Page, Page, 3);
    std::vector<std::uint8_t> chunk(2 * Page + 5);
    for (int round = 0; round < 3; ++round)
    {
        queue.Append(chunk.data(), chunk.size());
        queue.Read(chunk.data(), chunk.size());
    }
    // The first rounds may allocate. From here the count must stand still, so a page freed and
    // allocated anew in each round would show.
    const std::uint64_t warm = queue.GetPageAllocations();
    for (int round = 0; round < 1000; ++round)
    {
        queue.Append(chunk.data(), chunk.size());
        queue.Read(chunk.data(), chunk.size());
    }
    EXPECT_EQ(queue.GetPageAllocations(), warm);
    EXPECT_LE(queue.GetAllocatedSize(), 3 * Page);
}

TEST(PagedByteQueue, EmptyQueueHoldsAtMostItsSparePagesAndRefusesMiscounts)
{
    PagedByteQueue queue(10 * Page, Page, 1);
    EXPECT_EQ(queue.GetAllocatedSize(), 0u);
    std::vector<std::uint8_t> bytes(10 * Page + 1);
    EXPECT_THROW(queue.Append(bytes.data(), bytes.size()), std::out_of_range);
    EXPECT_EQ(queue.GetUsedSize(), 0u);
    queue.Append(bytes.data(), 10 * Page);
    EXPECT_THROW(queue.Read(bytes.data(), 10 * Page + 1), std::out_of_range);
    EXPECT_EQ(queue.GetUsedSize(), 10 * Page);
    queue.Read(bytes.data(), 10 * Page);
    // The full queue needed ten pages; once it is empty, just the one spare remains.
    EXPECT_EQ(queue.GetAllocatedSize(), Page);
    EXPECT_THROW(PagedByteQueue(0), std::invalid_argument);
    EXPECT_THROW(PagedByteQueue(1, 0), std::invalid_argument);
}

// Bytes gathered in place for a write stay as they were while the write holds their
// pages, though they are consumed and the queue fills again meanwhile; a page let go
// is taken again.
TEST(PagedByteQueue, GatheredBytesStayUnchangedWhileTheirPagesAreShared)
{
    PagedByteQueue queue(64 * Page, Page, 4);
    std::vector<std::uint8_t> first(3 * Page);
    for (std::size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<std::uint8_t>(i);
    queue.Append(first.data(), first.size());

    std::vector<boost::asio::const_buffer> buffers;
    std::vector<PagedByteQueue::Page> pages;
    // Bytes 5 to 36 of the 48: 11 from the first page, 16 from the second and 5 from the third.
    queue.Gather(5, 2 * Page, buffers, pages);
    EXPECT_EQ(buffers.size(), 3u); // the run touches three pages
    EXPECT_EQ(boost::asio::buffer_size(buffers), 2 * Page);
    // 16 + 33 is 49, one byte past the 48 held. The refused call must leave the buffers gathered
    // before as they were.
    EXPECT_THROW(queue.Gather(Page, 2 * Page + 1, buffers, pages), std::out_of_range);
    EXPECT_EQ(buffers.size(), 3u);
    // Reads through the buffers afresh at each call, so it sees what the pages hold at that
    // moment.
    const auto gathered = [&buffers] {
        std::vector<std::uint8_t> bytes(boost::asio::buffer_size(buffers));
        boost::asio::buffer_copy(boost::asio::buffer(bytes), buffers);
        return bytes;
    };
    const std::vector<std::uint8_t> expected(first.begin() + 5, first.begin() + 5 + 2 * Page);
    EXPECT_EQ(gathered(), expected);

    // Acknowledged and written anew while the write still holds the pages.
    const std::vector<std::uint8_t> second(6 * Page, 0xAB);
    // The value 0xAB lies outside the 0 to 47 first written, so a shared page taken for new bytes
    // would change what gathered() returns.
    for (int round = 0; round < 3; ++round)
    {
        queue.Discard(queue.GetUsedSize());
        queue.Append(second.data(), second.size());
        ASSERT_EQ(gathered(), expected) << "round " << round;
    }
    const std::uint64_t whileShared = queue.GetPageAllocations();

    // The buffers merely point into the pages, so they must go along with the holders: after that
    // the queue may overwrite this memory.
    buffers.clear();
    pages.clear();
    for (int round = 0; round < 3; ++round)
    {
        queue.Discard(queue.GetUsedSize());
        queue.Append(first.data(), Page);
    }
    EXPECT_EQ(queue.GetPageAllocations(), whileShared) << "pages were allocated although spares were free";
}

} // namespace
