// The STUN-server gatherers on a STUN client that records each request and lets the
// test answer it: the server test, which host candidates get a request, the pending
// count and its two log lines, the server-reflexive candidates made from the
// answers, and answers that come too late. The activity queue is run by the test.

#include "Net/Ice/IceCandidateGathererTcpStunServer.h"
#include "Net/Ice/IceCandidateGathererUdpStunServer.h"

#include "Net/Ice/AnsweringStunClient.h"
#include "Net/Ice/IceCandidateManagerTcpActiveOpen.h"
#include "Net/Ice/IceCandidateManagerTcpPassiveOpen.h"
#include "Net/Ice/IceCandidateManagerUdp.h"
#include "Net/Ice/IceCandidatePriorityCalculator.h"
#include "Net/Ice/IceCandidatePriorityLocalPreferences.h"
#include "Net/Ice/IceCandidatePriorityTypePreferences.h"
#include "Net/Ice/IceFoundationManager.h"
#include "Net/Ice/IceLocalCandidate.h"
#include "Net/Ice/IceStunActivityQueue.h"
#include "Net/Ice/RecordingStunClient.h"
#include "Net/Ice/RunStunActivities.h"
#include "Net/Sockets/AddressReuse.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunRequestResult.h"
#include "Net/Stun/StunTransportProtocolFactory.h"
#include "Net/Stun/StunTransportProtocolRawTcpFactory.h"
#include "Net/Stun/StunTransportProtocolRawUdpFactory.h"
#include "Utility/Logging/Logger.h"

#include "Support/ProcessLogCapture.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;

namespace {

// make_address throws on text that is not an address, so a mistyped literal shows up as an
// exception, not as a wrong endpoint.
IPEndPoint Ip(const std::string& address, std::uint16_t port)
{
    return IPEndPoint(boost::asio::ip::make_address(address), port);
}

Stun::StunAddress Address(const std::string& text)
{
    return Stun::StunAddress(boost::asio::ip::make_address(text));
}

// Port 0 lets the system pick a free port, so parallel runs don't collide. The tests read the
// chosen port back from the acceptor's local_endpoint.
boost::asio::ip::tcp::endpoint Loopback()
{
    return boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
}

// A test puts servers in the list, lets the gatherer call the locator, drives service and queue by
// hand, and reads the outcome from client->requests and batches. Completion and Locator() both
// capture this, so the bench must stay in place and outlive the gatherer's use of them; the tests
// declare it before the gatherer, which makes it the last to go.
struct StunGathererBench
{
    StunGathererBench()
        : client(boost::make_shared<AnsweringStunClient>(service)), queue(boost::make_shared<IceStunActivityQueue>()),
          context(boost::make_shared<IceCandidateGathererContext>())
    {
        Tavrin::Testing::ProcessLogCapture::Instance();
        Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Ice");
        const IceCandidatePriorityLocalPreferencesPtr local = boost::make_shared<IceCandidatePriorityLocalPreferences>();
        // These are the addresses of the host candidates in the tests, apart from the Teredo row's
        // 2001::1. All three get 65535, the top of ICE's 16-bit local preference, so the address
        // alone makes no difference between them.
        for (const char* address : {"192.168.1.10", "127.0.0.1", "2001:db8::10"})
            local->Add(Address(address), 65535);
        context->FoundationManager = boost::make_shared<IceFoundationManager>();
        context->PriorityCalculator = boost::make_shared<IceCandidatePriorityCalculator>(
            IceCandidatePriorityTypePreferences::CreateForMode(0), local);
        context->StunClient = client;
        context->StunActivityQueue = queue;
        // Each call adds one entry, even if the batch holds a single candidate, so batches.size()
        // counts the calls and not the candidates.
        context->Completion = [this](const std::vector<IIceLocalCandidatePtr>& batch) { batches.push_back(batch); };
    }

    void Run()
    {
        // Once the service runs out of work it stays stopped, and a later poll would return
        // without running anything. The restart makes repeated calls of Run work; poll then runs
        // what is ready and never waits.
        service.restart();
        service.poll();
    }

    // Starts stream 1 and passes the server test of the located server.
    void PassServer(IIceCandidateGatherer& gatherer, const IceRemoteServerEndPointPtr& server)
    {
        // The list has to be filled before StartGathering, because the locator hands out whatever
        // servers holds when it is called.
        servers = {server};
        gatherer.StartGathering(context, 1, 1);
        Run();
        // A failing ASSERT returns only from this helper, not from the test that called it, so the
        // test carries on after the failure is recorded.
        ASSERT_EQ(1u, client->requests.size());
        // An answer without a mapped address is enough here: the server test asks whether the
        // server responds, not what address it saw.
        client->AnswerMapped(0, boost::none);
        Run();
        // With the test's own request gone, the first host candidate's request is at index 0 in
        // the tests that follow.
        client->requests.clear();
    }

    // The same for a TCP server, the test's own listening socket on loopback: the
    // test's connection is made for real.
    void PassTcpServer(IIceCandidateGatherer& gatherer, std::uint16_t port)
    {
        servers = {boost::make_shared<IceRemoteServerEndPoint>(
            Stun::StunEndPoint(Stun::StunProtocolType::Tcp, Address("127.0.0.1"), port), boost::none)};
        gatherer.StartGathering(context, 1, 1);
        // The connection is completed by the system, so a poll could find nothing ready yet. The
        // loop waits in steps of up to 10 ms, at most 200 of them or about 2 s, and ends as soon
        // as the request is recorded.
        for (int i = 0; i < 200 && client->requests.empty(); ++i)
        {
            // Needed on each round, as run_for returns early and leaves the service stopped when
            // it runs out of work.
            service.restart();
            service.run_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(1u, client->requests.size());
        client->AnswerMapped(0, boost::none);
        Run();
        client->requests.clear();
    }

    // The callback runs synchronously, inside the locator call. Since servers is read at that
    // moment, a gatherer may be built before the list is filled.
    IceRemoteServersLocator Locator()
    {
        return [this](const IceRemoteServersCallback& callback) { callback(servers); };
    }

    // Host requests wait in the queue until this is called, which lets a test look at the queue
    // before anything reaches the client. The tests check the returned number of activities run.
    std::size_t RunActivities() { return RunStunActivities(*queue); }

    // Must stay the first member: the client is constructed from it, and members are initialized
    // in declaration order and destroyed in reverse.
    Tavrin::IO::io_service service;
    boost::shared_ptr<AnsweringStunClient> client;
    boost::shared_ptr<IceStunActivityQueue> queue;
    IceCandidateGathererContextPtr context;
    std::vector<IceRemoteServerEndPointPtr> servers;
    std::vector<std::vector<IIceLocalCandidatePtr>> batches;
};

// Nothing has to listen on port 3478 for the UDP tests, since the recording client answers in the
// server's place. Without withIPv6 the server has an IPv4 endpoint only, which the IPv6 host case
// relies on.
IceRemoteServerEndPointPtr LoopbackServer(Stun::StunProtocolType protocol, bool withIPv6 = false)
{
    return boost::make_shared<IceRemoteServerEndPoint>(
        Stun::StunEndPoint(protocol, Address("127.0.0.1"), 3478),
        withIPv6 ? boost::optional<Stun::StunEndPoint>(Stun::StunEndPoint(protocol, Address("::1"), 3478)) : boost::none);
}

// Foundation "1" and priority 1000 are fixed values, not computed ones, so a reflexive candidate
// that merely copied its host's would fail the comparisons with the calculator and the foundation
// manager.
IIceLocalCandidatePtr UdpHost(const std::string& address, std::uint16_t port,
                              IceCandidateType type = IceCandidateType::Host, std::int32_t stream = 1)
{
    return boost::make_shared<IceLocalCandidate>(stream, 1, "1", Stun::StunProtocolType::Udp, type, type, boost::none,
                                                 1000, Address(address), port,
                                                 boost::make_shared<IceCandidateManagerUdp>());
}

IIceLocalCandidatePtr TcpHost(const std::string& address, std::uint16_t port, IceTcpType tcpType)
{
    // Only Passive gets the passive-open manager; Active and Simultaneous both get the active-open
    // one. The casts give the two branches of the conditional a common type.
    const IIceCandidateManagerPtr manager =
        tcpType == IceTcpType::Passive ? IIceCandidateManagerPtr(boost::make_shared<IceCandidateManagerTcpPassiveOpen>())
                                       : IIceCandidateManagerPtr(boost::make_shared<IceCandidateManagerTcpActiveOpen>());
    return boost::make_shared<IceLocalCandidate>(1, 1, "2", Stun::StunProtocolType::Tcp, IceCandidateType::Host,
                                                 IceCandidateType::Host, tcpType, 1000, Address(address), port,
                                                 manager);
}

std::size_t LogCount(const std::string& text)
{
    return Tavrin::Testing::ProcessLogCapture::Instance().Count(text);
}

TEST(IceCandidateGathererUdpStunServer, AMappedAddressBecomesAServerReflexiveCandidateOfItsHost)
{
    StunGathererBench bench;
    const auto gatherer = boost::make_shared<IceCandidateGathererUdpStunServer>(bench.service, bench.Locator());
    bench.PassServer(*gatherer, LoopbackServer(Stun::StunProtocolType::Udp));
    const IIceLocalCandidatePtr host = UdpHost("192.168.1.10", 50000);
    gatherer->OnLocalCandidates(bench.context, {host});
    bench.Run();
    ASSERT_EQ(1u, bench.RunActivities());
    ASSERT_EQ(1u, bench.client->requests.size());
    // The local half is the host's own address and port. A request from another port would have
    // the NAT map that port, and the answer would say nothing about the host's.
    EXPECT_EQ(Stun::StunTransportId(Stun::StunEndPoint(Stun::StunProtocolType::Udp, Address("192.168.1.10"), 50000),
                                    Stun::StunEndPoint(Stun::StunProtocolType::Udp, Address("127.0.0.1"), 3478)),
              bench.client->requests[0].transportId);
    bench.client->AnswerMapped(0, Ip("203.0.113.7", 61000));
    // No Run comes between the answer and this check, so the batch has to be delivered from within
    // the answer's completion.
    ASSERT_EQ(1u, bench.batches.size());
    ASSERT_EQ(1u, bench.batches[0].size());
    const IIceLocalCandidatePtr& reflexive = bench.batches[0][0];
    EXPECT_EQ(IceCandidateType::ServerReflexive, reflexive->GetType());
    EXPECT_EQ(Address("203.0.113.7"), reflexive->GetEndPoint());
    EXPECT_EQ(61000, reflexive->GetPort());
    // Compares pointers: the base must be the very candidate passed in, not an equal one.
    EXPECT_EQ(host, reflexive->GetBaseCandidate());
    EXPECT_EQ(Address("192.168.1.10"), reflexive->GetRelatedEndPoint());
    EXPECT_EQ(50000, reflexive->GetRelatedPort());
    EXPECT_EQ(bench.context->PriorityCalculator->ComputeUdpPriority(1, IceCandidateType::ServerReflexive,
                                                                    Address("192.168.1.10")),
              reflexive->GetPriority());
    // The foundation depends on type, base address and server address; neither the mapped address
    // nor a port goes into it.
    EXPECT_EQ(bench.context->FoundationManager->GetFoundation(IceCandidateType::ServerReflexive,
                                                              Address("192.168.1.10"), Address("127.0.0.1")),
              reflexive->GetFoundation());
}

// When request is false the host must be turned away before anything is queued, and mapped is not
// used.
struct UdpAnswerCase
{
    const char* name;
    IIceLocalCandidatePtr host;
    bool request;
    boost::optional<IPEndPoint> mapped;
};

class IceCandidateGathererUdpStunServerAnswers : public ::testing::TestWithParam<UdpAnswerCase>
{
};

TEST_P(IceCandidateGathererUdpStunServerAnswers, MakeNoCandidate)
{
    const UdpAnswerCase& row = GetParam();
    StunGathererBench bench;
    const auto gatherer = boost::make_shared<IceCandidateGathererUdpStunServer>(bench.service, bench.Locator());
    bench.PassServer(*gatherer, LoopbackServer(Stun::StunProtocolType::Udp));
    gatherer->OnLocalCandidates(bench.context, {row.host});
    bench.Run();
    // Checked apart from the client's list, so a host that should be skipped may not even leave an
    // activity in the queue.
    EXPECT_EQ(row.request ? 1u : 0u, bench.RunActivities());
    ASSERT_EQ(row.request ? 1u : 0u, bench.client->requests.size());
    if (row.request)
    {
        // The request has been sent but not answered, so it still counts as pending.
        EXPECT_TRUE(gatherer->IsGathering());
        bench.client->AnswerMapped(0, row.mapped);
    }
    // Holds for both kinds of row: the pending count is back at zero after an answer that yields
    // nothing, and never stays raised for a host without a request.
    EXPECT_FALSE(gatherer->IsGathering());
    EXPECT_TRUE(bench.batches.empty());
}

// In MappedEqualsHost both address and port match the host, as happens without a NAT, so a
// reflexive candidate would only repeat it. 2001::1 lies in the Teredo prefix 2001::/32, while
// 2001:db8::10 does not, its second group being db8 and not 0. The names become part of the test
// names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, IceCandidateGathererUdpStunServerAnswers,
    ::testing::Values(UdpAnswerCase{"MappedEqualsHost", UdpHost("192.168.1.10", 50000), true, Ip("192.168.1.10", 50000)},
                      UdpAnswerCase{"NoXorMappedAddress", UdpHost("192.168.1.10", 50000), true, boost::none},
                      UdpAnswerCase{"IPv6HostWithAnIPv4OnlyServer", UdpHost("2001:db8::10", 50000), false, boost::none},
                      UdpAnswerCase{"TcpHost", TcpHost("192.168.1.10", 50000, IceTcpType::Passive), false, boost::none},
                      UdpAnswerCase{"Teredo", UdpHost("2001::1", 50000, IceCandidateType::Relayed), false, boost::none}),
    [](const ::testing::TestParamInfo<UdpAnswerCase>& info) { return std::string(info.param.name); });

// The count goes 3, then 2 after the failure, 1 after the first answer and 0 after the second. The
// log lines mark only the rise from zero and the return to it.
TEST(IceCandidateGathererUdpStunServer, PendingRisesToThreeAndFallsWithOnePairOfLogLines)
{
    StunGathererBench bench;
    const auto gatherer = boost::make_shared<IceCandidateGathererUdpStunServer>(bench.service, bench.Locator());
    bench.PassServer(*gatherer, LoopbackServer(Stun::StunProtocolType::Udp));
    // The passed server test leaves nothing pending, so the rise below starts from zero.
    EXPECT_FALSE(gatherer->IsGathering());
    gatherer->OnLocalCandidates(bench.context, {UdpHost("192.168.1.10", 50000), UdpHost("192.168.1.10", 50001),
                                                UdpHost("127.0.0.1", 50002)});
    bench.Run();
    // All three are still queued, yet IsGathering is already true: a request counts from the
    // moment it is queued, not from when it is sent.
    EXPECT_EQ(3u, bench.queue->GetSize());
    EXPECT_TRUE(gatherer->IsGathering());
    EXPECT_EQ(3u, bench.RunActivities());
    ASSERT_EQ(3u, bench.client->requests.size());
    bench.client->Fail(0);
    EXPECT_TRUE(gatherer->IsGathering());
    bench.client->AnswerMapped(1, Ip("203.0.113.7", 61001));
    EXPECT_TRUE(gatherer->IsGathering());
    bench.client->AnswerMapped(2, Ip("203.0.113.7", 61002));
    EXPECT_FALSE(gatherer->IsGathering());
    // Each answer is reported at once in a batch of its own; the failed request adds none.
    EXPECT_EQ(2u, bench.batches.size());
    // A single line for the whole test means that the earlier server test logged no such pair
    // itself.
    EXPECT_EQ(1u, LogCount("D [IceCandidateGathererUdpStun] Candidate gathering started"));
    EXPECT_EQ(1u, LogCount("D [IceCandidateGathererUdpStun] Candidate gathering stopped"));
}

TEST(IceCandidateGathererUdpStunServer, AnAnswerAfterItsStreamStoppedMakesNoCandidate)
{
    StunGathererBench bench;
    const auto gatherer = boost::make_shared<IceCandidateGathererUdpStunServer>(bench.service, bench.Locator());
    bench.PassServer(*gatherer, LoopbackServer(Stun::StunProtocolType::Udp));
    gatherer->OnLocalCandidates(bench.context, {UdpHost("192.168.1.10", 50000)});
    bench.Run();
    bench.RunActivities();
    // Stops the stream while its request is out. The answer that follows must still bring the
    // pending count down, or IsGathering would stay true for good.
    gatherer->OnStreamStopped(bench.context, 1);
    bench.client->AnswerMapped(0, Ip("203.0.113.7", 61000));
    EXPECT_TRUE(bench.batches.empty());
    EXPECT_FALSE(gatherer->IsGathering());
    // After Stop a late answer changes nothing at all.
    gatherer->OnLocalCandidates(bench.context, {UdpHost("192.168.1.10", 50001, IceCandidateType::Host, 2)});
    bench.Run();
    bench.RunActivities();
    gatherer->Stop();
    bench.client->AnswerMapped(1, Ip("203.0.113.7", 61001));
    EXPECT_TRUE(bench.batches.empty());
}

// Builds the error response by hand and passes it to the recorded completion, so the failure comes
// from the server's reply and not from a missing one.
TEST(IceCandidateGathererStunServer, AServerAnsweringWithAnErrorFailsItsTestWithThatCode)
{
    StunGathererBench bench;
    const auto gatherer = boost::make_shared<IceCandidateGathererUdpStunServer>(bench.service, bench.Locator());
    bench.servers = {LoopbackServer(Stun::StunProtocolType::Udp)};
    gatherer->StartGathering(bench.context, 1, 1);
    bench.Run();
    ASSERT_EQ(1u, bench.client->requests.size());
    // A copy, not a reference, so it stays valid if the client's list changes while the completion
    // runs.
    const AnsweringStunClient::Request request = bench.client->requests[0];
    EXPECT_EQ(Stun::StunMessageClass::Request, request.message->GetClass());
    // Takes over the request's transaction id, which is what ties a STUN response to its request.
    const Stun::IStunMessagePtr response = Stun::CreateStunMessage(
        Stun::StunMessageClass::ErrorResponse, Stun::StunMessageMethod::Binding, request.message->GetTransactionId());
    // A shared instance taken by reference, so the code is set right before the attribute is
    // added.
    Stun::StunAttributeSerializerErrorCode& code = *Stun::StunAttributeSerializerErrorCode::Instance();
    code.SetErrorCode(500);
    response->AddAttribute(code);
    const Stun::StunRequestResult result(request.transportId, request.message, request.transportId, response);
    request.completion(result);
    bench.Run();
    EXPECT_EQ(500, result.ToErrorCode().value());
    std::size_t failed = 0;
    // rfind with position 0 matches only at the start of the line, so this is a prefix test and
    // the line may go on with the error's text.
    for (const std::string& line : Tavrin::Testing::ProcessLogCapture::Instance().Lines())
        failed += line.rfind("E [IceCandidateGathererUdpStun] Test failed for 127.0.0.1:3478", 0) == 0 ? 1 : 0;
    EXPECT_EQ(1u, failed);
    EXPECT_FALSE(gatherer->IsGathering());
}

// Three TCP hosts and one UDP host go in; the UDP one gets no request, which leaves three.
TEST(IceCandidateGathererTcpStunServer, EachTcpHostCandidateAsksFromItsOwnPortAndKeepsItsTcpType)
{
    StunGathererBench bench;
    const auto gatherer = boost::make_shared<IceCandidateGathererTcpStunServer>(bench.service, bench.Locator());
    // The acceptor listens but never accepts: the system completes the connection from the listen
    // backlog, which is enough for the server test. It has to exist before PassTcpServer connects.
    boost::asio::ip::tcp::acceptor server(bench.service, Loopback());
    const std::uint16_t serverPort = server.local_endpoint().port();
    bench.PassTcpServer(*gatherer, serverPort);

    // The ports differ so that each request can be matched to its host by the local half of its
    // transport id.
    const IIceLocalCandidatePtr hosts[] = {TcpHost("192.168.1.10", 50000, IceTcpType::Active),
                                           TcpHost("192.168.1.10", 50001, IceTcpType::Passive),
                                           TcpHost("192.168.1.10", 50002, IceTcpType::Simultaneous)};
    gatherer->OnLocalCandidates(bench.context, {hosts[0], hosts[1], hosts[2], UdpHost("192.168.1.10", 50003)});
    bench.Run();
    EXPECT_EQ(3u, bench.RunActivities());
    ASSERT_EQ(3u, bench.client->requests.size());
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(Stun::StunTransportId(
                      Stun::StunEndPoint(Stun::StunProtocolType::Tcp, Address("192.168.1.10"), hosts[i]->GetPort()),
                      Stun::StunEndPoint(Stun::StunProtocolType::Tcp, Address("127.0.0.1"), serverPort)),
                  bench.client->requests[i].transportId)
            << i;
        EXPECT_EQ("create", bench.client->fullRoutes[bench.client->requests[i].transportId].ToString())
            << i;
    }
    bench.client->AnswerMapped(0, Ip("203.0.113.7", 61000));
    // This mapped address equals the second host's own, so the request is finished but makes no
    // candidate.
    bench.client->AnswerMapped(1, Ip("192.168.1.10", 50001));
    EXPECT_TRUE(gatherer->IsGathering());
    bench.client->AnswerMapped(2, Ip("203.0.113.7", 61002));
    EXPECT_FALSE(gatherer->IsGathering());
    ASSERT_EQ(2u, bench.batches.size());
    const IIceLocalCandidatePtr& active = bench.batches[0][0];
    // The second batch belongs to the third host, because the Passive one in between produced
    // none.
    const IIceLocalCandidatePtr& simultaneous = bench.batches[1][0];
    EXPECT_EQ(IceTcpType::Active, *active->GetTcpType());
    EXPECT_EQ(IceTcpType::Simultaneous, *simultaneous->GetTcpType());
    // The reflexive candidate shares its host's manager instead of getting a new one.
    EXPECT_EQ(hosts[0]->GetCandidateManager(), active->GetCandidateManager());
    EXPECT_EQ(Stun::StunProtocolType::Tcp, active->GetTransport());
    EXPECT_EQ(bench.context->PriorityCalculator->ComputeTcpPriority(1, IceCandidateType::ServerReflexive,
                                                                    Address("192.168.1.10"), IceTcpType::Active),
              active->GetPriority());
    // For TCP the foundation also takes the TCP type, so Active and Simultaneous candidates of one
    // address are looked up separately.
    EXPECT_EQ(bench.context->FoundationManager->GetFoundation(IceCandidateType::ServerReflexive, IceTcpType::Simultaneous,
                                                              Address("192.168.1.10"), Address("127.0.0.1")),
              simultaneous->GetFoundation());
    EXPECT_EQ(1u, LogCount("D [IceCandidateGathererTcpStun] Candidate gathering stopped"));
}

TEST(IceCandidateGathererTcpStunServer, WithoutAddressReuseNoHostCandidateGetsARequest)
{
    StunGathererBench bench;
    const auto gatherer = boost::make_shared<IceCandidateGathererTcpStunServer>(bench.service, bench.Locator());
    boost::asio::ip::tcp::acceptor server(bench.service, Loopback());
    bench.PassTcpServer(*gatherer, server.local_endpoint().port());
    // Switched off only after the server test has passed, so that the missing requests can be put
    // down to the host candidates alone. The setting is process-wide and would carry over into
    // other tests.
    Sockets::SetReuseAddressSupported(false);
    gatherer->OnLocalCandidates(bench.context, {TcpHost("192.168.1.10", 50000, IceTcpType::Active)});
    bench.Run();
    // Restored only after Run, so that work posted by OnLocalCandidates still sees it switched
    // off. Don't put an ASSERT between the two calls: its early return would skip this line.
    Sockets::SetReuseAddressSupported(true);
    // Empty without RunActivities having been called, so the host was turned down before queuing
    // and not when its activity ran.
    EXPECT_EQ(0u, bench.queue->GetSize());
    EXPECT_FALSE(gatherer->IsGathering());
}

} // namespace
