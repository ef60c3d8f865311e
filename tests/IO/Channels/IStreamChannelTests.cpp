/*
 * Checks the behaviour a stream channel inherits from its base class: the exact-transfer
 * condition, the shutdown and gathered-write defaults, the blocking calls built over asynchronous
 * ones, and the trace lines. Most cases put a fake channel on an io_service that the test drains
 * by hand, so that "not called yet" can be told apart from "called after draining". The two
 * blocking cases need a runner with a real thread, because the calling thread waits for a
 * completion that another thread has to run. The copy-reuse case uses a channel that holds its
 * writes open, since it depends on when a write ends.
 */
#include "IO/Channels/IStreamChannel.h"

#include "IO/FakeStreamChannel.h"
#include "Support/IOServiceRunner.h"
#include "Support/ProcessLogCapture.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using Tavrin::IO::Channels::IOHandler;
using Tavrin::IO::Channels::IStreamChannel;
using Tavrin::IO::Channels::SimpleHandler;
using Tavrin::Testing::Drain;
using Tavrin::Testing::FakeStreamChannel;
using Tavrin::Testing::ProcessLogCapture;

TEST(IStreamChannel, TransferAllUnchunkedAsksForEverythingStillMissing)
{
    // The condition returns how many bytes the next step may ask for, and zero ends the transfer.
    // With a total of 10 and 4 bytes moved it answers 6; after an error it answers 0 however much
    // is missing, as the end of stream after 9 bytes shows.
    const IStreamChannel::transfer_all_unchunked_t condition(10);
    const boost::system::error_code failed = boost::asio::error::connection_reset;
    const struct
    {
        boost::system::error_code error;
        std::size_t transferred;
        std::size_t next;
    } cases[] = {
        {{}, 0, 10}, {{}, 4, 6}, {{}, 10, 0}, {failed, 0, 0}, {failed, 4, 0}, {boost::asio::error::eof, 9, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(condition(c.error, c.transferred), c.next) << c.error.message() << " after " << c.transferred;
    // Asio's own transfer_all caps a step at 65,536 bytes. A total of 1 GiB must come back whole,
    // which proves that this condition has no such cap.
    EXPECT_EQ(IStreamChannel::transfer_all_unchunked_t(1u << 30)(boost::system::error_code(), 0), 1u << 30);
}

namespace {

// A channel that implements only the synchronous shut-down.
class SyncShutdownChannel : public FakeStreamChannel
{
public:
    using FakeStreamChannel::FakeStreamChannel;
    // Counts entries into the synchronous implementation, so a test can see when the asynchronous
    // default runs it.
    int syncShutdowns = 0;

private:
    // Goes past the fake's own asynchronous shutdown to the base class default, which is the code
    // under test. Without this line the fake would answer and ShutdownWriteImpl would not be
    // exercised.
    void AsyncShutdownWriteImpl(const SimpleHandler& handler) override { IStreamChannel::AsyncShutdownWriteImpl(handler); }
    void ShutdownWriteImpl(boost::system::error_code& error) override
    {
        ++syncShutdowns;
        // An error rather than success, so the test can tell a result that was passed on from a
        // default-constructed error code.
        error = boost::asio::error::not_connected;
    }
};

} // namespace

TEST(IStreamChannel, DefaultAsyncShutdownPostsTheSynchronousResult)
{
    boost::asio::io_service service;
    const boost::shared_ptr<SyncShutdownChannel> channel = boost::make_shared<SyncShutdownChannel>(service);
    int calls = 0;
    boost::system::error_code result;
    channel->async_shutdown_write([&](const boost::system::error_code& e) {
        ++calls;
        result = e;
    });
    // The default does the shutdown inside the call but holds the handler back until the service
    // runs. A caller can therefore rely on its handler not being entered before
    // async_shutdown_write returns.
    EXPECT_EQ(channel->syncShutdowns, 1);
    EXPECT_EQ(calls, 0);
    Drain(service);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, boost::asio::error::not_connected);
}

TEST(IStreamChannel, SynchronousReadOnTheOnlyIOThreadIsServedByALentWorker)
{
    // One thread is the hard case: the blocking read below occupies it, so the read's own
    // completion could not run unless another worker served the service meanwhile.
    Tavrin::Testing::IOServiceRunner runner(1);
    const boost::shared_ptr<FakeStreamChannel> channel = boost::make_shared<FakeStreamChannel>(runner.Service());
    std::promise<std::pair<boost::system::error_code, std::string>> done;
    // The lambda captures the test's locals by reference, which is sound because the test waits
    // for the promise and joins the runner before they go out of scope.
    runner.Service().post([&] {
        char buffer[16] = {};
        boost::system::error_code error;
        const std::size_t n = channel->read_some(boost::asio::buffer(buffer), error);
        done.set_value(std::make_pair(error, std::string(buffer, n)));
    });
    // The read is issued on the runner's thread, so the test has to wait until the fake holds it
    // before there is anything to complete.
    while (!channel->HasPendingRead())
        std::this_thread::yield();
    channel->CompleteRead("hello"); // posted to the service whose one thread is blocked
    // If no extra worker were lent, the read would not return and this wait would hang instead of
    // failing an expectation.
    const std::pair<boost::system::error_code, std::string> result = done.get_future().get();
    EXPECT_FALSE(result.first);
    EXPECT_EQ(result.second, "hello");
    // The promise may become ready while set_value is still returning on the other thread. Joining
    // here keeps the promise and the channel alive until that thread has finished with them.
    runner.Join();
}

TEST(IStreamChannel, SynchronousWriteAndShutdownReturnTheAsynchronousResult)
{
    Tavrin::Testing::IOServiceRunner runner(1);
    const boost::shared_ptr<FakeStreamChannel> channel = boost::make_shared<FakeStreamChannel>(runner.Service());
    // Set before the shutdown is issued, and different from success, so that the blocking form
    // must carry the asynchronous error back through its reference argument.
    channel->shutdownResult = boost::asio::error::broken_pipe;
    boost::system::error_code error;
    // The explicit length of 3 leaves out the literal's terminating zero; the array form would
    // send four bytes.
    EXPECT_EQ(channel->write_some(boost::asio::buffer("abc", 3), error), 3u);
    EXPECT_FALSE(error);
    channel->shutdown_write(error);
    EXPECT_EQ(error, boost::asio::error::broken_pipe);
    EXPECT_EQ(channel->written, "abc");
    runner.Join();
}

// Looks for trace lines in the log shared by the whole process. SetUp switches the channels'
// namespace on and remembers the log's length, so a matching line from an earlier test can't
// satisfy ExpectLine. A search checks presence, not order or how often a line occurs.
struct TraceFixture : testing::Test
{
    void SetUp() override
    {
        Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.IO.Channels");
        mark = log.Lines().size();
    }

    // The line logged since SetUp at this level with this text after the fake's
    // prefix (an error's description, on the lines that follow, is left out).
    void ExpectLine(char level, const std::string& text)
    {
        const std::string wanted = std::string(1, level) + " [FakeStreamChannel TESTTEST] " + text;
        const std::vector<std::string> lines = log.Lines();
        // An entry can span several lines, so the comparison stops at the first newline. When
        // there is none, find returns npos and substr yields the whole entry.
        for (std::size_t i = mark; i < lines.size(); ++i)
            if (lines[i].substr(0, lines[i].find('\n')) == wanted)
                return;
        ADD_FAILURE() << "no line: " << wanted;
    }

    ProcessLogCapture& log = ProcessLogCapture::Instance();
    std::size_t mark = 0;
    boost::asio::io_service service;
};

TEST_F(TraceFixture, OperationsAreTracedWithTheirSizesAndOutcomes)
{
    {
        // The inner scope drops the test's reference to the channel, so that its destruction is
        // logged before the last expectation looks for it.
        const boost::shared_ptr<FakeStreamChannel> channel = boost::make_shared<FakeStreamChannel>(service);
        ExpectLine('D', "Created");
        std::vector<std::pair<boost::system::error_code, std::size_t>> results;
        const IOHandler record = [&results](const boost::system::error_code& e, std::size_t n) {
            results.emplace_back(e, n);
        };
        char buffer[10];
        // A read into no space completes by itself with zero bytes, without a CompleteRead, and is
        // still traced as a success of "0 of 0".
        channel->async_read_some(boost::asio::buffer(buffer, 0), record);
        Drain(service);
        channel->async_read_some(boost::asio::buffer(buffer), record);
        // Bytes and an error arrive together. The handler must get both, and the trace must report
        // a failure with the 3 bytes that did arrive out of the 10 asked for.
        channel->CompleteRead("abc", boost::asio::error::connection_reset);
        Drain(service);
        channel->async_read_some(boost::asio::buffer(buffer), record);
        channel->CompleteRead("", boost::asio::error::eof);
        channel->async_write_some(boost::asio::buffer("xy", 2), record);
        channel->async_shutdown_write([](const boost::system::error_code&) {});
        Drain(service);
        channel->close();
        channel->abort();

        // Four results: the empty read, the reset read, the read at end of stream and the write.
        // The shutdown has a handler of its own and adds none. The assertion also guards the index
        // below.
        ASSERT_EQ(results.size(), 4u);
        EXPECT_EQ(results[1], std::make_pair(boost::system::error_code(boost::asio::error::connection_reset), std::size_t(3)));
        ExpectLine('D', "async_read_some 0");
        ExpectLine('D', "async_read_some succeeded 0 of 0");
        ExpectLine('D', "async_read_some 10");
        ExpectLine('E', "async_read_some failed 3 of 10");
        ExpectLine('E', "async_read_some failed 0 of 10"); // end of stream too
        ExpectLine('D', "async_write_some 2");
        ExpectLine('D', "async_write_some succeeded 2 of 2");
        ExpectLine('D', "async_shutdown_write");
        ExpectLine('D', "async_shutdown_write succeeded");
        ExpectLine('D', "close");
        ExpectLine('D', "abort");
    }
    ExpectLine('D', "Destroyed");
}

// The default gathered write makes one write of the channel's own: the first buffer
// that is not empty when it stands alone or is big enough, else a copy of as many
// leading bytes as the copy limit allows.
TEST(IStreamChannel, DefaultGatheredWriteSendsOnePrefixOfTheBuffers)
{
    // Has to match the copy limit of the default gathered write, because the last two cases sit
    // exactly on it.
    const std::size_t limit = 64 * 1024;
    // Makes bytes that repeat every 23 positions from the given letter. Different first letters
    // make it visible where one buffer ends and the next begins.
    const auto pattern = [](std::size_t size, char first) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(first + i % 23);
        return bytes;
    };
    const struct
    {
        const char* name;
        std::vector<std::string> buffers;
        // In the last case 65,526 bytes of the first buffer fit, then 10 of the 30 in the second,
        // which fills the limit of 65,536; the rest is left for the caller to write again.
        std::size_t written; // the prefix of their concatenation that one write takes
    } cases[] = {
        {"no buffers", {}, 0},
        {"only empty ones", {"", ""}, 0},
        {"one", {"abc"}, 3},
        {"one among empty ones", {"", "abc", ""}, 3},
        {"several, copied into one", {"ab", "", "cde", "f"}, 6},
        {"a first one of the limit goes alone", {pattern(limit, 'a'), "xyz"}, limit},
        {"a copy stops at the limit", {pattern(limit - 10, 'a'), pattern(30, 'A'), "xyz"}, limit},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        boost::asio::io_service service;
        const boost::shared_ptr<FakeStreamChannel> channel = boost::make_shared<FakeStreamChannel>(service);
        IStreamChannel::ConstBuffers buffers;
        std::string all;
        for (const std::string& bytes : c.buffers)
        {
            // The loop variable has to be a reference: a const_buffer holds just a pointer and a
            // size, so a buffer made over a copied string would dangle after this iteration.
            buffers.push_back(boost::asio::buffer(bytes));
            all += bytes;
        }
        int calls = 0;
        std::size_t reported = 0;
        channel->async_write_some_gathered(buffers, [&](const boost::system::error_code& error, std::size_t n) {
            ++calls;
            EXPECT_FALSE(error);
            reported = n;
        });
        buffers.clear(); // the vector is the caller's to drop at once
        EXPECT_EQ(calls, 0) << "completed inside the call";
        Drain(service);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(reported, c.written);
        // One request of exactly the prefix, even when that is zero bytes: the empty cases also
        // reach the channel as a single write of nothing.
        EXPECT_EQ(channel->writeRequests, std::vector<std::size_t>{c.written});
        EXPECT_EQ(channel->written, all.substr(0, c.written));
    }
}

namespace {

// Keeps each write's buffer and handler, for the test to complete when it likes.
class HoldingStreamChannel : public IStreamChannel
{
public:
    explicit HoldingStreamChannel(boost::asio::io_service& service) : IStreamChannel("[Holding 00000000] "), m_service(service) {}

    // These are views, not copies of the bytes. Looking at them later shows what the memory holds
    // at that time, which is how an overwritten copy would be noticed.
    std::vector<boost::asio::const_buffer> buffers;
    std::vector<IOHandler> handlers;

    // Completes the n-th write whole and drops its handler, as a channel does.
    void Complete(std::size_t n)
    {
        // Swapping the handler out leaves an empty one in the vector, so whatever it owns is
        // released when this function returns. It also stays valid if it starts another write and
        // the vector grows during the call.
        IOHandler handler;
        handler.swap(handlers.at(n));
        handler(boost::system::error_code(), buffers.at(n).size());
    }

private:
    boost::asio::io_service& GetIOServiceImpl() override { return m_service; }
    IStreamChannel& GetLowestLayerImpl() override { return *this; }
    const IStreamChannel& GetLowestLayerImpl() const override { return *this; }
    int GetLockLevelImpl() override { return 0; }
    // Drops the handler without calling it, so a read on this channel does not complete.
    void AsyncReadSomeImpl(const boost::asio::mutable_buffer&, const IOHandler&) override {}
    void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IOHandler& handler) override
    {
        buffers.push_back(buffer);
        handlers.push_back(handler);
    }
    void ShutdownWriteImpl(boost::system::error_code&) override {}
    void CloseImpl() override {}
    void AbortImpl() override {}

    boost::asio::io_service& m_service;
};

std::string Bytes(const boost::asio::const_buffer& buffer)
{
    return std::string(static_cast<const char*>(buffer.data()), buffer.size());
}

} // namespace

// Regression: the default gathered write took a new copy buffer for every write, so
// a channel without a gathered write of its own (the relay's, the reliable stream's)
// had a heap block of up to a segment's size made and freed for each segment. The
// copy is kept for the next write once its write is over, and never touched while a
// write still reads it.
TEST(IStreamChannel, DefaultGatheredWriteReusesItsCopyOnceTheWriteIsOver)
{
    boost::asio::io_service service;
    const boost::shared_ptr<HoldingStreamChannel> channel = boost::make_shared<HoldingStreamChannel>(service);
    const std::string header = "head", first = "payload one", second = "payload two";
    // The header and payload are both small and not empty, so they take the copying path: 4 + 11 =
    // 15 bytes in one write. The strings outlive the writes, and the two payloads have equal
    // length, so only the contents tell the copies apart.
    const auto gathered = [&](const std::string& payload) {
        channel->async_write_some_gathered({boost::asio::buffer(header), boost::asio::buffer(payload)},
                                           [](const boost::system::error_code&, std::size_t) {});
    };

    gathered(first);
    // Ends the first write and lets go of its handler, which is what frees the copy for the next
    // one.
    channel->Complete(0);
    gathered(second);
    ASSERT_EQ(channel->buffers.size(), 2u);
    EXPECT_EQ(channel->buffers[1].data(), channel->buffers[0].data()) << "a new copy for the second write";
    EXPECT_EQ(Bytes(channel->buffers[1]), header + second);

    // The second write is still under way: the third gets a copy of its own.
    gathered(first);
    ASSERT_EQ(channel->buffers.size(), 3u);
    // The addresses must differ because write 1 has not completed. Comparing its bytes again
    // afterwards would also catch a copy that was shared and rewritten.
    EXPECT_NE(channel->buffers[2].data(), channel->buffers[1].data());
    EXPECT_EQ(Bytes(channel->buffers[1]), header + second) << "the copy under a write was overwritten";
    EXPECT_EQ(Bytes(channel->buffers[2]), header + first);
    channel->Complete(1);
    channel->Complete(2);
}
