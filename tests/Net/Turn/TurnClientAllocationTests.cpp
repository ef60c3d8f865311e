// An allocation's lifetime and permissions on the manual clock, through the whole
// TURN stack: when each Refresh and permission refresh goes out, what the server's
// answers do to the schedule, and what the client says once the server has let an
// allocation or a permission go.

#include "Net/Turn/Client/TurnClientAllocation.h"

#include "TurnClientTestStack.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Turn/StunAttributeSerializerXorPeerAddress.h"

#include <gtest/gtest.h>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Turn;
using namespace Tavrin::Net::Turn::Testing;
using Stun::StunMessageMethod;

namespace {

// The retransmissions of a request sent at t, up to its time-out at t + 39.5 s: the
// clock visits each so that the retransmitter's own schedule runs.
void RunRetransmissions(TurnClientTestStack& s, double t)
{
    for (const double step : {0.5, 1.5, 3.5, 7.5, 15.5, 31.5})
    {
        const std::size_t before = s.Sent().size();
        s.At(t + step);
        ASSERT_TRUE(RunUntil(s.service, [&] { return s.Sent().size() > before; })) << t + step;
    }
}

std::vector<IPEndPoint> PeerAddressesOf(const Stun::IStunMessagePtr& message)
{
    std::vector<IPEndPoint> found;
    for (const auto& attribute : message->GetAttributeList())
    {
        if (attribute.first != Stun::StunAttributeType::XorPeerAddress)
            continue;
        StunAttributeSerializerXorPeerAddress& peer = *StunAttributeSerializerXorPeerAddress::Instance();
        EXPECT_TRUE(message->GetAttributeAt(attribute.second, peer));
        found.push_back(peer.GetIPEndPoint());
    }
    return found;
}

struct RefreshCase
{
    std::uint32_t lifetime;
    double firstRefresh;
};

class TurnAllocationRefreshSchedule : public ::testing::TestWithParam<RefreshCase>
{
};

// The first Refresh falls due at half of a short lifetime (rounded up) and a minute
// before the end of a long one; it carries no LIFETIME of its own.
TEST_P(TurnAllocationRefreshSchedule, FirstRefreshGoesOutAtItsTime)
{
    TurnClientTestStack s;
    ASSERT_TRUE(s.Allocate(GetParam().lifetime));
    s.At(GetParam().firstRefresh - 0.001);
    RunBriefly(s.service);
    EXPECT_TRUE(s.SentOf(StunMessageMethod::Refresh).empty());
    s.At(GetParam().firstRefresh);
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Refresh, 1));
    EXPECT_FALSE(s.SentOf(StunMessageMethod::Refresh)[0]->HasAttribute(Stun::StunAttributeType::Lifetime));
}

INSTANTIATE_TEST_SUITE_P(Lifetimes, TurnAllocationRefreshSchedule,
                         ::testing::Values(RefreshCase{600, 540}, RefreshCase{120, 60}, RefreshCase{119, 60},
                                           RefreshCase{100, 50}, RefreshCase{1, 1}));

// The granted lifetime of each answer times the next Refresh; a grant of 0 ends it.
TEST(TurnAllocationRefresh, EachAnswerTimesTheNextRefreshAndAGrantOfZeroEndsThem)
{
    TurnClientTestStack s;
    const auto allocation = s.Allocate(600);
    ASSERT_TRUE(allocation);
    s.At(540);
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Refresh, 1));
    s.AnswerRefresh(s.SentOf(StunMessageMethod::Refresh)[0], 300);
    RunBriefly(s.service);
    s.At(779.999);
    RunBriefly(s.service);
    EXPECT_EQ(s.SentOf(StunMessageMethod::Refresh).size(), 1u);
    s.At(780);
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Refresh, 2));
    s.AnswerRefresh(s.SentOf(StunMessageMethod::Refresh)[1], 0);
    RunBriefly(s.service);
    EXPECT_EQ(allocation->GetLifetime(), 0u);
    s.At(5000);
    RunBriefly(s.service);
    EXPECT_EQ(s.SentOf(StunMessageMethod::Refresh).size(), 2u);
    EXPECT_FALSE(allocation->IsExpired());
}

// Fault pinned down: a Refresh that the server never answered ended the refreshing
// without a word, and the client went on reporting sends as done on an allocation
// the server had dropped. The Refresh now goes out again as soon as it has timed out
// (540 s + 39.5 s), and the allocation expires at the end of its lifetime, not
// before: sends, permission requests and a waiting receive then fail.
TEST(TurnAllocationRefresh, RegressionUnansweredRefreshEndedRefreshingSilently)
{
    TurnClientTestStack s(false);
    const auto allocation = s.AllocateWithoutRttSample(600);
    ASSERT_TRUE(allocation);
    s.At(540);
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Refresh, 1));
    RunRetransmissions(s, 540);
    s.At(579.499);
    RunBriefly(s.service);
    EXPECT_EQ(s.SentOf(StunMessageMethod::Refresh).size(), 1u);
    s.At(579.5);
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Refresh, 2));

    std::vector<std::uint8_t> bytes(8);
    Tavrin::Net::UdpEndPoint sender;
    TurnClientTestStack::Transfer receive;
    s.client->AsyncReceiveFrom(s.route, Tavrin::Utility::MutableBufferDescriptor(bytes.data(), bytes.size()), sender,
                               [&](const boost::system::error_code& e, std::size_t n) {
                                   receive.error = e;
                                   receive.bytes = n;
                                   receive.done = true;
                               });
    s.At(599.999);
    RunBriefly(s.service);
    EXPECT_FALSE(allocation->IsExpired());
    EXPECT_FALSE(receive.done);

    s.At(600);
    ASSERT_TRUE(RunUntil(s.service, [&] { return receive.done; }));
    const auto broken = make_error_code(Stun::StunFailureCode::TransportBroken);
    EXPECT_EQ(receive.error, broken);
    EXPECT_TRUE(allocation->IsExpired());
    const auto sent = s.SendTo({1, 2, 3}, UdpPeer("203.0.113.5", 7000));
    EXPECT_EQ(sent.error, broken);
    EXPECT_EQ(sent.bytes, 0u);
    boost::system::error_code permission;
    bool permitted = false;
    s.client->CreatePermission(s.route, {Address("203.0.113.6")}, [&](const boost::system::error_code& e) {
        permission = e;
        permitted = true;
    });
    ASSERT_TRUE(RunUntil(s.service, [&] { return permitted; }));
    EXPECT_EQ(permission, broken);
}

struct ImmediateFailureCase
{
    StunMessageMethod method;
    double firstRefresh;
    double grantEnds;
};

class TurnRefreshAfterImmediateFailure : public ::testing::TestWithParam<ImmediateFailureCase>
{
};

// Fault pinned down: a refresh (of the allocation, of the permissions, of a channel)
// that failed at once without reaching the server, here because its transport was
// gone (NoTransport), went out again at once, failed again, and so on as fast as the
// I/O threads ran until the grant ended. Only a time-out sends it again at once now;
// after any other failure it waits 5 s, and the grant still ends at its time.
TEST_P(TurnRefreshAfterImmediateFailure, RegressionRefreshRetriedInAHotLoopAfterNoTransport)
{
    const ImmediateFailureCase c = GetParam();
    TurnClientTestStack s;
    const auto allocation = s.Allocate(600);
    ASSERT_TRUE(allocation);
    const auto peer = UdpPeer("203.0.113.5", 7000);
    if (c.method == StunMessageMethod::CreatePermission)
    {
        ASSERT_TRUE(s.Permit({peer.GetAddress()}));
    }
    if (c.method == StunMessageMethod::ChannelBind)
    {
        ASSERT_TRUE(s.Bind(peer));
        // The permission the bind installed is kept meanwhile.
        for (const double at : {240.0, 480.0})
        {
            const std::size_t before = s.SentOf(StunMessageMethod::CreatePermission).size();
            s.At(at);
            ASSERT_TRUE(s.WaitForSent(StunMessageMethod::CreatePermission, before + 1)) << at;
            s.AnswerSuccess(s.SentOf(StunMessageMethod::CreatePermission).back());
            RunBriefly(s.service);
        }
    }
    std::size_t tries = s.SentOf(c.method).size();
    for (double at = c.firstRefresh; at < c.grantEnds; at += 5)
    {
        s.At(at - 0.001);
        RunBriefly(s.service);
        ASSERT_EQ(s.SentOf(c.method).size(), tries) << at;
        s.At(at);
        ASSERT_TRUE(s.WaitForSent(c.method, tries + 1)) << at;
        ++tries;
        s.turn.stack.manager->OnTransportFailed(s.route.local, Stun::StunFailureCode::NoTransport);
        RunBriefly(s.service);
        ASSERT_EQ(s.SentOf(c.method).size(), tries) << at;
    }
    const auto lapsed = [&] {
        if (c.method == StunMessageMethod::Refresh)
            return allocation->IsExpired();
        if (c.method == StunMessageMethod::CreatePermission)
            return !allocation->HasPermission(peer.GetAddress());
        return allocation->FindChannelNumber(peer) == 0;
    };
    s.At(c.grantEnds - 0.001);
    RunBriefly(s.service);
    EXPECT_FALSE(lapsed());
    s.At(c.grantEnds);
    EXPECT_TRUE(RunUntil(s.service, lapsed));
    s.At(c.grantEnds + 100);
    RunBriefly(s.service);
    EXPECT_EQ(s.SentOf(c.method).size(), tries);
}

INSTANTIATE_TEST_SUITE_P(Grants, TurnRefreshAfterImmediateFailure,
                         ::testing::Values(ImmediateFailureCase{StunMessageMethod::Refresh, 540, 600},
                                           ImmediateFailureCase{StunMessageMethod::CreatePermission, 240, 300},
                                           ImmediateFailureCase{StunMessageMethod::ChannelBind, 540, 600}));

// An error answer to a Refresh (the server no longer knows the allocation) expires it
// at once.
TEST(TurnAllocationRefresh, ErrorAnswerToARefreshExpiresTheAllocationAtOnce)
{
    TurnClientTestStack s;
    const auto allocation = s.Allocate(600);
    ASSERT_TRUE(allocation);
    s.At(540);
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Refresh, 1));
    s.AnswerError(s.SentOf(StunMessageMethod::Refresh)[0], 437);
    ASSERT_TRUE(RunUntil(s.service, [&] { return allocation->IsExpired(); }));
    s.At(2000);
    RunBriefly(s.service);
    EXPECT_EQ(s.SentOf(StunMessageMethod::Refresh).size(), 1u);
}

// Releasing sends one Refresh with LIFETIME 0, once, and nothing after it.
TEST(TurnAllocationRefresh, ReleaseSendsOneRefreshOfLifetimeZero)
{
    TurnClientTestStack s;
    ASSERT_TRUE(s.Allocate(600));
    s.client->ReleaseAllocation(s.route);
    s.client->ReleaseAllocation(s.route);
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Refresh, 1));
    const auto release = s.SentOf(StunMessageMethod::Refresh)[0];
    StunAttributeSerializerLifetime& lifetime = *StunAttributeSerializerLifetime::Instance();
    ASSERT_TRUE(release->GetAttribute(lifetime));
    EXPECT_EQ(lifetime.GetValue(), 0u);
    s.AnswerSuccess(release);
    s.At(2000);
    RunBriefly(s.service);
    EXPECT_EQ(s.SentOf(StunMessageMethod::Refresh).size(), 1u);
}

// One CreatePermission carries every address with port 0 in the order given; the set
// is refreshed every 240 s, in the set's order.
TEST(TurnAllocationPermissions, PermissionsAreRequestedTogetherAndRefreshedEvery240Seconds)
{
    TurnClientTestStack s;
    const auto allocation = s.Allocate(600);
    ASSERT_TRUE(allocation);
    ASSERT_TRUE(s.Permit({Address("203.0.113.9"), Address("203.0.113.5"), Address("198.51.100.1")}));
    const auto request = s.SentOf(StunMessageMethod::CreatePermission)[0];
    const auto ip = [](const char* a) { return IPEndPoint(boost::asio::ip::make_address(a), 0); };
    EXPECT_EQ(PeerAddressesOf(request),
              (std::vector<IPEndPoint>{ip("203.0.113.9"), ip("203.0.113.5"), ip("198.51.100.1")}));
    EXPECT_TRUE(allocation->HasPermission(Address("203.0.113.5")));
    for (const double at : {240.0, 480.0, 720.0})
    {
        const std::size_t before = s.SentOf(StunMessageMethod::CreatePermission).size();
        s.At(at - 0.001);
        RunBriefly(s.service);
        ASSERT_EQ(s.SentOf(StunMessageMethod::CreatePermission).size(), before) << at;
        s.At(at);
        ASSERT_TRUE(s.WaitForSent(StunMessageMethod::CreatePermission, before + 1)) << at;
        const auto refresh = s.SentOf(StunMessageMethod::CreatePermission).back();
        EXPECT_EQ(PeerAddressesOf(refresh),
                  (std::vector<IPEndPoint>{ip("198.51.100.1"), ip("203.0.113.5"), ip("203.0.113.9")}));
        s.AnswerSuccess(refresh);
        RunBriefly(s.service);
        if (at == 480.0)
        {
            // The allocation's own Refresh keeps it alive meanwhile.
            s.At(540);
            ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Refresh, 1));
            s.AnswerRefresh(s.SentOf(StunMessageMethod::Refresh)[0], 600);
            RunBriefly(s.service);
        }
    }
}

// Fault pinned down: a permission refresh that failed stopped every later one, while
// the client kept answering HasPermission and sending to a peer the server no longer
// relayed for. It now goes out again once timed out (279.5 s), and at 300 s, with no
// answer, the permission lapses: sends to the peer are refused, and a later
// CreatePermission starts refreshing again.
TEST(TurnAllocationPermissions, RegressionFailedPermissionRefreshStoppedAllLaterOnes)
{
    TurnClientTestStack s(false);
    const auto allocation = s.AllocateWithoutRttSample(600);
    ASSERT_TRUE(allocation);
    const auto peer = Address("203.0.113.5");
    bool permitted = false;
    s.client->CreatePermission(s.route, {peer}, [&](const boost::system::error_code& e) { permitted = !e; });
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::CreatePermission, 1));
    ASSERT_TRUE(s.AnswerAfterRetransmission(StunMessageMethod::CreatePermission)); // granted at 0.5 s
    ASSERT_TRUE(permitted);
    s.At(240.5);
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::CreatePermission, 2));
    RunRetransmissions(s, 240.5);
    s.At(279.999);
    RunBriefly(s.service);
    EXPECT_EQ(s.SentOf(StunMessageMethod::CreatePermission).size(), 2u);
    s.At(280);
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::CreatePermission, 3));
    s.At(300.499);
    RunBriefly(s.service);
    EXPECT_TRUE(allocation->HasPermission(peer));
    s.At(300.5);
    ASSERT_TRUE(RunUntil(s.service, [&] { return !allocation->HasPermission(peer); }));
    const auto refused = s.SendTo({1, 2, 3}, UdpPeer("203.0.113.5", 7000));
    EXPECT_EQ(refused.error, make_error_code(Stun::StunFailureCode::NotAuthorized));

    s.At(310);
    ASSERT_TRUE(s.Permit({peer}));
    const std::size_t before = s.SentOf(StunMessageMethod::CreatePermission).size();
    s.At(549.999);
    RunBriefly(s.service);
    EXPECT_EQ(s.SentOf(StunMessageMethod::CreatePermission).size(), before);
    s.At(550);
    EXPECT_TRUE(s.WaitForSent(StunMessageMethod::CreatePermission, before + 1));
}

// An error answer to a permission refresh drops the permissions at once.
TEST(TurnAllocationPermissions, ErrorAnswerToAPermissionRefreshDropsThePermissions)
{
    TurnClientTestStack s;
    const auto allocation = s.Allocate(600);
    ASSERT_TRUE(allocation);
    ASSERT_TRUE(s.Permit({Address("203.0.113.5")}));
    s.At(240);
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::CreatePermission, 2));
    s.AnswerError(s.SentOf(StunMessageMethod::CreatePermission)[1], 403);
    ASSERT_TRUE(RunUntil(s.service, [&] { return !allocation->HasPermission(Address("203.0.113.5")); }));
}

// The outcome of CreatePermission reaches its handler: an error answer in
// "stun_error", and the set stays as it was; a permission covers every port.
TEST(TurnAllocationPermissions, CreatePermissionReportsItsOutcomeAndCoversEveryPort)
{
    TurnClientTestStack s;
    const auto allocation = s.Allocate(600);
    ASSERT_TRUE(allocation);
    boost::system::error_code result;
    bool done = false;
    s.client->CreatePermission(s.route, {Address("203.0.113.5")}, [&](const boost::system::error_code& e) {
        result = e;
        done = true;
    });
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::CreatePermission, 1));
    s.AnswerError(s.SentOf(StunMessageMethod::CreatePermission)[0], 403);
    ASSERT_TRUE(RunUntil(s.service, [&] { return done; }));
    EXPECT_EQ(result.value(), 403);
    EXPECT_STREQ(result.category().name(), "stun_error");
    EXPECT_FALSE(allocation->HasPermission(Address("203.0.113.5")));

    ASSERT_TRUE(s.Permit({Address("203.0.113.5")}));
    EXPECT_TRUE(allocation->HasPermission(Address("203.0.113.5")));
    EXPECT_FALSE(allocation->HasPermission(Address("203.0.113.6")));
}

// Removing the last permission stops the refreshing, and sends nothing; a later
// CreatePermission starts it again, 240 s after its answer.
TEST(TurnAllocationPermissions, RemovingTheLastPermissionStopsRefreshingUntilTheNextOne)
{
    TurnClientTestStack s;
    ASSERT_TRUE(s.Allocate(600));
    ASSERT_TRUE(s.Permit({Address("203.0.113.5")}));
    s.client->RemovePermission(s.route, {Address("203.0.113.5")});
    s.At(240);
    RunBriefly(s.service);
    EXPECT_EQ(s.SentOf(StunMessageMethod::CreatePermission).size(), 1u);
    s.At(250);
    ASSERT_TRUE(s.Permit({Address("203.0.113.7")}));
    s.At(489.999);
    RunBriefly(s.service);
    EXPECT_EQ(s.SentOf(StunMessageMethod::CreatePermission).size(), 2u);
    s.At(490);
    EXPECT_TRUE(s.WaitForSent(StunMessageMethod::CreatePermission, 3));
}

} // namespace
