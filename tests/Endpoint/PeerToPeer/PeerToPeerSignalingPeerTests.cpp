// Two endpoints, each with the session registry installed as the application installs
// it, signal one session to each other through the local edge service: initiate and
// its result, transport information both ways, terminate; the edge sees each message
// leave as the kind it must (the initiate a Request, the rest Notifications but the
// Result).
#include "Endpoint/PeerToPeer/PeerToPeerSessionRegistry.h"

#include "Endpoint/Connection/LocalEdge.h"
#include "Endpoint/Endpoint.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/ScriptedSession.h"
#include "IO/IOServiceSingleton.h"
#include "Net/Curl/CurlTransferSecurity.h"
#include "Net/SharedIOThreads.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace {

using Testing::ScriptedSession;
using Testing::ScriptedTransport;

// The limit for a single wait, not for the whole test. The 30 in the edge's "wait" command is
// written separately and does not follow a change made here.
const std::chrono::seconds kPatience(30);

// Polls until the condition holds; false when the patience ran out first.
bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition())
    {
        // Looked at after a failed try, so a condition that already holds succeeds at once. With 5
        // ms between tries, 30 seconds allow at most about 6000 of them.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The application of the answering endpoint: a responder for every initiate request,
// which answers it as soon as its transports start.
class Application
{
public:
    explicit Application(const IEndpointPtr& endpoint) : m_endpoint(endpoint) {}

    // The session takes its id from the request's content and its peer address from the sender, so
    // both ends share one id and the answer goes back to whoever asked. Every request gets a new
    // session with its own sender and transport; the message id is not used.
    IPeerToPeerSessionMessageHandlerPtr OnRequest(const EndpointAddress& from, const EndpointMessageId&,
                                                  const PeerToPeerInitiateRequestResultContentRecord& content)
    {
        IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
        const auto session = boost::make_shared<ScriptedSession>(
            service, content.GetSessionId(), PeerToPeerSessionRole::Responder, from,
            m_endpoint->CreateQueuedMessageSender(), boost::make_shared<ScriptedTransport>(service));
        // Set before the session is returned, since the caller may start it from then on and a
        // later change could come too late.
        session->sendOnStart = true;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sessions.push_back(session);
        return session;
    }

    // Gives the session of the first request, or null while none has arrived. The pointer is
    // copied under the lock, so the caller can keep using the session after the lock is released.
    boost::shared_ptr<ScriptedSession> Session()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sessions.empty() ? boost::shared_ptr<ScriptedSession>() : m_sessions.front();
    }

private:
    const IEndpointPtr m_endpoint;
    std::mutex m_mutex;
    // Guarded by m_mutex, as OnRequest adds to it from a callback while the test thread reads it.
    // The strong pointers keep the answering sessions alive as long as the application object.
    std::vector<boost::shared_ptr<ScriptedSession>> m_sessions;
};

class TwoEndpoints : public ::testing::Test
{
protected:
    TwoEndpoints() : uri("127.0.0.1", "/", "", edge.Port(), true)
    {
        Testing::ProcessLogCapture::Instance();
        Utility::ConfigurationManager::Instance()->Set(Net::Curl::ExtraCaFileKey, edge.CaFile());
    }

    // The endpoints are stopped one after the other while the edge and the CA setting are still
    // there. An endpoint is null if the test ended before making it, and is then skipped.
    ~TwoEndpoints() override
    {
        for (const IEndpointPtr& endpoint : {initiating, answering})
        {
            if (!endpoint)
                continue;
            std::promise<boost::system::error_code> stopped;
            endpoint->AsyncStop(boost::chrono::milliseconds(500),
                                [&stopped](const boost::system::error_code& error) { stopped.set_value(error); });
            // The 500 ms is handed to the endpoint, while this wait is the test's own limit for
            // the callback. Just the arrival of the callback is checked, not the error it brings.
            EXPECT_EQ(stopped.get_future().wait_for(kPatience), std::future_status::ready);
        }
        Utility::ConfigurationManager::Instance()->Set(Net::Curl::ExtraCaFileKey, "");
    }

    IEndpointPtr Make(const std::string& id)
    {
        const EndpointComponentInstallers installers{&PeerToPeerSessionRegistry::Install};
        const auto endpoint = boost::make_shared<Tavrin::Endpoint::Endpoint>(
            EndpointNetworkConfiguration{EndpointAddressType::Static, id, "instance", {uri}, false}, installers);
        endpoint->Start();
        // Start does not show that the edge knows the endpoint yet, so the edge is asked to wait
        // for this id before the endpoint is used. This is an EXPECT because the fatal ASSERT
        // forms cannot be used in a function that returns a value.
        EXPECT_EQ(edge.Ask("wait " + id + " 30"), "ok");
        return endpoint;
    }

    // The next message the edge routed between the endpoints: kind, sender, subtopic.
    std::string Tapped()
    {
        const std::string frame = edge.Ask("tapped 20");
        // The text from " id=" on is cut off, as ids differ from run to run. A reply without "
        // id=", such as "error timeout", stays whole because substr then runs to the end.
        std::string kind = frame.substr(0, frame.find(" id="));
        const std::size_t subtopic = frame.find(" subtopic=");
        // "ok kind=Request from=a id=7 subtopic=initiate:1 ..." becomes "ok kind=Request from=a
        // subtopic=initiate:1". The search for the closing space starts one further on, past the
        // space that begins " subtopic=". A Result has no subtopic and keeps the short form.
        if (subtopic != std::string::npos)
            kind += frame.substr(subtopic, frame.find(' ', subtopic + 1) - subtopic);
        return kind;
    }

    // Must stay above uri, whose initialiser asks the edge for its port; members are built in the
    // order they are declared.
    Testing::LocalEdge edge;
    const Net::WebSocketUri uri;
    IEndpointPtr initiating;
    IEndpointPtr answering;
};

TEST_F(TwoEndpoints, SignalOneSessionThroughTheEdge)
{
    // Switched on before either endpoint exists, so the first message between them is already
    // recorded.
    ASSERT_EQ(edge.Ask("tap on"), "ok");
    initiating = Make("agent-p2p-initiator");
    answering = Make("agent-p2p-responder");
    const EndpointAddress responder(EndpointAddressType::Static, "agent-p2p-responder");
    const EndpointAddress initiator(EndpointAddressType::Static, "agent-p2p-initiator");

    const auto application = boost::make_shared<Application>(answering);
    // Registered before the initiator sends, so the initiate request finds a handler for its
    // application.
    answering->GetPeerToPeerSessionRegistry()->RegisterSessionRequestHandler(
        "TestApp", PeerToPeerSessionRequestHandler::Create(application, &Application::OnRequest));

    IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
    const auto transport = boost::make_shared<ScriptedTransport>(service);
    const auto session = boost::make_shared<ScriptedSession>(
        service, PeerToPeerSessionId::FromBytes("two-endpoints-16"), PeerToPeerSessionRole::Initiator, responder,
        initiating->CreateQueuedMessageSender(), transport);
    // Registered before Start and Send, so that the registry already knows the session when the
    // answer comes back.
    initiating->GetPeerToPeerSessionRegistry()->RegisterSession(session);
    session->Start();
    session->Send();

    ASSERT_TRUE(WaitFor([&] { return session->GetState() == PeerToPeerSessionState::Established; }))
        << "the initiator's events: " << ::testing::PrintToString(session->Events());
    // OnRequest stores the session before returning it, and the initiator needs its answer to be
    // established, so a session is expected here without another wait.
    const boost::shared_ptr<ScriptedSession> answer = application->Session();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->GetPeerAddress(), initiator);
    EXPECT_EQ(answer->GetState(), PeerToPeerSessionState::Established);
    EXPECT_EQ(answer->transport->peerInfo, std::vector<std::string>{"local-info"}) << "the initiate's content";
    EXPECT_EQ(transport->peerInfo, std::vector<std::string>{"local-info"}) << "the result's content";

    session->SendInfo("from-initiator");
    // The first entry came with the initiate request, so the notification makes two. Waiting for
    // its arrival before the next send also fixes the order of the messages at the edge.
    ASSERT_TRUE(WaitFor([&] { return answer->transport->peerInfo.size() == 2; }));
    EXPECT_EQ(answer->transport->peerInfo.back(), "from-initiator");
    answer->SendInfo("from-responder");
    ASSERT_TRUE(WaitFor([&] { return transport->peerInfo.size() == 2; }));
    EXPECT_EQ(transport->peerInfo.back(), "from-responder");

    session->Terminate(PeerToPeerTerminationReason::Canceled);
    ASSERT_TRUE(WaitFor([&] { return answer->GetState() == PeerToPeerSessionState::Terminated; }));
    EXPECT_EQ(answer->Events().back(), "terminated 9") << "Canceled arrives as CanceledByPeer";

    const std::string from = " from=";
    // The edge has kept the messages since the tap was switched on, and they are read back one by
    // one. One fixed order can be expected from two senders because each step above waited for its
    // message to take effect before the next was sent.
    EXPECT_EQ(Tapped(), "ok kind=Request" + from + initiator.ToString() + " subtopic=initiate:1");
    EXPECT_EQ(Tapped(), "ok kind=Result" + from + responder.ToString());
    EXPECT_EQ(Tapped(), "ok kind=Notification" + from + initiator.ToString() + " subtopic=transport-info:1");
    EXPECT_EQ(Tapped(), "ok kind=Notification" + from + responder.ToString() + " subtopic=transport-info:1");
    EXPECT_EQ(Tapped(), "ok kind=Notification" + from + initiator.ToString() + " subtopic=terminate:1");
    // A short wait is enough, as silence is the expected outcome. It also shows that the responder
    // does not answer the terminate with one of its own.
    EXPECT_EQ(edge.Ask("tapped 0.2"), "error timeout") << "nothing else passed between them";
}

} // namespace
} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
