// The session registry as an endpoint component over the real transaction manager:
// how it routes the signalling requests, whom it answers, and its table of sessions.
#include "Endpoint/PeerToPeer/PeerToPeerSessionRegistry.h"

#include "Endpoint/Components/EndpointComponentRegistry.h"
#include "Endpoint/Components/EndpointFacilities.h"
#include "Endpoint/Dispatch/QueuedEndpointMessageSender.h"
#include "Endpoint/Dispatch/ScriptedEndpointConnection.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerSignaling.h"
#include "Endpoint/PeerToPeer/PeerToPeerTerminateRequestContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoRequestContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerWeakSessionMap.h"
#include "Endpoint/PeerToPeer/RecordBytes.h"
#include "Endpoint/PeerToPeer/ScriptedSession.h"
#include "Endpoint/PeerToPeer/SessionRegistryFixture.h"
#include "Endpoint/Wire/EndpointErrorTranslator.h"
#include "Endpoint/Wire/EndpointRequestMessage.h"
#include "IO/IOServiceSingleton.h"
#include "Utility/Buffers/SerializableBuffer.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace {

using Testing::ScriptedSession;
using Testing::Serializable;
using Testing::View;
using Testing::Written;
using Testing::ScriptedTransport;
typedef PeerToPeerTerminationReason Reason;

// Named with the instance a1. A session with this address accepts requests from that instance
// alone, not from another instance of agent-2.
const EndpointAddress kPeer(EndpointAddressType::Multi, "agent-2", "a1");
const EndpointAddress kThird(EndpointAddressType::Static, "agent-3");
const std::string kApplication = "TestApp";

PeerToPeerSessionId Id(char c)
{
    // Sixteen copies of one character, so different characters give different ids that are easy to
    // tell apart.
    return PeerToPeerSessionId::FromBytes(std::string(16, c));
}

std::string InitiateBytes(const PeerToPeerSessionId& id, const std::string& application = kApplication,
                          const std::string& transportInfo = "peer-info")
{
    // The transport information is the part that tests look for later: "peer-info" shows up in the
    // transport's peerInfo once the responder has taken the request.
    const PeerToPeerContentRecord content("SoleContent", "RawChannel", Serializable(""), "MCC",
                                          Serializable(transportInfo));
    return Written(PeerToPeerInitiateRequestResultContentRecord(application, Serializable("app"), id,
                                                              std::vector<PeerToPeerContentRecord>{content}));
}

std::string InfoBytes(const PeerToPeerSessionId& id)
{
    // "x" differs from the "peer-info" of the initiate request, so peerInfo shows which request
    // delivered what.
    return Written(PeerToPeerTransportInfoRequestContentRecord(id, "SoleContent", Serializable("x")));
}

std::string TerminateBytes(const PeerToPeerSessionId& id)
{
    // The peer's reason is Canceled, but the session that receives it records 9, canceled by the
    // peer.
    return Written(PeerToPeerTerminateRequestContentRecord(id, Reason::Canceled));
}

// An application that makes a responder session for every initiate request, or
// declines them all.
class Application
{
public:
    Application(IO::io_service& service, const IQueuedEndpointMessageSenderPtr& sender)
        : m_service(service), m_sender(sender)
    {
    }

    // When set, OnRequest() returns a null handler, which gives the registry nothing to register.
    bool declines = false;
    // Copied into each transport as it is made, so it has to be set before the initiate request is
    // delivered.
    bool readsMultipleConnectionInfo = false;
    int requests = 0;
    // These references keep the responders alive. The registry does not own them, so clearing this
    // list, along with a test's own copies, makes a session disappear from it.
    std::vector<boost::shared_ptr<ScriptedSession>> sessions;

    IPeerToPeerSessionMessageHandlerPtr OnRequest(const EndpointAddress& from, const EndpointMessageId&,
                                                  const PeerToPeerInitiateRequestResultContentRecord& content)
    {
        // Counted before the decision to decline, so the count shows whether the application was
        // asked at all, whatever it answered.
        ++requests;
        if (declines)
            return IPeerToPeerSessionMessageHandlerPtr();
        const auto transport = boost::make_shared<ScriptedTransport>(m_service);
        transport->readsMultipleConnectionInfo = readsMultipleConnectionInfo;
        // The responder takes its id from the request and its peer from the sender's address, the
        // two things the registry later matches requests against.
        sessions.push_back(boost::make_shared<ScriptedSession>(m_service, content.GetSessionId(),
                                                               PeerToPeerSessionRole::Responder, from, m_sender,
                                                               transport));
        return sessions.back();
    }

private:
    // Only a reference, so the service must outlive the application.
    IO::io_service& m_service;
    IQueuedEndpointMessageSenderPtr m_sender;
};

class SessionRegistry : public Testing::SessionRegistryFixture
{
protected:
    SessionRegistry() : application(boost::make_shared<Application>(service, sender))
    {
        // The registration does not keep the application alive. Once the last owner resets it, its
        // requests are answered as if nobody had registered.
        sessions->RegisterSessionRequestHandler(
            kApplication, PeerToPeerSessionRequestHandler::Create(application, &Application::OnRequest));
    }

    ~SessionRegistry() override
    {
        // The application goes first and takes its sessions with it, before Release() runs. The
        // base class members it used are still there at this point.
        application.reset();
        Release();
    }

    // One line per message sent: "error CATEGORY CODE", "result", "request SUBTOPIC".
    std::vector<std::string> Sent()
    {
        // This only reads what the connection has already recorded and does not run the service. A
        // test that makes a session send directly must call Settle() first.
        std::vector<std::string> sent;
        for (const Testing::ScriptedEndpointConnection::Sent& s : connection->sent)
        {
            if (s.error)
                sent.push_back("error " + s.error->GetCategory() + " " + std::to_string(s.error->GetCode()) + " to " +
                               s.to.ToString());
            else if (s.request)
                sent.push_back("request " + s.request->GetSubtopic() + " to " + s.to.ToString());
            else
                sent.push_back(s.kind + " to " + s.to.ToString());
        }
        // Cleared on each call, so every expectation covers only what was sent since the previous
        // one. Some tests call Sent() just for this effect.
        connection->sent.clear();
        return sent;
    }

    static std::string GenericError(int value, const EndpointAddress& to)
    {
        // Errors cross the edge as generic codes, not as errno values. Translating here lets tests
        // name the errno, such as ENOTSUP, and still compare the code that was sent.
        return "error generic " + std::to_string(EndpointErrorTranslator::GenericCodeFromErrno(value)) + " to " +
               to.ToString();
    }

    boost::shared_ptr<Application> application;
};

TEST(PeerToPeerWeakSessionMap, PurgesAtTheFirstSecondThirdFifthNinthSeventeenthAndThirtyThirdInsertion)
{
    PeerToPeerWeakSessionMap map;
    std::vector<IPeerToPeerSessionMessageHandlerPtr> alive;
    boost::asio::io_service service;
    std::vector<int> purging;
    for (int n = 1; n <= 40; ++n)
    {
        // Keeping every session alive means that a purge finds nothing to remove, so the purge
        // points depend on the growth of the map alone.
        alive.push_back(boost::make_shared<ScriptedSession>(
            service, Id(static_cast<char>(n)), PeerToPeerSessionRole::Initiator, kPeer,
            IQueuedEndpointMessageSenderPtr(), boost::make_shared<ScriptedTransport>(service)));
        map.Insert(alive.back()->GetId(), alive.back());
        // A purge restarts the count and the insertion that caused it is counted after that, so a
        // value of 1 marks an insertion that purged.
        if (map.GetInsertionsSincePurge() == 1)
            purging.push_back(n);
    }
    // The gaps are 1, 1, 2, 4, 8 and 16. From the second purge on, each gap equals the number of
    // live entries at that purge: at the fifth insertion there are 4, so the next comes at the
    // ninth. This keeps the cost of purging low as the map grows.
    EXPECT_EQ(purging, (std::vector<int>{1, 2, 3, 5, 9, 17, 33}));
    EXPECT_EQ(map.Size(), 40u);
}

TEST(PeerToPeerWeakSessionMap, DeadSessionsGoWhenFoundOrPurged)
{
    PeerToPeerWeakSessionMap map;
    boost::asio::io_service service;
    for (int n = 1; n <= 10; ++n)
    {
        // Each gone before the next comes: every insertion purges first.
        const auto session = boost::make_shared<ScriptedSession>(
            service, Id(static_cast<char>(n)), PeerToPeerSessionRole::Initiator, kPeer,
            IQueuedEndpointMessageSenderPtr(), boost::make_shared<ScriptedTransport>(service));
        map.Insert(session->GetId(), session);
        // The previous session died at the end of its turn in the loop, and the purge removed its
        // entry. Without that the size would climb to 10.
        EXPECT_EQ(map.Size(), 1u) << n;
        EXPECT_EQ(map.Find(session->GetId()), session);
    }
    // The tenth session is dead, but no insertion has followed to purge it, so the lookup is the
    // first to notice.
    EXPECT_FALSE(map.Find(Id(10)));
    EXPECT_EQ(map.Size(), 0u) << "the dead entry went with the lookup";
    // This id was never inserted. A miss and a dead session look the same to the caller.
    EXPECT_FALSE(map.Find(Id(11)));
}

TEST_F(SessionRegistry, InitiateRequestMakesARegisteredResponderThatAnswersItself)
{
    Deliver(kPeer, PeerToPeerSignaling::InitiateSubtopic, InitiateBytes(Id('a')));
    ASSERT_EQ(application->sessions.size(), 1u);
    // A second owner beside the application's list. Both must let go before the session counts as
    // gone, as the end of this test shows.
    boost::shared_ptr<ScriptedSession> session = application->sessions[0];
    EXPECT_EQ(session->GetPeerAddress(), kPeer);
    EXPECT_EQ(session->GetState(), PeerToPeerSessionState::Initiating);
    EXPECT_TRUE(sessions->HasSession(Id('a')));
    EXPECT_EQ(Sent(), std::vector<std::string>{}) << "the session answers when it is ready";
    // The test stands in for the moment when a real session is ready to answer. Only now does the
    // initiate request get its result.
    session->Send();
    Settle();
    EXPECT_EQ(Sent(), std::vector<std::string>{"result to " + kPeer.ToString()});

    Deliver(kPeer, PeerToPeerSignaling::TransportInfoSubtopic, InfoBytes(Id('a')));
    // The first entry came with the initiate request, the second with this one, so both reached
    // the same session in order.
    EXPECT_EQ(session->transport->peerInfo, (std::vector<std::string>{"peer-info", "x"}));
    Deliver(kPeer, PeerToPeerSignaling::TerminateSubtopic, TerminateBytes(Id('a')));
    EXPECT_EQ(session->GetState(), PeerToPeerSessionState::Terminated);
    EXPECT_EQ(session->Events().back(), "terminated 9");
    EXPECT_EQ(Sent(), std::vector<std::string>{}) << "nobody answers transport information or a terminate";

    // Ended but alive: still found. Gone: not.
    EXPECT_TRUE(sessions->HasSession(Id('a')));
    // Clearing the list is not enough while the local pointer still holds the session, hence the
    // reset that follows.
    application->sessions.clear();
    session.reset();
    EXPECT_FALSE(sessions->HasSession(Id('a')));
}

TEST_F(SessionRegistry, ApplicationNobodyRegisteredOrWhoseOwnerIsGoneGetsUnsupportedApplication)
{
    Deliver(kPeer, PeerToPeerSignaling::InitiateSubtopic, InitiateBytes(Id('a'), "NobodysApplication"));
    EXPECT_EQ(Sent(), std::vector<std::string>{GenericError(ENOTSUP, kPeer)});
    // The registration is still in the table, but its owner is gone. The peer gets the same error
    // as for an unknown application instead of no answer.
    application.reset();
    Deliver(kPeer, PeerToPeerSignaling::InitiateSubtopic, InitiateBytes(Id('b')));
    EXPECT_EQ(Sent(), std::vector<std::string>{GenericError(ENOTSUP, kPeer)});
    EXPECT_EQ(connection->sent.size(), 0u);
}

TEST_F(SessionRegistry, ApplicationThatDeclinesLeavesTheRequestUnanswered)
{
    application->declines = true;
    Deliver(kPeer, PeerToPeerSignaling::InitiateSubtopic, InitiateBytes(Id('a')));
    // The application was asked, so the silence that follows is its own choice and not a failed
    // lookup.
    EXPECT_EQ(application->requests, 1);
    EXPECT_EQ(Sent(), std::vector<std::string>{});
    EXPECT_FALSE(sessions->HasSession(Id('a')));
}

TEST_F(SessionRegistry, LaterRegistrationOfAnApplicationReplacesTheEarlier)
{
    // The local pointer has to live through the delivery, because the registration alone would not
    // keep this application alive.
    const auto second = boost::make_shared<Application>(service, sender);
    sessions->RegisterSessionRequestHandler(kApplication,
                                            PeerToPeerSessionRequestHandler::Create(second, &Application::OnRequest));
    Deliver(kPeer, PeerToPeerSignaling::InitiateSubtopic, InitiateBytes(Id('a')));
    EXPECT_EQ(application->requests, 0);
    EXPECT_EQ(second->requests, 1);
}

TEST_F(SessionRegistry, RequestsForASessionNobodyKnowsAreDroppedSilently)
{
    // An answer is not expected even as an error, for transport information or for a terminate.
    Deliver(kPeer, PeerToPeerSignaling::TransportInfoSubtopic, InfoBytes(Id('z')));
    Deliver(kPeer, PeerToPeerSignaling::TerminateSubtopic, TerminateBytes(Id('z')));
    EXPECT_EQ(Sent(), std::vector<std::string>{});
}

TEST_F(SessionRegistry, RegressionAnyoneOnTheEdgeCouldSteerASessionThatIsNotTheirs)
{
    Deliver(kPeer, PeerToPeerSignaling::InitiateSubtopic, InitiateBytes(Id('a')));
    ASSERT_EQ(application->sessions.size(), 1u);
    const boost::shared_ptr<ScriptedSession> session = application->sessions[0];
    // The responder answers first, so that the strangers below meet an Established session. Sent()
    // then clears that answer from the record.
    session->Send();
    Settle();
    Sent();

    // A third endpoint's transport information and terminate change nothing; neither
    // does another instance of the peer, which was named with its instance.
    for (const EndpointAddress& stranger : {kThird, EndpointAddress(EndpointAddressType::Multi, "agent-2", "a2")})
    {
        Deliver(stranger, PeerToPeerSignaling::TransportInfoSubtopic, InfoBytes(Id('a')));
        Deliver(stranger, PeerToPeerSignaling::TerminateSubtopic, TerminateBytes(Id('a')));
    }
    EXPECT_EQ(session->GetState(), PeerToPeerSessionState::Established);
    // Only the information from the initiate request is there. An "x" would mean that a stranger's
    // request got through.
    EXPECT_EQ(session->transport->peerInfo, std::vector<std::string>{"peer-info"});
    EXPECT_EQ(Sent(), std::vector<std::string>{});

    // Its initiate request for the live session's id is refused, the application not asked.
    Deliver(kThird, PeerToPeerSignaling::InitiateSubtopic, InitiateBytes(Id('a')));
    // The sender is told, unlike with the two requests above, because an initiate request expects
    // an answer.
    EXPECT_EQ(Sent(), std::vector<std::string>{GenericError(ECONNREFUSED, kThird)});
    // Still 1 from the first request: the id is checked against the live sessions before the
    // application is called, so no second responder is made.
    EXPECT_EQ(application->requests, 1);
    EXPECT_EQ(session->GetState(), PeerToPeerSessionState::Established);

    // The peer itself still can.
    Deliver(kPeer, PeerToPeerSignaling::TerminateSubtopic, TerminateBytes(Id('a')));
    EXPECT_EQ(session->GetState(), PeerToPeerSessionState::Terminated);
}

TEST_F(SessionRegistry, PeerNamedWithoutInstanceSpeaksFromAnyOfItsInstances)
{
    const auto transport = boost::make_shared<ScriptedTransport>(service);
    // This peer address has no instance, so the id alone decides who may speak for the peer.
    const auto initiator = boost::make_shared<ScriptedSession>(
        service, Id('i'), PeerToPeerSessionRole::Initiator, EndpointAddress(EndpointAddressType::Multi, "agent-2"),
        sender, transport);
    // An initiator is registered by hand. Responders are registered by the registry itself when
    // the application returns them.
    sessions->RegisterSession(initiator);
    initiator->Send();
    Settle();
    Sent();
    // The instance a1 is the same as in kPeer, but the id is not. A matching instance must not be
    // enough.
    Deliver(EndpointAddress(EndpointAddressType::Multi, "agent-9", "a1"), PeerToPeerSignaling::TerminateSubtopic,
            TerminateBytes(Id('i')));
    EXPECT_EQ(initiator->GetState(), PeerToPeerSessionState::Initiating) << "another id's instance";
    Deliver(kPeer, PeerToPeerSignaling::TransportInfoSubtopic, InfoBytes(Id('i')));
    EXPECT_EQ(transport->peerInfo, std::vector<std::string>{"x"});
    // A different instance from the one that sent the transport information. The session is not
    // tied to the first instance that spoke.
    Deliver(EndpointAddress(EndpointAddressType::Multi, "agent-2", "b7"), PeerToPeerSignaling::TerminateSubtopic,
            TerminateBytes(Id('i')));
    EXPECT_EQ(initiator->GetState(), PeerToPeerSessionState::Terminated);
}

TEST_F(SessionRegistry, RegressionUnreadableTransportInformationInAnInitiateLeftTheResponderIdle)
{
    // Makes the scripted transport parse the information instead of just storing it, so that the
    // two bytes below fail to be read.
    application->readsMultipleConnectionInfo = true;
    Deliver(kPeer, PeerToPeerSignaling::InitiateSubtopic, InitiateBytes(Id('a'), kApplication, "\xff\xff"));
    ASSERT_EQ(application->sessions.size(), 1u);
    const boost::shared_ptr<ScriptedSession> session = application->sessions[0];
    // One edge error (UnsupportedContent, as ENOTSUP crosses the edge), and the
    // session has ended and told its owner.
    EXPECT_EQ(Sent(), std::vector<std::string>{GenericError(ENOTSUP, kPeer)});
    EXPECT_EQ(session->GetState(), PeerToPeerSessionState::Terminated);
    // 5 is UnsupportedContent, so the owner sees the real reason while the peer gets the generic
    // code for ENOTSUP.
    EXPECT_EQ(session->Events().back(), "terminated 5");
    // Ending a session that has already ended must not produce a second answer or a terminate
    // request.
    session->Terminate(Reason::Canceled);
    Settle();
    EXPECT_EQ(Sent(), std::vector<std::string>{}) << "answered once";
}

TEST_F(SessionRegistry, ComponentBaseAndEndpointFindTheRegistryByItsInterface)
{
    // The lookup uses the interface, not the concrete class, so callers need not know which class
    // implements the registry.
    EXPECT_EQ(components->Find<IPeerToPeerSessionRegistry>(), sessions);
    // The component is cast to its concrete class first and then to the interface, so that the
    // compiler can adjust the address. The result must be the very pointer that Find() returns.
    EXPECT_EQ(components->Find<IPeerToPeerSessionRegistry>().get(),
              static_cast<IPeerToPeerSessionRegistry*>(
                  boost::static_pointer_cast<PeerToPeerSessionRegistry>(
                      components->GetComponent(IEndpointComponentRegistry::KeyOf<IPeerToPeerSessionRegistry>()).component)
                      .get()));
}

} // namespace
} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
