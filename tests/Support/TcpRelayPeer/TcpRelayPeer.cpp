// One end of a TCP relay for the two-process tests, built from the production
// libraries: an edge endpoint with the session registry, one TCP relay session in the
// role the command line gives, under the test application "TavrinRelayTest" (or the
// one --application names), over the edge relay alone, or with "--ice on" over ICE
// beside it (the tests that have a second host and a STUN server).
//
//   TcpRelayPeer responder --edge-port P --ca-file F --id ID --log-folder DIR
//   TcpRelayPeer initiator --edge-port P --ca-file F --id ID --log-folder DIR --peer ID --session HEX32
//                [--application NAME] [--content HEX] [--edge-host ADDRESS]
//                [--ice on|off] [--stun-server HOST] [--log-namespaces NAME|NAME...]
//
// The initiator offers the application content that --content gives (hex; without
// it, "relay test"), and answers a "SessionRejected" request with an empty result.
// The edge (and its relay) is at ADDRESS (127.0.0.1 unless given); the ICE agents ask
// the STUN server HOST (none unless given). --log-namespaces adds the lines of those
// log namespaces to the log (for a look at a failure by hand).
//
// Lines on standard output, each flushed:
//   "connected"                  the endpoint's edge connection is up
//   "port N"                     the relay session listens on 127.0.0.1:N
//   "rejected SUBTOPIC"          a "SessionRejected" request came (and was answered)
//   "event Connect" / "event Connect AcceptFailed" / "event Disconnect" ...
//   "ended STATE"                after the last notification: the peer-to-peer
//                                session's state once it has ended (3: Terminated), or
//                                as it stood after 10 s
//   "sockets left N"             with --ice on, once the session is released: how many
//                                sockets opened since "connected" are still open, when
//                                none is or after 3 s
// The log says how the session ended: "[PeerToPeer ID] Completed" for Success,
// "[PeerToPeer ID] Terminated" with the reason otherwise.
// Then it stops its endpoint and ends with status 0; bad arguments end it with 2. Its
// log (Info) goes to DIR, where the tests read how each session ended.

#include "Endpoint/Dispatch/IEndpointMessageHandlerRegistry.h"
#include "Endpoint/Dispatch/IQueuedEndpointMessageSender.h"
#include "Endpoint/Endpoint.h"
#include "Endpoint/Events/IEndpointEventMediator.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRegistry.h"
#include "Endpoint/TcpRelay/TcpRelaySession.h"
#include "Support/EdgePeerProgram.h"
#include "Support/OpenSockets.h"
#include "IO/IOServiceSingleton.h"
#include "IO/IOThread.h"
#include "IO/IOWorkGuard.h"
#include "Net/Curl/CurlTransferSecurity.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Logging/Logger.h"
#include "Utility/Logging/LoggingService.h"
#include "Utility/Text/HexEncoding.h"

#include <boost/make_shared.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Tavrin;
using Endpoint::TcpRelay::TcpRelayError;
using Endpoint::TcpRelay::TcpRelayEvent;
using Endpoint::TcpRelay::TcpRelaySession;

const char* const DefaultApplication = "TavrinRelayTest";
const char* const RejectionTopic = "SessionRejected";

std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

void Say(const std::string& line)
{
    Testing::EdgePeerProgram::Say(line);
}

const char* ErrorName(TcpRelayError error)
{
    switch (error)
    {
    case TcpRelayError::ListenFailed:
        return "ListenFailed";
    case TcpRelayError::AcceptFailed:
        return "AcceptFailed";
    case TcpRelayError::SessionConnectFailed:
        return "SessionConnectFailed";
    case TcpRelayError::SessionPeerOffline:
        return "SessionPeerOffline";
    }
    return "?";
}

// The relay session of this process and what it has said.
class Peer : public boost::enable_shared_from_this<Peer>
{
public:
    Peer(const Endpoint::IEndpointPtr& endpoint, const Net::WebSocketUri& relay, const std::string& id,
         const std::string& application)
        : m_endpoint(endpoint), m_relay(relay), m_id(id), m_application(application),
          m_sender(endpoint->CreateQueuedMessageSender())
    {
    }

    // The offered side's refusal: said, and answered so that it need not wait.
    void OnRejected(const Endpoint::EndpointAddress& from, const Endpoint::EndpointMessageId& id, const std::string&,
                    const std::string& subtopic, const boost::shared_ptr<Utility::SimpleBuffer>&)
    {
        Say("rejected " + subtopic);
        m_sender->AsyncSendResult(from, id, Utility::SerializableBuffer(Utility::ConstBufferDescriptor()));
    }

    Endpoint::TcpRelay::TcpRelaySessionHandler Handler()
    {
        const boost::weak_ptr<Peer> self = shared_from_this();
        return [self](const Endpoint::PeerToPeer::PeerToPeerSessionId&, TcpRelayEvent event,
                      const boost::optional<TcpRelayError>& error) {
            if (const boost::shared_ptr<Peer> peer = self.lock())
                peer->OnEvent(event, error);
        };
    }

    // The responder: a relay session for the first initiate request that names us.
    Endpoint::PeerToPeer::IPeerToPeerSessionMessageHandlerPtr
    OnRequest(const Endpoint::EndpointAddress& from, const Endpoint::EndpointMessageId&,
              const Endpoint::PeerToPeer::PeerToPeerInitiateRequestResultContentRecord& content)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_relaySession)
            return Endpoint::PeerToPeer::IPeerToPeerSessionMessageHandlerPtr();
        m_relaySession = TcpRelaySession::CreateResponder(
            m_endpoint->CreateQueuedMessageSender(), m_endpoint->GetPeerToPeerSessionRegistry(),
            content.GetSessionId(), from, m_application,
            Utility::SerializableBuffer(Utility::ConstBufferDescriptor(content.GetApplicationContent())), m_relay, false,
            m_id, Handler());
        m_session = m_relaySession->Start();
        Say("port " + std::to_string(m_relaySession->Listen(0)));
        return m_session;
    }

    void StartInitiator(const Endpoint::EndpointAddress& peer, const Endpoint::PeerToPeer::PeerToPeerSessionId& id,
                        const std::string& content)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_relaySession = boost::make_shared<TcpRelaySession>(
            Endpoint::PeerToPeer::PeerToPeerSessionRole::Initiator, m_endpoint->CreateQueuedMessageSender(),
            m_endpoint->GetPeerToPeerSessionRegistry(), id, peer, m_application,
            Utility::SerializableBuffer(Utility::ConstBufferDescriptor(content.data(), content.size())), m_relay, false,
            m_id, Handler());
        m_session = m_relaySession->Start();
        Say("port " + std::to_string(m_relaySession->Listen(0)));
    }

    // The state of the session once the last notification has come and the session
    // has ended (or 10 s after that notification).
    int WaitForEnd()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_ended; });
        const Endpoint::PeerToPeer::IPeerToPeerSessionPtr session = m_session;
        lock.unlock();
        for (int i = 0; i < 1000 && session && session->GetState() != Endpoint::PeerToPeer::PeerToPeerSessionState::Terminated;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return session ? static_cast<int>(session->GetState()) : -1;
    }

    // Drops the relay session (and with it the peer-to-peer session).
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_relaySession.reset();
        m_session.reset();
    }

private:
    void OnEvent(TcpRelayEvent event, const boost::optional<TcpRelayError>& error)
    {
        std::string line = std::string("event ") + (event == TcpRelayEvent::Connect ? "Connect" : "Disconnect");
        if (error)
            line += std::string(" ") + ErrorName(*error);
        Say(line);
        if (event == TcpRelayEvent::Connect && !error)
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
    }

    const Endpoint::IEndpointPtr m_endpoint;
    const Net::WebSocketUri m_relay;
    const std::string m_id;
    const std::string m_application;
    const Endpoint::IQueuedEndpointMessageSenderPtr m_sender;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    boost::shared_ptr<TcpRelaySession> m_relaySession;
    Endpoint::PeerToPeer::IPeerToPeerSessionPtr m_session;
    bool m_ended = false;
};

int Usage()
{
    std::fprintf(stderr, "usage: TcpRelayPeer initiator|responder --edge-port P --ca-file F --id ID --log-folder DIR "
                         "[--peer ID --session HEX32] [--application NAME] [--content HEX] [--edge-host ADDRESS] "
                         "[--ice on|off] [--stun-server HOST] [--log-namespaces NAME|NAME...]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string role = argv[1];
    std::map<std::string, std::string> options;
    for (int i = 2; i + 1 < argc; i += 2)
        options[argv[i]] = argv[i + 1];
    for (const char* required : {"--edge-port", "--ca-file", "--id", "--log-folder"})
        if (options.count(required) == 0)
            return Usage();
    const bool initiator = role == "initiator";
    const std::string ice = options.count("--ice") != 0 ? options["--ice"] : "off";
    if ((!initiator && role != "responder") ||
        (initiator && (options.count("--peer") == 0 || options["--session"].size() != 32)) ||
        (ice != "on" && ice != "off"))
        return Usage();

    Testing::EdgePeerProgram program("TcpRelayPeer", options["--log-folder"], options["--ca-file"], ice == "on",
                                     options["--stun-server"]);

    if (options.count("--log-namespaces") != 0)
        Utility::ConfigurationManager::Instance()->Set("Tavrin.Library.Diagnostics.EnabledNamespaces",
                                                       options["--log-namespaces"]);
    const std::uint32_t port = static_cast<std::uint32_t>(std::atoi(options["--edge-port"].c_str()));
    const std::string edgeHost = options.count("--edge-host") != 0 ? options["--edge-host"] : "127.0.0.1";
    const Net::WebSocketUri edgeUri(edgeHost, "/", "", port, true);
    const Net::WebSocketUri relayUri(edgeHost, "/tavrin/edge/relay", "", port, true);
    const std::string id = options["--id"];
    const Endpoint::EndpointComponentInstallers installers{&Endpoint::PeerToPeer::PeerToPeerSessionRegistry::Install};
    const Endpoint::IEndpointPtr endpoint = boost::make_shared<Endpoint::Endpoint>(
        Endpoint::EndpointNetworkConfiguration{Endpoint::EndpointAddressType::Static, id, "instance", {edgeUri}, false},
        installers);
    const std::string application = options.count("--application") != 0 ? options["--application"] : DefaultApplication;
    const boost::shared_ptr<Peer> peer = boost::make_shared<Peer>(endpoint, relayUri, id, application);
    endpoint->GetMessageHandlerRegistry()->SetRequestHandler(
        std::string(RejectionTopic), Endpoint::EndpointRequestHandler::Create(peer, &Peer::OnRejected));
    // The signalling goes through the edge connection: the session starts once it is up.
    if (!Testing::EdgePeerProgram::StartAndWaitForConnection(endpoint))
    {
        std::fprintf(stderr, "TcpRelayPeer: no edge connection within 30 s\n");
        return 1;
    }
    Say("connected");
    // What the session and its transports open comes after this.
    const std::set<std::string> socketsBefore = Testing::OpenSockets();

    if (initiator)
    {
        peer->StartInitiator(Endpoint::EndpointAddress(Endpoint::EndpointAddressType::Static, options["--peer"]),
                             Endpoint::PeerToPeer::PeerToPeerSessionId::FromBytes(FromHex(options["--session"])),
                             options.count("--content") != 0 ? FromHex(options["--content"]) : "relay test");
    }
    else
        endpoint->GetPeerToPeerSessionRegistry()->RegisterSessionRequestHandler(
            application, Endpoint::PeerToPeer::PeerToPeerSessionRequestHandler::Create(peer, &Peer::OnRequest));

    Say("ended " + std::to_string(peer->WaitForEnd()));
    peer->Release();
    if (ice == "on")
    {
        std::set<std::string> left = Testing::SocketsOpenedSince(socketsBefore);
        for (int i = 0; i < 300 && !left.empty(); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            left = Testing::SocketsOpenedSince(socketsBefore);
        }
        // Which they are, for the test's failure message.
        for (const std::string& socket : left)
            std::fprintf(stderr, "TcpRelayPeer: left open: %s\n", Testing::DescribeSocket(socket).c_str());
        Say("sockets left " + std::to_string(left.size()));
    }
    program.StopAndJoin(endpoint);
    return 0;
}
