// An ICE-TCP transport over a TURN data connection: named after the relayed and the
// peer endpoints, registered for its candidate with a route that never opens a
// transport, handed to the STUN agent, and reading and writing through the TURN
// client on (allocation route, peer).

#include "Net/Ice/MakeIceTcpTransportViaTurn.h"

#include "Net/Ice/IceLocalCandidate.h"
#include "Net/Ice/IceTransportManager.h"
#include "Net/Ice/FakeIceCandidateManager.h"
#include "Net/Ice/RecordingStunClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;
using Stun::StunEndPoint;
using Stun::StunTransportId;

namespace {

// A TURN client whose data connection operations are only written down as
// "<operation> <route> <peer>".
class RecordingTurnClient : public Turn::Client::ITurnClient
{
public:
    RecordingTurnClient(boost::asio::io_context& service, std::vector<std::string>& log) : m_service(service), m_log(log)
    {
    }

    IO::io_service& GetIoService() override { return m_service; }
    int GetLockLevel() override { return NetLockLevel(4000); }
    boost::optional<StunTransportId> FindAllocationRoute(const StunEndPoint&) override { return boost::none; }
    void SetCredentials(const std::string&, const std::string&, const std::string&) override {}
    void Start() override {}
    void Stop() override {}
    void Allocate(const StunTransportId&, Stun::StunProtocolType, Stun::StunAddressFamily,
                  const Turn::Client::TurnAllocateCompletion&) override
    {
    }
    void AllocateOnNewTransport(const Stun::StunAddress&, const StunEndPoint&, Stun::StunProtocolType,
                                Stun::StunAddressFamily, const Turn::Client::TurnAllocateCompletion&) override
    {
    }
    void AllocateOnNewTransport(const StunEndPoint&, Stun::StunProtocolType, Stun::StunAddressFamily,
                                const Turn::Client::TurnAllocateCompletion&) override
    {
    }
    void ReleaseAllocation(const StunTransportId&) override {}
    void CreatePermission(const StunTransportId&, const std::vector<Stun::StunAddress>&,
                          const Turn::Client::TurnPlainCompletion&) override
    {
    }
    void RemovePermission(const StunTransportId&, const std::vector<Stun::StunAddress>&) override {}
    void ChannelBind(const StunTransportId&, const StunEndPoint&) override {}
    void RemoveChannelBinding(const StunTransportId&, const StunEndPoint&) override {}
    void AsyncReceiveFrom(const StunTransportId&, const Utility::MutableBufferDescriptor&, UdpEndPoint&,
                          const Turn::Client::TurnTransferCompletion&) override
    {
    }
    void AsyncSendTo(const StunTransportId&, const Utility::ConstBufferDescriptor&, const UdpEndPoint&,
                     const Turn::Client::TurnTransferCompletion&) override
    {
    }
    void SetConnectionAttemptHandler(const StunTransportId&, const Turn::Client::TurnConnectionAttemptHandler&) override
    {
    }
    void Connect(const StunTransportId&, const StunEndPoint&, const Turn::Client::TurnConnectionCompletion&) override {}
    void AcceptConnection(const StunTransportId&, const StunEndPoint&, std::uint32_t,
                          const Turn::Client::TurnConnectionCompletion&) override
    {
    }
    void AsyncReadSome(const StunTransportId& route, const StunEndPoint& peer, const Utility::MutableBufferDescriptor&,
                       const Turn::Client::TurnTransferCompletion&) override
    {
        Record("AsyncReadSome", route, peer);
    }
    void AsyncWriteSome(const StunTransportId& route, const StunEndPoint& peer, const Utility::ConstBufferDescriptor&,
                        const Turn::Client::TurnTransferCompletion&) override
    {
        Record("AsyncWriteSome", route, peer);
    }
    void AsyncShutdownWrite(const StunTransportId& route, const StunEndPoint& peer,
                            const Turn::Client::TurnPlainCompletion&) override
    {
        Record("AsyncShutdownWrite", route, peer);
    }
    void Close(const StunTransportId& route, const StunEndPoint& peer) override { Record("Close", route, peer); }
    void Abort(const StunTransportId& route, const StunEndPoint& peer) override { Record("Abort", route, peer); }

private:
    void Record(const char* operation, const StunTransportId& route, const StunEndPoint& peer)
    {
        m_log.push_back(std::string(operation) + " " + route.text + " " + peer.ToString());
    }

    boost::asio::io_context& m_service;
    std::vector<std::string>& m_log;
};

TEST(MakeIceTcpTransportViaTurn, RegistersAndHandsOverATransportOnTheDataConnection)
{
    std::vector<std::string> log;
    boost::asio::io_context service;
    const auto agent = boost::make_shared<RecordingStunClient>(service, &log);
    const auto turn = boost::make_shared<RecordingTurnClient>(service, log);
    const auto transportManager = boost::make_shared<IceTransportManager>(agent);
    const StunEndPoint server(Stun::StunProtocolType::Tcp, Address("192.0.2.1"), 3478);
    const StunEndPoint control(Stun::StunProtocolType::Tcp, Address("10.0.0.1"), 40000);
    const StunTransportId route(control, server);
    const StunEndPoint relayed(Stun::StunProtocolType::Tcp, Address("192.0.2.1"), 50000);
    const StunEndPoint peer(Stun::StunProtocolType::Tcp, Address("198.51.100.7"), 7000);
    const IIceLocalCandidatePtr candidate = boost::make_shared<IceLocalCandidate>(
        1, 1, "R", Stun::StunProtocolType::Tcp, IceCandidateType::Relayed, IceCandidateType::Relayed,
        IceTcpType::Active, 100, relayed.GetAddress(), relayed.GetPort(), IIceCandidateManagerPtr());

    Stun::IStunTransportProtocolPtr transport =
        MakeIceTcpTransportViaTurn(transportManager, agent, turn, route, relayed, peer, candidate);
    const std::string description = "[StunTransportIceTcpViaTurn 192.0.2.1:50000 198.51.100.7:7000]";
    EXPECT_EQ(description, transport->GetDescription());
    EXPECT_EQ(relayed, transport->GetLocalEndPoint());
    EXPECT_EQ(peer, transport->GetRemoteEndPoint());
    EXPECT_EQ(candidate, transportManager->GetLocalCandidate(StunTransportId(relayed, peer)));
    ASSERT_EQ(1u, agent->tcpTransports.size());
    EXPECT_EQ(transport, agent->tcpTransports[0]);

    transport->AsyncReceive([](const Stun::StunTransportErrorPtr&, Stun::StunPacketType, const StunEndPoint&,
                               const boost::optional<StunTransportId>&, Utility::ConstBufferDescriptor, std::size_t,
                               std::size_t) {});
    const std::string data = "data";
    transport->AsyncSend(Stun::StunPacketType::ApplicationData, Utility::ConstBufferDescriptor(data.data(), 4), peer,
                         [](const Stun::StunTransportErrorPtr&, std::size_t) {});
    transport->Close();
    const std::string on = route.text + " " + peer.ToString();
    EXPECT_EQ((std::vector<std::string>{
                  "AddFullRoute [StunTcp 192.0.2.1:50000 198.51.100.7:7000] fingerprint",
                  "AddTcpTransport " + description, "AsyncReadSome " + on, "AsyncWriteSome " + on, "Close " + on}),
              log);
    agent->tcpTransports.clear();
}

} // namespace
