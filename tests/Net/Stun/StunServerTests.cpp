/*
 * Checks the server without any layers: how a request becomes a pending entry, how it is answered,
 * and when the entry goes away. Requests are handed to the transaction manager on the test's
 * thread; the handler's answer is sent at once, or the entry waits for SendResponse, which finds
 * it by transaction id. Answering removes the entry, and so does the end of its lifetime, which
 * one test reaches with a manual clock. The last test watches the buffer behind a transaction id
 * to see that an answered request is really let go.
 */
#include "Net/Stun/StunServer.h"

#include "Net/Stun/StunAttributeSerializerSoftware.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunServerTransactionManager.h"
#include "Net/Stun/StunVocabulary.h"
#include "Support/IOServiceRunner.h"
#include "Support/ManualClock.h"
#include "Net/Stun/FakeStunTransportManager.h"
#include "Net/Stun/StunServerTestStack.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <cstring>
#include <thread>

using namespace Tavrin::Net::Stun;
using Tavrin::Testing::UdpEndPoint;
using Tavrin::Testing::UdpTransport;

namespace {

class StunServerTest : public ::testing::Test
{
protected:
    StunServerTest()
        : runner(1), vocabulary(boost::make_shared<StunVocabulary>()),
          protocol(boost::make_shared<Tavrin::Testing::RecordingStunProtocol>()),
          factory(boost::make_shared<Tavrin::Net::Stun::Testing::FakeStunTransportProtocolFactory>(runner.Service())),
          manager(boost::make_shared<StunServerTransactionManager>(protocol, vocabulary)),
          transportManager(boost::make_shared<Tavrin::Net::Stun::Testing::FakeStunTransportManager>())
    {
        // With an empty layer list the answers carry only what the server itself adds. The manager
        // is passed twice because it fills two of the server's roles.
        server = boost::make_shared<StunServer>(std::vector<IStunServerLayerPtr>(), manager, manager, protocol,
                                                transportManager, factory, vocabulary, false);
        // The handler reads answerAtOnce on each call: true gives a success response with the
        // request's own id, false an empty pointer, which leaves the request pending.
        server->AddRequestHandler(StunMessageMethod::Binding, 0,
                                  [this](const StunTransportId& id, const IStunMessagePtr& request) {
                                      ++handlerCalls;
                                      lastTransport = id;
                                      if (!answerAtOnce)
                                          return IStunMessagePtr();
                                      return CreateStunMessage(StunMessageClass::SuccessResponse,
                                                               request->GetMethod(), request->GetTransactionId());
                                  });
        server->Start();
    }

    // Each call makes a new request with its own transaction id and returns it, so the test can
    // answer it later. A test that needs a repeated request must deliver one message twice itself.
    IStunMessagePtr Deliver(const StunTransportId& id, StunMessageMethod method = StunMessageMethod::Binding,
                            StunMessageClass messageClass = StunMessageClass::Request)
    {
        IStunMessagePtr request = CreateStunMessage(messageClass, method);
        manager->OnStunMessage(id, request);
        return request;
    }

    static IStunMessagePtr ResponseTo(const IStunMessagePtr& request)
    {
        // Another object with the same id: only the id ties a deferred answer to its request.
        return CreateStunMessage(StunMessageClass::SuccessResponse, request->GetMethod(),
                                 StunTransactionId(request->GetTransactionId().GetData()));
    }

    // The runner is declared first so that it is destroyed last, after the factory that was given
    // its service and the server that uses the factory.
    Tavrin::Testing::IOServiceRunner runner;
    IStunVocabularyPtr vocabulary;
    boost::shared_ptr<Tavrin::Testing::RecordingStunProtocol> protocol;
    boost::shared_ptr<Tavrin::Net::Stun::Testing::FakeStunTransportProtocolFactory> factory;
    StunServerTransactionManagerPtr manager;
    boost::shared_ptr<Tavrin::Net::Stun::Testing::FakeStunTransportManager> transportManager;
    StunServerPtr server;
    bool answerAtOnce = true;
    // Counts handler runs, not distinct requests: a repeated request adds one each time.
    int handlerCalls = 0;
    StunTransportId lastTransport;
};

} // namespace

TEST_F(StunServerTest, AtOnceAnswerIsSentOnTheRequestTransportWithSoftware)
{
    const IStunMessagePtr request = Deliver(UdpTransport(5000));
    auto sent = protocol->TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].transportId, UdpTransport(5000));
    EXPECT_EQ(sent[0].message->GetClass(), StunMessageClass::SuccessResponse);
    // The ids are compared by their ordering: if neither is less than the other, they are equal.
    EXPECT_FALSE(sent[0].message->GetTransactionId() < request->GetTransactionId());
    EXPECT_FALSE(request->GetTransactionId() < sent[0].message->GetTransactionId());
    StunAttributeSerializerSoftware& software = *StunAttributeSerializerSoftware::Instance();
    ASSERT_TRUE(sent[0].message->GetAttribute(software));
    // The exact text is expected, so changing what the server calls itself means changing this
    // line.
    EXPECT_EQ(software.GetValue(), "Tavrin STUN V1.0 C++");
    // An answer given by the handler itself leaves no pending entry behind.
    EXPECT_EQ(server->GetPendingRequestCount(), 0u);
    // Answered already: a second answer is never sent.
    server->SendResponse(request, ResponseTo(request));
    EXPECT_TRUE(protocol->TakeSent().empty());
}

TEST_F(StunServerTest, DeferredAnswerIsSentOnce)
{
    answerAtOnce = false;
    const IStunMessagePtr request = Deliver(UdpTransport(5000));
    EXPECT_TRUE(protocol->TakeSent().empty());
    // The handler ran but gave no answer, so the request now waits in the server.
    EXPECT_EQ(server->GetPendingRequestCount(), 1u);
    server->SendResponse(request, ResponseTo(request));
    auto sent = protocol->TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // A deferred answer gets Software just as an immediate one does.
    EXPECT_TRUE(sent[0].message->HasAttribute(StunAttributeType::Software));
    // The first answer removed the entry, so this one matches nothing and is dropped.
    server->SendResponse(request, ResponseTo(request));
    EXPECT_TRUE(protocol->TakeSent().empty());
}

TEST_F(StunServerTest, RepeatedRequestKeepsOneEntryAnsweredOnTheNewerTransport)
{
    answerAtOnce = false;
    IStunMessagePtr request = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
    manager->OnStunMessage(UdpTransport(5000), request);
    // The same message again stands for a retransmission that arrives from another port. Its id is
    // already pending, so the entry is updated and not doubled, though the handler runs a second
    // time.
    manager->OnStunMessage(UdpTransport(6000), request);
    EXPECT_EQ(handlerCalls, 2);
    EXPECT_EQ(server->GetPendingRequestCount(), 1u);
    server->SendResponse(request, ResponseTo(request));
    auto sent = protocol->TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // The answer follows the latest arrival, port 6000 and not 5000, and goes out once although
    // the request came twice.
    EXPECT_EQ(sent[0].transportId, UdpTransport(6000));
}

TEST_F(StunServerTest, RequestAfterItsAnswerIsHandledAgain)
{
    IStunMessagePtr request = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
    manager->OnStunMessage(UdpTransport(5000), request);
    // Once answered, a request is forgotten, so its repetition counts as new: the handler runs
    // again and a second answer goes out. Handlers therefore have to cope with seeing one id more
    // than once.
    manager->OnStunMessage(UdpTransport(5000), request);
    EXPECT_EQ(handlerCalls, 2);
    EXPECT_EQ(protocol->TakeSent().size(), 2u);
}

TEST_F(StunServerTest, WithoutHandlersNothingHappens)
{
    // The fixture registers a handler for Binding requests only. A method without one is ignored:
    // no error response goes out and no pending entry is left.
    Deliver(UdpTransport(5000), StunMessageMethod::Allocate);
    Deliver(UdpTransport(5000), StunMessageMethod::Send, StunMessageClass::Indication);
    EXPECT_EQ(handlerCalls, 0);
    EXPECT_TRUE(protocol->TakeSent().empty());
    EXPECT_EQ(server->GetPendingRequestCount(), 0u);
}

TEST_F(StunServerTest, IndicationsReachTheirHandler)
{
    int indications = 0;
    // Added after Start, so handlers may also be registered on a running server.
    server->AddIndicationHandler(StunMessageMethod::Send, 0,
                                 [&](const StunTransportId&, const IStunMessagePtr&) { ++indications; });
    EXPECT_TRUE(vocabulary->IsMethodAllowed(StunMessageMethod::Send, StunMessageClass::Indication));
    Deliver(UdpTransport(5000), StunMessageMethod::Send, StunMessageClass::Indication);
    EXPECT_EQ(indications, 1);
    // An indication is never answered, even when it has a handler.
    EXPECT_TRUE(protocol->TakeSent().empty());

    // In the other direction the server sends an indication on the transport it is given. Unlike a
    // response, it gets no Software attribute.
    server->SendIndication(UdpTransport(7000), CreateStunMessage(StunMessageClass::Indication, StunMessageMethod::Send));
    auto sent = protocol->TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].transportId, UdpTransport(7000));
    EXPECT_FALSE(sent[0].message->HasAttribute(StunAttributeType::Software));
}

TEST_F(StunServerTest, FailuresReachTheFailureHandler)
{
    // Both lists grow by one in each call, so the same index in failures and codes belongs to one
    // report.
    std::vector<std::pair<StunEndPoint, boost::optional<StunEndPoint>>> failures;
    std::vector<StunFailureCode> codes;
    server->SetFailureHandler(
        [&](const StunEndPoint& local, const boost::optional<StunEndPoint>& remote, StunFailureCode code) {
            failures.emplace_back(local, remote);
            codes.push_back(code);
        });
    const StunEndPoint a = UdpEndPoint("127.0.0.1", 3478);
    const StunEndPoint r = UdpEndPoint("127.0.0.2", 5000);
    // A remote failure names both end points. The transport failure that follows concerns the
    // local end point as a whole, so its report has no remote one.
    manager->OnRemoteFailed(a, r, StunFailureCode::TransportSendFailed);
    manager->OnTransportFailed(a, StunFailureCode::TransportBroken);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].first, a);
    ASSERT_TRUE(failures[0].second);
    EXPECT_EQ(*failures[0].second, r);
    EXPECT_EQ(codes[0], StunFailureCode::TransportSendFailed);
    EXPECT_EQ(failures[1].first, a);
    EXPECT_FALSE(failures[1].second);
    EXPECT_EQ(codes[1], StunFailureCode::TransportBroken);
}

TEST_F(StunServerTest, StartLinksOnceAndStopStopsTheFactory)
{
    // The fixture has already started the server. If a second Start linked it to the manager
    // again, the single request below could reach the handler twice.
    server->Start();
    Deliver(UdpTransport(5000));
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_EQ(protocol->TakeSent().size(), 1u);
    server->Stop();
    EXPECT_EQ(factory->stops, 1);
    // Built not to stop the transports: the client of the same agent does that.
    EXPECT_TRUE(transportManager->calls.empty());
    EXPECT_EQ(server->GetLockLevel(), 40002000);
    // Stopping the server does not take the manager off the protocol.
    EXPECT_TRUE(protocol->serverHandler.lock() == manager);
    // There are no layers in this fixture, so knowing these three attributes does not depend on
    // one being installed.
    EXPECT_TRUE(vocabulary->IsKnownAttribute(StunAttributeType::ErrorCode));
    EXPECT_TRUE(vocabulary->IsKnownAttribute(StunAttributeType::Software));
    EXPECT_TRUE(vocabulary->IsKnownAttribute(StunAttributeType::UnknownAttributes));
}

TEST(StunServerRegression, PendingRequestsExpireWhenTheApplicationNeverAnswers)
{
    // Declared before the server so that it is still there when the server is destroyed.
    Tavrin::Testing::ManualClock clock;
    Tavrin::Testing::IOServiceRunner runner(1);
    IStunVocabularyPtr vocabulary = boost::make_shared<StunVocabulary>();
    auto protocol = boost::make_shared<Tavrin::Testing::RecordingStunProtocol>();
    auto factory = boost::make_shared<Tavrin::Net::Stun::Testing::FakeStunTransportProtocolFactory>(runner.Service());
    auto manager = boost::make_shared<StunServerTransactionManager>(protocol, vocabulary);
    auto transportManager = boost::make_shared<Tavrin::Net::Stun::Testing::FakeStunTransportManager>();
    auto server = boost::make_shared<StunServer>(std::vector<IStunServerLayerPtr>(), manager, manager, protocol,
                                                 transportManager, factory, vocabulary, false);
    // Plays an application that takes requests and forgets them, so that only expiry can remove
    // the entries.
    server->AddRequestHandler(StunMessageMethod::Binding, 0,
                              [](const StunTransportId&, const IStunMessagePtr&) { return IStunMessagePtr(); });
    server->Start();

    const IStunMessagePtr kept = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
    // This request comes in at 0 s and the hundred below at 20 s, so with a lifetime of 40 s they
    // end at 40 s and 60 s.
    manager->OnStunMessage(UdpTransport(5000), kept);
    clock.Advance(boost::chrono::seconds(20));
    std::vector<IStunMessagePtr> forgotten;
    for (int i = 0; i < 100; ++i)
    {
        forgotten.push_back(CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding));
        manager->OnStunMessage(UdpTransport(5000), forgotten.back());
    }
    // Each message has its own id, so nothing is merged: 1 + 100 entries.
    EXPECT_EQ(server->GetPendingRequestCount(), 101u);

    // Just before its lifetime ends the first one can still be answered.
    clock.Advance(StunServer::PendingRequestLifetime - boost::chrono::seconds(20) - boost::chrono::nanoseconds(1));
    // The clock stands at 40 s less 1 ns: 20 s already passed, plus 40 s - 20 s - 1 ns. The entry
    // still exists, so the answer is sent and 100 remain.
    server->SendResponse(kept, CreateStunMessage(StunMessageClass::SuccessResponse, StunMessageMethod::Binding,
                                                 kept->GetTransactionId()));
    EXPECT_EQ(protocol->TakeSent().size(), 1u);
    EXPECT_EQ(server->GetPendingRequestCount(), 100u);

    // 40 s after they came in, the others are gone without any further call.
    clock.Advance(boost::chrono::seconds(20) + boost::chrono::nanoseconds(1));
    // The clock now stands at exactly 60 s, the end of the lifetime for the hundred. The entries
    // may be removed on another thread shortly after the clock moves, so this polls in real time,
    // for 5000 waits of 1 ms at least, and stops as soon as none is left.
    for (int i = 0; i < 5000 && server->GetPendingRequestCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(server->GetPendingRequestCount(), 0u);
    // An answer that comes after expiry finds no entry and is dropped, just like a second answer.
    server->SendResponse(forgotten.front(), CreateStunMessage(StunMessageClass::SuccessResponse,
                                                              StunMessageMethod::Binding,
                                                              forgotten.front()->GetTransactionId()));
    EXPECT_TRUE(protocol->TakeSent().empty());
    // The server is let go before the runner is joined, so that work it leaves on the runner's
    // service can still be run.
    server.reset();
    runner.Join();
}

namespace {

// A request whose transaction id views a buffer the test watches, as the id read
// from a received message views that message's bytes.
class WatchedIdMessage : public IStunMessage
{
public:
    // The wrapped message is an ordinary Binding request, and its id is copied into a separate
    // buffer. m_inner is declared before idBytes, so it is complete when the body reads its id.
    WatchedIdMessage()
        : m_inner(CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding)),
          idBytes(boost::make_shared<Tavrin::Utility::SimpleBuffer>(StunTransactionId::Size))
    {
        std::memcpy(idBytes->GetData(), m_inner->GetTransactionId().GetData(), StunTransactionId::Size);
    }

    StunMessageClass GetClass() const override { return m_inner->GetClass(); }
    StunMessageMethod GetMethod() const override { return m_inner->GetMethod(); }
    // The id returned here shares ownership of idBytes, so any copy of it that the server stores
    // keeps the buffer alive. That is what the test detects; forwarding to m_inner would hide it.
    StunTransactionId GetTransactionId() const override { return StunTransactionId(idBytes, 0); }
    std::vector<std::pair<StunAttributeType, std::size_t>> GetAttributeList() const override
    {
        return m_inner->GetAttributeList();
    }
    void VisitAttributeTypes(const std::function<bool(std::uint16_t)>& visit) const override
    {
        m_inner->VisitAttributeTypes(visit);
    }
    void AddAttribute(IStunAttributeSerializer& serializer) override { m_inner->AddAttribute(serializer); }
    bool HasAttribute(StunAttributeType type) const override { return m_inner->HasAttribute(type); }
    boost::shared_ptr<Tavrin::Utility::SimpleBuffer> GetBuffer() const override { return m_inner->GetBuffer(); }
    boost::shared_ptr<Tavrin::Utility::SimpleBuffer> GetBufferForAppend(std::size_t length) const override
    {
        return m_inner->GetBufferForAppend(length);
    }
    boost::shared_ptr<Tavrin::Utility::SimpleBuffer> GetBufferUpTo(StunAttributeType type) const override
    {
        return m_inner->GetBufferUpTo(type);
    }
    std::string ToString(const IStunVocabularyPtr& vocabulary) const override { return m_inner->ToString(vocabulary); }
    bool GetAttribute(IStunAttributeSerializer& serializer) const override { return m_inner->GetAttribute(serializer); }
    bool GetAttributeAt(std::size_t offset, IStunAttributeSerializer& serializer) const override
    {
        return m_inner->GetAttributeAt(offset, serializer);
    }
    Tavrin::Utility::ConstBufferDescriptor GetWireBytes() const override { return m_inner->GetWireBytes(); }
    void CopyBufferForAppend(std::size_t length, std::vector<std::uint8_t>& out) const override
    {
        m_inner->CopyBufferForAppend(length, out);
    }
    bool CopyBufferUpTo(StunAttributeType type, std::vector<std::uint8_t>& out) const override
    {
        return m_inner->CopyBufferUpTo(type, out);
    }

private:
    // Everything but the transaction id is forwarded to this message, so the server treats the
    // wrapper like any other request.
    IStunMessagePtr m_inner;

public:
    // Public so that the test can take a weak pointer to it. A strong one kept in the test would
    // stop the buffer from ever expiring.
    boost::shared_ptr<Tavrin::Utility::SimpleBuffer> idBytes;
};

} // namespace

// An answered request's expiry entry held a view of its bytes, and so the whole
// request, for the 40 s of the pending lifetime: a peer's flood of checks held 40 s of
// them. Answering, at once or later, forgets the request entirely.
TEST_F(StunServerTest, RegressionAnsweredRequestIsNotHeldUntilItsPendingLifetimeEnds)
{
    // Both ways of answering are tried on the same server, since each has to clean up after
    // itself.
    for (const bool atOnce : {true, false})
    {
        SCOPED_TRACE(atOnce ? "answered at once" : "answered later");
        answerAtOnce = atOnce;
        auto request = boost::make_shared<WatchedIdMessage>();
        // Weak, so that watching the buffer does not itself keep it alive.
        const boost::weak_ptr<Tavrin::Utility::SimpleBuffer> idBytes = request->idBytes;
        manager->OnStunMessage(UdpTransport(5000), request);
        if (!atOnce)
            server->SendResponse(request, ResponseTo(request));
        // The messages taken here are released at the end of the statement. That has to happen
        // before the last check, because the recorded answer was made with the request's id and
        // might otherwise still refer to the buffer.
        EXPECT_EQ(protocol->TakeSent().size(), 1u);
        EXPECT_EQ(server->GetPendingRequestCount(), 0u);
        // Drops the test's own reference. The handler kept none in this fixture, so a buffer still
        // alive after this would be held by something inside the server or its manager.
        request.reset();
        EXPECT_TRUE(idBytes.expired());
    }
}
