// The STUN-server gatherers against coturn in a network namespace of the test's own,
// with no NAT on the way: the server passes its test, every host candidate's request
// leaves from the host candidate's own port (over TCP, a connection from each of the
// Active, Passive and Simultaneous sockets) and is answered with the host's own
// endpoint, so no server-reflexive candidate is made. And with the list's first server
// stopped, on the manual clock: its UDP test fails at 39.5 s, when the STUN client's
// retransmissions are used up, and the next server is tested at once.

#include "Net/Ice/IceCandidateGathererTcpHost.h"
#include "Net/Ice/IceCandidateGathererTcpStunServer.h"
#include "Net/Ice/IceCandidateGathererUdpHost.h"
#include "Net/Ice/IceCandidateGathererUdpStunServer.h"
#include "Net/Ice/IceGathererTestBench.h"

#include "Net/NetworkNamespace.h"
#include "Net/Stun/CoturnTestServer.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerMappedAddress.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Support/IOServiceRunner.h"
#include "Support/ManualClock.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Logging/Logger.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;

namespace {

std::size_t CountContaining(const std::string& text, const std::string& also = std::string())
{
    return Tavrin::Testing::ProcessLogCapture::Instance().CountContaining(text, also);
}

// What the agent registers on its plain client before gathering, then its start.
void StartPlainClient(GathererTestBench& bench)
{
    bench.stacks.stunClient->AddRequestMethod(Stun::StunMessageMethod::Binding, 0);
    bench.stacks.stunClient->AddAttribute(
        boost::make_shared<Stun::StunAttributeSerializerFactory<Stun::StunAttributeSerializerMappedAddress>>());
    bench.stacks.stunClient->AddAttribute(
        boost::make_shared<Stun::StunAttributeSerializerFactory<Stun::StunAttributeSerializerXorMappedAddress>>());
    bench.stacks.stunClient->Start();
}

class IceCandidateGathererStunServerPeer : public ::testing::TestWithParam<Stun::StunProtocolType>
{
};

TEST_P(IceCandidateGathererStunServerPeer, WithoutANatEveryHostIsAnsweredWithItselfAndNoCandidateIsMade)
{
    const Stun::StunProtocolType protocol = GetParam();
    const bool tcp = protocol == Stun::StunProtocolType::Tcp;
    Tavrin::Testing::ProcessLogCapture::Instance();
    Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Ice");
    Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Stun");
    Tavrin::Testing::NetworkNamespace space(tcp ? "stunsrvtcp" : "stunsrvudp");
    if (!space.Available())
        GTEST_SKIP() << "network namespaces need root";
    space.Ip("link set lo up");
    Stun::Testing::CoturnTestServer coturn("no-auth\n", &space);
    space.Inside([&] {
        Tavrin::Testing::IOServiceRunner runner(1);
        {
            GathererTestBench bench(runner.Service(), {MakeLocalAddress("127.0.0.1")});
            StartPlainClient(bench);

            IIceCandidateGathererPtr host;
            if (tcp)
                host = boost::make_shared<IceCandidateGathererTcpHost>();
            else
                host = boost::make_shared<IceCandidateGathererUdpHost>();
            host->StartGathering(bench.context, 1, 1);
            const std::vector<IIceLocalCandidatePtr> hosts = bench.WaitBatch(1);
            EXPECT_EQ(tcp ? 3u : 1u, hosts.size());

            const Stun::StunEndPoint server(protocol, Stun::StunEndPoint(coturn.Endpoint()).ToIPEndPoint());
            const IceRemoteServersLocator locator = [server](const IceRemoteServersCallback& callback) {
                callback({boost::make_shared<IceRemoteServerEndPoint>(server, boost::none)});
            };
            IIceCandidateGathererPtr gatherer;
            if (tcp)
                gatherer = boost::make_shared<IceCandidateGathererTcpStunServer>(runner.Service(), locator);
            else
                gatherer = boost::make_shared<IceCandidateGathererUdpStunServer>(runner.Service(), locator);
            gatherer->StartGathering(bench.context, 1, 1);
            gatherer->OnLocalCandidates(bench.context, hosts);
            EXPECT_TRUE(bench.PaceUntilGathered(*gatherer, hosts.size()));
            const std::string prefix = tcp ? "[IceCandidateGathererTcpStun]" : "[IceCandidateGathererUdpStun]";
            EXPECT_EQ(1u, CountContaining(prefix + " Test succeeded for " + server.ToIPEndPoint().ToString()));
            EXPECT_EQ(1u, CountContaining(prefix + " Candidate gathering stopped"));
            EXPECT_EQ(0u, CountContaining("Transport creation failed"));
            // The test's request and one per host, each answered with success.
            EXPECT_EQ(hosts.size() + 1, CountContaining("] Recv: ", " Binding SuccessResponse(XorMappedAddress:127.0.0.1:"));
            EXPECT_EQ(1u, bench.BatchCount());
            gatherer->Stop();
            host->OnStreamStopped(bench.context, 1);
            bench.stacks.stunClient->Stop();
        }
        runner.Join();
        return 0;
    });
}

INSTANTIATE_TEST_SUITE_P(Protocols, IceCandidateGathererStunServerPeer,
                         ::testing::Values(Stun::StunProtocolType::Udp, Stun::StunProtocolType::Tcp),
                         [](const ::testing::TestParamInfo<Stun::StunProtocolType>& info) {
                             return std::string(info.param == Stun::StunProtocolType::Tcp ? "Tcp" : "Udp");
                         });

// The UDP test of a server that no longer runs: its request goes at 0, 0.5, 1.5, 3.5,
// 7.5, 15.5 and 31.5 s (the STUN client's schedule), the test fails at 39.5 s and not a
// millisecond before, and the next server's test request leaves then, with the clock
// standing, and passes.
TEST(IceCandidateGathererUdpStunServerPeer, WithTheFirstServerStoppedItsTestFailsAt39Point5sAndTheNextIsTestedAtOnce)
{
    Tavrin::Testing::ProcessLogCapture::Instance();
    Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Ice");
    Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Stun");
    Tavrin::Testing::NetworkNamespace space("stunsrvstop");
    if (!space.Available())
        GTEST_SKIP() << "network namespaces need root";
    space.Ip("link set lo up");
    Stun::Testing::CoturnTestServer stopped("no-auth\n", &space, false, "127.0.0.1");
    const Stun::Testing::CoturnTestServer running("no-auth\n", &space, false, "127.0.0.2");
    const Stun::StunEndPoint first(Stun::StunProtocolType::Udp, Stun::StunEndPoint(stopped.Endpoint()).ToIPEndPoint());
    const Stun::StunEndPoint second(Stun::StunProtocolType::Udp, Stun::StunEndPoint(running.Endpoint()).ToIPEndPoint());
    stopped.Stop();
    const std::string prefix = "[IceCandidateGathererUdpStun]";
    const std::string failed = prefix + " Test failed for " + first.ToIPEndPoint().ToString();
    const std::string succeeded = prefix + " Test succeeded for " + second.ToIPEndPoint().ToString();
    const auto sends = [](const Stun::StunEndPoint& to) {
        return CountContaining(" " + to.ToString() + "] Send: ");
    };

    Tavrin::Testing::ManualClock clock;
    space.Inside([&] {
        Tavrin::Testing::IOServiceRunner runner(1);
        {
            GathererTestBench bench(runner.Service(), {MakeLocalAddress("127.0.0.1")});
            StartPlainClient(bench);
            const IIceCandidateGathererPtr host = boost::make_shared<IceCandidateGathererUdpHost>();
            host->StartGathering(bench.context, 1, 1);
            const std::vector<IIceLocalCandidatePtr> hosts = bench.WaitBatch(1);

            const IceRemoteServersLocator locator = [&](const IceRemoteServersCallback& callback) {
                callback({boost::make_shared<IceRemoteServerEndPoint>(first, boost::none),
                          boost::make_shared<IceRemoteServerEndPoint>(second, boost::none)});
            };
            const IIceCandidateGathererPtr gatherer =
                boost::make_shared<IceCandidateGathererUdpStunServer>(runner.Service(), locator);
            gatherer->StartGathering(bench.context, 1, 1);
            gatherer->OnLocalCandidates(bench.context, hosts);
            EXPECT_TRUE(Eventually([&] { return sends(first) == 1; }));

            // The resends, each when it is due.
            const int resendAt[] = {500, 1500, 3500, 7500, 15500, 31500};
            int now = 0;
            for (std::size_t n = 0; n < 6; ++n)
            {
                clock.Advance(boost::chrono::milliseconds(resendAt[n] - 1 - now));
                Settle();
                EXPECT_EQ(n + 1, sends(first)) << "at " << resendAt[n] - 1 << " ms";
                clock.Advance(boost::chrono::milliseconds(1));
                now = resendAt[n];
                EXPECT_TRUE(Eventually([&] { return sends(first) == n + 2; })) << "at " << now << " ms";
            }
            clock.Advance(boost::chrono::milliseconds(39499 - now));
            Settle();
            EXPECT_EQ(0u, CountContaining(failed)) << "failed before 39.5 s";
            EXPECT_EQ(0u, sends(second));
            clock.Advance(boost::chrono::milliseconds(1));
            EXPECT_TRUE(Eventually([&] { return CountContaining(failed) == 1; }));
            // The clock stands at 39.5 s: the next server's request leaves and is answered.
            EXPECT_TRUE(Eventually([&] { return CountContaining(succeeded) == 1; }));
            EXPECT_EQ(1u, sends(second));
            EXPECT_EQ(7u, sends(first));
            gatherer->Stop();
            host->OnStreamStopped(bench.context, 1);
            bench.stacks.stunClient->Stop();
        }
        runner.Join();
        return 0;
    });
}

} // namespace
