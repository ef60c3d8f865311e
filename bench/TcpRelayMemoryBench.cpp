// The heap of TCP relay sessions at full rate: 20 relay sessions in one process, ten
// initiators on one edge endpoint and their ten responders on another, their peer-
// to-peer streams through the local edge's relay (ICE off), each local connection a
// loopback socket of this program that writes without pause and reads all it gets,
// both ways at once. The heap is counted by a replacement of the global operator new
// and delete and of OpenSSL's allocator (the TLS of each relay WebSocket), which keep
// the live bytes of the process.
//
// Printed: the peak heap above what the process held before the first relay session
// was made, per relay session, against the goal of 1.5 MiB; what they held once
// relaying had started, before any byte moved; then what is left above that
// baseline once every relay has ended and been released (should be about 0).

#include "Endpoint/Endpoint.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRawStreamChannel.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRegistry.h"
#include "Endpoint/TcpRelay/TcpRelaySession.h"
#include "Support/BenchIOThreads.h"
#include "Support/LiveHeapCounter.h"
#include "Support/LocalEdgeBench.h"
#include "Support/OpenSslHeapCounter.h"
#include "Support/PeerToPeerEndpointBench.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Tavrin;
using boost::asio::ip::tcp;
using Endpoint::TcpRelay::TcpRelayError;
using Endpoint::TcpRelay::TcpRelayEvent;
using Endpoint::TcpRelay::TcpRelaySession;

const int Pairs = 10;
const int Sessions = 2 * Pairs;
const char* const Application = "TavrinRelayBench";
const std::int64_t Goal = 1536 * 1024;
// Once every relay has ended and been released, the heap counts as back when it is
// within this of the baseline; it is sampled for at most SettleLimit.
const std::int64_t SettledWithin = 256 * 1024;
const std::chrono::seconds SettleLimit(40);
const std::chrono::seconds FullRate(5);

std::int64_t Live()
{
    return Testing::LiveHeap();
}

// Every relay session of the process and what they have said.
class Relays : public boost::enable_shared_from_this<Relays>
{
public:
    Relays(const Endpoint::IEndpointPtr& answering, const Net::WebSocketUri& relay)
        : m_answering(answering), m_relay(relay)
    {
    }

    Endpoint::TcpRelay::TcpRelaySessionHandler Handler()
    {
        const boost::weak_ptr<Relays> self = shared_from_this();
        return [self](const Endpoint::PeerToPeer::PeerToPeerSessionId&, TcpRelayEvent event,
                      const boost::optional<TcpRelayError>& error) {
            if (const boost::shared_ptr<Relays> relays = self.lock())
                relays->OnEvent(event, error);
        };
    }

    Endpoint::PeerToPeer::IPeerToPeerSessionMessageHandlerPtr
    OnRequest(const Endpoint::EndpointAddress& from, const Endpoint::EndpointMessageId&,
              const Endpoint::PeerToPeer::PeerToPeerInitiateRequestResultContentRecord& content)
    {
        const boost::shared_ptr<TcpRelaySession> relay = TcpRelaySession::CreateResponder(
            m_answering->CreateQueuedMessageSender(), m_answering->GetPeerToPeerSessionRegistry(),
            content.GetSessionId(), from, Application,
            Utility::SerializableBuffer(Utility::ConstBufferDescriptor(content.GetApplicationContent())), m_relay, false,
            "relay-bench-b", Handler());
        const Endpoint::PeerToPeer::IPeerToPeerSessionPtr session = relay->Start();
        const std::uint16_t port = relay->Listen(0);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sessions.push_back(relay);
        m_responderPorts[content.GetSessionId()] = port;
        m_changed.notify_all();
        return session;
    }

    void Add(const boost::shared_ptr<TcpRelaySession>& relay)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sessions.push_back(relay);
    }

    // The responders' ports by session id, once all have come (empty after the guard).
    std::map<Endpoint::PeerToPeer::PeerToPeerSessionId, std::uint16_t> ResponderPorts()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, Bench::kHangGuard, [this] { return m_responderPorts.size() == Pairs; });
        return m_responderPorts;
    }

    // Whether count notifications of the event have come within the guard.
    bool WaitFor(TcpRelayEvent event, int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, Bench::kHangGuard,
                                  [&] { return (event == TcpRelayEvent::Connect ? m_connects : m_disconnects) >= count; });
    }

    int Failures()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failures;
    }

    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sessions.clear();
    }

private:
    void OnEvent(TcpRelayEvent event, const boost::optional<TcpRelayError>& error)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (error)
            ++m_failures;
        else if (event == TcpRelayEvent::Connect)
            ++m_connects;
        else
            ++m_disconnects;
        m_changed.notify_all();
    }

    const Endpoint::IEndpointPtr m_answering;
    const Net::WebSocketUri m_relay;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<boost::shared_ptr<TcpRelaySession>> m_sessions;
    std::map<Endpoint::PeerToPeer::PeerToPeerSessionId, std::uint16_t> m_responderPorts;
    int m_connects = 0;
    int m_disconnects = 0;
    int m_failures = 0;
};

// One local connection: a thread that writes until stop and then shuts its sending
// side down, and one that reads until end of stream.
struct LocalConnection
{
    // The buffers are made with the object, before the baseline is taken: they are
    // this program's, not the relay's.
    explicit LocalConnection(boost::asio::io_service& service) : socket(service), out(64 * 1024, 'r'), in(64 * 1024)
    {
    }

    void Connect(std::uint16_t port) { socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port)); }

    void Start(const std::atomic<bool>& stop)
    {
        writer = std::thread([this, &stop] {
            boost::system::error_code error;
            while (!stop.load() && !error)
                boost::asio::write(socket, boost::asio::buffer(out), error);
            socket.shutdown(tcp::socket::shutdown_send, error);
        });
        reader = std::thread([this] {
            boost::system::error_code error;
            while (!error)
                received += socket.read_some(boost::asio::buffer(in), error);
        });
    }

    void Join()
    {
        writer.join();
        reader.join();
    }

    tcp::socket socket;
    std::vector<char> out;
    std::vector<char> in;
    std::thread writer;
    std::thread reader;
    std::atomic<std::uint64_t> received{0};
};

} // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    Bench::CountOpenSslHeap();
    Bench::LocalEdge::Start();
    Bench::BenchIOThreads::Start();
    Utility::ConfigurationManager::Instance()->Set(
        Endpoint::PeerToPeer::PeerToPeerSessionRawStreamChannel::IceDisabledKey, "true");
    const Net::WebSocketUri relayUri("127.0.0.1", "/tavrin/edge/relay", "",
                                     static_cast<std::uint32_t>(Bench::LocalEdge::Service().Port()), true);

    int status = 0;
    {
        const Endpoint::IEndpointPtr initiating = Bench::MakePeerToPeerEndpoint("relay-bench-a");
        const Endpoint::IEndpointPtr answering = Bench::MakePeerToPeerEndpoint("relay-bench-b");
        const boost::shared_ptr<Relays> relays = boost::make_shared<Relays>(answering, relayUri);
        answering->GetPeerToPeerSessionRegistry()->RegisterSessionRequestHandler(
            Application, Endpoint::PeerToPeer::PeerToPeerSessionRequestHandler::Create(relays, &Relays::OnRequest));
        boost::asio::io_service socketService;
        std::vector<std::unique_ptr<LocalConnection>> connections;
        for (int i = 0; i < Sessions; ++i)
            connections.emplace_back(new LocalConnection(socketService));
        // Settled: what the endpoints hold once connected.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::int64_t baseline = Live();

        std::vector<std::uint16_t> initiatorPorts;
        std::vector<Endpoint::PeerToPeer::PeerToPeerSessionId> ids;
        for (int i = 0; i < Pairs; ++i)
        {
            std::string bytes = "relay-bench-0000";
            bytes[14] = static_cast<char>('0' + i / 10);
            bytes[15] = static_cast<char>('0' + i % 10);
            ids.push_back(Endpoint::PeerToPeer::PeerToPeerSessionId::FromBytes(bytes));
            const std::string content = "bench";
            const boost::shared_ptr<TcpRelaySession> relay = boost::make_shared<TcpRelaySession>(
                Endpoint::PeerToPeer::PeerToPeerSessionRole::Initiator, initiating->CreateQueuedMessageSender(),
                initiating->GetPeerToPeerSessionRegistry(), ids.back(),
                Endpoint::EndpointAddress(Endpoint::EndpointAddressType::Static, "relay-bench-b"), Application,
                Utility::SerializableBuffer(Utility::ConstBufferDescriptor(content.data(), content.size())), relayUri,
                false, "relay-bench-a", relays->Handler());
            relay->Start();
            initiatorPorts.push_back(relay->Listen(0));
            relays->Add(relay);
        }
        const std::map<Endpoint::PeerToPeer::PeerToPeerSessionId, std::uint16_t> responderPorts =
            relays->ResponderPorts();
        if (responderPorts.size() != static_cast<std::size_t>(Pairs))
        {
            std::fprintf(stderr, "only %zu of %d responders came\n", responderPorts.size(), Pairs);
            return 1;
        }

        for (int i = 0; i < Pairs; ++i)
        {
            const std::size_t pair = static_cast<std::size_t>(i);
            connections[2 * pair]->Connect(initiatorPorts[pair]);
            connections[2 * pair + 1]->Connect(responderPorts.at(ids[pair]));
        }
        if (!relays->WaitFor(TcpRelayEvent::Connect, Sessions))
        {
            std::fprintf(stderr, "not every relay started (%d failures)\n", relays->Failures());
            return 1;
        }
        // Before any byte moves: what the sessions hold only for being there.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::int64_t idle = Live() - baseline;
        std::atomic<bool> stop{false};
        for (const std::unique_ptr<LocalConnection>& connection : connections)
            connection->Start(stop);
        std::int64_t peak = 0;
        const auto end = std::chrono::steady_clock::now() + FullRate;
        while (std::chrono::steady_clock::now() < end)
        {
            peak = std::max(peak, Live() - baseline);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop = true;
        for (const std::unique_ptr<LocalConnection>& connection : connections)
            connection->Join();
        std::uint64_t moved = 0;
        for (const std::unique_ptr<LocalConnection>& connection : connections)
            moved += connection->received;
        const bool ended = relays->WaitFor(TcpRelayEvent::Disconnect, Sessions);
        for (const std::unique_ptr<LocalConnection>& connection : connections)
        {
            boost::system::error_code ignored;
            connection->socket.close(ignored);
        }
        relays->Release();
        // The closed streams' grace period and the sessions' last messages: a stream
        // whose FIN crossed the peer's keeps its connections for the closing rules'
        // 30 s, so the heap is sampled until it is back near the baseline, or 40 s.
        const auto released = std::chrono::steady_clock::now();
        std::int64_t left = Live() - baseline;
        while (left > SettledWithin && std::chrono::steady_clock::now() - released < SettleLimit)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            left = Live() - baseline;
        }
        const double settled = std::chrono::duration<double>(std::chrono::steady_clock::now() - released).count();

        const double perSession = static_cast<double>(peak) / Sessions;
        std::printf("%d relay sessions at full rate for %lld s, %.1f MiB relayed\n", Sessions,
                    static_cast<long long>(FullRate.count()), static_cast<double>(moved) / (1 << 20));
        std::printf("heap per relay session: %.1f KiB (peak %.1f MiB above the baseline), goal <= %.0f KiB: %s\n",
                    perSession / 1024, static_cast<double>(peak) / (1 << 20), static_cast<double>(Goal) / 1024,
                    perSession <= Goal ? "met" : "MISSED");
        std::printf("held before any byte moved: %.1f KiB per relay session\n",
                    static_cast<double>(idle) / Sessions / 1024);
        std::printf("left above the baseline once they ended: %lld bytes, %.1f s after the release%s\n",
                    static_cast<long long>(left), settled, ended ? "" : " (not every relay ended)");
        if (perSession > Goal || !ended)
            status = 1;
        Bench::StopEndpoint(initiating);
        Bench::StopEndpoint(answering);
    }
    Bench::BenchIOThreads::Stop();
    const int quit = Bench::LocalEdge::Stop();
    return status != 0 ? status : quit;
}
