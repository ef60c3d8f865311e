#pragma once

// A TCP relay session over a scripted peer-to-peer session, for the tests of the
// relay itself: the factory makes a ScriptedSession (signalling recorded by a
// RecordingQueuedSender, so that a terminate to the peer shows with its reason) and
// keeps the connect handler, which the test calls with a fake stream wrapped in the
// sole stream channel, as the raw stream channel session does, or with an error.
// The local side is real: loopback TCP connections to the port Listen returns.
//
//   MakeRelay();
//   factory->Connect();                       // the session yields its stream
//   tcp::socket client = ConnectClient();      // the host connects
//   notes.WaitFor(1);                          // {"Connect"}

#include "Endpoint/PeerToPeer/PeerToPeerContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerSignaling.h"
#include "Endpoint/PeerToPeer/PeerToPeerSoleStreamChannel.h"
#include "Endpoint/PeerToPeer/PeerToPeerTerminateRequestContentRecord.h"
#include "Endpoint/PeerToPeer/RecordBytes.h"
#include "Endpoint/PeerToPeer/RecordingQueuedSender.h"
#include "Endpoint/PeerToPeer/ScriptedSession.h"
#include "Endpoint/TcpRelay/TcpRelaySession.h"
#include "IO/FakeStreamChannel.h"
#include "Support/IOServiceRunner.h"
#include "Support/ManualClock.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Lifetime/WeakHandler.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

inline const char* RelayErrorName(Endpoint::TcpRelay::TcpRelayError error)
{
    switch (error)
    {
    case Endpoint::TcpRelay::TcpRelayError::ListenFailed:
        return "ListenFailed";
    case Endpoint::TcpRelay::TcpRelayError::AcceptFailed:
        return "AcceptFailed";
    case Endpoint::TcpRelay::TcpRelayError::SessionConnectFailed:
        return "SessionConnectFailed";
    case Endpoint::TcpRelay::TcpRelayError::SessionPeerOffline:
        return "SessionPeerOffline";
    }
    return "?";
}

// The notifications of one relay session, as "Connect", "Connect AcceptFailed",
// "Disconnect", in the order their calls began. onCall, when set, runs inside each
// call (after it is written down), on the I/O thread that delivers it.
class RelayNotifications
{
public:
    void operator()(const Endpoint::PeerToPeer::PeerToPeerSessionId& id, Endpoint::TcpRelay::TcpRelayEvent event,
                    const boost::optional<Endpoint::TcpRelay::TcpRelayError>& error)
    {
        std::string text = event == Endpoint::TcpRelay::TcpRelayEvent::Connect ? "Connect" : "Disconnect";
        if (error)
            text += std::string(" ") + RelayErrorName(*error);
        std::function<void(const std::string&)> call;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ids.push_back(id);
            m_notes.push_back(text);
            call = onCall;
        }
        m_changed.notify_all();
        if (call)
            call(text);
    }

    // The notes once there are at least count of them, or after 30 s.
    std::vector<std::string> WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_notes.size() >= count; });
        return m_notes;
    }

    std::vector<std::string> Notes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notes;
    }

    std::vector<Endpoint::PeerToPeer::PeerToPeerSessionId> Ids()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ids;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notes.clear();
        m_ids.clear();
    }

    std::function<void(const std::string&)> onCall;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_notes;
    std::vector<Endpoint::PeerToPeer::PeerToPeerSessionId> m_ids;
};

// Makes ScriptedSessions as the relay's peer-to-peer sessions. A responder is handed
// the peer's initiate request and answers it, an initiator sends its own, so that
// either has a peer to tell of its end.
class ScriptedRelaySessionFactory : public Endpoint::TcpRelay::ITcpRelayPeerSessionFactory
{
public:
    explicit ScriptedRelaySessionFactory(IO::io_service& service) : m_service(service) {}

    const boost::shared_ptr<RecordingQueuedSender> sender = boost::make_shared<RecordingQueuedSender>();
    boost::shared_ptr<ScriptedSession> session;
    boost::optional<Endpoint::TcpRelay::TcpRelayPeerSessionParameters> parameters;
    Endpoint::TcpRelay::TcpRelayConnectHandler handler;
    int created = 0;
    // The inner stream of the channel Connect() hands over.
    boost::shared_ptr<FakeStreamChannel> stream;

    // The session's stream, as the raw stream channel session hands it over: posted.
    void Connect()
    {
        stream = boost::make_shared<FakeStreamChannel>(m_service);
        const IO::Channels::IStreamChannelPtr channel =
            boost::make_shared<Endpoint::PeerToPeer::PeerToPeerSoleStreamChannel>(session, stream);
        boost::asio::post(m_service, boost::bind(handler, boost::system::error_code(), channel));
    }

    void Fail(const boost::system::error_code& error)
    {
        boost::asio::post(m_service, boost::bind(handler, error, IO::Channels::IStreamChannelPtr()));
    }

    // The reasons of the terminate requests sent since the last call; nothing else may
    // have gone out.
    std::vector<int> Terminates()
    {
        std::vector<int> reasons;
        for (const RecordingQueuedSender::Sent& sent : sender->Taken())
        {
            EXPECT_EQ(sent.subtopic, Endpoint::PeerToPeer::PeerToPeerSignaling::TerminateSubtopic);
            reasons.push_back(static_cast<int>(
                Endpoint::PeerToPeer::PeerToPeerTerminateRequestContentRecord(View(sent.content)).GetReason()));
        }
        return reasons;
    }

private:
    Endpoint::PeerToPeer::IPeerToPeerSessionPtr DoCreateSession(
        IO::io_service& service, const Endpoint::TcpRelay::TcpRelayPeerSessionParameters& given,
        const Endpoint::TcpRelay::TcpRelayConnectHandler& connectHandler) override
    {
        ++created;
        parameters = given;
        handler = connectHandler;
        session = boost::make_shared<ScriptedSession>(service, given.id, given.role, given.peer, sender,
                                                      boost::make_shared<ScriptedTransport>(service));
        const Endpoint::PeerToPeer::PeerToPeerContentRecord content("SoleContent", "RawChannel", Serializable(""),
                                                                    "MCC", Serializable("peer-info"));
        if (given.role == Endpoint::PeerToPeer::PeerToPeerSessionRole::Responder)
            session->HandleInitiateRequest(RecordingQueuedSender::IdOf(200),
                                           Endpoint::PeerToPeer::PeerToPeerInitiateRequestResultContentRecord(
                                               "TestApp", Serializable("app"), given.id,
                                               std::vector<Endpoint::PeerToPeer::PeerToPeerContentRecord>{content}));
        session->Send();
        sender->Taken();
        return session;
    }

    IO::io_service& m_service;
};

struct RelaySessionFixture : ::testing::Test
{
    typedef Endpoint::TcpRelay::TcpRelaySession TcpRelaySession;
    typedef boost::asio::ip::tcp tcp;

    static Endpoint::PeerToPeer::PeerToPeerSessionId Id()
    {
        return Endpoint::PeerToPeer::PeerToPeerSessionId::FromBytes("relay-session-16");
    }

    explicit RelaySessionFixture(std::size_t threads = 2) : runner(threads), service(runner.Service())
    {
        ProcessLogCapture::Instance();
    }

    ~RelaySessionFixture() override
    {
        relay.reset();
        runner.Join();
    }

    void MakeRelay(Endpoint::PeerToPeer::PeerToPeerSessionRole role =
                       Endpoint::PeerToPeer::PeerToPeerSessionRole::Responder)
    {
        MakeRelayOver(factory, factory->sender, role);
    }

    // The same with the peer-to-peer sessions of another factory.
    void MakeRelayOver(const Endpoint::TcpRelay::ITcpRelayPeerSessionFactoryPtr& sessions,
                       const Endpoint::IQueuedEndpointMessageSenderPtr& sender,
                       Endpoint::PeerToPeer::PeerToPeerSessionRole role)
    {
        relay = boost::make_shared<TcpRelaySession>(
            service, sessions, role, sender, Endpoint::PeerToPeer::IPeerToPeerSessionRegistryPtr(), Id(),
            Endpoint::EndpointAddress(Endpoint::EndpointAddressType::Static, "peer"), "TestApp",
            Utility::SerializableBuffer(Utility::ConstBufferDescriptor("app", 3)),
            Net::WebSocketUri("127.0.0.1", "/tavrin/edge/relay", "", 8443, true), false, "agent-test",
            boost::ref(notes));
        relay->Start();
    }

    // A connection of this process to the relay port.
    boost::shared_ptr<tcp::socket> ConnectClient(std::uint16_t port, boost::system::error_code& error)
    {
        const boost::shared_ptr<tcp::socket> client = boost::make_shared<tcp::socket>(clientService);
        client->connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port), error);
        return client;
    }
    boost::shared_ptr<tcp::socket> ConnectClient(std::uint16_t port)
    {
        boost::system::error_code error;
        const boost::shared_ptr<tcp::socket> client = ConnectClient(port, error);
        EXPECT_FALSE(error) << error.message();
        return client;
    }

    // The log lines of the relay session since the test began, without their prefix.
    std::vector<std::string> RelayLines()
    {
        const std::string prefix = "[RelaySession " + Id().ToString() + "] ";
        std::vector<std::string> lines;
        for (const std::string& line : ProcessLogCapture::Instance().Lines())
        {
            const std::string::size_type at = line.find(prefix);
            if (at == 2)
                lines.push_back(line.substr(0, 2) + line.substr(at + prefix.size()));
        }
        return lines;
    }

    bool HasLine(const std::string& line)
    {
        const std::vector<std::string> lines = RelayLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The manual clock is the time of the process from before the threads start: the
    // listen timer fires only when a test moves it.
    ManualClock clock;
    IOServiceRunner runner;
    IO::io_service& service;
    boost::asio::io_service clientService;
    const boost::shared_ptr<ScriptedRelaySessionFactory> factory = boost::make_shared<ScriptedRelaySessionFactory>(service);
    RelayNotifications notes;
    boost::shared_ptr<TcpRelaySession> relay;
};

} // namespace Testing
} // namespace Tavrin
