// The session manager over the real peer-to-peer session registry and event mediator
// on a scripted edge connection, with sessions and HTTP clients of the test's own.
#include "Tavrin.Corvath/RemoteControl/AgentRemoteControlSessionManager.h"

#include "Endpoint/PeerToPeer/PeerToPeerContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerSignaling.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoRequestContentRecord.h"
#include "Endpoint/PeerToPeer/RecordBytes.h"
#include "Endpoint/PeerToPeer/RecordingQueuedSender.h"
#include "Endpoint/PeerToPeer/ScriptedSession.h"
#include "Endpoint/PeerToPeer/SessionRegistryFixture.h"
#include "Endpoint/Wire/EndpointErrorTranslator.h"
#include "EndpointApplicationLib/ProtoBuf/GeneratedFiles/Session.pb.h"
#include "IO/IOServiceSingleton.h"
#include "Support/FakeRandomByteGenerator.h"
#include "Support/ProcessLogCapture.h"
#include "Tavrin.Corvath/RemoteControl/FakeHttpClient.h"
#include "Utility/Text/HexEncoding.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tavrin {
namespace {

using Endpoint::EndpointAddress;
using Endpoint::EndpointAddressType;
using Endpoint::PeerToPeer::PeerToPeerSessionId;
using Endpoint::PeerToPeer::PeerToPeerSignaling::InitiateSubtopic;
using Endpoint::PeerToPeer::PeerToPeerSignaling::TransportInfoSubtopic;
using Testing::FakeHttpClient;
using Testing::ProcessLogCapture;
typedef AgentRemoteControlSessionManager Manager;

const EndpointAddress kPeer(EndpointAddressType::Static, "peer-1");
const std::string kJson = "application/json";
const std::string kPath = "/qolmpres/api/session/addlogentry/ab-01/started/Ann/6f1c2a9e/1/nonce/HMAC";
const Net::WebSocketUri kEdgeA("edge-a.example", "/tavrin/edge/channel", "", 8443, true);
const Net::WebSocketUri kEdgeB("edge-b.example", "/tavrin/edge/channel", "", 9443, true);

PeerToPeerSessionId Id(char c)
{
    return PeerToPeerSessionId::FromBytes(std::string(16, c));
}

std::string Prefix(char c)
{
    const PeerToPeerSessionId id = Id(c);
    return "[AgentRemoteControlSessionManager " + Utility::ToHexString(id.GetData(), id.GetSize()) + "] ";
}

std::string SessionDescription()
{
    EndpointApplication::SessionMessage message;
    message.set_session_id("ab-01");
    message.set_session_key("key-2");
    message.set_administrator("Ann");
    return message.SerializeAsString();
}

std::string InitiateBytes(const PeerToPeerSessionId& id, const std::string& application = Manager::ApplicationName)
{
    const std::string description = SessionDescription();
    const Endpoint::PeerToPeer::PeerToPeerContentRecord content("SoleContent", "RawChannel", Testing::Serializable(""),
                                                                "MCC", Testing::Serializable("peer-info"));
    return Testing::Written(Endpoint::PeerToPeer::PeerToPeerInitiateRequestResultContentRecord(
        application, Testing::Serializable(description), id,
        std::vector<Endpoint::PeerToPeer::PeerToPeerContentRecord>{content}));
}

// A session as the manager sees it: what it was given, what was asked of it, and the
// responder session it hands to the registry.
struct FakeSession : Manager::ISession
{
    FakeSession(const Manager::SessionParameters& p, std::vector<std::string>& calls)
        : id(p.request.GetSessionId()), channelServer(p.channelServer), finished(p.finished), logging(p.logging),
          m_calls(calls)
    {
    }
    Endpoint::PeerToPeer::IPeerToPeerSessionMessageHandlerPtr GetMessageHandler() override
    {
        if (relayFails)
            throw std::runtime_error("no relay");
        return responder;
    }
    void Stop() override { m_calls.push_back("stop " + Name()); }
    void KillHost() override { m_calls.push_back("kill " + Name()); }
    std::string Name() const { return std::string(1, static_cast<char>(id.GetData()[0])); }

    const PeerToPeerSessionId id;
    const Net::WebSocketUri channelServer;
    const AgentRemoteControlSession::Handler finished;
    const AgentRemoteControlSession::LoggingCallback logging;
    boost::shared_ptr<Testing::ScriptedSession> responder;
    bool relayFails = false;

private:
    std::vector<std::string>& m_calls;
};

class SessionManager : public Testing::SessionRegistryFixture
{
protected:
    SessionManager()
    {
        ProcessLogCapture::Instance();
        services.registry = sessions;
        services.mediator = mediator;
        services.sender = sender;
        services.makeHttpClient = [this] {
            clients.push_back(boost::make_shared<FakeHttpClient>());
            return clients.back();
        };
        services.makeSession = [this](const Manager::SessionParameters& p) -> Manager::ISessionPtr {
            const auto session = boost::make_shared<FakeSession>(p, calls);
            session->responder = boost::make_shared<Testing::ScriptedSession>(
                service, p.request.GetSessionId(), Endpoint::PeerToPeer::PeerToPeerSessionRole::Responder, p.from,
                sender, boost::make_shared<Testing::ScriptedTransport>(service));
            session->relayFails = relayFails;
            made.push_back(session);
            return session;
        };
        rc = std::make_unique<Manager>(services, "agent-6f1c2a9e", "", "6f1c2a9e", "sandbox-password");
    }

    ~SessionManager() override
    {
        rc.reset();
        made.clear();
        clients.clear();
        services = Manager::Services();
        Release();
    }

    void Offer(char c) { Deliver(kPeer, InitiateSubtopic, InitiateBytes(Id(c))); }

    void Connect(const Net::WebSocketUri& uri)
    {
        mediator->NotifyConnected(ours->GetOurAddress(), uri);
        Settle();
    }

    void Disconnect()
    {
        mediator->NotifyDisconnected();
        Settle();
    }

    // The errors sent on the edge connection since the last call: "error CATEGORY CODE".
    std::vector<std::string> EdgeErrors()
    {
        std::vector<std::string> errors;
        for (const Testing::ScriptedEndpointConnection::Sent& s : connection->sent)
            if (s.error)
                errors.push_back("error " + s.error->GetCategory() + " " + std::to_string(s.error->GetCode()));
        connection->sent.clear();
        return errors;
    }

    static std::string Rejected()
    {
        return "error generic " + std::to_string(Endpoint::EndpointErrorTranslator::GenericCodeFromErrno(ECONNREFUSED));
    }

    boost::shared_ptr<FakeSession> Session(char c)
    {
        for (const auto& session : made)
            if (session->id == Id(c))
                return session;
        throw std::logic_error(std::string("no session ") + c);
    }

    // The error lines with the prefix since the test began, without their continuation.
    static std::vector<std::string> ErrorLines(const std::string& prefix)
    {
        std::vector<std::string> found;
        for (const std::string& line : ProcessLogCapture::Instance().Lines())
            if (line.compare(0, 2 + prefix.size(), "E " + prefix) == 0)
                found.push_back(line.substr(2 + prefix.size(), line.find('\n') - 2 - prefix.size()));
        return found;
    }

    Manager::Services services;
    std::unique_ptr<Manager> rc;
    std::vector<boost::shared_ptr<FakeSession>> made;
    std::vector<boost::shared_ptr<FakeHttpClient>> clients;
    std::vector<std::string> calls;
    bool relayFails = false;
};

TEST_F(SessionManager, AnOfferMakesOneSessionWithTheChannelServerAndItsResponderAnswersTheInitiate)
{
    Connect(kEdgeA);
    Offer('a');
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->channelServer.ToString(), kEdgeA.ToString());
    EXPECT_EQ(made[0]->responder->GetPeerAddress(), kPeer);
    EXPECT_EQ(made[0]->responder->transport->peerInfo, std::vector<std::string>{"peer-info"});
    EXPECT_EQ(rc->GetSessionCount(), 1u);
    EXPECT_EQ(rc->GetStatusLoggerCount(), 1u);
    EXPECT_EQ(clients.size(), 1u);
    EXPECT_TRUE(EdgeErrors().empty());
}

// A second connection replaces the server and registers the application again, over
// whatever registered the name in between.
TEST_F(SessionManager, TwoConnectedEventsTheSecondServerReplacesTheFirstAndTheApplicationIsRegisteredAgain)
{
    Connect(kEdgeA);
    services.registry->RegisterSessionRequestHandler(
        Manager::ApplicationName, Endpoint::PeerToPeer::PeerToPeerSessionRequestHandler());
    Connect(kEdgeB);
    Offer('a');
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->channelServer.ToString(), kEdgeB.ToString());
    EXPECT_TRUE(EdgeErrors().empty());
}

TEST_F(SessionManager, ADisconnectionStopsEachSessionOnceInKeyOrderAndKeepsThemUntilTheyFinish)
{
    Disconnect(); // none yet: the line alone
    EXPECT_EQ(ProcessLogCapture::Instance().Count("D [AgentRemoteControlSessionManager] Channel server connection closed"),
              1u);
    Connect(kEdgeA);
    for (const char c : {'c', 'a', 'b'})
        Offer(c);
    Disconnect();
    EXPECT_EQ(calls, (std::vector<std::string>{"stop a", "stop b", "stop c"}));
    EXPECT_EQ(rc->GetSessionCount(), 3u);
    Session('b')->finished();
    Settle();
    EXPECT_EQ(rc->GetSessionCount(), 2u);
}

TEST_F(SessionManager, RegressionDuplicateIdIsRefusedAndTheFirstSessionKeepsItsPlace)
{
    Connect(kEdgeA);
    Offer('a');
    EXPECT_TRUE(EdgeErrors().empty());
    Offer('a');
    EXPECT_EQ(EdgeErrors(), std::vector<std::string>{Rejected()});
    EXPECT_EQ(made.size(), 1u) << "nothing made for the duplicate";
    EXPECT_EQ(clients.size(), 1u);
    EXPECT_EQ(rc->GetSessionCount(), 1u);
    EXPECT_EQ(rc->GetStatusLoggerCount(), 1u);
    Deliver(kPeer, TransportInfoSubtopic,
            Testing::Written(Endpoint::PeerToPeer::PeerToPeerTransportInfoRequestContentRecord(
                Id('a'), "SoleContent", Testing::Serializable("x"))));
    EXPECT_EQ(made[0]->responder->transport->peerInfo, (std::vector<std::string>{"peer-info", "x"}));
    EXPECT_TRUE(calls.empty()) << "the first session is untouched";
}

// Before the first connection and after a disconnection there is no server for the
// session's REST calls and relay.
TEST_F(SessionManager, RegressionOfferWithoutAChannelServerIsRefusedBeforeAnythingIsMade)
{
    Offer('a');
    Connect(kEdgeA);
    Disconnect();
    Offer('b');
    EXPECT_EQ(EdgeErrors(), (std::vector<std::string>{Rejected(), Rejected()}));
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(clients.empty());
    EXPECT_FALSE(sessions->HasSession(Id('a')));
    EXPECT_EQ(rc->GetSessionCount(), 0u);
    EXPECT_EQ(rc->GetStatusLoggerCount(), 0u);
}

TEST_F(SessionManager, StatusReportsGoToTheServerCurrentAtTheOffer)
{
    Connect(kEdgeA);
    Offer('a');
    Connect(kEdgeB);
    Offer('b');
    Disconnect();
    Session('a')->logging(kPath, false);
    Session('b')->logging(kPath, false);
    ASSERT_EQ(clients.size(), 2u);
    const struct
    {
        std::string host;
        std::uint32_t port;
    } expected[] = {{"edge-a.example", 8443}, {"edge-b.example", 9443}};
    for (std::size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_EQ(clients[i]->calls.size(), 1u);
        const Net::HttpRequest& request = clients[i]->calls[0].request;
        EXPECT_EQ(request.GetMethod(), Net::HttpMethod::GET);
        EXPECT_EQ(request.GetUri().GetHost(), expected[i].host);
        EXPECT_EQ(request.GetUri().GetPort(), expected[i].port);
        EXPECT_TRUE(request.GetUri().IsSecure());
        EXPECT_EQ(request.GetUri().GetPath(), kPath);
        EXPECT_EQ(request.GetUri().GetQuery(), "");
        EXPECT_FALSE(request.GetDiscoverProxy());
    }
}

TEST_F(SessionManager, ReplyTable)
{
    struct Case
    {
        const char* name;
        bool transportError;
        std::uint32_t status;
        std::string contentType;
        std::string body;
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases = {
        {"all good", false, 200, kJson, R"({"success":true,"data":{"success":true}})", {}},
        {"transport error", true, 0, kJson, "", {"Failed to log activity"}},
        {"status 500", false, 500, kJson, R"({"success":true,"data":{"success":true}})", {"Failed to log activity"}},
        {"html", false, 200, "text/html", "<html/>", {"Parsing of JSON failed"}},
        {"not JSON", false, 200, kJson, "{", {"Parsing of JSON failed"}},
        {"success yes", false, 200, kJson, R"({"success":"yes","data":{"success":true}})", {"Session logging failed"}},
        {"success false", false, 200, kJson, R"({"success":false})", {"Session logging failed"}},
        {"no data", false, 200, kJson, R"({"success":true})", {"Session logging data.success enumeration failed"}},
        {"data.success false", false, 200, kJson, R"({"success":true,"data":{"success":false}})",
         {"Session logging data.success enumeration failed"}},
    };
    Connect(kEdgeA);
    Offer('a');
    ASSERT_EQ(clients.size(), 1u);
    std::size_t errorsBefore = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        clients[0]->calls.clear();
        Session('a')->logging(kPath, false);
        ASSERT_EQ(clients[0]->calls.size(), 1u);
        if (c.transportError)
            clients[0]->calls[0].handler(boost::system::errc::make_error_code(boost::system::errc::connection_refused),
                                         Net::HttpResponsePtr());
        else
            clients[0]->Reply(0, c.status, c.contentType, c.body);
        Settle();
        const std::vector<std::string> lines = ErrorLines(Prefix('a'));
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(errorsBefore), lines.end()),
                  c.errors);
        errorsBefore = lines.size();
        EXPECT_EQ(rc->GetStatusLoggerCount(), 1u) << "only the final report's reply drops the logger";
    }
    bool named = false;
    for (const std::string& line : ProcessLogCapture::Instance().Lines())
        named = named || line.find("Unexpected Content-Type returned from REST session validation call: text/html, "
                                   "Content: <html/>") != std::string::npos;
    EXPECT_TRUE(named);
}

TEST_F(SessionManager, TheFinalReportsReplyDropsTheStatusLoggerWhateverItSaysAndLaterReportsSendNothing)
{
    Connect(kEdgeA);
    for (const bool fails : {false, true})
    {
        SCOPED_TRACE(fails);
        const char c = fails ? 'b' : 'a';
        Offer(c);
        const boost::shared_ptr<FakeHttpClient> client = clients.back();
        Session(c)->logging(kPath, true);
        ASSERT_EQ(client->calls.size(), 1u);
        EXPECT_EQ(rc->GetStatusLoggerCount(), 1u);
        if (fails)
            client->calls[0].handler(boost::system::errc::make_error_code(boost::system::errc::timed_out),
                                     Net::HttpResponsePtr());
        else
            client->Reply(0, 200, kJson, R"({"success":true,"data":{"success":true}})");
        Settle();
        EXPECT_EQ(rc->GetStatusLoggerCount(), 0u);
        Session(c)->logging(kPath, false);
        EXPECT_EQ(client->calls.size(), 1u);
        Session(c)->finished();
        Settle();
    }
    EXPECT_EQ(rc->GetSessionCount(), 0u);
}

// A session that finished keeps nothing here, but a final report on its way keeps
// its status logger until the reply.
TEST_F(SessionManager, RegressionRefusedOffersNeverLeaveAFinishedSessionIsDroppedWithItsStatusLogger)
{
    Connect(kEdgeA);
    Offer('a');
    Offer('b');
    boost::weak_ptr<FakeSession> a = Session('a');
    Session('a')->finished();
    Settle();
    EXPECT_EQ(rc->GetSessionCount(), 1u);
    EXPECT_EQ(rc->GetStatusLoggerCount(), 1u);
    made.erase(made.begin());
    EXPECT_TRUE(a.expired()) << "the manager kept the finished session";

    Session('b')->logging(kPath, true);
    Session('b')->finished();
    Settle();
    EXPECT_EQ(rc->GetSessionCount(), 0u);
    EXPECT_EQ(rc->GetStatusLoggerCount(), 1u) << "the final report is on its way";
    clients[1]->Reply(0, 200, kJson, R"({"success":true,"data":{"success":true}})");
    Settle();
    EXPECT_EQ(rc->GetStatusLoggerCount(), 0u);
    EXPECT_TRUE(ErrorLines(Prefix('b')).empty());
}

// Such a session would never report that it has finished.
TEST_F(SessionManager, ASessionWhoseRelayFailsToStartIsNotKept)
{
    Connect(kEdgeA);
    relayFails = true;
    EXPECT_THROW(Offer('a'), std::runtime_error);
    EXPECT_EQ(rc->GetSessionCount(), 0u);
    EXPECT_EQ(rc->GetStatusLoggerCount(), 0u);
    relayFails = false;
    Offer('a');
    EXPECT_EQ(made.size(), 2u);
    EXPECT_EQ(rc->GetSessionCount(), 1u);
    EXPECT_TRUE(EdgeErrors().empty());
}

TEST_F(SessionManager, AtTheProcesssEndEverySessionIsStoppedAndThenEveryHostKilledInKeyOrder)
{
    Connect(kEdgeA);
    Offer('b');
    Offer('a');
    rc->StopSessions();
    rc->KillHosts();
    EXPECT_EQ(calls, (std::vector<std::string>{"stop a", "stop b", "kill a", "kill b"}));
}

TEST_F(SessionManager, OnceTheManagerIsGoneItsHandlersDoNothing)
{
    Connect(kEdgeA);
    Offer('a');
    Session('a')->logging(kPath, true);
    const boost::shared_ptr<FakeSession> a = Session('a');
    rc.reset();
    a->finished();
    a->logging(kPath, false);
    EXPECT_EQ(clients[0]->calls.size(), 1u);
    clients[0]->Reply(0, 200, kJson, "{");
    Connect(kEdgeB);
    Disconnect();
    EXPECT_TRUE(calls.empty());
    Offer('b');
    EXPECT_EQ(EdgeErrors(), std::vector<std::string>{
                                "error generic " +
                                std::to_string(Endpoint::EndpointErrorTranslator::GenericCodeFromErrno(ENOTSUP))});
    EXPECT_EQ(made.size(), 1u);
    EXPECT_TRUE(ErrorLines(Prefix('a')).empty());
}

// Real sessions over fakes, each refused by its validation: neither map keeps anything.
TEST_F(SessionManager, RegressionRefusedOffersNeverLeaveTenThousandRefusedOffersLeaveBothMapsEmpty)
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
    }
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
