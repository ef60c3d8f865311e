/*
 * Surrounds the manager with factories that keep a pointer to each session and HTTP client they
 * make, so a test can look at these objects after the manager has asked for them. A test sends in
 * an offer or changes the mediator's connection state, then checks the recorded sessions, clients,
 * calls and edge errors. One character stands for a session throughout: it is repeated to fill the
 * session id, and the fake session reads its name back from the id's first byte. The factories
 * refer to the fixture itself, so teardown releases the manager before the things they recorded.
 */
#pragma once

// The session manager over the real peer-to-peer session registry and event mediator
// on a scripted edge connection, with sessions and HTTP clients of the test's own:
// the fixture of the manager's tests and of its heap test.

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
namespace ManagerTesting {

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
// The segments ab-01 and Ann are the same texts as in SessionDescription, and 6f1c2a9e is one of
// the arguments the fixture gives the manager.
const std::string kPath = "/qolmpres/api/session/addlogentry/ab-01/started/Ann/6f1c2a9e/1/nonce/HMAC";
// The two edges differ in host and port, so a test can tell which one was used.
const Net::WebSocketUri kEdgeA("edge-a.example", "/tavrin/edge/channel", "", 8443, true);
const Net::WebSocketUri kEdgeB("edge-b.example", "/tavrin/edge/channel", "", 9443, true);

// Fills all sixteen bytes with the character, so different characters give different ids.
inline PeerToPeerSessionId Id(char c)
{
    return PeerToPeerSessionId::FromBytes(std::string(16, c));
}

// The start of a log line for that session. For 'a', which is byte 0x61, the hex part is "61"
// sixteen times. ErrorLines takes such a text as its argument.
inline std::string Prefix(char c)
{
    const PeerToPeerSessionId id = Id(c);
    return "[AgentRemoteControlSessionManager " + Utility::ToHexString(id.GetData(), id.GetSize()) + "] ";
}

// Sets just three fields; the others stay absent from the encoding.
inline std::string SessionDescription()
{
    EndpointApplication::SessionMessage message;
    message.set_session_id("ab-01");
    message.set_session_key("key-2");
    message.set_administrator("Ann");
    return message.SerializeAsString();
}

// The application defaults to the manager's own name; a test passes another to make an offer
// addressed to something else.
inline std::string InitiateBytes(const PeerToPeerSessionId& id, const std::string& application = Manager::ApplicationName)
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
    // Copies out the parameters a test wants to look at or call later. The list of calls is held
    // by reference and belongs to the fixture, so it must outlive the session.
    FakeSession(const Manager::SessionParameters& p, std::vector<std::string>& calls)
        : id(p.request.GetSessionId()), channelServer(p.channelServer), finished(p.finished), logging(p.logging),
          m_calls(calls)
    {
    }
    // The flag is read on each call, so a test can also change it on a session that already
    // exists.
    Endpoint::PeerToPeer::IPeerToPeerSessionMessageHandlerPtr GetMessageHandler() override
    {
        if (relayFails)
            throw std::runtime_error("no relay");
        return responder;
    }
    // All sessions write to the same list, which shows the order of calls across sessions, for
    // example "stop a" before "kill b".
    void Stop() override { m_calls.push_back("stop " + Name()); }
    void KillHost() override { m_calls.push_back("kill " + Name()); }
    std::string Name() const { return std::string(1, static_cast<char>(id.GetData()[0])); }

    const PeerToPeerSessionId id;
    const Net::WebSocketUri channelServer;
    const AgentRemoteControlSession::Handler finished;
    const AgentRemoteControlSession::LoggingCallback logging;
    // Null until the fixture's makeSession fills it in, right after construction.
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
        // The result is dropped: the call is made for its effect, ahead of anything the manager
        // may log.
        ProcessLogCapture::Instance();
        services.registry = sessions;
        services.mediator = mediator;
        services.sender = sender;
        services.makeHttpClient = [this] {
            clients.push_back(boost::make_shared<FakeHttpClient>());
            return clients.back();
        };
        // The responder takes its session id and peer from the request, so it belongs to the offer
        // that caused it. The fixture's relayFails is copied at this point, and a test must set it
        // before the offer to affect the new session.
        services.makeSession = [this](const Manager::SessionParameters& p) -> Manager::ISessionPtr {
            const auto session = boost::make_shared<FakeSession>(p, calls);
            session->responder = boost::make_shared<Testing::ScriptedSession>(
                service, p.request.GetSessionId(), Endpoint::PeerToPeer::PeerToPeerSessionRole::Responder, p.from,
                sender, boost::make_shared<Testing::ScriptedTransport>(service));
            session->relayFails = relayFails;
            made.push_back(session);
            return session;
        };
        // Comes last because the manager is handed the services here, and they have to be filled
        // in by then.
        rc = std::make_unique<Manager>(services, "agent-6f1c2a9e", "", "6f1c2a9e", "sandbox-password");
    }

    // The order matters. The manager goes first, while everything it may still use exists; then
    // the recorded objects; then the services, whose pointers and factories would otherwise still
    // hold the registry, mediator and sender when Release runs.
    ~SessionManager() override
    {
        rc.reset();
        made.clear();
        clients.clear();
        services = Manager::Services();
        Release();
    }

    void Offer(char c) { Deliver(kPeer, InitiateSubtopic, InitiateBytes(Id(c))); }

    // Tells the mediator directly, then calls Settle, so a test can check the outcome without
    // settling again.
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
        // Clears every record, not just the errors, so a test that needs other sent items must
        // look at them before this call.
        connection->sent.clear();
        return errors;
    }

    // The text EdgeErrors gives for a refused connection. The code goes through the translator
    // because errno numbers differ between platforms.
    static std::string Rejected()
    {
        return "error generic " + std::to_string(Endpoint::EndpointErrorTranslator::GenericCodeFromErrno(ECONNREFUSED));
    }

    // Returns the first match in order of creation. Throwing for an unknown character gives a
    // clear failure in place of a null pointer.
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
        // The 2 is the length of "E ". With the prefix "[x] ", the line "E [x] bad\nmore" has its
        // newline at 9, so 9 - 2 - 4 = 3 characters are taken from position 6: "bad". Without a
        // newline the count is huge and substr stops at the end of the line.
        for (const std::string& line : ProcessLogCapture::Instance().Lines())
            if (line.compare(0, 2 + prefix.size(), "E " + prefix) == 0)
                found.push_back(line.substr(2 + prefix.size(), line.find('\n') - 2 - prefix.size()));
        return found;
    }

    Manager::Services services;
    std::unique_ptr<Manager> rc;
    // In order of creation, and kept alive here even after the manager lets go of them.
    std::vector<boost::shared_ptr<FakeSession>> made;
    std::vector<boost::shared_ptr<FakeHttpClient>> clients;
    std::vector<std::string> calls;
    bool relayFails = false;
};

} // namespace ManagerTesting
} // namespace Tavrin
