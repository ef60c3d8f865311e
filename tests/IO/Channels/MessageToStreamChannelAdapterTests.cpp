/*
 * Runs a byte-stream adapter over a fake message channel that the test completes by hand. A test
 * starts an operation on the adapter, tells the fake which message or error to deliver, then calls
 * Drain to run the io_service so that the posted completions fill in the recorded results.
 * Expectations placed before Drain therefore see the state in which no completion has run yet. The
 * cases cover which buffer a read hands to the channel, how messages are split or skipped, how
 * writes are capped, and which errors stay with the adapter.
 */
#include "IO/Channels/MessageToStreamChannelAdapter.h"

#include "IO/FakeMessageChannel.h"
#include "IO/FakeStreamChannel.h" // Drain
#include "Support/ProcessLogCapture.h"
#include "Utility/Logging/Logger.h"

#include <gtest/gtest.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/read.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <deque>
#include <regex>
#include <string>
#include <vector>

using Tavrin::IO::Channels::IStreamChannel;
using Tavrin::IO::Channels::MessageToStreamChannelAdapter;
using Tavrin::Testing::Drain;
using Tavrin::Testing::FakeMessageChannel;

namespace {

// Passed to the adapter as its message size. The tests pick read sizes on both sides of it: 40000
// reads straight into the caller's buffer, while 1000, 100 or 8 go through an internal buffer of
// this size.
const std::size_t MessageSize = 32768;

struct Outcome
{
    // A count rather than a flag, so that a completion called twice is caught as well as one never
    // called.
    int calls = 0;
    boost::system::error_code error;
    std::size_t bytes = 0;
};

// The text repeats every 23 characters, so bytes taken from a wrong offset show up in a
// comparison. For example 1000 % 23 is 11, so with seed 'k' the second 1000-byte piece starts with
// 'v', not 'k', and a piece served twice would not match.
std::string Pattern(std::size_t n, char seed)
{
    std::string text(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        text[i] = static_cast<char>(seed + i % 23);
    return text;
}

// A message channel and an adapter over it on a service of their own.
struct Rig
{
    // Declared first because the fake keeps a reference to it: members are destroyed in reverse
    // order, so the service goes last.
    boost::asio::io_service service;
    boost::shared_ptr<FakeMessageChannel> messages = boost::make_shared<FakeMessageChannel>(service);
    boost::shared_ptr<IStreamChannel> stream = boost::make_shared<MessageToStreamChannelAdapter>(messages, MessageSize);
};

struct AdapterFixture : testing::Test
{
    boost::asio::io_service service;
    boost::shared_ptr<FakeMessageChannel> channel = boost::make_shared<FakeMessageChannel>(service);
    boost::shared_ptr<IStreamChannel> adapter = boost::make_shared<MessageToStreamChannelAdapter>(channel, MessageSize);

    // An outstanding message read holds the adapter until the channel completes it,
    // as the owning handle's abort makes it do.
    void TearDown() override
    {
        adapter->abort();
        // The aborted read's completion is only posted, and it writes through a raw pointer into
        // outcomes. It has to run here, while the fixture's members still exist.
        Drain(service);
    }

    // Starts a read of n bytes into a buffer of the fixture; its outcome fills in as
    // the service runs.
    Outcome& Read(std::size_t n)
    {
        buffers.emplace_back(n, '\0');
        outcomes.emplace_back();
        Outcome* outcome = &outcomes.back();
        // For n == 0 the index refers to the string's terminator, so taking its address is still
        // valid.
        adapter->async_read_some(boost::asio::buffer(&buffers.back()[0], n),
                                 [outcome](const boost::system::error_code& e, std::size_t bytes) {
                                     ++outcome->calls;
                                     outcome->error = e;
                                     outcome->bytes = bytes;
                                 });
        return *outcome;
    }

    // The asio buffer only points at data and does not copy it. A caller whose bytes are really
    // sent must keep the string alive until the write completes; the calls that pass a temporary
    // are the empty write and the one expected to be refused.
    Outcome& Write(const std::string& data)
    {
        outcomes.emplace_back();
        Outcome* outcome = &outcomes.back();
        adapter->async_write_some(boost::asio::buffer(data), [outcome](const boost::system::error_code& e, std::size_t n) {
            ++outcome->calls;
            outcome->error = e;
            outcome->bytes = n;
        });
        return *outcome;
    }

    // The handler of a shutdown carries no byte count, so bytes stays 0 in this outcome.
    Outcome& Shutdown()
    {
        outcomes.emplace_back();
        Outcome* outcome = &outcomes.back();
        adapter->async_shutdown_write([outcome](const boost::system::error_code& e) {
            ++outcome->calls;
            outcome->error = e;
        });
        return *outcome;
    }

    // Deques, because emplace_back leaves references to existing elements valid. Handlers hold
    // pointers into outcomes and the adapter may hold a view of buffers while later operations are
    // added; a vector could move both when it grows.
    std::deque<std::string> buffers;
    std::deque<Outcome> outcomes;
};

} // namespace

TEST_F(AdapterFixture, ReadAsLargeAsAMessageGoesStraightIntoTheCallersBuffer)
{
    Outcome& read = Read(40000);
    ASSERT_TRUE(channel->HasPendingRead());
    EXPECT_EQ(channel->PendingReadSize(), 40000u); // the caller's buffer itself
    // Shorter than the 40000 bytes asked for: the read completes with this one message and does
    // not wait for more to fill the buffer.
    const std::string message = Pattern(30000, 'a');
    channel->DeliverMessage(message);
    Drain(service);
    EXPECT_EQ(read.calls, 1);
    EXPECT_FALSE(read.error);
    ASSERT_EQ(read.bytes, 30000u);
    EXPECT_EQ(buffers[0].substr(0, 30000), message);
}

TEST_F(AdapterFixture, SmallReadsAreServedFromOneMessageBeforeTheChannelIsAskedAgain)
{
    const std::string message = Pattern(2500, 'k');
    Read(1000);
    EXPECT_EQ(channel->PendingReadSize(), MessageSize); // the internal buffer
    channel->DeliverMessage(message);
    Drain(service);
    std::string received = buffers[0];
    // The 2500 bytes are handed out as 1000, 1000 and 500. The first read took its part on
    // delivery, and the two reads here must be served from what the adapter kept, so the fake's
    // read count stays at 1.
    for (int i = 1; i < 3; ++i)
    {
        Read(1000);
        Drain(service);
        EXPECT_FALSE(channel->HasPendingRead());
        received += buffers[i].substr(0, outcomes[i].bytes);
    }
    EXPECT_EQ(outcomes[2].bytes, 500u);
    EXPECT_EQ(channel->reads, 1);
    EXPECT_EQ(received, message);
    // The kept message is used up now, so this read has to go to the channel. It stays outstanding
    // until TearDown aborts it.
    Read(1000);
    EXPECT_TRUE(channel->HasPendingRead());
}

TEST_F(AdapterFixture, WriteSendsOneMessageOfAtMostTheMessageSize)
{
    const std::string data = Pattern(100000, 'w');
    Outcome& write = Write(data);
    Drain(service);
    ASSERT_EQ(channel->messagesWritten.size(), 1u);
    EXPECT_EQ(channel->messagesWritten[0], data.substr(0, MessageSize));
    // Of the 100000 bytes only 32768 are reported as written. The other 67232 are left to the
    // caller, as with any write_some, and are not sent as further messages.
    EXPECT_EQ(write.bytes, MessageSize);
    EXPECT_FALSE(write.error);
}

TEST_F(AdapterFixture, ZeroByteOperationsArePostedAndLeaveTheChannelAlone)
{
    Outcome& read = Read(0);
    Outcome& write = Write(std::string());
    EXPECT_EQ(read.calls + write.calls, 0); // never inside the call
    Drain(service);
    EXPECT_EQ(read.calls, 1);
    EXPECT_FALSE(read.error);
    EXPECT_EQ(write.calls, 1);
    EXPECT_FALSE(write.error);
    // The adapter answers both operations itself. An empty write passed down would have been
    // recorded by the fake as an empty message.
    EXPECT_EQ(channel->reads, 0);
    EXPECT_TRUE(channel->messagesWritten.empty());
}

TEST_F(AdapterFixture, OverlappingOperationsAreRefused)
{
    Read(100);
    // The first read is still waiting in the fake, which throws on a second one, so the refusal
    // has to come from the adapter before it reaches the channel.
    Outcome& second = Read(100);
    Drain(service);
    EXPECT_EQ(second.error, boost::system::error_code(EALREADY, boost::system::system_category()));
    EXPECT_EQ(channel->reads, 1);

    // The first read is still outstanding here: a pending read does not stop the write side from
    // being shut down.
    Outcome& shutdown = Shutdown();
    Drain(service);
    EXPECT_FALSE(shutdown.error);
    Outcome& late = Write("x");
    Outcome& again = Shutdown();
    Drain(service);
    EXPECT_EQ(late.error, boost::system::error_code(ESHUTDOWN, boost::system::system_category()));
    EXPECT_EQ(again.error, boost::system::error_code(ESHUTDOWN, boost::system::system_category()));
    // The repeated shutdown was answered by the adapter with ESHUTDOWN and not passed on.
    EXPECT_EQ(channel->shutdowns, 1);
}

TEST_F(AdapterFixture, TooLargeMessagePoisonsTheAdapterWithAProtocolError)
{
    for (std::size_t size : {std::size_t(40000), std::size_t(100)}) // direct, then buffered
    {
        SCOPED_TRACE(size);
        // Each size needs a new adapter, because the protocol error stays with the one that met
        // it.
        Rig rig;
        FakeMessageChannel* const messages = rig.messages.get();
        IStreamChannel* const stream = rig.stream.get();
        std::vector<boost::system::error_code> results;
        const auto record = [&results](const boost::system::error_code& e, std::size_t) { results.push_back(e); };
        std::string buffer(size, '\0');
        stream->async_read_some(boost::asio::buffer(&buffer[0], size), record);
        // One byte more than the buffer the fake was given: 40001 for the direct read of 40000,
        // and 32769 for the read of 100, which goes through the internal buffer of 32768. The fake
        // then fails the read with message_size.
        messages->DeliverMessage(std::string(std::max(size, MessageSize) + 1, 'x'));
        Drain(rig.service);
        // The adapter aborted the channel by itself; the test has not called abort on this rig.
        EXPECT_EQ(messages->aborts, 1);
        stream->async_read_some(boost::asio::buffer(&buffer[0], size), record);
        stream->async_write_some(boost::asio::buffer("y", 1), record);
        stream->async_shutdown_write([&results](const boost::system::error_code& e) { results.push_back(e); });
        Drain(rig.service);
        // The results are the oversized read, then the read, write and shutdown started after it.
        // The later three must get the same error without reaching the channel, which the counts
        // below confirm.
        ASSERT_EQ(results.size(), 4u);
        for (const boost::system::error_code& e : results)
            EXPECT_EQ(e, boost::system::errc::make_error_code(boost::system::errc::protocol_error));
        EXPECT_EQ(messages->reads, 1);
        EXPECT_TRUE(messages->messagesWritten.empty());
    }
}

TEST_F(AdapterFixture, EndOfStreamReachesTheReaderWithoutBeingStored)
{
    Outcome& first = Read(100);
    channel->DeliverError(boost::asio::error::eof);
    Drain(service);
    EXPECT_EQ(first.error, boost::asio::error::eof);
    EXPECT_EQ(first.bytes, 0u);
    // Unlike a message that is too large, the end of the stream does not make the adapter abort
    // the channel.
    EXPECT_EQ(channel->aborts, 0);
    Read(100);
    EXPECT_TRUE(channel->HasPendingRead()); // the channel is asked again
}

// An empty message used to complete the read with success and 0 bytes, which ends
// boost.asio's composed read short while it reports success.
TEST_F(AdapterFixture, RegressionEmptyMessageCompletesReadWithZeroBytes)
{
    for (std::size_t readSize : {std::size_t(40000), std::size_t(8)}) // direct, then buffered
    {
        SCOPED_TRACE(readSize);
        Rig rig;
        FakeMessageChannel* const messages = rig.messages.get();
        IStreamChannel* const stream = rig.stream.get();
        std::string buffer(readSize, '\0');
        int calls = 0;
        boost::system::error_code error;
        std::size_t total = 0;
        // The composed read repeats async_read_some until the whole buffer is filled, so its
        // handler must run once, at the very end, whatever number of messages it takes.
        boost::asio::async_read(*stream, boost::asio::buffer(&buffer[0], readSize),
                                [&](const boost::system::error_code& e, std::size_t n) {
                                    ++calls;
                                    error = e;
                                    total = n;
                                });
        messages->DeliverMessage("");
        Drain(rig.service);
        EXPECT_EQ(calls, 0);
        ASSERT_TRUE(messages->HasPendingRead()); // the empty message was skipped
        const std::string payload = Pattern(readSize, 'p');
        std::size_t sent = 0;
        while (messages->HasPendingRead() && sent < payload.size())
        {
            // The large read gets eight messages of 5000 bytes, the small one a message of 5 and
            // one of 3. In both cases one message is not enough, so the composed read has to come
            // back for more.
            const std::size_t piece = std::min<std::size_t>(readSize > 100 ? 5000 : 5, payload.size() - sent);
            messages->DeliverMessage(payload.substr(sent, piece));
            sent += piece;
            Drain(rig.service);
            // An empty message is also put between the pieces. After the last piece no read is
            // pending, and delivering then would make the fake throw.
            if (messages->HasPendingRead())
            {
                messages->DeliverMessage("");
                Drain(rig.service);
            }
        }
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(error);
        EXPECT_EQ(total, readSize);
        EXPECT_EQ(buffer, payload);
    }
}

TEST_F(AdapterFixture, NamedLevelledAndItsOwnLowestLayer)
{
    EXPECT_TRUE(std::regex_match(adapter->GetLogPrefix(), std::regex(R"(\[MessageToStreamChannelAdapter [A-Z2-7]{8}\] )")))
        << adapter->GetLogPrefix();
    // One above the channel it wraps: the fake's default level is 3, so the adapter reports 4.
    EXPECT_EQ(adapter->GetLockLevel(), channel->GetLockLevel() + 1);
    EXPECT_EQ(&adapter->lowest_layer(), adapter.get());
}

TEST_F(AdapterFixture, CloseAndAbortReachTheMessageChannel)
{
    adapter->close();
    adapter->abort();
    // Exact counts also show that close does not abort the channel and abort does not close it.
    EXPECT_EQ(channel->closes, 1);
    EXPECT_EQ(channel->aborts, 1);
}

// The trace wrapper of a completion used to point at its channel's log prefix, and a
// zero-byte read's completion is posted: it ran on a dropped adapter and read its
// freed prefix (caught by the address sanitizer).
TEST(MessageToStreamChannelAdapterTrace, RegressionTracedCompletionOutlivesItsDroppedAdapter)
{
    // The expected trace line is only found below if logging is on for this namespace before the
    // read starts.
    Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.IO.Channels");
    Tavrin::Testing::ProcessLogCapture& log = Tavrin::Testing::ProcessLogCapture::Instance();
    Rig rig;
    // A copy taken while the adapter exists; the expected line is built from it after the adapter
    // has been dropped.
    const std::string prefix = rig.stream->GetLogPrefix();
    int calls = 0;
    char byte = 0;
    rig.stream->async_read_some(boost::asio::buffer(&byte, 0),
                                [&calls](const boost::system::error_code& e, std::size_t n) {
                                    EXPECT_FALSE(e);
                                    EXPECT_EQ(n, 0u);
                                    ++calls;
                                });
    // Gives up the test's own reference while the completion is still queued in the service, so
    // the handler runs in Drain without the rig holding the adapter.
    rig.stream.reset();
    Drain(rig.service);
    EXPECT_EQ(calls, 1);
    const std::vector<std::string> lines = log.Lines();
    // The line is searched for instead of comparing the whole log, which may hold other lines.
    // Finding it shows that the wrapper ran and still had the right prefix.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "D " + prefix + "async_read_some succeeded 0 of 0"), lines.end());
}
