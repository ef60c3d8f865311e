#include "IO/Channels/StrandedStreamChannel.h"

#include "IO/FakeStreamChannel.h"
#include "Support/IOServiceRunner.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using Tavrin::IO::Channels::IStreamChannel;
using Tavrin::IO::Channels::StrandedStreamChannel;
using Tavrin::Testing::Drain;
using Tavrin::Testing::FakeStreamChannel;

TEST(StrandedStreamChannel, CompletionsDeliveredOnTwoThreadsNeverOverlap)
{
    Tavrin::Testing::IOServiceRunner runner(2);
    boost::asio::io_service::strand strand(runner.Service());
    const boost::shared_ptr<FakeStreamChannel> inner = boost::make_shared<FakeStreamChannel>(runner.Service());
    inner->autoWrite = false;
    const boost::shared_ptr<IStreamChannel> channel = boost::make_shared<StrandedStreamChannel>(inner, strand);

    std::atomic<int> active{0};
    std::atomic<int> mostActive{0};
    std::promise<std::pair<boost::system::error_code, std::size_t>> readDone, writeDone;
    const auto body = [&](std::promise<std::pair<boost::system::error_code, std::size_t>>& done) {
        return [&](const boost::system::error_code& error, std::size_t n) {
            const int now = ++active;
            mostActive = std::max(mostActive.load(), now);
            EXPECT_TRUE(strand.running_in_this_thread());
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // room for an overlap
            --active;
            done.set_value(std::make_pair(error, n));
        };
    };
    char buffer[8];
    channel->async_read_some(boost::asio::buffer(buffer), body(readDone));
    channel->async_write_some(boost::asio::buffer("abc", 3), body(writeDone));
    std::thread reader([&] { inner->CompleteRead("xyz12"); });
    std::thread writer([&] { inner->CompleteWrite(2); });
    reader.join();
    writer.join();
    const auto read = readDone.get_future().get();
    const auto write = writeDone.get_future().get();
    EXPECT_EQ(read, std::make_pair(boost::system::error_code(), std::size_t(5)));
    EXPECT_EQ(write, std::make_pair(boost::system::error_code(), std::size_t(2)));
    EXPECT_EQ(mostActive.load(), 1);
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
    strand.dispatch([&] {
        wrapped(boost::system::error_code(), 1);
        ranBeforeReturn = ran;
    });
    Drain(service);
    EXPECT_TRUE(ranBeforeReturn);
}

TEST(StrandedStreamChannel, ForwardsLevelLowestLayerAndAbort)
{
    boost::asio::io_service service;
    boost::asio::io_service::strand strand(service);
    const boost::shared_ptr<FakeStreamChannel> inner = boost::make_shared<FakeStreamChannel>(service, 4242);
    const boost::shared_ptr<IStreamChannel> channel = boost::make_shared<StrandedStreamChannel>(inner, strand);
    EXPECT_EQ(channel->GetLockLevel(), 4242);
    EXPECT_EQ(&channel->lowest_layer(), inner.get());
    EXPECT_EQ(&channel->get_io_service(), &service);

    boost::system::error_code result;
    bool inStrand = false;
    char buffer[4];
    channel->async_read_some(boost::asio::buffer(buffer), [&](const boost::system::error_code& e, std::size_t) {
        result = e;
        inStrand = strand.running_in_this_thread();
    });
    channel->abort();
    EXPECT_EQ(inner->aborts, 1);
    Drain(service);
    EXPECT_EQ(result, boost::asio::error::operation_aborted);
    EXPECT_TRUE(inStrand);
    channel->close();
    EXPECT_EQ(inner->closes, 1);
}
