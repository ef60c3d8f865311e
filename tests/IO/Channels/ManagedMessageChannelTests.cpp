/*
 * Checks that the owning handle around a message channel passes reads, writes and shutdowns to a
 * target object held weakly, keeps the buffer alive until the completion, and aborts its channel
 * when destroyed. Requests go through the handle to a fake channel, and completions reach the
 * receiver when the service is drained. The receiver turns them into strings, so their order and
 * arguments can be compared together.
 */
#include "IO/Channels/ManagedMessageChannel.h"

#include "IO/FakeMessageChannel.h"
#include "IO/FakeStreamChannel.h" // Drain
#include "Utility/Buffers/SimpleBuffer.h"

#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <string>
#include <vector>

using Tavrin::IO::Channels::ManagedMessageChannel;
using Tavrin::Testing::Drain;
using Tavrin::Testing::FakeMessageChannel;
using Tavrin::Utility::SimpleBuffer;

namespace {

struct Receiver
{
    std::vector<std::string> events;
    void OnRead(const boost::system::error_code& e, std::size_t n) { events.push_back("read " + e.message() + " " + std::to_string(n)); }
    // Takes an extra leading argument, so it can't be passed as a plain completion member and has
    // to be bound.
    void OnTagged(const std::string& tag, const boost::system::error_code&, std::size_t n)
    {
        events.push_back(tag + " " + std::to_string(n));
    }
    void OnShutdown(const boost::system::error_code& e) { events.push_back("shutdown " + e.message()); }
};

struct ManagedMessageFixture : testing::Test
{
    boost::asio::io_service service;
    boost::shared_ptr<FakeMessageChannel> raw = boost::make_shared<FakeMessageChannel>(service);
    boost::shared_ptr<ManagedMessageChannel> handle = boost::make_shared<ManagedMessageChannel>(raw);
    boost::shared_ptr<SimpleBuffer> buffer = boost::make_shared<SimpleBuffer>(64);
    boost::shared_ptr<Receiver> receiver = boost::make_shared<Receiver>();
};

} // namespace

TEST_F(ManagedMessageFixture, CompletionsReachAMemberFunctionOrABoundFunction)
{
    // Offset 4 and count 16: the fake is asked for 16 bytes, and "hello" lands in bytes 4 to 8 of
    // the buffer.
    handle->AsyncReadMessage(buffer, 4, 16, receiver, &Receiver::OnRead);
    EXPECT_EQ(raw->PendingReadSize(), 16u);
    raw->DeliverMessage("hello");
    Drain(service);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->GetData()) + 4, 5), "hello");

    // The first placeholder stands for the target, which is supplied at completion time. Binding
    // the receiver itself would hold a strong reference and defeat the weak one. The write sends
    // the five bytes just read, from the same offset.
    handle->AsyncWriteMessage(buffer, 4, 5, receiver,
                              boost::bind(&Receiver::OnTagged, boost::placeholders::_1, std::string("wrote"),
                                          boost::placeholders::_2, boost::placeholders::_3));
    handle->AsyncShutdownWrite(receiver, &Receiver::OnShutdown);
    Drain(service);
    ASSERT_EQ(receiver->events.size(), 3u);
    EXPECT_EQ(receiver->events[0], "read Success 5");
    EXPECT_EQ(receiver->events[1], "wrote 5");
    EXPECT_EQ(raw->messagesWritten, std::vector<std::string>{"hello"});
    EXPECT_EQ(receiver->events[2], "shutdown Success");
}

TEST_F(ManagedMessageFixture, CompletionForAVanishedTargetRunsNothingAndLetsGo)
{
    const boost::weak_ptr<SimpleBuffer> watchedBuffer = buffer;
    const boost::weak_ptr<Receiver> watchedReceiver = receiver;
    handle->AsyncReadMessage(buffer, 0, 64, receiver, &Receiver::OnRead);
    buffer.reset();
    receiver.reset();
    EXPECT_TRUE(watchedReceiver.expired()); // held weakly
    EXPECT_FALSE(watchedBuffer.expired());  // held by the pending completion
    raw->DeliverMessage("late");
    Drain(service);
    // With the target gone the member function is skipped, but the completion still has to be
    // destroyed and give up the buffer.
    EXPECT_TRUE(watchedBuffer.expired());
}

TEST_F(ManagedMessageFixture, DestroyingTheHandleAlwaysAbortsItsChannel)
{
    handle->Close();
    EXPECT_EQ(raw->closes, 1);
    // Closing first does not spare the channel: the destructor aborts it all the same.
    handle.reset();
    EXPECT_EQ(raw->aborts, 1);
}
