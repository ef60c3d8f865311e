// The UDP TURN-server gatherer against coturn (long-term credentials, an IPv4 relay
// only) in a network namespace of the test's own, with no NAT on the way: the server
// passes its test with an allocation that is released at once; the host candidate's
// own-family allocation on its own socket yields one relayed candidate and no
// server-reflexive one (the mapped address is the host's); the other family is
// refused and costs nothing more; the relayed candidate's transport is registered;
// its allocation is released with its stream.

#include "Net/Ice/IceCandidateGathererUdpHost.h"
#include "Net/Ice/IceCandidateGathererUdpTurnServer.h"
#include "Net/Ice/IceGathererTestBench.h"

#include "Net/NetworkNamespace.h"
#include "Net/Stun/CoturnTestServer.h"
#include "Support/IOServiceRunner.h"
#include "Support/PollUntil.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Logging/Logger.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;

namespace {

// Gathers stream 1 of one UDP host candidate on 127.0.0.1 with the TURN server.
void GatherWithTurnServer(IO::io_service& service, const Stun::StunEndPoint& server)
{
    const Tavrin::Testing::ProcessLogCapture& log = Tavrin::Testing::ProcessLogCapture::Instance();
    GathererTestBench bench(service, {MakeLocalAddress("127.0.0.1")});
    // What the agent does with its TURN stack before gathering.
    bench.stacks.turnClient->SetCredentials("corvath.test", "alice", "secret");
    bench.stacks.turnClient->Start();

    const auto host = boost::make_shared<IceCandidateGathererUdpHost>();
    host->StartGathering(bench.context, 1, 1);
    const std::vector<IIceLocalCandidatePtr> hosts = bench.WaitBatch(1);
    ASSERT_EQ(1u, hosts.size());

    const IceRemoteServersLocator locator = [server](const IceRemoteServersCallback& callback) {
        callback({boost::make_shared<IceRemoteServerEndPoint>(server, boost::none)});
    };
    const auto gatherer = boost::make_shared<IceCandidateGathererUdpTurnServer>(service, locator);
    gatherer->StartGathering(bench.context, 1, 1);
    gatherer->OnLocalCandidates(bench.context, hosts);
    EXPECT_TRUE(bench.PaceUntilGathered(*gatherer, 2));
    EXPECT_EQ(1u, log.CountContaining("[IceCandidateGathererUdpTurn] Test succeeded for " +
                                  server.ToIPEndPoint().ToString()));
    EXPECT_EQ(1u, log.CountContaining("[IceCandidateGathererUdpTurn] Candidate gathering stopped"));
    // The test's allocation is refreshed with LIFETIME 0 as soon as it passed. Only
    // this server's answers count: another test's agents may still be releasing theirs.
    // At least: a Refresh resent before its answer came may meet a stale nonce twice,
    // and each is answered by a retry of its own.
    const std::string fromServer = " " + server.ToString() + "] Recv: ";
    EXPECT_TRUE(Tavrin::Testing::PollUntil(
        [&] { return log.CountContaining(fromServer, " Refresh SuccessResponse") >= 1; },
        std::chrono::milliseconds(5000)));

    ASSERT_EQ(2u, bench.BatchCount());
    const std::vector<IIceLocalCandidatePtr> relayed = bench.WaitBatch(2);
    ASSERT_EQ(1u, relayed.size());
    EXPECT_EQ(IceCandidateType::Relayed, relayed[0]->GetType());
    EXPECT_EQ(Stun::StunAddress(boost::asio::ip::make_address("127.0.0.1")), relayed[0]->GetEndPoint());
    EXPECT_NE(hosts[0]->GetPort(), relayed[0]->GetPort());
    EXPECT_EQ(hosts[0]->GetEndPoint(), relayed[0]->GetRelatedEndPoint());
    EXPECT_EQ(hosts[0]->GetPort(), relayed[0]->GetRelatedPort());
    const Stun::StunEndPoint relayedEndPoint(Stun::StunProtocolType::Udp, relayed[0]->GetEndPoint(),
                                             relayed[0]->GetPort());
    EXPECT_EQ(relayed[0],
              bench.context->TransportManager->GetLocalCandidate(Stun::StunTransportId(relayedEndPoint, server)));

    // The allocation goes with its stream.
    gatherer->OnStreamStopped(bench.context, 1);
    EXPECT_TRUE(Tavrin::Testing::PollUntil(
        [&] { return log.CountContaining(fromServer, " Refresh SuccessResponse") >= 2; },
        std::chrono::milliseconds(5000)));
    gatherer->Stop();
    host->OnStreamStopped(bench.context, 1);
    bench.stacks.turnClient->Stop();
}

TEST(IceCandidateGathererUdpTurnServerPeer, AnOwnFamilyRelayFromCoturnAndNoAllocationLeftByTheServerTest)
{
    Tavrin::Testing::ProcessLogCapture::Instance();
    Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Ice");
    Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Stun");
    Tavrin::Testing::NetworkNamespace space("turnsrvudp");
    if (!space.Available())
        GTEST_SKIP() << "network namespaces need root";
    space.Ip("link set lo up");
    Stun::Testing::CoturnTestServer coturn("lt-cred-mech\nrealm=corvath.test\nuser=alice:secret\nallow-loopback-peers\n",
                                           &space);
    space.Inside([&] {
        Tavrin::Testing::IOServiceRunner runner(1);
        GatherWithTurnServer(runner.Service(), Stun::StunEndPoint(coturn.Endpoint()));
        runner.Join();
        return 0;
    });
}

} // namespace
