// Two of our agents of the TCP mode behind the symmetric NAT routers of
// tests/Net/NatNetwork.h, UDP dropped on both hosts, each with the TCP host gatherer
// and the TCP TURN-server gatherer on coturn (realm corvath.test, alice:secret) in the
// public namespace: their TCP allocations (RFC 6062) yield relayed candidates for the
// Active, Passive and Simultaneous-open host candidates, and 16 MiB each way come
// through the connected stream components byte for byte:
// - with the routers open, a host Active candidate connects straight to the other's
//   relayed Passive one, which accepts the connection coturn offers it
//   (ConnectionAttempt, then ConnectionBind);
// - with the routers letting through only what goes to each host's coturn, the two
//   connect over a pair of relayed candidates, one connecting out through Connect and
//   the other accepting.
// coturn keeps a nonce per session and checks a ConnectionBind against the session of
// the allocation, forgetting the connection on any error: a bind that carried the
// nonce of another allocation of the same server got 438 and its connection closed,
// which failed these in most runs.

#include "Net/Ice/IceAgent.h"

#include "Net/Ice/IceCandidateGathererTcpHost.h"
#include "Net/Ice/IceCandidateGathererTcpTurnServer.h"
#include "Net/Ice/IceNatAgent.h"
#include "Net/NatNetwork.h"
#include "Net/Stun/CoturnTestServer.h"
#include "Utility/Logging/Logger.h"

#include "Support/PollUntil.h"
#include "Support/ProcessLogCapture.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;
using Tavrin::Testing::NatNetwork;

namespace {

const std::size_t BulkSize = 16 * 1024 * 1024;

std::vector<IIceCandidateGathererPtr> WithTcpTurnServer(IO::io_service& service, const IceRemoteServersLocator& locator)
{
    return {boost::make_shared<IceCandidateGathererTcpHost>(),
            boost::make_shared<IceCandidateGathererTcpTurnServer>(service, locator)};
}

std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

std::size_t LogLinesWith(const std::string& what)
{
    std::size_t count = 0;
    for (const std::string& line : Tavrin::Testing::ProcessLogCapture::Instance().Lines())
        count += line.find(what) != std::string::npos ? 1 : 0;
    return count;
}

std::vector<std::uint8_t> SeededBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; i += 4)
    {
        const std::uint32_t word = generator();
        for (std::size_t j = 0; j < 4 && i + j < size; ++j)
            bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    return bytes;
}

// Reads into bytes until it is full or the stream fails; done is set at the end.
class BulkReader : public std::enable_shared_from_this<BulkReader>
{
public:
    BulkReader(const IO::Channels::IStreamChannelPtr& stream, std::size_t size) : m_stream(stream), bytes(size) {}

    void Start()
    {
        if (received == bytes.size())
        {
            done = true;
            return;
        }
        const std::shared_ptr<BulkReader> self = shared_from_this();
        const std::size_t room = std::min<std::size_t>(bytes.size() - received, 256 * 1024);
        m_stream->async_read_some(boost::asio::buffer(bytes.data() + received, room),
                                  [self](const boost::system::error_code& error, std::size_t size) {
                                      self->received += size;
                                      if (error)
                                      {
                                          self->failure = error;
                                          self->done = true;
                                          return;
                                      }
                                      self->Start();
                                  });
    }

private:
    IO::Channels::IStreamChannelPtr m_stream;

public:
    std::vector<std::uint8_t> bytes;
    std::size_t received = 0;
    boost::system::error_code failure;
    std::atomic<bool> done{false};
};

// Writes bytes on from and reads them whole on to, within 120 s. The write's state
// and bytes go with its completion, which a stalled stream may hold after the test.
void CarryOneWay(const IO::Channels::IStreamChannelPtr& from, const IO::Channels::IStreamChannelPtr& to,
                 std::vector<std::uint8_t> bytes)
{
    struct Write
    {
        std::vector<std::uint8_t> bytes;
        boost::system::error_code error;
        std::atomic<bool> done{false};
    };
    const auto write = std::make_shared<Write>();
    write->bytes = std::move(bytes);
    const auto reader = std::make_shared<BulkReader>(to, write->bytes.size());
    reader->Start();
    boost::asio::async_write(*from, boost::asio::buffer(write->bytes),
                             IO::Channels::IStreamChannel::transfer_all_unchunked_t(write->bytes.size()),
                             [write](const boost::system::error_code& error, std::size_t) {
                                 write->error = error;
                                 write->done = true;
                             });
    EXPECT_TRUE(
        Tavrin::Testing::PollUntil([&] { return write->done && reader->done; }, std::chrono::seconds(120)))
        << reader->received << " bytes came";
    EXPECT_FALSE(write->error) << write->error.message();
    EXPECT_FALSE(reader->failure) << reader->failure.message();
    EXPECT_TRUE(reader->bytes == write->bytes);
}

class IceAgentOverTcpTurnBehindNat : public NatAgentTest
{
};

// The two agents connect, over a pair with a relayed candidate whose Passive or
// Simultaneous-open side accepted through coturn, and carry 16 MiB each way.
void ConnectOverTcpRelays(bool onlyToServer)
{
    NatNetwork network(onlyToServer ? "nattcprelay" : "nattcpturn", Tavrin::Testing::NatMapping::Symmetric);
    if (!network.Available())
        GTEST_SKIP() << "network namespaces need root";
    // One server a host, so that a connection between two relayed candidates goes from
    // one server to the other.
    const Stun::Testing::CoturnTestServer coturns[2] = {
        Stun::Testing::CoturnTestServer(NatCoturnOptions, &network.Public(), false, NatNetwork::ServerAddress()),
        Stun::Testing::CoturnTestServer(NatCoturnOptions, &network.Public(), false, NatNetwork::SecondServerAddress())};
    for (std::size_t host = 0; host < 2; ++host)
    {
        network.BlockUdp(host);
        if (onlyToServer)
            network.AllowOnlyServer(host, coturns[host].Endpoint().address().to_string(), coturns[host].Endpoint().port());
    }
    const auto serverOf = [&](std::size_t host) {
        return Stun::StunEndPoint(Stun::StunProtocolType::Tcp, Stun::StunEndPoint(coturns[host].Endpoint()).ToIPEndPoint());
    };

    NatAgent x(network, 0, 1, IceAgentRole::Controlling, serverOf(0), WithTcpTurnServer, 1);
    NatAgent y(network, 1, 1, IceAgentRole::Controlled, serverOf(1), WithTcpTurnServer, 1);
    for (NatAgent* agent : {&x, &y})
        ASSERT_TRUE(Tavrin::Testing::PollUntil([&] { return agent->Count(IceCandidateType::Relayed) == 3; },
                                               std::chrono::seconds(10)));
    x.Meet(y);
    y.Meet(x);
    ASSERT_TRUE(Tavrin::Testing::PollUntil([&] { return x.events->Connected() && y.events->Connected(); },
                                           std::chrono::seconds(20)))
        << coturns[0].LogText() << coturns[1].LogText();
    std::size_t accepting = 0;
    for (NatAgent* agent : {&x, &y})
    {
        const IIceCandidatePtr local = agent->SelectedLocal();
        const IIceCandidatePtr remote = agent->SelectedRemote();
        EXPECT_EQ(Stun::StunProtocolType::Tcp, local->GetTransport());
        if (onlyToServer)
        {
            EXPECT_EQ(IceCandidateType::Relayed, local->GetType()) << local->ToString();
        }
        else
        {
            EXPECT_TRUE(local->GetType() == IceCandidateType::Relayed || remote->GetType() == IceCandidateType::Relayed)
                << local->ToString() << " with " << remote->ToString();
        }
        accepting += local->GetType() == IceCandidateType::Relayed && local->GetTcpType() &&
                             *local->GetTcpType() != IceTcpType::Active
                         ? 1
                         : 0;
    }
    EXPECT_LE(1u, accepting);
    const std::string log = coturns[0].LogText() + coturns[1].LogText();
    EXPECT_NE(std::string::npos, log.find("CONNECTION_BIND processed, success")) << log;
    if (onlyToServer)
    {
        EXPECT_NE(std::string::npos, log.find("CONNECT processed, success")) << log;
    }

    const IO::Channels::IStreamChannelPtr xStream = x.agent->GetStreamChannel(1, 1);
    const IO::Channels::IStreamChannelPtr yStream = y.agent->GetStreamChannel(1, 1);
    ASSERT_TRUE(xStream && yStream);
    // One way, then the other: coturn's relay between two TCP connections stops
    // reading one side for good when both ways are busy at once (it stops reading a
    // connection whose far side's output is full, and when that output drains it looks
    // at the fullness of the wrong connection before reading again), so 16 MiB moved
    // both ways at once stalls part way in one direction whatever the endpoints do.
    CarryOneWay(xStream, yStream, SeededBytes(BulkSize, 1));
    CarryOneWay(yStream, xStream, SeededBytes(BulkSize, 2));
}

TEST_F(IceAgentOverTcpTurnBehindNat, RelayedCandidatesConnectThroughConnectAndConnectionAttemptAndCarry16MiBEachWay)
{
    ConnectOverTcpRelays(true);
}

TEST_F(IceAgentOverTcpTurnBehindNat, AHostActiveCandidateReachesARelayedPassiveOneAndCarries16MiBEachWay)
{
    ConnectOverTcpRelays(false);
}

// A host that reaches an agent's relayed Passive candidate opens 40 TCP connections to
// it through coturn and sends nothing on them: the agent binds the first 16 that coturn
// offers (ConnectionBind), leaves the other 24 to coturn's own time-out, closes the 16
// about 5 s later for want of a STUN message, and that host's agent then still connects.
TEST_F(IceAgentOverTcpTurnBehindNat, FortyIdleConnectionsToARelayedPassiveCandidateGetSixteenBindsClosedAfterFiveSeconds)
{
    NatNetwork network("nattcpforty", Tavrin::Testing::NatMapping::Symmetric);
    if (!network.Available())
        GTEST_SKIP() << "network namespaces need root";
    const Stun::Testing::CoturnTestServer coturn(NatCoturnOptions, &network.Public(), false,
                                                 NatNetwork::ServerAddress());
    for (std::size_t host = 0; host < 2; ++host)
        network.BlockUdp(host);
    const Stun::StunEndPoint server(Stun::StunProtocolType::Tcp, Stun::StunEndPoint(coturn.Endpoint()).ToIPEndPoint());
    NatAgent x(network, 0, 1, IceAgentRole::Controlling, server, WithTcpTurnServer, 1);
    NatAgent y(network, 1, 1, IceAgentRole::Controlled, server, WithTcpTurnServer, 1);
    for (NatAgent* agent : {&x, &y})
        ASSERT_TRUE(Tavrin::Testing::PollUntil([&] { return agent->Count(IceCandidateType::Relayed) == 3; },
                                               std::chrono::seconds(10)));
    IIceCandidatePtr passive;
    for (const IIceCandidatePtr& candidate : x.events->Candidates(1))
        if (candidate->GetType() == IceCandidateType::Relayed && candidate->GetTcpType() &&
            *candidate->GetTcpType() == IceTcpType::Passive)
            passive = candidate;
    ASSERT_TRUE(passive);
    // y's candidates include its router's public address, whence the connections come:
    // x's two accepting allocations (Passive, Simultaneous-open) permit it, and nobody
    // checks yet.
    x.Learn(y);
    ASSERT_TRUE(Tavrin::Testing::PollUntil(
        [&] { return Occurrences(coturn.LogText(), "CREATE_PERMISSION processed, success") >= 2; },
        std::chrono::seconds(10)))
        << coturn.LogText();
    ASSERT_EQ(0u, Occurrences(coturn.LogText(), "CONNECTION_BIND processed, success"));

    const std::size_t Opened = 40;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    const std::vector<int> peers = network.Host(1).Inside([&] {
        std::vector<int> sockets;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(passive->GetPort());
        ::inet_pton(AF_INET, passive->GetEndPoint().ToString().c_str(), &to.sin_addr);
        for (std::size_t n = 0; n < Opened; ++n)
        {
            const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (socket < 0)
                break;
            sockets.push_back(socket);
            if (::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
                break;
        }
        return sockets;
    });
    const std::chrono::steady_clock::time_point opened = std::chrono::steady_clock::now();
    const auto closeAll = [&] {
        for (const int socket : peers)
            ::close(socket);
    };
    ASSERT_EQ(Opened, peers.size()) << std::strerror(errno);

    // Each peer connection that coturn bound to a data connection of ours ends when we
    // close that one; the others stay until coturn gives them up after 30 s.
    std::vector<bool> ended(peers.size(), false);
    std::size_t endedCount = 0;
    std::chrono::steady_clock::time_point firstEnd{};
    std::chrono::steady_clock::time_point lastEnd{};
    while (std::chrono::steady_clock::now() - opened < std::chrono::seconds(12))
    {
        std::vector<pollfd> waits;
        for (const int socket : peers)
            waits.push_back(pollfd{socket, POLLIN, 0});
        ::poll(waits.data(), waits.size(), 100);
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        for (std::size_t n = 0; n < waits.size(); ++n)
        {
            if (ended[n] || !(waits[n].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char byte = 0;
            if (::recv(peers[n], &byte, 1, MSG_DONTWAIT) > 0)
                continue;
            ended[n] = true;
            if (endedCount++ == 0)
                firstEnd = now;
            lastEnd = now;
        }
    }
    const std::string log = coturn.LogText();
    EXPECT_EQ(16u, Occurrences(log, "CONNECTION_BIND processed, success")) << log;
    EXPECT_EQ(16u, endedCount);
    EXPECT_EQ(16u, LogLinesWith("No STUN message within 5 s, closing "));
    EXPECT_EQ(Opened - 16, LogLinesWith("Too many connections waiting for STUN on "));
    if (endedCount > 0)
    {
        const auto ms = [](std::chrono::steady_clock::duration d) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
        };
        EXPECT_LE(std::chrono::milliseconds(4500), firstEnd - start) << ms(firstEnd - start) << " ms";
        EXPECT_GE(std::chrono::seconds(10), lastEnd - opened) << ms(lastEnd - opened) << " ms";
    }
    closeAll();

    // Nothing of them stands in the way of y's own connection.
    x.StartChecks();
    y.Meet(x);
    ASSERT_TRUE(Tavrin::Testing::PollUntil([&] { return x.events->Connected() && y.events->Connected(); },
                                           std::chrono::seconds(20)))
        << coturn.LogText();
    const IO::Channels::IStreamChannelPtr xStream = x.agent->GetStreamChannel(1, 1);
    const IO::Channels::IStreamChannelPtr yStream = y.agent->GetStreamChannel(1, 1);
    ASSERT_TRUE(xStream && yStream);
    CarryOneWay(xStream, yStream, SeededBytes(64 * 1024, 3));
    CarryOneWay(yStream, xStream, SeededBytes(64 * 1024, 4));
}

} // namespace
