/*
 * Calls the transaction manager directly, between a recording protocol below and a recording layer
 * above, and checks how it pairs messages with requests. A sent transaction is kept until it is
 * removed or its transport or remote fails; until then a response with its id, coming from the
 * remote it was sent to, is reported upwards. Indications are passed up without being kept. The
 * calls take effect before they return, so there is no service to run.
 */
#include "Net/Stun/StunClientTransactionManager.h"

#include "StunClientLayerFakes.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunVocabulary.h"

#include <boost/asio/ip/address.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;

namespace {

StunEndPoint Udp(const char* address, std::uint16_t port)
{
    return StunEndPoint(StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address(address)), port);
}

class StunClientTransactionManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { manager->SetUpperLayer(upper); }

    StunTransactionPtr Send(const StunTransportId& id)
    {
        const auto t = boost::make_shared<StunTransaction>(
            id, CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding));
        manager->SendRequest(t);
        return t;
    }
    static IStunMessagePtr Answer(const StunTransactionPtr& t, StunMessageClass messageClass)
    {
        return CreateStunMessage(messageClass, StunMessageMethod::Binding, t->GetRequest()->GetTransactionId());
    }

    boost::shared_ptr<RecordingProtocol> protocol = boost::make_shared<RecordingProtocol>();
    StunClientTransactionManagerPtr manager =
        boost::make_shared<StunClientTransactionManager>(protocol, boost::make_shared<StunVocabulary>());
    boost::shared_ptr<RecordingClientLayer> upper = boost::make_shared<RecordingClientLayer>();
    // a1 and a2 share a local end point and differ in remote; b1 shares a1's remote but has
    // another local port. This lets a failure be aimed at one local end point or at one pair.
    StunTransportId a1{Udp("10.0.0.2", 50000), Udp("192.0.2.10", 3478)};
    StunTransportId a2{Udp("10.0.0.2", 50000), Udp("192.0.2.11", 3478)};
    StunTransportId b1{Udp("10.0.0.2", 50001), Udp("192.0.2.10", 3478)};
};

// Success and error responses reach their transaction, as often as they come until it
// is removed; afterwards they are dropped.
TEST_F(StunClientTransactionManagerTest, ResponsesReachTheirTransactionUntilRemoved)
{
    const auto t = Send(a1);
    ASSERT_EQ(protocol->sent.size(), 1u);
    EXPECT_EQ(protocol->sent[0].second, t->GetRequest());
    const StunTransportId otherLocal{Udp("10.0.0.3", 40000), a1.remote};
    manager->OnStunMessage(a1, Answer(t, StunMessageClass::SuccessResponse));
    const auto second = Answer(t, StunMessageClass::ErrorResponse);
    // The local end differs from the one used to send, which is allowed, since the remote still
    // matches. The second answer replaces the first in the transaction.
    manager->OnStunMessage(otherLocal, second);
    ASSERT_EQ(upper->Count("succeeded"), 1u);
    ASSERT_EQ(upper->Count("error response"), 1u);
    EXPECT_EQ(t->GetResponse(), second);
    EXPECT_EQ(t->GetResponseTransportId(), otherLocal);
    t->NotifyRemoved();
    EXPECT_EQ(manager->GetTransactionCount(), 0u);
    manager->OnStunMessage(a1, Answer(t, StunMessageClass::SuccessResponse));
    EXPECT_EQ(upper->Events().size(), 2u);
}

// A response with the right id from an address the request did not go to is not an
// answer: anyone who saw the id could send it.
TEST_F(StunClientTransactionManagerTest, ResponseFromAnotherRemoteIsDropped)
{
    const auto t = Send(a1);
    manager->OnStunMessage(a2, Answer(t, StunMessageClass::SuccessResponse));
    // Same address, port 3479 instead of 3478: the port counts as much as the address.
    StunTransportId otherPort = a1;
    otherPort.remote = Udp("192.0.2.10", 3479);
    manager->OnStunMessage(otherPort, Answer(t, StunMessageClass::SuccessResponse));
    EXPECT_TRUE(upper->Events().empty());
    EXPECT_FALSE(t->GetResponse());
}

TEST_F(StunClientTransactionManagerTest, IndicationsBecomeFreshTransactions)
{
    const auto indication = CreateStunMessage(StunMessageClass::Indication, StunMessageMethod::Binding);
    manager->OnStunMessage(a1, indication);
    manager->OnStunMessage(a1, indication);
    const auto events = upper->Events();
    ASSERT_EQ(events.size(), 2u);
    // The same message object arrives twice, yet each arrival gets its own transaction.
    EXPECT_NE(events[0].transaction, events[1].transaction);
    EXPECT_EQ(events[0].transaction->GetRequest(), indication);
    EXPECT_EQ(manager->GetTransactionCount(), 0u);
}

// A broken transport fails its own transactions, in id order, and no other; a remote
// failure only those to that remote.
TEST_F(StunClientTransactionManagerTest, TransportFailuresSelectTheirTransactions)
{
    const auto x = Send(a1);
    const auto y = Send(a2);
    const auto z = Send(b1);
    // Hits y alone: x has the same local end point but another remote, and z differs in both.
    manager->OnRemoteFailed(a1.local, a2.remote, StunFailureCode::TransportSendFailed);
    auto events = upper->Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].transaction, y);
    EXPECT_EQ(events[0].code, StunFailureCode::TransportSendFailed);

    // y is gone, so w takes its place and two transactions, x and w, use the failing local end
    // point.
    const auto w = Send(a2);
    manager->OnTransportFailed(a1.local, StunFailureCode::TransportBroken);
    events = upper->Events();
    ASSERT_EQ(events.size(), 3u);
    // Which id is smaller is not known beforehand, so the expected order is worked out from the
    // ids themselves.
    const bool xFirst = x->GetRequest()->GetTransactionId() < w->GetRequest()->GetTransactionId();
    EXPECT_EQ(events[1].transaction, xFirst ? x : w);
    EXPECT_EQ(events[2].transaction, xFirst ? w : x);
    EXPECT_EQ(events[2].code, StunFailureCode::TransportBroken);
    // z is left, as it was sent from port 50001.
    EXPECT_EQ(manager->GetTransactionCount(), 1u);
    // Failed transactions can no longer be answered.
    manager->OnStunMessage(a1, Answer(x, StunMessageClass::SuccessResponse));
    EXPECT_EQ(upper->Events().size(), 3u);
    (void)z;
}

TEST_F(StunClientTransactionManagerTest, WithoutUpperLayerNothingIsReportedAndNothingErased)
{
    const auto t = Send(a1);
    // The manager does not keep the layer alive, so dropping the fixture's reference leaves it
    // with none. Neither the response nor the failure may then change the transaction: it stays
    // counted and holds no response.
    upper.reset();
    manager->OnStunMessage(a1, Answer(t, StunMessageClass::SuccessResponse));
    manager->OnTransportFailed(a1.local, StunFailureCode::TransportBroken);
    EXPECT_EQ(manager->GetTransactionCount(), 1u);
    EXPECT_FALSE(t->GetResponse());
}

} // namespace
