// The session manager's heap test: counts the live heap through its own global
// operator new, which takes a program of its own.
#include "Support/LiveHeapCounter.h"
#include "Tavrin.Corvath/RemoteControl/SessionManagerFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

namespace Tavrin {
namespace {

using namespace ManagerTesting;

// Real sessions over fakes, each refused by its validation: neither map keeps anything,
// and the heap in use after ten thousand offers stands within 1 MiB of where it stood
// after the first hundred (the process's first uses of everything are behind it then).
TEST_F(SessionManager, RegressionRefusedOffersNeverLeaveTenThousandRefusedOffersLeaveBothMapsEmptyAndTheHeapAsItWas)
{
    struct NullRelay : AgentRemoteControlSession::IRelay
    {
        boost::shared_ptr<Endpoint::PeerToPeer::IPeerToPeerSessionMessageHandler> Start() override { return nullptr; }
        std::uint16_t Listen() override { return 0; }
        void SetHostProcess(std::int64_t) override {}
        void Terminate(Endpoint::PeerToPeer::PeerToPeerTerminationReason) override { ++terminations; }
        int terminations = 0;
    };
    const auto relay = boost::make_shared<NullRelay>();
    const auto rest = boost::make_shared<FakeHttpClient>();
    AgentRemoteControlSession::Services fakes;
    fakes.service = &IO::IOServiceSingleton::Instance()->GetIOService();
    fakes.sender = boost::make_shared<Testing::RecordingQueuedSender>();
    fakes.httpClient = rest;
    fakes.nonceSource = boost::make_shared<Testing::FakeRandomByteGenerator>();
    fakes.makeRelay = [relay](const AgentRemoteControlSession::RelayParameters&) { return relay; };
    fakes.showDialog = [](const Utility::Utf8String&, const Utility::Utf8String&, UserPermissionDialog::Style,
                          const Chrono::steady_clock::duration&, const UserPermissionDialog::ResultHandler&) {
        ADD_FAILURE() << "a dialog";
    };
    const Manager::SessionFactory real = Manager::MakeSessionFactory([fakes] { return fakes; });
    std::vector<boost::weak_ptr<Manager::ISession>> sample;
    int offered = 0;
    services.makeSession = [&](const Manager::SessionParameters& p) {
        const Manager::ISessionPtr session = real(p);
        if (offered++ % 100 == 0)
            sample.push_back(session);
        return session;
    };
    services.makeHttpClient = [] { return boost::make_shared<FakeHttpClient>(); };
    rc = std::make_unique<Manager>(services, "agent-6f1c2a9e", "", "6f1c2a9e", "sandbox-password");
    Connect(kEdgeA);
    const int offers = 10000;
    const int warmUp = 100;
    std::int64_t afterWarmUp = 0;
    for (int i = 0; i < offers; ++i)
    {
        std::string bytes(16, '\0');
        bytes[0] = static_cast<char>(i >> 8);
        bytes[1] = static_cast<char>(i);
        Deliver(kPeer, InitiateSubtopic, InitiateBytes(PeerToPeerSessionId::FromBytes(bytes)));
        ASSERT_EQ(rest->calls.size(), 2u) << i; // validate and notify policy
        rest->Reply(0, 500, kJson, "{}");
        rest->calls.clear();
        Settle();
        if (i + 1 == warmUp)
            afterWarmUp = Testing::LiveHeap();
    }
    const std::int64_t grown = Testing::LiveHeap() - afterWarmUp;
    std::printf("[ live heap after %d offers: %+lld bytes against the first %d ]\n", offers,
                static_cast<long long>(grown), warmUp);
    EXPECT_LE(grown, 1 << 20);
    EXPECT_EQ(offered, offers);
    EXPECT_EQ(relay->terminations, offers);
    EXPECT_EQ(rc->GetSessionCount(), 0u);
    EXPECT_EQ(rc->GetStatusLoggerCount(), 0u);
    for (const auto& session : sample)
        EXPECT_TRUE(session.expired());
    EXPECT_TRUE(EdgeErrors().empty());
    rc.reset(); // its factory refers to this test's locals
}

} // namespace
} // namespace Tavrin
