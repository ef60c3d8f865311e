/*
 * Checks a stream channel that wraps another one and runs the completions of its reads and writes
 * inside a given strand. The tests start operations on the wrapper, take the wrapped handlers out
 * of the fake inner channel and call them from a chosen place: a foreign thread, or the strand
 * itself. From outside the strand a completion has to queue, from inside it runs at once. The last
 * test checks what is passed through to the inner channel.
 */
#include "IO/Channels/StrandedStreamChannel.h"

#include "IO/FakeStreamChannel.h"
#include "Support/IOServiceRunner.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <future>
#include <thread>

using Tavrin::IO::Channels::IStreamChannel;
using Tavrin::IO::Channels::StrandedStreamChannel;
using Tavrin::Testing::Drain;
using Tavrin::Testing::FakeStreamChannel;

// The write's completion arrives, from another thread, while the read's runs: it
// must wait in the strand until the read's has returned. Without the strand it would
// run at once on the calling thread, inside the read's (the check used to rely on
// sleeps to make room for an overlap, and on a maximum that was not atomic).
TEST(StrandedStreamChannel, CompletionsDeliveredOnTwoThreadsNeverOverlap)
{
    Tavrin::Testing::IOServiceRunner runner(2);
    boost::asio::io_service::strand strand(runner.Service());
    const boost::shared_ptr<FakeStreamChannel> inner = boost::make_shared<FakeStreamChannel>(runner.Service());
    // Keeps the write from completing by itself, so that the test can take its handler and choose
    // the moment and the thread of its completion.
    inner->autoWrite = false;
    const boost::shared_ptr<IStreamChannel> channel = boost::make_shared<StrandedStreamChannel>(inner, strand);

    std::atomic<bool> writeRan{false};
    // The completions run on the runner's threads, so their results come back through promises,
    // which also let the test wait for them without sleeping.
    std::promise<std::pair<boost::system::error_code, std::size_t>> readDone, writeDone;
    char buffer[8];
    channel->async_read_some(boost::asio::buffer(buffer), [&](const boost::system::error_code& error, std::size_t n) {
        EXPECT_TRUE(strand.running_in_this_thread());
        // The write was started before the read's completion is delivered, so its handler is
        // already there to be taken.
        const Tavrin::IO::Channels::IOHandler wrappedWrite = inner->TakeWriteHandler();
        // Joining here makes the check below exact: the call to the write's handler has returned
        // while this completion still occupies the strand. Had the handler run inline, writeRan
        // would already be true.
        std::thread([&] { wrappedWrite(boost::system::error_code(), 2); }).join();
        EXPECT_FALSE(writeRan.load()); // queued behind this completion
        readDone.set_value(std::make_pair(error, n));
    });
    channel->async_write_some(boost::asio::buffer("abc", 3), [&](const boost::system::error_code& error, std::size_t n) {
        EXPECT_TRUE(strand.running_in_this_thread());
        writeRan = true;
        writeDone.set_value(std::make_pair(error, n));
    });
    const Tavrin::IO::Channels::IOHandler wrappedRead = inner->TakeReadHandler();
    // A plain thread is outside the strand, so the read's completion is queued and runs on one of
    // the runner's threads.
    std::thread([&] { wrappedRead(boost::system::error_code(), 5); }).join();
    // Both waits must end before the function returns, because the handlers use its locals by
    // reference.
    const auto read = readDone.get_future().get();
    const auto write = writeDone.get_future().get();
    // The byte counts differ, 5 for the read and 2 for the write, so results that reached the
    // wrong handler would be noticed.
    EXPECT_EQ(read, std::make_pair(boost::system::error_code(), std::size_t(5)));
    EXPECT_EQ(write, std::make_pair(boost::system::error_code(), std::size_t(2)));
    runner.Join();
}

TEST(StrandedStreamChannel, CompletionInsideTheStrandRunsAtOnce)
{
    boost::asio::io_service service;
    boost::asio::io_service::strand strand(service);
    const boost::shared_ptr<FakeStreamChannel> inner = boost::make_shared<FakeStreamChannel>(service);
    const boost::shared_ptr<IStreamChannel> channel = boost::make_shared<StrandedStreamChannel>(inner, strand);
    bool ran = false;
    char buffer[4];
    channel->async_read_some(boost::asio::buffer(buffer), [&](const boost::system::error_code&, std::size_t) { ran = true; });
    const Tavrin::IO::Channels::IOHandler wrapped = inner->TakeReadHandler();
    bool ranBeforeReturn = false;
    // The test thread is not in the strand, so this block only queues and runs during Drain.
    // Inside it the wrapped handler is called from within the strand.
    strand.dispatch([&] {
        wrapped(boost::system::error_code(), 1);
        // Copies the flag right after the call. If the wrapper always posted, ran would still be
        // false here and turn true only later.
        ranBeforeReturn = ran;
    });
    Drain(service);
    EXPECT_TRUE(ranBeforeReturn);
}

TEST(StrandedStreamChannel, ForwardsLevelLowestLayerAndAbort)
{
    boost::asio::io_service service;
    boost::asio::io_service::strand strand(service);
    // A level other than the usual ones, so that the wrapper can only report it by asking the
    // inner channel.
    const boost::shared_ptr<FakeStreamChannel> inner = boost::make_shared<FakeStreamChannel>(service, 4242);
    const boost::shared_ptr<IStreamChannel> channel = boost::make_shared<StrandedStreamChannel>(inner, strand);
    EXPECT_EQ(channel->GetLockLevel(), 4242);
    // The wrapper does not count as a layer of its own: the lowest layer is the inner channel, and
    // the service is the inner one's too.
    EXPECT_EQ(&channel->lowest_layer(), inner.get());
    EXPECT_EQ(&channel->get_io_service(), &service);

    boost::system::error_code result;
    bool inStrand = false;
    char buffer[4];
    channel->async_read_some(boost::asio::buffer(buffer), [&](const boost::system::error_code& e, std::size_t) {
        result = e;
        inStrand = strand.running_in_this_thread();
    });
    // Aborting the inner channel completes the outstanding read with operation_aborted, and that
    // completion must pass through the strand like a normal one.
    channel->abort();
    EXPECT_EQ(inner->aborts, 1);
    Drain(service);
    EXPECT_EQ(result, boost::asio::error::operation_aborted);
    EXPECT_TRUE(inStrand);
    channel->close();
    EXPECT_EQ(inner->closes, 1);
}
