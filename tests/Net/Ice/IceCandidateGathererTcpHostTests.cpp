// ICE-TCP host and Teredo gathering over real sockets on loopback addresses given
// through the interface seam: which sockets and candidates a gathering makes, how a
// candidate's port is shared by later connects, and what happens to the connections
// its listening sockets accept (bounded, closed without STUN, after a reset, after a
// failed TCP_NODELAY, after completed checks).

#include "Net/Ice/IceCandidateGathererTcpHost.h"
#include "Net/Ice/IceCandidateGathererTcpTeredo.h"
#include "Net/Ice/IceGathererTestBench.h"
#include "Net/Ice/IceTcpTestBytes.h"
#include "Net/Sockets/AddressReuse.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Stun/IStunTransportProtocolFactory.h"

#include "Support/IOServiceRunner.h"
#include "Support/ManualClock.h"
#include "Support/PollUntil.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Logging/Logger.h"

#include <boost/algorithm/string/predicate.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <tuple>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;

namespace {

// The receive-queue column of /proc/net/tcp for the IPv4 socket on local port in
// state (hexadecimal, "0A" a listener, "01" an established connection), and with
// remote port when that is not 0; -1 when no such socket is there. For a listener
// it counts the connections waiting in its accept queue, for a connection the bytes
// that came in and that its owner has not read yet.
int ReceiveQueue(const std::string& wantedState, std::uint16_t port, std::uint16_t remotePort = 0)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues))
            continue;
        const std::size_t colon = local.find(':');
        const std::size_t remoteColon = remote.find(':');
        const std::size_t queueColon = queues.find(':');
        if (state != wantedState || colon == std::string::npos || remoteColon == std::string::npos ||
            queueColon == std::string::npos)
            continue;
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == port &&
            (remotePort == 0 || std::stoul(remote.substr(remoteColon + 1), nullptr, 16) == remotePort))
            return static_cast<int>(std::stoul(queues.substr(queueColon + 1), nullptr, 16));
    }
    return -1;
}

int ListenerAcceptQueueLength(std::uint16_t port) { return ReceiveQueue("0A", port); }

const char* const HostPrefix = "[IceCandidateGathererTcpHost]";

void EnableIceLog()
{
    Tavrin::Testing::ProcessLogCapture::Instance();
    Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Ice");
}

std::size_t CountStartingWith(const std::string& start)
{
    std::size_t count = 0;
    for (const std::string& line : Tavrin::Testing::ProcessLogCapture::Instance().Lines())
        count += boost::starts_with(line, start) ? 1 : 0;
    return count;
}

// Waits until every work item posted before this call has run on the one thread.
void Drain(Tavrin::Testing::IOServiceRunner& runner)
{
    std::promise<void> drained;
    runner.Service().post([&drained] { drained.set_value(); });
    ASSERT_EQ(std::future_status::ready, drained.get_future().wait_for(std::chrono::seconds(5)));
}

// A plain client connection to 127.0.0.1.
class Client
{
public:
    explicit Client(std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Client() { ::close(m_fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    std::uint16_t Port() const { return m_port; }
    // The other side closed or reset the connection.
    bool IsClosed() const
    {
        char byte = 0;
        const ssize_t result = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return result == 0 || (result < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    void Send(const std::string& bytes) { ASSERT_EQ(ssize_t(bytes.size()), ::send(m_fd, bytes.data(), bytes.size(), 0)); }
    // Ends the connection with a reset.
    void Reset()
    {
        const linger option{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
    std::uint16_t m_port = 0;
};

Stun::StunEndPoint Loopback(std::uint16_t port)
{
    return Stun::StunEndPoint(Stun::StunProtocolType::Tcp,
                              Stun::StunAddress(boost::asio::ip::make_address("127.0.0.1")), port);
}

bool IsRegistered(GathererTestBench& bench, std::uint16_t candidatePort, const Client& client)
{
    return bench.context->TransportManager->HasLocalCandidate(
        Stun::StunTransportId(Loopback(candidatePort), Loopback(client.Port())));
}

// Address reuse off for one test.
struct NoAddressReuse
{
    NoAddressReuse() { Sockets::SetReuseAddressSupported(false); }
    ~NoAddressReuse() { Sockets::SetReuseAddressSupported(true); }
};

// Gathers stream 1 with one component and returns the candidates.
std::vector<IIceLocalCandidatePtr> GatherStreamOne(GathererTestBench& bench,
                                                    const boost::shared_ptr<IceCandidateGathererTcpHostBase>& gatherer)
{
    gatherer->StartGathering(bench.context, 1, 1);
    return bench.WaitBatch(1);
}

const IIceLocalCandidatePtr& Passive(const std::vector<IIceLocalCandidatePtr>& batch)
{
    return batch.at(1);
}

struct TcpGatheringCase
{
    const char* name;
    bool teredo;
    bool reuse;
    std::vector<std::string> addresses;
    std::int32_t componentCount;
    // address index, component and TCP type of each candidate, in batch order
    std::vector<std::tuple<std::size_t, std::int32_t, IceTcpType>> expected;
    std::size_t bindFailures;
};

class IceCandidateGathererTcpHostTable : public ::testing::TestWithParam<TcpGatheringCase>
{
};

TEST_P(IceCandidateGathererTcpHostTable, MakesTheCandidatesOfEachRecordAndComponentInOrder)
{
    const TcpGatheringCase& row = GetParam();
    EnableIceLog();
    std::unique_ptr<NoAddressReuse> noReuse(row.reuse ? nullptr : new NoAddressReuse);
    const std::string prefix = row.teredo ? "[IceCandidateGathererTcpTeredo]" : HostPrefix;
    std::vector<IceLocalAddress> records;
    for (const std::string& text : row.addresses)
        records.push_back(MakeLocalAddress(text));
    Tavrin::Testing::IOServiceRunner runner(1);
    {
        GathererTestBench bench(runner.Service(), records);
        boost::shared_ptr<IceCandidateGathererTcpHostBase> gatherer;
        if (row.teredo)
            gatherer = boost::make_shared<IceCandidateGathererTcpTeredo>();
        else
            gatherer = boost::make_shared<IceCandidateGathererTcpHost>();
        gatherer->StartGathering(bench.context, 1, row.componentCount);
        std::vector<IIceLocalCandidatePtr> batch;
        if (row.expected.empty())
        {
            Drain(runner);
            EXPECT_EQ(0u, bench.BatchCount());
        }
        else
            batch = bench.WaitBatch(1);
        ASSERT_EQ(row.expected.size(), batch.size());
        const IceCandidateType type = row.teredo ? IceCandidateType::Relayed : IceCandidateType::Host;
        const IceCandidateType preference = row.teredo ? IceCandidateType::Tunneled : IceCandidateType::Host;
        std::set<std::uint16_t> ports;
        for (std::size_t i = 0; i < batch.size(); ++i)
        {
            const IIceLocalCandidatePtr& candidate = batch[i];
            const Stun::StunAddress address = records[std::get<0>(row.expected[i])].address;
            const std::int32_t component = std::get<1>(row.expected[i]);
            const IceTcpType tcpType = std::get<2>(row.expected[i]);
            EXPECT_EQ(1, candidate->GetStreamId()) << i;
            EXPECT_EQ(component, candidate->GetComponentId()) << i;
            EXPECT_EQ(address, candidate->GetEndPoint()) << i;
            EXPECT_EQ(type, candidate->GetType()) << i;
            EXPECT_EQ(preference, candidate->GetPreferenceType()) << i;
            EXPECT_EQ(Stun::StunProtocolType::Tcp, candidate->GetTransport()) << i;
            ASSERT_TRUE(candidate->GetTcpType()) << i;
            EXPECT_EQ(tcpType, *candidate->GetTcpType()) << i;
            EXPECT_EQ(bench.context->PriorityCalculator->ComputeTcpPriority(static_cast<std::uint32_t>(component),
                                                                            preference, address, tcpType),
                      candidate->GetPriority())
                << i;
            EXPECT_EQ(bench.context->FoundationManager->GetFoundation(preference, tcpType, address),
                      candidate->GetFoundation())
                << i;
            if (!row.reuse && tcpType == IceTcpType::Active)
                EXPECT_EQ(9, candidate->GetPort()) << i;
            else
            {
                EXPECT_NE(0, candidate->GetPort()) << i;
                EXPECT_TRUE(ports.insert(candidate->GetPort()).second) << "port shared: " << i;
            }
        }
        EXPECT_EQ(1u, Tavrin::Testing::ProcessLogCapture::Instance().Count("D " + prefix + " Candidate gathering started"));
        EXPECT_EQ(1u, Tavrin::Testing::ProcessLogCapture::Instance().Count("D " + prefix + " Candidate gathering stopped"));
        EXPECT_EQ(row.bindFailures, CountStartingWith("E " + prefix + " Failed to create TCP listening socket on "));
        EXPECT_FALSE(gatherer->IsGathering());
    }
    runner.Join();
}

const IceTcpType A = IceTcpType::Active;
const IceTcpType P = IceTcpType::Passive;
const IceTcpType S = IceTcpType::Simultaneous;

INSTANTIATE_TEST_SUITE_P(
    Cases, IceCandidateGathererTcpHostTable,
    ::testing::Values(
        TcpGatheringCase{"NoComponent", false, true, {"127.0.0.1"}, 0, {}, 0},
        TcpGatheringCase{"NoAddress", false, true, {}, 2, {}, 0},
        TcpGatheringCase{"OneIPv4RecordTwoComponents",
                         false,
                         true,
                         {"127.0.0.1"},
                         2,
                         {{0, 1, A}, {0, 1, P}, {0, 1, S}, {0, 2, A}, {0, 2, P}, {0, 2, S}},
                         0},
        TcpGatheringCase{"TwoRecordsInListOrder",
                         false,
                         true,
                         {"::1", "127.0.0.1"},
                         1,
                         {{0, 1, A}, {0, 1, P}, {0, 1, S}, {1, 1, A}, {1, 1, P}, {1, 1, S}},
                         0},
        TcpGatheringCase{"ReuseOffActiveOnPort9AndPassive",
                         false,
                         false,
                         {"127.0.0.1"},
                         2,
                         {{0, 1, A}, {0, 1, P}, {0, 2, A}, {0, 2, P}},
                         0},
        // Teredo skips ordinary addresses; a Teredo address this host does not hold
        // fails to bind, so only the socketless port-9 Active candidate remains, and
        // it is relayed with the tunnelled preference.
        TcpGatheringCase{"TeredoIgnoresOrdinaryAddresses", true, true, {"127.0.0.1", "::1"}, 1, {}, 0},
        TcpGatheringCase{"TeredoAddressRelayedAndTunneled",
                         true,
                         false,
                         {"127.0.0.1", "2001:0:4136:e378:8000:63bf:3fff:fdd2"},
                         1,
                         {{1, 1, A}},
                         1}),
    [](const ::testing::TestParamInfo<TcpGatheringCase>& info) { return std::string(info.param.name); });

TEST(IceCandidateGathererTcpHost, HostGathererAlsoTakesATeredoAddressOnAHostRecord)
{
    NoAddressReuse noReuse;
    Tavrin::Testing::IOServiceRunner runner(1);
    {
        GathererTestBench bench(runner.Service(), {MakeLocalAddress("2001::1")});
        const std::vector<IIceLocalCandidatePtr> batch =
            GatherStreamOne(bench, boost::make_shared<IceCandidateGathererTcpHost>());
        ASSERT_EQ(1u, batch.size());
        EXPECT_EQ(IceCandidateType::Host, batch[0]->GetType());
        EXPECT_EQ(9, batch[0]->GetPort());
    }
    runner.Join();
}

TEST(IceCandidateGathererTcpHost, StopBeforeTheWorkItemMakesNothing)
{
    EnableIceLog();
    Tavrin::Testing::IOServiceRunner runner(1);
    {
        GathererTestBench bench(runner.Service(), {MakeLocalAddress("127.0.0.1")});
        const auto gatherer = boost::make_shared<IceCandidateGathererTcpHost>();
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        runner.Service().post([released] { released.wait(); });
        gatherer->StartGathering(bench.context, 1, 1);
        EXPECT_TRUE(gatherer->IsGathering());
        gatherer->Stop();
        EXPECT_FALSE(gatherer->IsGathering());
        release.set_value();
        Drain(runner);
        EXPECT_EQ(0u, bench.BatchCount());
        EXPECT_EQ(1u, Tavrin::Testing::ProcessLogCapture::Instance().Count(std::string("D ") + HostPrefix +
                                                                          " Candidate gathering stopped"));
    }
    runner.Join();
}

// Every candidate's port is shared by later connects from it: the Active one's bound
// socket never listens; the Passive and Simultaneous ones keep accepting. The two
// factories are those of the agent's checks (ICE-TCP) and of the plain STUN client
// that the TCP STUN-server gatherer uses.
TEST(IceCandidateGathererTcpHost, EachCandidatePortIsSharedByConnectsFromItWhileListenersKeepAccepting)
{
    Tavrin::Testing::IOServiceRunner runner(2);
    {
        GathererTestBench bench(runner.Service(), {MakeLocalAddress("127.0.0.1")});
        const auto gatherer = boost::make_shared<IceCandidateGathererTcpHost>();
        const std::vector<IIceLocalCandidatePtr> batch = GatherStreamOne(bench, gatherer);
        ASSERT_EQ(3u, batch.size());

        const Stun::IStunTransportProtocolFactoryPtr factories[] = {
            bench.context->StunAgent->GetTransportProtocolFactory(),
            bench.context->StunClient->GetTransportProtocolFactory()};
        for (const Stun::IStunTransportProtocolFactoryPtr& factory : factories)
        {
            // A server of its own per factory: the same two ends would be one connection.
            boost::asio::ip::tcp::acceptor server(runner.Service(),
                                                  boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
            const Stun::StunEndPoint remote = Loopback(server.local_endpoint().port());
            for (const IIceLocalCandidatePtr& candidate : batch)
            {
                std::promise<std::pair<boost::system::error_code, Stun::IStunTransportProtocolPtr>> connected;
                factory->AsyncCreateTcpTransport(
                    Loopback(candidate->GetPort()), remote,
                    [&connected](const boost::system::error_code& error, const Stun::IStunTransportProtocolPtr& transport) {
                        connected.set_value(std::make_pair(error, transport));
                    });
                auto future = connected.get_future();
                ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(5))) << candidate->ToString();
                const auto result = future.get();
                ASSERT_FALSE(result.first) << candidate->ToString() << ": " << result.first.message();
                EXPECT_EQ(candidate->GetPort(), result.second->GetLocalEndPoint().GetPort()) << candidate->ToString();
                result.second->Abort();
            }
        }
        // The listeners still accept, and their connections are registered.
        for (const IIceLocalCandidatePtr& candidate : {batch[1], batch[2]})
        {
            Client client(candidate->GetPort());
            EXPECT_TRUE(Tavrin::Testing::PollUntil([&] { return IsRegistered(bench, candidate->GetPort(), client); }))
                << candidate->ToString();
            EXPECT_EQ(candidate, bench.context->TransportManager->GetLocalCandidate(Stun::StunTransportId(
                                     Loopback(candidate->GetPort()), Loopback(client.Port()))));
        }
        gatherer->OnStreamStopped(bench.context, 1);
    }
    runner.Join();
}

// Regression: every accepted connection used to be held, registered, until its stream
// was released, so idle connections to a listening candidate took descriptors
// without bound.
TEST(IceCandidateGathererTcpHost, IdleAcceptedConnectionsAreBoundedAndClosedAtFiveSeconds)
{
    Tavrin::Testing::ManualClock clock;
    Tavrin::Testing::IOServiceRunner runner(1);
    {
        GathererTestBench bench(runner.Service(), {MakeLocalAddress("127.0.0.1")});
        const auto gatherer = boost::make_shared<IceCandidateGathererTcpHost>();
        const IIceLocalCandidatePtr passive = Passive(GatherStreamOne(bench, gatherer));
        const std::uint16_t port = passive->GetPort();

        std::vector<std::unique_ptr<Client>> idle;
        for (int i = 0; i < 40; ++i)
            idle.emplace_back(new Client(port));
        const auto registered = [&] {
            std::size_t count = 0;
            for (const auto& client : idle)
                count += IsRegistered(bench, port, *client) ? 1 : 0;
            return count;
        };
        const auto closed = [&] {
            std::size_t count = 0;
            for (const auto& client : idle)
                count += client->IsClosed() ? 1 : 0;
            return count;
        };
        ASSERT_TRUE(Tavrin::Testing::PollUntil([&] { return closed() == 40 - IceCandidateGathererTcpHostBase::MaxWaitingConnections; }))
            << closed();
        EXPECT_EQ(IceCandidateGathererTcpHostBase::MaxWaitingConnections, registered());
        for (const auto& client : idle)
            EXPECT_NE(client->IsClosed(), IsRegistered(bench, port, *client));

        clock.Advance(boost::chrono::milliseconds(4999));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(40 - IceCandidateGathererTcpHostBase::MaxWaitingConnections, closed());
        EXPECT_EQ(IceCandidateGathererTcpHostBase::MaxWaitingConnections, registered());

        clock.Advance(boost::chrono::milliseconds(1));
        EXPECT_TRUE(Tavrin::Testing::PollUntil([&] { return closed() == 40; })) << closed();
        EXPECT_TRUE(Tavrin::Testing::PollUntil([&] { return registered() == 0; })) << registered();

        // The peer's own connection, which sends its check at once, gets through and stays.
        Client peer(port);
        const std::string check = FingerprintedStun(28);
        std::string frame;
        AppendUInt16(frame, check.size());
        peer.Send(frame + check);
        EXPECT_TRUE(Tavrin::Testing::PollUntil([&] { return IsRegistered(bench, port, peer); }));
        // Registered at the accept, it is past its first message only once the check
        // has been read and taken: the bytes are out of the socket, and the read's
        // completion, queued before the drain's item, has run.
        EXPECT_TRUE(Tavrin::Testing::PollUntil([&] { return ReceiveQueue("01", port, peer.Port()) == 0; }));
        Drain(runner);
        clock.Advance(boost::chrono::seconds(6));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(peer.IsClosed());
        EXPECT_TRUE(IsRegistered(bench, port, peer));
        gatherer->OnStreamStopped(bench.context, 1);
    }
    runner.Join();
}

// At most MaxConnections in all: connections past their first STUN message count too.
TEST(IceCandidateGathererTcpHost, AListeningCandidateHoldsAtMostThirtyTwoConnections)
{
    Tavrin::Testing::IOServiceRunner runner(1);
    {
        GathererTestBench bench(runner.Service(), {MakeLocalAddress("127.0.0.1")});
        const auto gatherer = boost::make_shared<IceCandidateGathererTcpHost>();
        const std::uint16_t port = Passive(GatherStreamOne(bench, gatherer))->GetPort();
        const std::string check = FingerprintedStun(28);
        std::string frame;
        AppendUInt16(frame, check.size());
        std::vector<std::unique_ptr<Client>> clients;
        for (std::size_t i = 0; i < IceCandidateGathererTcpHostBase::MaxConnections + 4; ++i)
        {
            clients.emplace_back(new Client(port));
            clients.back()->Send(frame + check);
            // Each one passes its first message before the next arrives.
            Tavrin::Testing::PollUntil([&] { return IsRegistered(bench, port, *clients.back()) || clients.back()->IsClosed(); });
            Drain(runner);
        }
        std::size_t held = 0;
        for (const auto& client : clients)
            held += IsRegistered(bench, port, *client) ? 1 : 0;
        EXPECT_EQ(IceCandidateGathererTcpHostBase::MaxConnections, held);
        for (std::size_t i = IceCandidateGathererTcpHostBase::MaxConnections; i < clients.size(); ++i)
            EXPECT_TRUE(Tavrin::Testing::PollUntil([&] { return clients[i]->IsClosed(); })) << i;
        gatherer->OnStreamStopped(bench.context, 1);
    }
    runner.Join();
}

// Regression: the accept completion read the endpoints of a connection the peer had
// already reset with throwing calls, so the exception left the completion and the
// next accept never started.
TEST(IceCandidateGathererTcpHost, AConnectionResetBeforeTheCompletionRunsIsDroppedAndAcceptingGoesOn)
{
    EnableIceLog();
    Tavrin::Testing::IOServiceRunner runner(1);
    {
        GathererTestBench bench(runner.Service(), {MakeLocalAddress("127.0.0.1")});
        const auto gatherer = boost::make_shared<IceCandidateGathererTcpHost>();
        const std::uint16_t port = Passive(GatherStreamOne(bench, gatherer))->GetPort();
        // Hold the only I/O thread so that the reset comes before the completion runs.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        runner.Service().post([released] { released.wait(); });
        {
            Client reset(port);
            // The reset only once the handshake's last ACK has put the connection in
            // the listener's accept queue: a reset of a connection still half open
            // takes it out of the backlog unaccepted.
            ASSERT_TRUE(Tavrin::Testing::PollUntil([port] { return ListenerAcceptQueueLength(port) >= 1; }));
            reset.Reset();
        }
        release.set_value();
        Drain(runner);
        EXPECT_TRUE(Tavrin::Testing::PollUntil(
            [] { return CountStartingWith(std::string("E ") + HostPrefix + " Accept failed") == 1; }));
        Client next(port);
        EXPECT_TRUE(Tavrin::Testing::PollUntil([&] { return IsRegistered(bench, port, next); }));
        gatherer->OnStreamStopped(bench.context, 1);
    }
    runner.Join();
}

class NoDelayFailingGatherer : public IceCandidateGathererTcpHost
{
protected:
    void SetNoDelay(Sockets::TcpSocket& socket, bool enable, boost::system::error_code& error) override
    {
        if (m_failures-- > 0)
            error = boost::system::error_code(EINVAL, boost::system::system_category());
        else
            IceCandidateGathererTcpHost::SetNoDelay(socket, enable, error);
    }

private:
    int m_failures = 1;
};

TEST(IceCandidateGathererTcpHost, AConnectionWhoseNoDelayFailsIsClosedAndTheNextIsAccepted)
{
    EnableIceLog();
    Tavrin::Testing::IOServiceRunner runner(1);
    {
        GathererTestBench bench(runner.Service(), {MakeLocalAddress("127.0.0.1")});
        const auto gatherer = boost::make_shared<NoDelayFailingGatherer>();
        const std::uint16_t port = Passive(GatherStreamOne(bench, gatherer))->GetPort();
        Client first(port);
        EXPECT_TRUE(Tavrin::Testing::PollUntil([&] { return first.IsClosed(); }));
        EXPECT_FALSE(IsRegistered(bench, port, first));
        EXPECT_EQ(1u, CountStartingWith(std::string("E ") + HostPrefix + " Set nagle failed"));
        Client second(port);
        EXPECT_TRUE(Tavrin::Testing::PollUntil([&] { return IsRegistered(bench, port, second); }));
        EXPECT_FALSE(second.IsClosed());
        gatherer->OnStreamStopped(bench.context, 1);
    }
    runner.Join();
}

TEST(IceCandidateGathererTcpHost, AfterCompletedChecksANewConnectionIsClosedAndAcceptingEnds)
{
    Tavrin::Testing::IOServiceRunner runner(1);
    {
        GathererTestBench bench(runner.Service(), {MakeLocalAddress("127.0.0.1")});
        const auto gatherer = boost::make_shared<IceCandidateGathererTcpHost>();
        const std::uint16_t port = Passive(GatherStreamOne(bench, gatherer))->GetPort();
        gatherer->OnChecksCompleted(bench.context, 1, {});
        Client late(port);
        EXPECT_TRUE(Tavrin::Testing::PollUntil([&] { return late.IsClosed(); }));
        EXPECT_FALSE(IsRegistered(bench, port, late));
        // The socket stays bound and listening, but nothing accepts any more: the
        // kernel completes the handshake and the connection waits in the backlog.
        Client later(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Drain(runner);
        EXPECT_FALSE(later.IsClosed());
        EXPECT_FALSE(IsRegistered(bench, port, later));
        // Releasing the stream closes the listening socket.
        gatherer->OnStreamStopped(bench.context, 1);
        EXPECT_TRUE(Tavrin::Testing::PollUntil([&] { return later.IsClosed(); }));
    }
    runner.Join();
}

} // namespace
