/*
 * Drives a one-way relay between two fake channels and checks what reaches the destination and
 * which single result is reported. Bytes go from the source's reads through a ring to the
 * destination's writes; a clean end of the source leads to a shutdown of the destination, a
 * failure to an abort of the other side. The fakes complete operations when a test says so, and
 * draining the service runs the relay's handlers, so the tests control each interleaving. The
 * order is Start, then a completion, then a drain before looking at the outcome.
 */
#include "IO/Channels/ManagedStreamChannelRelay.h"

#include "IO/FakeStreamChannel.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Counters/PerformanceCounter.h"
#include "Utility/Logging/Logger.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <random>
#include <string>

using Tavrin::IO::Channels::ManagedStreamChannel;
using Tavrin::Net::ManagedStreamChannelRelay;
using Tavrin::Testing::Drain;
using Tavrin::Testing::FakeStreamChannel;

namespace {

// Pseudo-random bytes from a fixed seed: the same in every run, yet irregular enough that lost,
// repeated or swapped pieces show up in a comparison.
std::string Pattern(std::size_t n)
{
    std::string data(n, '\0');
    std::mt19937 random(7);
    for (char& c : data)
        c = static_cast<char>(random());
    return data;
}

struct RelayFixture : testing::Test
{
    struct Result
    {
        int calls = 0;
        boost::system::error_code error;
        ManagedStreamChannelRelay::ErrorCause cause = ManagedStreamChannelRelay::None;
        // Starts at -1 so that a reported count of zero differs from no report at all.
        long long bytes = -1;
    };

    RelayFixture()
    {
        Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.IO.Channels.ManagedStreamChannelRelay");
        // The log is shared by the process, so Logged searches from this position and ignores
        // relays of earlier tests.
        logMark = Tavrin::Testing::ProcessLogCapture::Instance().Lines().size();
        Result* out = &result;
        // The relay gets the owning handles, while the fixture keeps the raw channels to steer and
        // inspect them. Destroying the relay therefore aborts both channels, but they stay
        // readable.
        relay = boost::make_shared<ManagedStreamChannelRelay>(
            service, boost::make_shared<ManagedStreamChannel>(source), boost::make_shared<ManagedStreamChannel>(destination),
            [out](const boost::system::error_code& e, ManagedStreamChannelRelay::ErrorCause cause, long long n) {
                ++out->calls;
                out->error = e;
                out->cause = cause;
                out->bytes = n;
            },
            &counter);
    }

    // Feeds data to the relay's reads in pieces of seeded random sizes.
    void Feed(const std::string& data)
    {
        std::mt19937 random(11);
        std::size_t sent = 0;
        while (sent < data.size())
        {
            // Lets the relay take the last piece and issue its next read before that read is
            // examined.
            Drain(service);
            // A failed assertion leaves just this function, not the calling test. It also keeps
            // the remainder below from being taken with no read pending.
            ASSERT_TRUE(source->HasPendingRead());
            // Gives 1 up to the pending size, cut to what is left: with 65,536 asked for and 1,000
            // bytes remaining, a piece has at most 1,000. It is never empty, so the loop advances.
            const std::size_t piece =
                std::min<std::size_t>(1 + random() % source->PendingReadSize(), data.size() - sent);
            source->CompleteRead(data.substr(sent, piece));
            sent += piece;
        }
        Drain(service);
    }

    bool Logged(const std::string& text) const
    {
        const std::vector<std::string> lines = Tavrin::Testing::ProcessLogCapture::Instance().Lines();
        for (std::size_t i = logMark; i < lines.size(); ++i)
            if (lines[i].compare(0, 29, "I [ManagedStreamChannelRelay ") == 0 &&
                lines[i].size() >= text.size() && lines[i].compare(lines[i].size() - text.size(), text.size(), text) == 0)
                return true;
        return false;
    }

    boost::asio::io_service service;
    boost::shared_ptr<FakeStreamChannel> source = boost::make_shared<FakeStreamChannel>(service, 5);
    boost::shared_ptr<FakeStreamChannel> destination = boost::make_shared<FakeStreamChannel>(service, 9);
    Tavrin::PerformanceCounters::PerformanceCounter counter{L"Test", L"Relayed", L"bytes relayed", 0};
    Result result;
    std::size_t logMark = 0;
    // Declared last and so destroyed first: the counter and the result that the relay points to
    // are still there when it goes.
    boost::shared_ptr<ManagedStreamChannelRelay> relay;
};

} // namespace

TEST_F(RelayFixture, RelaysEverythingInOrderThenShutsTheDestinationDown)
{
    // More than twice the ring's 128 KiB, so the data can't pass without ring space being used
    // again.
    const std::string data = Pattern(300000);
    relay->Start();
    Feed(data);
    EXPECT_EQ(destination->shutdowns, 0);
    source->CompleteRead("", boost::asio::error::eof);
    Drain(service);
    EXPECT_EQ(destination->written, data);
    EXPECT_EQ(destination->shutdowns, 1);
    EXPECT_EQ(result.calls, 1);
    // A clean finish is not reported as success: the callback gets the end of stream with the
    // cause Read.
    EXPECT_EQ(result.error, boost::asio::error::eof);
    EXPECT_EQ(result.cause, ManagedStreamChannelRelay::Read);
    EXPECT_EQ(result.bytes, 300000);
    // Adding zero reads the counter's total without changing it.
    EXPECT_EQ(counter.IncrementBy(0), 300000);
    EXPECT_TRUE(Logged("Relaying complete, transferred 300000 bytes"));
    EXPECT_EQ(source->aborts + destination->aborts + source->closes + destination->closes, 0);
}

TEST_F(RelayFixture, SourceThatEndsAtOnceOnlyShutsTheDestinationDown)
{
    relay->Start();
    source->CompleteRead("", boost::asio::error::eof);
    Drain(service);
    EXPECT_TRUE(destination->writeRequests.empty());
    EXPECT_EQ(destination->shutdowns, 1);
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.error, boost::asio::error::eof);
    EXPECT_EQ(result.bytes, 0);
}

TEST_F(RelayFixture, StalledDestinationStopsTheReadsWhenTheRingIsFull)
{
    // Writes now stay pending until the test completes them, which stands for a destination that
    // does not drain.
    destination->autoWrite = false;
    relay->Start();
    std::size_t delivered = 0;
    // The comma operator drains first and then tests, so the loop ends once the relay has had its
    // chance to read again and has not.
    while (Drain(service), source->HasPendingRead())
    {
        ASSERT_EQ(source->PendingReadSize(), ManagedStreamChannelRelay::TransferSize);
        source->CompleteRead(std::string(ManagedStreamChannelRelay::TransferSize, 'x'));
        delivered += ManagedStreamChannelRelay::TransferSize;
        // Stops the loop if the relay kept reading without limit. The expected total is 64 + 128 =
        // 192 KiB, below this bound of 256 KiB.
        ASSERT_LE(delivered, 4 * ManagedStreamChannelRelay::TransferSize);
    }
    // One write of 64 KiB in flight, the full ring of 128 KiB behind it.
    EXPECT_EQ(delivered, ManagedStreamChannelRelay::TransferSize + ManagedStreamChannelRelay::RingSize);
    ASSERT_TRUE(destination->HasPendingWrite());
    // Finishing the one write frees space in the ring, which must be enough to resume reading.
    destination->CompleteWrite(ManagedStreamChannelRelay::TransferSize);
    Drain(service);
    EXPECT_TRUE(source->HasPendingRead()); // room again
}

TEST_F(RelayFixture, BytesDeliveredWithAReadErrorAreWrittenBeforeTheDestinationIsAborted)
{
    const std::string data = Pattern(1000);
    relay->Start();
    Drain(service);
    // The 1,000 bytes and the reset come in one completion. They have to be written first, since
    // aborting the destination at once would lose them; the stream is then aborted and not shut
    // down, so its peer does not see a clean end.
    source->CompleteRead(data, boost::asio::error::connection_reset);
    Drain(service);
    EXPECT_EQ(destination->written, data);
    EXPECT_EQ(destination->aborts, 1);
    EXPECT_EQ(destination->shutdowns, 0);
    EXPECT_EQ(result.error, boost::asio::error::connection_reset);
    EXPECT_EQ(result.cause, ManagedStreamChannelRelay::Read);
    EXPECT_EQ(result.bytes, 1000);
    EXPECT_EQ(source->aborts, 0);
}

TEST_F(RelayFixture, WriteFailureAbortsTheSourceAndLaterCompletionsChangeNothing)
{
    destination->autoWrite = false;
    relay->Start();
    Drain(service);
    source->CompleteRead(Pattern(100));
    Drain(service);
    ASSERT_TRUE(source->HasPendingRead());
    // The write fails after 40 of its 100 bytes, and those 40 count as transferred.
    destination->CompleteWrite(40, boost::asio::error::broken_pipe);
    Drain(service);
    EXPECT_EQ(source->aborts, 1); // which also failed the pending read
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.error, boost::asio::error::broken_pipe);
    EXPECT_EQ(result.cause, ManagedStreamChannelRelay::Write);
    EXPECT_EQ(result.bytes, 40);
    // The first read brought the 100 bytes, and the second was pending when the write failed. A
    // third would mean that its aborted completion had restarted the relay.
    EXPECT_EQ(source->readRequests.size(), 2u); // nothing new started after the end
    EXPECT_EQ(destination->writeRequests.size(), 1u);
}

TEST_F(RelayFixture, WriteFailureAfterTheSourceEndedKeepsTheReadResult)
{
    destination->autoWrite = false;
    relay->Start();
    Drain(service);
    // The data and the end of stream arrive together, so the read side is already finished while
    // the three bytes are still being written.
    source->CompleteRead("abc", boost::asio::error::eof);
    Drain(service);
    destination->CompleteWrite(0, boost::asio::error::broken_pipe);
    Drain(service);
    // The first cause to end the relay wins: the later broken pipe does not replace it, and a
    // source that has ended is not aborted.
    EXPECT_EQ(result.error, boost::asio::error::eof);
    EXPECT_EQ(result.cause, ManagedStreamChannelRelay::Read);
    EXPECT_EQ(source->aborts, 0);
}

TEST_F(RelayFixture, SecondStartWhileReadingIssuesNothing)
{
    relay->Start();
    relay->Start();
    Drain(service);
    EXPECT_EQ(source->readRequests.size(), 1u);
}

TEST_F(RelayFixture, ResultIsPostedNeverInsideTheCompletionThatEnds)
{
    relay->Start();
    Drain(service);
    source->CompleteRead("", boost::asio::error::eof);
    // The earlier drain ran the service out of work and left it stopped; without a restart run_one
    // would return at once and run nothing.
    service.restart();
    service.run_one(); // the read completion: the shutdown starts
    service.run_one(); // the shutdown completion: the relay finishes
    // Even the completion that finishes the relay only posts the callback, so the owner's code is
    // not entered from within the relay's own handler.
    EXPECT_EQ(result.calls, 0);
    Drain(service);
    EXPECT_EQ(result.calls, 1);
}

// A failed shutdown of the destination used to be reported as the source's clean
// end of stream.
TEST_F(RelayFixture, RegressionFailedDestinationShutdownReportedAsCleanEnd)
{
    destination->shutdownResult = boost::asio::error::not_connected;
    relay->Start();
    Feed("some bytes");
    source->CompleteRead("", boost::asio::error::eof);
    Drain(service);
    EXPECT_EQ(result.calls, 1);
    // The source ended cleanly and all 10 bytes went out, yet the failed shutdown takes precedence
    // and is blamed on the write side.
    EXPECT_EQ(result.error, boost::asio::error::not_connected);
    EXPECT_EQ(result.cause, ManagedStreamChannelRelay::Write);
    EXPECT_EQ(result.bytes, 10);
}

TEST_F(RelayFixture, DroppedRelayReportsNothing)
{
    relay->Start();
    Drain(service);
    relay.reset(); // and with it the owning handles, which abort their channels
    EXPECT_EQ(source->aborts, 1);
    // The completion has to notice that the relay no longer exists: it must neither touch it nor
    // report or shut down anything.
    Drain(service); // the aborted read completes into the relay that is gone
    EXPECT_EQ(result.calls, 0);
    EXPECT_EQ(destination->shutdowns, 0);
}
