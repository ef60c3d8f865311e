#include "Net/MultipleConnectionChannel/ReceivedByteQueue.h"

#include "Utility/Buffers/SimpleBuffer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstdint>
#include <deque>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using Tavrin::Net::ReceivedByteQueue;
using Tavrin::Utility::SimpleBuffer;

// Random appends, from chunks like a driver's (each filled anew only while the queue
// does not keep it) or from plain memory, and random reads, checked against a plain
// deque of bytes: the order holds across kept and copied bytes, one chunk at most is
// kept, and a chunk kept is given up once its bytes are read.
TEST(ReceivedByteQueue, MatchesAPlainQueueAndKeepsOneChunkAtATime)
{
    for (std::uint32_t seed = 1; seed <= 6; ++seed)
    {
        SCOPED_TRACE(seed);
        const std::size_t capacity = 500;
        ReceivedByteQueue queue(capacity);
        std::deque<std::uint8_t> model;
        std::mt19937 random(seed);
        std::uint8_t next = 0;
        // Two chunks, as a connection of the driver has.
        ReceivedByteQueue::BufferPtr chunks[2] = {boost::make_shared<SimpleBuffer>(64),
                                                  boost::make_shared<SimpleBuffer>(64)};
        int current = 0;
        std::size_t kept = 0;
        for (int step = 0; step < 20000; ++step)
        {
            const unsigned what = random() % 3;
            if (what < 2)
            {
                // A chunk of up to three runs, as payloads between headers.
                const ReceivedByteQueue::BufferPtr& chunk = chunks[current];
                ASSERT_FALSE(queue.Keeps(chunk)) << "a chunk to be filled is kept";
                const bool inPlace = what == 0;
                std::vector<std::uint8_t> plain(64);
                std::uint8_t* bytes = inPlace ? chunk->GetData() : plain.data();
                for (std::size_t i = 0; i < 64; ++i)
                    bytes[i] = 0xEE;
                std::size_t at = 0;
                for (int run = 0; run < 3; ++run)
                {
                    at += random() % 5; // a header between runs
                    const std::size_t room = capacity - model.size();
                    const std::size_t size = std::min<std::size_t>({random() % 20, 64 - at, room});
                    for (std::size_t i = 0; i < size; ++i)
                    {
                        bytes[at + i] = next;
                        model.push_back(next++);
                    }
                    queue.Append(bytes + at, size, inPlace ? chunk : ReceivedByteQueue::BufferPtr());
                    at += size;
                }
                if (queue.Keeps(chunk))
                {
                    ++kept;
                    current = 1 - current;
                    ASSERT_FALSE(queue.Keeps(chunks[current])) << "two chunks kept";
                }
            }
            else
            {
                std::vector<std::uint8_t> bytes(random() % (model.size() + 1));
                queue.Read(bytes.data(), bytes.size());
                ASSERT_EQ(bytes, std::vector<std::uint8_t>(model.begin(), model.begin() + bytes.size()));
                model.erase(model.begin(), model.begin() + bytes.size());
                if (model.empty())
                {
                    ASSERT_FALSE(queue.Keeps(chunks[0]) || queue.Keeps(chunks[1])) << "an emptied queue keeps a chunk";
                }
            }
            ASSERT_EQ(queue.GetUsedSize(), model.size());
        }
        EXPECT_GT(kept, 50u) << "chunks were hardly ever kept";
    }
}

TEST(ReceivedByteQueue, KeepsAChunkOnlyForItsFirstRunsAndRefusesMiscounts)
{
    ReceivedByteQueue queue(100);
    const ReceivedByteQueue::BufferPtr chunk = boost::make_shared<SimpleBuffer>(100);
    for (std::size_t i = 0; i < 100; ++i)
        chunk->GetData()[i] = static_cast<std::uint8_t>(i);
    // One-byte runs: after the first few, the rest is copied, so a chunk of many tiny
    // segments costs no more than copies of them.
    for (std::size_t i = 0; i < 10; ++i)
        queue.Append(chunk->GetData() + 2 * i, 1, chunk);
    EXPECT_TRUE(queue.Keeps(chunk));
    EXPECT_EQ(queue.GetUsedSize(), 10u);
    EXPECT_THROW(queue.Append(chunk->GetData(), 91, chunk), std::out_of_range);
    std::uint8_t bytes[11] = {};
    EXPECT_THROW(queue.Read(bytes, 11), std::out_of_range);
    EXPECT_EQ(queue.GetUsedSize(), 10u);
    queue.Read(bytes, 3);
    EXPECT_TRUE(queue.Keeps(chunk));
    queue.Read(bytes + 3, 7);
    EXPECT_FALSE(queue.Keeps(chunk));
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(bytes[i], 2 * i);
    // Only a spare page of the copies is left.
    EXPECT_LE(queue.GetAllocatedSize(), Tavrin::Net::PagedByteQueue::DefaultPageSize);
}

} // namespace
