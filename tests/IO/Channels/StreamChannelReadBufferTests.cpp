/*
 * Exercises a buffer that sits between a source pushing bytes and readers asking for them. Receive
 * pushes data or an error in, StartRead queues a read, and Drain runs the posted completions. Data
 * goes to waiting reads first and the rest is held for later ones; the first error is stored and
 * reaches a reader only after the held bytes are gone. The tests also check the limit on held
 * bytes and what happens beyond it.
 */
#include "IO/Channels/StreamChannelReadBuffer.h"

#include "IO/FakeStreamChannel.h" // Drain

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>

#include <deque>
#include <string>

using Tavrin::IO::Channels::StreamChannelReadBuffer;
using Tavrin::Testing::Drain;

namespace {

struct ReadBufferFixture : testing::Test
{
    struct Read
    {
        std::string buffer;
        int calls = 0;
        boost::system::error_code error;
        std::size_t bytes = 0;
        // Only the bytes reported as read; the rest of buffer is still the zero filling from
        // StartRead.
        std::string Data() const { return buffer.substr(0, bytes); }
    };

    boost::asio::io_service service;
    StreamChannelReadBuffer readBuffer{service, 64};
    // A deque keeps its elements in place when it grows, which the handlers' raw pointers and the
    // buffers handed to pending reads depend on.
    std::deque<Read> reads;

    Read& StartRead(std::size_t size)
    {
        reads.emplace_back();
        Read* read = &reads.back();
        read->buffer.assign(size, '\0');
        readBuffer.AsyncRead(boost::asio::buffer(&read->buffer[0], size),
                             [read](const boost::system::error_code& e, std::size_t n) {
                                 ++read->calls;
                                 read->error = e;
                                 read->bytes = n;
                             });
        return *read;
    }

    // Puts two filler characters before the data and passes offset 2, so "abc" goes in as "##abc",
    // 2, 3. A wrong offset would bring '#' into the result. The framed string is gone when this
    // returns, so OnReceived has to copy what it needs.
    void Receive(const std::string& data, const boost::system::error_code& error = boost::system::error_code())
    {
        const std::string framed = "##" + data;
        readBuffer.OnReceived(error, framed.data(), 2, data.size());
    }
};

} // namespace

TEST_F(ReadBufferFixture, BytesGoToQueuedReadsOldestFirst)
{
    Read& first = StartRead(10);
    Read& second = StartRead(20);
    // The first read takes 10 of the 25 bytes and the second gets the remaining 15. It completes
    // short of its 20 instead of waiting for more.
    Receive("abcdefghijklmnopqrstuvwxy"); // 25 bytes
    EXPECT_EQ(first.calls + second.calls, 0); // posted, not inline
    Drain(service);
    EXPECT_EQ(first.Data(), "abcdefghij");
    EXPECT_EQ(second.Data(), "klmnopqrstuvwxy");
    EXPECT_FALSE(first.error);
    EXPECT_FALSE(second.error);

    // No read is waiting now, so the error has to be stored for the third read, which is started
    // afterwards.
    Receive("", boost::asio::error::eof);
    Read& third = StartRead(5);
    Drain(service);
    EXPECT_EQ(third.error, boost::asio::error::eof);
    EXPECT_EQ(third.bytes, 0u);
}

TEST_F(ReadBufferFixture, HeldBytesAreServedBeforeTheStoredError)
{
    Read& first = StartRead(5);
    // Data and error arrive in one call: 5 bytes complete the first read, 3 are held and the error
    // waits behind them.
    Receive("12345678", boost::asio::error::eof);
    // Already true before Drain: the bytes are shared out inside OnReceived, and only the calls to
    // the handlers are posted.
    EXPECT_EQ(readBuffer.GetBufferedSize(), 3u);
    Read& second = StartRead(5);
    Read& third = StartRead(5);
    Drain(service);
    EXPECT_EQ(first.Data(), "12345");
    EXPECT_FALSE(first.error);
    EXPECT_EQ(second.Data(), "678");
    EXPECT_FALSE(second.error);
    EXPECT_EQ(third.error, boost::asio::error::eof);
}

TEST_F(ReadBufferFixture, ErrorCompletesEveryQueuedRead)
{
    Read& first = StartRead(5);
    Read& second = StartRead(5);
    // A single error answers all waiting reads, each of them once.
    Receive("", boost::asio::error::connection_reset);
    Drain(service);
    EXPECT_EQ(first.error, boost::asio::error::connection_reset);
    EXPECT_EQ(second.error, boost::asio::error::connection_reset);
    EXPECT_EQ(first.calls + second.calls, 2);
}

TEST_F(ReadBufferFixture, InputAfterAStoredErrorIsIgnored)
{
    Receive("", boost::asio::error::eof);
    // The first error stays: the new bytes are not held and connection_reset does not replace eof.
    Receive("late", boost::asio::error::connection_reset);
    EXPECT_EQ(readBuffer.GetBufferedSize(), 0u);
    Read& read = StartRead(10);
    Drain(service);
    EXPECT_EQ(read.error, boost::asio::error::eof);
}

TEST_F(ReadBufferFixture, EmptyReadCompletesAtOnceWithTheStoredResult)
{
    // With no data and no error a read of zero bytes does not wait in the queue; it succeeds. Once
    // an error is stored, the same read reports that error.
    Read& before = StartRead(0);
    Drain(service);
    EXPECT_EQ(before.calls, 1);
    EXPECT_FALSE(before.error);
    Receive("", boost::asio::error::eof);
    Read& after = StartRead(0);
    Drain(service);
    EXPECT_EQ(after.error, boost::asio::error::eof);
}

TEST_F(ReadBufferFixture, CapacityBoundsTheHeldBytes)
{
    EXPECT_EQ(readBuffer.GetCapacity(), 64u);
    Receive(std::string(60, 'a'));
    EXPECT_EQ(readBuffer.GetCapacity() - readBuffer.GetBufferedSize(), 4u);
    // The owner overran the free space: what fits is kept, the rest fails the
    // stream instead of vanishing.
    Receive("bcdefgh");
    // Of the 7 new bytes only "bcde" fit in the 4 free places, which makes 64. The other three are
    // dropped and no_buffer_space is stored.
    EXPECT_EQ(readBuffer.GetBufferedSize(), 64u);
    // The first read gets all 64 held bytes without an error, and only the next one sees the
    // failure.
    Read& all = StartRead(100);
    Read& next = StartRead(100);
    Drain(service);
    EXPECT_EQ(all.Data(), std::string(60, 'a') + "bcde");
    EXPECT_EQ(next.error, boost::asio::error::no_buffer_space);
}

TEST(StreamChannelReadBuffer, CapacityZeroGrowsWithoutBound)
{
    boost::asio::io_service service;
    StreamChannelReadBuffer readBuffer(service, 0);
    // No limit is reported as the largest size_t, so capacity minus held bytes still gives a
    // usable amount of free space.
    EXPECT_EQ(readBuffer.GetCapacity(), static_cast<std::size_t>(-1));
    const std::string data(100000, 'z');
    readBuffer.OnReceived(boost::system::error_code(), data.data(), 0, data.size());
    EXPECT_EQ(readBuffer.GetBufferedSize(), data.size());
}
