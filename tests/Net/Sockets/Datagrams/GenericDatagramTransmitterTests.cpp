/*
 * Exercises the socket-backed transmitter over real loopback UDP sockets, and the blocking calls
 * that the transmitter interface provides by default over a fake. The socket tests run the I/O
 * service on their own thread, so an asynchronous result appears in its Outcome only once the
 * service is driven. The last test instead uses a runner with a single I/O thread and blocks that
 * thread on purpose.
 */
#include "Net/Sockets/Datagrams/GenericDatagramTransmitter.h"

#include "Endpoint/ServiceDriving.h"
#include "FakeDatagramTransmitter.h"
#include "Net/Sockets/UdpSocket.h"
#include "Support/IOServiceRunner.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <future>
#include <string>

using namespace Tavrin::Net::Sockets::Datagrams;
using Tavrin::Net::UdpEndPoint;
using Tavrin::Net::Sockets::UdpSocket;
using Tavrin::Testing::DrainService;
using Tavrin::Utility::ConstBufferDescriptor;
using Tavrin::Utility::MutableBufferDescriptor;

namespace {

// Port 0 lets the system pick a free port, which keeps parallel runs from colliding; a test that
// needs the number asks local_endpoint.
boost::shared_ptr<UdpSocket> LoopbackSocket(boost::asio::io_context& service)
{
    const auto socket = boost::make_shared<UdpSocket>(service);
    socket->open(boost::asio::ip::udp::v4());
    socket->bind(UdpEndPoint(boost::asio::ip::address_v4::loopback(), 0));
    return socket;
}

// The completion it hands out captures this, so an Outcome must outlive the operation it was given
// to.
struct Outcome
{
    bool done = false;
    boost::system::error_code error;
    std::size_t bytes = 0;

    DatagramCompletion Completion()
    {
        return [this](const boost::system::error_code& e, std::size_t n) {
            done = true;
            error = e;
            bytes = n;
        };
    }
};

// Close and Abort end an outstanding receive alike; closing again reports nothing.
TEST(GenericDatagramTransmitter, CloseAndAbortEndAnOutstandingReceiveWithOperationAborted)
{
    for (const bool abort : {false, true})
    {
        boost::asio::io_context service;
        const auto socket = LoopbackSocket(service);
        const auto transmitter = boost::make_shared<GenericDatagramTransmitter<UdpSocket>>(socket);
        char buffer[16];
        UdpEndPoint sender;
        Outcome outcome;
        // Nothing is ever sent to this socket, so only the close or abort below can end the
        // receive.
        transmitter->AsyncReceiveFrom(MutableBufferDescriptor(buffer, sizeof buffer), sender, outcome.Completion());
        if (abort)
            transmitter->Abort();
        else
            transmitter->Close();
        // The second close, after either ending, must leave the outcome at operation_aborted.
        transmitter->Close();
        DrainService(service);
        EXPECT_TRUE(outcome.done) << abort;
        EXPECT_EQ(outcome.error, boost::asio::error::operation_aborted) << abort;
        EXPECT_FALSE(socket->is_open()) << abort;
        EXPECT_EQ(transmitter->GetLockLevel(), 0);
        EXPECT_EQ(&transmitter->GetIoService(), &service);
    }
}

// A datagram each way, asynchronous and blocking, with the sender filled in.
TEST(GenericDatagramTransmitter, SendsAndReceivesDatagramsWithTheirSender)
{
    boost::asio::io_context service;
    const auto first = boost::make_shared<GenericDatagramTransmitter<UdpSocket>>(LoopbackSocket(service));
    const auto second = boost::make_shared<GenericDatagramTransmitter<UdpSocket>>(LoopbackSocket(service));
    const UdpEndPoint firstEnd = first->GetSocket()->local_endpoint();
    const UdpEndPoint secondEnd = second->GetSocket()->local_endpoint();

    Outcome sent;
    const std::string hello = "hello";
    // The datagram may arrive before the receive below is started; the bound socket then keeps it
    // until it is read.
    first->AsyncSendTo(ConstBufferDescriptor(hello.data(), hello.size()), secondEnd, sent.Completion());
    char buffer[16];
    UdpEndPoint sender;
    Outcome received;
    second->AsyncReceiveFrom(MutableBufferDescriptor(buffer, sizeof buffer), sender, received.Completion());
    Tavrin::Testing::RunServiceUntil(service, [&] { return received.done; });
    EXPECT_FALSE(sent.error);
    // The count also proves that the send's completion has run; the error alone would not, since
    // it starts out as success.
    EXPECT_EQ(sent.bytes, 5u);
    EXPECT_FALSE(received.error);
    EXPECT_EQ(std::string(buffer, received.bytes), "hello");
    EXPECT_EQ(sender, firstEnd);

    boost::system::error_code error;
    // The blocking forms need no run of the service. The receive below finds a datagram that was
    // already sent.
    EXPECT_EQ(second->SendTo(ConstBufferDescriptor("back", 4), firstEnd, error), 4u);
    EXPECT_FALSE(error);
    UdpEndPoint back;
    EXPECT_EQ(first->ReceiveFrom(MutableBufferDescriptor(buffer, sizeof buffer), back, error), 4u);
    EXPECT_FALSE(error);
    // Cut to 4 because the buffer still holds the "o" of "hello" behind the new bytes.
    EXPECT_EQ(std::string(buffer, 4), "back");
    EXPECT_EQ(back, secondEnd);
}

// The blocking forms of the interface itself wait for the asynchronous ones, also
// on the one I/O thread that must run the completion: they lend that wait a worker.
TEST(IDatagramTransmitter, DefaultBlockingFormsCompleteOnTheOnlyIOThread)
{
    // One thread only, so that a blocking send made on it would wait forever if nothing else could
    // run its completion.
    Tavrin::Testing::IOServiceRunner runner(1);
    const auto fake = boost::make_shared<Testing::FakeDatagramTransmitter>(runner.Service());
    std::promise<std::pair<boost::system::error_code, std::size_t>> sent;
    boost::asio::post(runner.Service(), [&] {
        boost::system::error_code error;
        const std::size_t n = fake->SendTo(ConstBufferDescriptor("abc", 3), UdpEndPoint(), error);
        sent.set_value(std::make_pair(error, n));
    });
    // The I/O thread is blocked in the send above by now, and has handed the send
    // to the fake: only the lent worker can run this.
    boost::asio::post(runner.Service(), [&] { fake->CompleteSend(boost::asio::error::connection_refused, 2); });
    auto future = sent.get_future();
    // Bounded, so that a completion that never runs shows as a failed assertion.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto result = future.get();
    EXPECT_EQ(result.first, boost::asio::error::connection_refused);
    // 2 of the 3 bytes offered: the count and the error must be those of the completion, not
    // derived from the request.
    EXPECT_EQ(result.second, 2u);
    // Joined before the promise and the fake go, because the posted handlers refer to both.
    runner.Join();
}

} // namespace
