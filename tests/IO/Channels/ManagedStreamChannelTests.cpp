/*
 * Checks the owning handle around a stream channel: ownership and release, exact reads and writes
 * composed from partial ones, and gathered writes. The handle turns one request into a series of
 * steps on a fake channel, each started by the completion of the one before, and calls the handler
 * once at the end. Tests complete a step, drain the service so the next one is issued, and compare
 * the recorded request sizes. Buffers are given as shared owners, which an operation must keep
 * until its handler has run and then let go.
 */
#include "IO/Channels/ManagedStreamChannel.h"

#include "IO/FakeStreamChannel.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <string>
#include <vector>

using Tavrin::IO::Channels::ManagedStreamChannel;
using Tavrin::IO::Channels::ManagedStreamChannelPtr;
using Tavrin::Testing::Drain;
using Tavrin::Testing::FakeStreamChannel;
using Tavrin::Utility::SimpleBuffer;

namespace {

struct ManagedStreamFixture : testing::Test
{
    struct Outcome
    {
        int calls = 0;
        boost::system::error_code error;
        std::size_t bytes = 0;
    };

    // The handler keeps a reference to the outcome, so the outcome must outlive the operation;
    // counting calls shows up a second completion.
    Tavrin::IO::Channels::IOHandler Record(Outcome& outcome)
    {
        return [&outcome](const boost::system::error_code& e, std::size_t n) {
            ++outcome.calls;
            outcome.error = e;
            outcome.bytes = n;
        };
    }

    boost::asio::io_service service;
    boost::shared_ptr<FakeStreamChannel> raw = boost::make_shared<FakeStreamChannel>(service, 17);
    // The handle owns the channel's lifetime and aborts it when dropped, but the fixture's own
    // pointer keeps the fake around for inspection.
    ManagedStreamChannelPtr handle = boost::make_shared<ManagedStreamChannel>(raw);
    boost::shared_ptr<SimpleBuffer> buffer = boost::make_shared<SimpleBuffer>(300000);
};

} // namespace

TEST_F(ManagedStreamFixture, DroppingTheHandleAbortsAndThePendingReadStillCompletesWithItsBuffer)
{
    // A weak pointer observes the buffer without adding an owner, so the operation is the only
    // thing left to keep it alive after the reset below.
    const boost::weak_ptr<SimpleBuffer> watched = buffer;
    bool bufferAliveInHandler = false;
    boost::system::error_code result;
    handle->AsyncReadSome(buffer, 10, 20, [&](const boost::system::error_code& e, std::size_t) {
        result = e;
        bufferAliveInHandler = !watched.expired();
    });
    // The channel is asked for the count of 20 alone; the offset of 10 moves the start of the
    // buffer and not its size.
    EXPECT_EQ(raw->readRequests, std::vector<std::size_t>{20});
    buffer.reset();
    handle.reset();
    EXPECT_EQ(raw->aborts, 1);
    Drain(service);
    EXPECT_EQ(result, boost::asio::error::operation_aborted);
    EXPECT_TRUE(bufferAliveInHandler);
    // The buffer goes once the handler has returned. Freeing it earlier would leave the pending
    // read with a dangling address.
    EXPECT_TRUE(watched.expired());
}

TEST_F(ManagedStreamFixture, ReleasedHandleLeavesTheChannelToTheNewOwner)
{
    EXPECT_FALSE(handle->IsReleased());
    const Tavrin::IO::Channels::IStreamChannelPtr taken = handle->Release();
    EXPECT_EQ(taken, raw);
    // Releasing does not empty the handle: a second call returns the same channel. What changes is
    // that the destructor no longer aborts it.
    EXPECT_EQ(handle->Release(), raw);
    EXPECT_TRUE(handle->IsReleased());
    handle.reset();
    EXPECT_EQ(raw->aborts, 0);
}

TEST_F(ManagedStreamFixture, ExactReadCompletesOnceWithTheWholeCount)
{
    Outcome outcome;
    handle->AsyncRead(buffer, 5, 10, Record(outcome));
    raw->CompleteRead("abcd");
    Drain(service);
    // Four of ten bytes are not enough, so the handler stays silent and a second read asks for the
    // missing six, placed straight after the first four.
    EXPECT_EQ(outcome.calls, 0);
    raw->CompleteRead("efghij");
    Drain(service);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.bytes, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->GetData()) + 5, 10), "abcdefghij");
    EXPECT_EQ(raw->readRequests, (std::vector<std::size_t>{10, 6}));
}

TEST_F(ManagedStreamFixture, ExactReadEndsOnAnErrorWithTheBytesSoFar)
{
    Outcome outcome;
    handle->AsyncRead(buffer, 0, 10, Record(outcome));
    raw->CompleteRead("abcd");
    Drain(service);
    raw->CompleteRead("", boost::asio::error::eof);
    Drain(service);
    EXPECT_EQ(outcome.calls, 1);
    // Unlike the plain completion, an error ends the exact read early, and the count is the sum of
    // the steps: 4 + 0.
    EXPECT_EQ(outcome.error, boost::asio::error::eof);
    EXPECT_EQ(outcome.bytes, 4u);
}

TEST_F(ManagedStreamFixture, ExactTransfersAskForAllRemainingBytesAtOnce)
{
    Outcome read, write;
    handle->AsyncRead(buffer, 0, 200000, Record(read));
    handle->AsyncWrite(buffer, 0, 200000, Record(write));
    // A short first read shows the sizing: the next request is for 200,000 - 1,000 = 199,000
    // bytes, all that remains.
    raw->CompleteRead(std::string(1000, 'r'));
    Drain(service);
    EXPECT_EQ(raw->readRequests, (std::vector<std::size_t>{200000, 199000}));
    EXPECT_EQ(raw->writeRequests, std::vector<std::size_t>{200000}); // not 65,536-byte steps
    EXPECT_EQ(write.bytes, 200000u);
}

TEST_F(ManagedStreamFixture, ConditionFormsFollowTheCallersCondition)
{
    Outcome outcome;
    // The condition gets the total so far: 0, 3 and 6 each allow three more bytes, and 9 ends the
    // write well short of the 100 bytes given.
    const auto threeAtATime = [](const boost::system::error_code& e, std::size_t total) -> std::size_t {
        return e || total >= 9 ? 0 : 3;
    };
    handle->AsyncWrite(buffer, 0, 100, threeAtATime, Record(outcome));
    Drain(service);
    EXPECT_EQ(raw->writeRequests, (std::vector<std::size_t>{3, 3, 3}));
    EXPECT_EQ(outcome.bytes, 9u);
}

TEST_F(ManagedStreamFixture, ZeroCountExactReadIsPostedAndSucceeds)
{
    Outcome outcome;
    // Nothing needs to be read, but the handler still runs from the service and not inside the
    // call, as it does for a longer read.
    handle->AsyncRead(buffer, 0, 0, Record(outcome));
    EXPECT_EQ(outcome.calls, 0);
    Drain(service);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.bytes, 0u);
}

TEST_F(ManagedStreamFixture, ForwardsLevelServiceShutdownCloseAndAbort)
{
    EXPECT_EQ(handle->GetLockLevel(), 17);
    EXPECT_EQ(&handle->GetIOService(), &service);
    raw->shutdownResult = boost::asio::error::not_connected;
    boost::system::error_code shutdown;
    handle->AsyncShutdownWrite([&](const boost::system::error_code& e) { shutdown = e; });
    Drain(service);
    EXPECT_EQ(shutdown, boost::asio::error::not_connected);
    handle->Close();
    handle->Abort();
    // Counted while the handle still exists, so the abort is the one requested and not the
    // destructor's.
    EXPECT_EQ(raw->closes, 1);
    EXPECT_EQ(raw->aborts, 1);
}

namespace {

// Adds a list of buffers with empty ones at the front and in the middle, and a channel whose
// writes wait for the test. The parts hold 2 + 5 + 1 + 22 = 30 bytes, and step sizes that end
// inside a buffer or on its edge check how the write finds its place again.
struct GatheredWriteFixture : ManagedStreamFixture
{
    GatheredWriteFixture()
    {
        raw->autoWrite = false;
        for (const std::string& bytes : parts)
        {
            // Views into the parts, which are const members, so the pointers hold for the
            // fixture's lifetime.
            buffers.push_back(boost::asio::buffer(bytes));
            all += bytes;
        }
    }

    // Completes each write step the channel is asked for with at most step bytes,
    // failing the step numbered failAt (from 0) with two bytes and a reset.
    void Run(std::size_t step, int failAt = -1)
    {
        for (int n = 0; raw->HasPendingWrite(); ++n)
        {
            // The last step can be asked for less than the step size, so completions are cut to
            // the request.
            const std::size_t asked = raw->writeRequests.back();
            if (n == failAt)
                raw->CompleteWrite(std::min<std::size_t>(2, asked), boost::asio::error::connection_reset);
            else
                raw->CompleteWrite(std::min(step, asked));
            // Lets the write handle this completion and issue its next step, which the loop
            // condition then looks for.
            Drain(service);
        }
    }

    const std::vector<std::string> parts{"", "ab", "cdefg", "", "h", "ijklmnopqrstuvwxyz0123"};
    std::vector<boost::asio::const_buffer> buffers;
    std::string all;
    // Stands for the owner of the buffers' memory.
    boost::shared_ptr<int> hold = boost::make_shared<int>(0);
};

} // namespace

TEST_F(GatheredWriteFixture, WritesEveryByteInOrderWhateverEachStepTakes)
{
    // From single bytes up to 31, one more than the whole, so the write is split at every possible
    // place and also done in one step.
    for (std::size_t step = 1; step <= all.size() + 1; ++step)
    {
        SCOPED_TRACE(step);
        // The same fake serves all the rounds, so the bytes of the last one have to go first.
        raw->written.clear();
        Outcome outcome;
        const boost::weak_ptr<int> held = hold;
        // Moving the hold in leaves the write as its only owner, so the weak pointer can tell when
        // it is let go.
        handle->AsyncWriteGathered(buffers, std::move(hold), Record(outcome));
        EXPECT_EQ(outcome.calls, 0);
        Run(step);
        EXPECT_EQ(raw->written, all);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(outcome.bytes, all.size());
        EXPECT_TRUE(held.expired()) << "the hold outlived the completion";
        // The last round gave the hold away, and the next needs a live one.
        hold = boost::make_shared<int>(0);
    }
}

TEST_F(GatheredWriteFixture, AFailedStepEndsTheWriteOnceWithTheBytesSoFar)
{
    const std::size_t step = 4;
    // Failing step n follows n full steps of 4 bytes. With 30 bytes that gives n from 0 to 7; the
    // last fails after 28 + 2 = 30, so an error is reported even though all the bytes went out.
    for (int failAt = 0; static_cast<std::size_t>(failAt) * step < all.size(); ++failAt)
    {
        SCOPED_TRACE(failAt);
        raw->written.clear();
        Outcome outcome;
        const boost::weak_ptr<int> held = hold;
        handle->AsyncWriteGathered(buffers, std::move(hold), Record(outcome));
        Run(step, failAt);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error, boost::asio::error::connection_reset);
        EXPECT_EQ(outcome.bytes, std::min(static_cast<std::size_t>(failAt) * step + 2, all.size()));
        EXPECT_EQ(raw->written, all.substr(0, outcome.bytes));
        EXPECT_TRUE(held.expired());
        hold = boost::make_shared<int>(0);
    }
}

TEST_F(GatheredWriteFixture, AStepOfNoBytesEndsTheWriteAndNothingToWriteIsPosted)
{
    Outcome stuck;
    handle->AsyncWriteGathered(buffers, hold, Record(stuck));
    raw->CompleteWrite(3);
    Drain(service);
    // No progress and no error: asking again could go on for ever, so the write ends without an
    // error and the caller must compare the count, 3 here, with what it gave.
    raw->CompleteWrite(0);
    Drain(service);
    EXPECT_EQ(stuck.calls, 1);
    EXPECT_FALSE(stuck.error);
    EXPECT_EQ(stuck.bytes, 3u);
    EXPECT_FALSE(raw->HasPendingWrite());

    Outcome empty;
    // Taken before the call, to show that a list of empty buffers completes without asking the
    // channel for a write.
    const std::size_t requests = raw->writeRequests.size();
    handle->AsyncWriteGathered({boost::asio::const_buffer(), boost::asio::const_buffer()}, hold, Record(empty));
    EXPECT_EQ(empty.calls, 0);
    Drain(service);
    EXPECT_EQ(empty.calls, 1);
    EXPECT_FALSE(empty.error);
    EXPECT_EQ(empty.bytes, 0u);
    EXPECT_EQ(raw->writeRequests.size(), requests);
}
