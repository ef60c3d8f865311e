/*
 * Checks the raw UDP transport on a fake transmitter that holds each receive and send until the
 * test completes it, and at the end on a real loopback socket. A test starts an operation,
 * completes it on the fake with a sender, bytes or an error, drains the service and then looks at
 * what the completion recorded. The tests cover how senders become ids, how socket errors are
 * mapped and logged, and who closes the socket, which depends on whether Reclaim was called.
 */
#include "Net/Stun/StunTransportProtocolRawUdp.h"

#include "Endpoint/ServiceDriving.h"
#include "Net/Sockets/Datagrams/FakeDatagramTransmitter.h"
#include "Net/Sockets/Datagrams/GenericDatagramTransmitter.h"
#include "Net/Sockets/UdpSocket.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Logging/Logger.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tavrin::Net::Stun;
using Tavrin::Net::UdpEndPoint;
using Tavrin::Net::Sockets::Datagrams::Testing::FakeDatagramTransmitter;
using Tavrin::Testing::DrainService;
using Tavrin::Utility::ConstBufferDescriptor;

namespace {

const StunEndPoint Local(StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address("10.0.0.1")), 5000);
const std::string Description = "[StunTransportRawUdp 10.0.0.1:5000]";

// What one receive completion was called with.
struct Received
{
    StunTransportErrorPtr error;
    StunPacketType type;
    StunEndPoint local;
    // Empty when the sender is not known, as after a receive that failed without one.
    boost::optional<StunTransportId> id;
    // Describes the whole receive buffer, with the datagram at offset for length bytes. It is a
    // pointer and a size, not a copy, so the text is to be read before another receive is started.
    ConstBufferDescriptor buffer;
    std::size_t offset;
    std::size_t length;
};

struct RawUdpFixture : testing::Test
{
    RawUdpFixture()
        : fake(boost::make_shared<FakeDatagramTransmitter>(service, 3))
        , transport(boost::make_shared<StunTransportProtocolRawUdp>(fake, Local, Description))
    {
        Tavrin::Testing::ProcessLogCapture::Instance();
        Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Stun");
    }
    // A receive left with the fake holds the fake through its completion, as an
    // outstanding one on a socket does until the socket closes.
    ~RawUdpFixture() override
    {
        // The destructor's body runs before the members are destroyed, so the pending completions
        // are dropped while the service and the transport still exist. Left in place, they would
        // keep the fake alive for good.
        fake->receives.clear();
        fake->sends.clear();
    }

    // Each call asks for one datagram. A test that expects another has to call it again.
    void Receive()
    {
        transport->AsyncReceive([this](const StunTransportErrorPtr& error, StunPacketType type, const StunEndPoint& l,
                                       const boost::optional<StunTransportId>& id, ConstBufferDescriptor buffer,
                                       std::size_t offset, std::size_t length) {
            received.push_back(Received{error, type, l, id, buffer, offset, length});
        });
    }

    // Keeps the "E " prefix, so the expected lines carry it as well. Text after an entry's first
    // newline is cut off and not compared.
    std::vector<std::string> ErrorLines() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : Tavrin::Testing::ProcessLogCapture::Instance().Lines())
            if (line.compare(0, 2 + Description.size(), "E " + Description) == 0)
                lines.push_back(line.substr(0, line.find('\n')));
        return lines;
    }

    // Has to come before the fake, which is built on it, and so outlives both the fake and the
    // transport.
    boost::asio::io_context service;
    boost::shared_ptr<FakeDatagramTransmitter> fake;
    boost::shared_ptr<StunTransportProtocolRawUdp> transport;
    std::vector<Received> received;
};

TEST_F(RawUdpFixture, AnswersForAUdpTransportWithNoPeerOfItsOwn)
{
    EXPECT_EQ(transport->GetProtocolType(), StunProtocolType::Udp);
    EXPECT_EQ(transport->GetAddressFamily(), StunAddressFamily::IPv4);
    EXPECT_EQ(transport->GetLocalEndPoint(), Local);
    // With no peer to name, the transport answers with its local endpoint. The real sender of a
    // datagram is found in the id of its receive.
    EXPECT_EQ(transport->GetRemoteEndPoint(), Local);
    EXPECT_EQ(transport->GetDescription(), Description);
    // The level the fixture gave to the fake.
    EXPECT_EQ(transport->GetLockLevel(), 3);
    // The largest UDP payload over IPv4: 65,535 less 20 bytes of IP header and 8 of UDP header.
    EXPECT_EQ(transport->GetMaxMessageSize(), 65507u);
    EXPECT_EQ(&transport->GetIoService(), &service);
}

// Whatever the datagram's length: type 0, the local endpoint, offset 0 and the whole
// 65,535-byte buffer; the sender is reset before the next receive.
TEST_F(RawUdpFixture, EveryReceiveIsUnclassifiedInTheWholeBufferWithTheSendersId)
{
    Receive();
    ASSERT_EQ(fake->receives.size(), 1u);
    // Larger than the 65,507 bytes a datagram can carry, so none is cut short.
    EXPECT_EQ(fake->receives[0].buffer.size, 65535u);
    const UdpEndPoint sender(boost::asio::ip::make_address("192.0.2.9"), 3478);
    fake->CompleteReceive(&sender, "hello");
    DrainService(service);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_FALSE(received[0].error);
    EXPECT_EQ(received[0].type, StunPacketType::Unclassified);
    EXPECT_EQ(received[0].local, Local);
    ASSERT_TRUE(received[0].id);
    EXPECT_EQ(*received[0].id, StunTransportId(Local, StunEndPoint(sender)));
    EXPECT_EQ(received[0].buffer.size, 65535u);
    EXPECT_EQ(received[0].offset, 0u);
    EXPECT_EQ(received[0].length, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(received[0].buffer.data), 5), "hello");

    Receive();
    // One again, not two: completing the first receive took it off the fake's list.
    ASSERT_EQ(fake->receives.size(), 1u);
    // The address is cleared while the port still reads 3478 from the datagram before. The port
    // alone therefore says nothing about a sender.
    EXPECT_TRUE(fake->receives[0].sender->address().is_unspecified());
    EXPECT_EQ(fake->receives[0].sender->port(), 3478);
    EXPECT_TRUE(ErrorLines().empty());
}

// The id of one sender is kept for its next datagram: a datagram from another
// sender, or from the first one's other port, still carries its own id and text.
TEST_F(RawUdpFixture, EachDatagramCarriesItsOwnSendersIdAsSendersTakeTurns)
{
    const UdpEndPoint first(boost::asio::ip::make_address("192.0.2.9"), 3478);
    const UdpEndPoint second(boost::asio::ip::make_address("198.51.100.7"), 3478);
    const UdpEndPoint firstOtherPort(boost::asio::ip::make_address("192.0.2.9"), 3479);
    // The order covers a repeated sender, a new address with the same port, a return to the
    // earlier sender, and a change of port alone.
    const std::vector<UdpEndPoint> senders{first, first, second, first, firstOtherPort};
    for (const UdpEndPoint& sender : senders)
    {
        // One receive is outstanding at a time, and each is drained before the next, so
        // received[i] belongs to senders[i].
        Receive();
        fake->CompleteReceive(&sender, "x");
        DrainService(service);
    }
    ASSERT_EQ(received.size(), senders.size());
    for (std::size_t i = 0; i < senders.size(); ++i)
    {
        SCOPED_TRACE(i);
        const StunTransportId expected(Local, StunEndPoint(senders[i]));
        ASSERT_TRUE(received[i].id);
        EXPECT_EQ(*received[i].id, expected);
        // The text is compared on its own, so an id reused with new endpoints but the old text
        // would fail here.
        EXPECT_EQ(received[i].id->text, expected.text);
    }
}

TEST_F(RawUdpFixture, LinkLocalSenderGivesAnIdWithoutScope)
{
    Receive();
    const UdpEndPoint sender(boost::asio::ip::make_address("fe80::1%2"), 3478);
    fake->CompleteReceive(&sender, "x");
    DrainService(service);
    ASSERT_EQ(received.size(), 1u);
    ASSERT_TRUE(received[0].id);
    // The scope %2 is gone: the id's remote equals that of a plain fe80::1. An expected endpoint
    // that kept the scope would not match.
    EXPECT_EQ(received[0].id->remote,
              StunEndPoint(StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address("fe80::1")), 3478));
}

// Without a sender: " Receive failed:" and no id; with one: the sender in the line
// and in the id. Both carry the mapped error with the socket's error as cause.
TEST_F(RawUdpFixture, FailedReceiveLogsAndNamesTheSenderOnlyWhenKnown)
{
    Receive();
    // A null sender stands for a receive that ended without learning where a datagram came from.
    fake->CompleteReceive(nullptr, "", boost::asio::error::bad_descriptor);
    DrainService(service);
    Receive();
    const UdpEndPoint sender(boost::asio::ip::make_address("192.0.2.9"), 3478);
    fake->CompleteReceive(&sender, "", boost::asio::error::connection_refused);
    DrainService(service);

    ASSERT_EQ(received.size(), 2u);
    // A null error means success, so this has to hold before the members are read.
    ASSERT_TRUE(received[0].error);
    EXPECT_EQ(received[0].error->scope, StunTransportErrorScope::Transport);
    EXPECT_EQ(received[0].error->cause, boost::asio::error::bad_descriptor);
    EXPECT_FALSE(received[0].id);
    ASSERT_TRUE(received[1].error);
    // A refusal concerns the one peer that was contacted, so its scope is Remote. The bad
    // descriptor above concerns the socket itself and maps to Transport.
    EXPECT_EQ(received[1].error->scope, StunTransportErrorScope::Remote);
    EXPECT_EQ(received[1].error->code, StunFailureCode::TransportBroken);
    ASSERT_TRUE(received[1].id);
    EXPECT_EQ(received[1].id->remote, StunEndPoint(sender));
    EXPECT_EQ(ErrorLines(), (std::vector<std::string>{"E " + Description + " Receive failed:",
                                                      "E " + Description + " Receive failed from 192.0.2.9:3478:"}));
}

// Types 1 and 2 go out alike; a failure is logged and mapped.
TEST_F(RawUdpFixture, SendsEveryTypeAsADatagramAndMapsItsFailure)
{
    std::vector<StunTransportErrorPtr> errors;
    std::vector<std::size_t> sizes;
    // Both sends share this completion, and the two lists grow together, so one index gives the
    // error and the size of the same send.
    const auto completion = [&](const StunTransportErrorPtr& e, std::size_t n) {
        errors.push_back(e);
        sizes.push_back(n);
    };
    const StunEndPoint remote(StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address("192.0.2.9")), 3478);
    transport->AsyncSend(StunPacketType::Stun, ConstBufferDescriptor("stun", 4), remote, completion);
    transport->AsyncSend(StunPacketType::ApplicationData, ConstBufferDescriptor("data", 4), remote, completion);
    ASSERT_EQ(fake->sends.size(), 2u);
    EXPECT_EQ(fake->sends[0].bytes, "stun");
    EXPECT_EQ(fake->sends[1].bytes, "data");
    // The destination is the remote passed with each send, as the transport has no peer of its
    // own.
    EXPECT_EQ(fake->sends[0].destination, remote.ToUdpEndpoint());
    EXPECT_EQ(fake->sends[1].destination, remote.ToUdpEndpoint());
    // Both sends are outstanding by now. The first completion succeeds with 4 bytes and the second
    // fails, which is the order the lists are read in below.
    fake->CompleteSend(boost::system::error_code(), 4);
    fake->CompleteSend(boost::asio::error::message_size, 0);
    DrainService(service);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_FALSE(errors[0]);
    EXPECT_EQ(sizes[0], 4u);
    ASSERT_TRUE(errors[1]);
    // The error is tied to the one datagram that was too large, not to the socket or the peer.
    EXPECT_EQ(errors[1]->scope, StunTransportErrorScope::Message);
    EXPECT_EQ(errors[1]->code, StunFailureCode::MessageTooLarge);
    EXPECT_EQ(ErrorLines(), (std::vector<std::string>{"E " + Description + " Send failed:"}));
}

TEST_F(RawUdpFixture, ShutdownSendAndReclaimCompletePostedAndReclaimKeepsTheTransmitterOpen)
{
    int shutdowns = 0;
    int reclaims = 0;
    transport->AsyncShutdownSend([&](const StunTransportErrorPtr& e, std::size_t n) {
        EXPECT_FALSE(e);
        EXPECT_EQ(n, 0u);
        ++shutdowns;
    });
    transport->Reclaim([&] { ++reclaims; });
    // Neither handler may run inside its own call, even though nothing has to be waited for.
    EXPECT_EQ(shutdowns + reclaims, 0) << "completed inside the call";
    DrainService(service);
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(reclaims, 1);

    // After Reclaim these calls, like the destruction below, must not reach the transmitter. The
    // two counts at the end of the test verify that.
    transport->Close();
    transport->Abort();
    Receive();
    EXPECT_TRUE(fake->receives.empty()) << "received on a socket that belongs to whoever reclaimed it";
    DrainService(service);
    // The receive that was turned away still completes exactly once, with an error, so its caller
    // is not left waiting.
    ASSERT_EQ(received.size(), 1u);
    ASSERT_TRUE(received[0].error);
    EXPECT_EQ(received[0].error->scope, StunTransportErrorScope::Transport);
    transport.reset();
    EXPECT_EQ(fake->closes, 0);
    EXPECT_EQ(fake->aborts, 0);
}

// Not reclaimed, the transport closes its socket when it goes; the outstanding
// receive then ends, and its completion, finding the transport gone, calls nothing.
TEST(StunTransportProtocolRawUdp, DestroyedClosesTheSocketUnlessReclaimed)
{
    // The same steps run twice: once with a receive outstanding and no reclaim, once reclaimed
    // with no receive.
    for (const bool reclaim : {false, true})
    {
        boost::asio::io_context service;
        // The test keeps its own reference, so it can ask whether the socket is open after the
        // transport is gone.
        const auto socket = boost::make_shared<Tavrin::Net::Sockets::UdpSocket>(service);
        socket->open(boost::asio::ip::udp::v4());
        // Port 0 lets the system choose a free one. The bind comes first because the transport is
        // given the resulting local endpoint.
        socket->bind(UdpEndPoint(boost::asio::ip::address_v4::loopback(), 0));
        auto transport = boost::make_shared<StunTransportProtocolRawUdp>(
            boost::make_shared<Tavrin::Net::Sockets::Datagrams::GenericDatagramTransmitter<Tavrin::Net::Sockets::UdpSocket>>(
                socket),
            StunEndPoint(socket->local_endpoint()), "[StunTransportRawUdp x]");
        int calls = 0;
        if (reclaim)
            transport->Reclaim([] {});
        else
            transport->AsyncReceive([&](const StunTransportErrorPtr&, StunPacketType, const StunEndPoint&,
                                        const boost::optional<StunTransportId>&, ConstBufferDescriptor, std::size_t,
                                        std::size_t) { ++calls; });
        // Done before the drain, when the completion of Reclaim has not run yet: the socket is
        // given up by the call itself, not by its completion.
        transport.reset();
        DrainService(service);
        // Closed when reclaim is false, still open when it is true.
        EXPECT_EQ(socket->is_open(), reclaim);
        EXPECT_EQ(calls, 0);
    }
}

} // namespace
