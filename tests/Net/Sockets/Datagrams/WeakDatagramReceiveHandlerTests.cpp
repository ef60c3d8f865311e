/*
 * Checks a completion handler that holds its receiver weakly while keeping the buffer of an
 * outstanding receive alive. Receive starts one receive on a fake transmitter as it is built; a
 * test then completes it by hand with CompleteReceive(), and DrainService() runs the queued
 * completion. The first test keeps the receiver and looks at what reached it, the second drops the
 * outside references and watches weak pointers expire.
 */
#include "Net/Sockets/Datagrams/WeakDatagramReceiveHandler.h"

#include "Endpoint/ServiceDriving.h"
#include "FakeDatagramTransmitter.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

using namespace Tavrin::Net::Sockets::Datagrams;
using Tavrin::Net::UdpEndPoint;
using Tavrin::Net::Sockets::Datagrams::Testing::FakeDatagramTransmitter;
using Tavrin::Testing::DrainService;
using Tavrin::Utility::SimpleBuffer;

namespace {

struct Receiver
{
    void OnReceived(const boost::system::error_code& e, std::size_t n)
    {
        error = e;
        bytes = n;
        ++calls;
    }
    boost::system::error_code error;
    std::size_t bytes = 0;
    int calls = 0;
};

typedef WeakDatagramReceiveHandler<Receiver> Handler;

struct Receive
{
    explicit Receive(boost::asio::io_context& service)
        : fake(boost::make_shared<FakeDatagramTransmitter>(service))
        , buffer(boost::make_shared<SimpleBuffer>(64))
        , sender(boost::make_shared<UdpEndPoint>())
        , receiver(boost::make_shared<Receiver>())
    {
        // The lambda captures nothing and gets the receiver as an argument, so the callback itself
        // cannot prolong the receiver's life.
        fake->AsyncReceiveFrom(*buffer, *sender,
                               Handler(fake, buffer, sender, receiver,
                                       [](const boost::shared_ptr<Receiver>& r, const boost::system::error_code& e,
                                          std::size_t n) { r->OnReceived(e, n); }));
    }

    boost::shared_ptr<FakeDatagramTransmitter> fake;
    boost::shared_ptr<SimpleBuffer> buffer;
    boost::shared_ptr<UdpEndPoint> sender;
    boost::shared_ptr<Receiver> receiver;
};

TEST(WeakDatagramReceiveHandler, CallsTheReceiverThatStillExists)
{
    boost::asio::io_context service;
    Receive receive(service);
    const UdpEndPoint from(boost::asio::ip::address_v4::loopback(), 4000);
    // Data and an error together: the handler must pass on both the count of 3 and message_size,
    // not drop one for the other.
    receive.fake->CompleteReceive(&from, "abc", boost::asio::error::message_size);
    DrainService(service);
    EXPECT_EQ(receive.receiver->calls, 1);
    EXPECT_EQ(receive.receiver->bytes, 3u);
    EXPECT_EQ(receive.receiver->error, boost::asio::error::message_size);
    EXPECT_EQ(*receive.sender, from);
}

// Once the receiver is gone the completion calls nothing and lets the buffer, the
// sender and the transmitter go.
TEST(WeakDatagramReceiveHandler, ReceiverGoneCallsNothingAndReleasesWhatItHeld)
{
    boost::asio::io_context service;
    Receive receive(service);
    // Weak observers have to be taken before the resets below, which give up the test's own
    // references.
    const boost::weak_ptr<Receiver> receiver = receive.receiver;
    const boost::weak_ptr<SimpleBuffer> buffer = receive.buffer;
    const boost::weak_ptr<UdpEndPoint> sender = receive.sender;
    const boost::weak_ptr<FakeDatagramTransmitter> transmitter = receive.fake;
    receive.receiver.reset();
    receive.buffer.reset();
    receive.sender.reset();
    EXPECT_FALSE(buffer.expired()) << "the outstanding receive keeps its buffer";
    receive.fake->CompleteReceive(nullptr, "");
    // The transmitter is needed for CompleteReceive(), so it goes last, yet before draining:
    // whatever still holds it then belongs to the pending completion.
    receive.fake.reset();
    DrainService(service);
    EXPECT_TRUE(receiver.expired());
    EXPECT_TRUE(buffer.expired());
    EXPECT_TRUE(sender.expired());
    EXPECT_TRUE(transmitter.expired());
}

} // namespace
