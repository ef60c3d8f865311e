#pragma once
// A stand-in for the direct (ICE) path between two peer-to-peer endpoints on one
// host, for the tests of the multiple-connection transport over real connections.
//
// DirectLinkStandIn is the network between them: a loopback TCP listener (port 0)
// on I/O threads of its own. Each side's DirectTransportStandIn connects to it and
// sends one line, "I <token>" from the initiator or "R <token>" from the responder;
// the link joins the two of one token, answers each with the byte '1' and then
// forwards bytes both ways as they come (64 KiB at a time, so a slow reader holds
// the writer back), counting them. A failure at one end is passed on to the other as
// a reset. The test acts on the joined pairs:
//  - Cut(): resets both ends of every pair (both sides see their stream fail) and
//    holds new pairs unanswered, as a path that is down;
//  - Restore(): answers the held pairs and joins new ones at once again;
//  - Freeze(): every pair stops forwarding and both ends stay open, as a path that
//    went silently dead.
//
// DirectTransportStandIn is the transport "ICE" of one side over that link: the
// initiator draws the token at Start and hands it out as its information, the
// responder connects once it has the token; connected once the link's byte arrived.
// Reports CandidateGatheringComplete at Start, then TransportConnected or
// TransportFailed, each posted. Its stream is the kernel TCP connection (GetStream,
// what the test's stream getter returns for it).
#include "Endpoint/PeerToPeer/IPeerToPeerTransport.h"
#include "Endpoint/PeerToPeer/IPeerToPeerTransportFactory.h"
#include "Endpoint/PeerToPeer/IPeerToPeerTransportHandler.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRole.h"
#include "IO/Channels/IStreamChannel.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Support/IOServiceRunner.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Threading/LockLevel.h"

#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

class DirectLinkStandIn
{
public:
    // Bytes a joined pair forwarded, each way.
    struct PairBytes
    {
        std::uint64_t toResponder = 0;
        std::uint64_t toInitiator = 0;
    };

    DirectLinkStandIn()
        : m_runner(2)
        , m_state(std::make_shared<State>(m_runner.Service()))
    {
        m_state->acceptor.open(boost::asio::ip::tcp::v4());
        m_state->acceptor.bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        m_state->acceptor.listen();
        Accept(m_state);
    }
    ~DirectLinkStandIn()
    {
        const std::shared_ptr<State> state = m_state;
        OnLink([state] {
            boost::system::error_code ignored;
            state->acceptor.close(ignored);
            for (const std::shared_ptr<Pair>& pair : state->pairs)
                Reset(*pair);
            for (const std::shared_ptr<Pair>& pair : state->held)
                Reset(*pair);
            for (auto& waiting : state->waiting)
                waiting.second.end->socket.close(ignored);
            state->waiting.clear();
        });
        m_runner.Join();
    }

    unsigned short Port() const { return m_state->acceptor.local_endpoint().port(); }

    void Cut()
    {
        const std::shared_ptr<State> state = m_state;
        OnLink([state] {
            for (const std::shared_ptr<Pair>& pair : state->pairs)
                Reset(*pair);
            state->holding = true;
        });
    }
    void Restore()
    {
        const std::shared_ptr<State> state = m_state;
        OnLink([state] {
            state->holding = false;
            for (const std::shared_ptr<Pair>& pair : state->held)
                Join(state, pair);
            state->held.clear();
        });
    }
    void Freeze()
    {
        const std::shared_ptr<State> state = m_state;
        OnLink([state] {
            for (const std::shared_ptr<Pair>& pair : state->pairs)
                pair->frozen = true;
        });
    }
    // Every pair joined so far (answered), in order.
    std::vector<PairBytes> Pairs()
    {
        std::vector<PairBytes> bytes;
        const std::shared_ptr<State> state = m_state;
        OnLink([state, &bytes] {
            for (const std::shared_ptr<Pair>& pair : state->pairs)
            {
                PairBytes counts;
                counts.toResponder = pair->forwarded[0];
                counts.toInitiator = pair->forwarded[1];
                bytes.push_back(counts);
            }
        });
        return bytes;
    }

private:
    typedef boost::asio::ip::tcp::socket Socket;

    struct End
    {
        explicit End(IO::io_service& service) : socket(service) {}
        Socket socket;
        boost::asio::streambuf line;
        std::array<char, 64 * 1024> buffer;
    };
    // ends[0] is the initiator's, ends[1] the responder's; forwarded[d] counts the
    // bytes read from ends[d] and written to the other.
    struct Pair
    {
        std::shared_ptr<End> ends[2];
        std::uint64_t forwarded[2] = {0, 0};
        bool frozen = false;
        bool reset = false;
    };
    struct Waiting
    {
        std::shared_ptr<End> end;
        bool initiator;
    };
    // Touched on the link's strand only.
    struct State
    {
        explicit State(IO::io_service& service) : service(service), strand(service), acceptor(service) {}
        IO::io_service& service;
        IO::io_service::strand strand;
        boost::asio::ip::tcp::acceptor acceptor;
        // Connections that sent their line and wait for the other side's, by token.
        std::map<std::string, Waiting> waiting;
        std::vector<std::shared_ptr<Pair>> pairs;
        // Pairs made while the link holds them, not answered yet.
        std::vector<std::shared_ptr<Pair>> held;
        bool holding = false;
    };

    // Runs what on the link's strand and waits for it.
    template <typename Function>
    void OnLink(const Function& what)
    {
        std::promise<void> done;
        m_state->strand.post([&] {
            what();
            done.set_value();
        });
        done.get_future().wait();
    }

    static void Reset(Pair& pair)
    {
        if (pair.reset)
            return;
        pair.reset = true;
        for (const std::shared_ptr<End>& end : pair.ends)
        {
            boost::system::error_code ignored;
            end->socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
            end->socket.close(ignored);
        }
    }

    static void Accept(const std::shared_ptr<State>& state)
    {
        const std::shared_ptr<End> end = std::make_shared<End>(state->service);
        state->acceptor.async_accept(end->socket, state->strand.wrap([state, end](const boost::system::error_code& error) {
            if (error)
                return;
            ReadLine(state, end);
            Accept(state);
        }));
    }

    static void ReadLine(const std::shared_ptr<State>& state, const std::shared_ptr<End>& end)
    {
        boost::asio::async_read_until(
            end->socket, end->line, '\n',
            state->strand.wrap([state, end](const boost::system::error_code& error, std::size_t n) {
                if (error || n < 3)
                    return;
                std::string line(boost::asio::buffers_begin(end->line.data()),
                                 boost::asio::buffers_begin(end->line.data()) + static_cast<std::ptrdiff_t>(n - 1));
                end->line.consume(n);
                const bool initiator = line[0] == 'I';
                const std::string token = line.substr(2);
                const auto other = state->waiting.find(token);
                if (other == state->waiting.end() || other->second.initiator == initiator)
                {
                    state->waiting[token] = Waiting{end, initiator};
                    return;
                }
                // The other side of this token is waiting: join them.
                const std::shared_ptr<End> waiting = other->second.end;
                state->waiting.erase(other);
                const std::shared_ptr<Pair> pair = std::make_shared<Pair>();
                pair->ends[0] = initiator ? end : waiting;
                pair->ends[1] = initiator ? waiting : end;
                if (state->holding)
                    return state->held.push_back(pair);
                Join(state, pair);
            }));
    }

    // Answers both ends of a new pair, then forwards.
    static void Join(const std::shared_ptr<State>& state, const std::shared_ptr<Pair>& pair)
    {
        state->pairs.push_back(pair);
        static const char joined = '1';
        for (int d = 0; d < 2; ++d)
        {
            boost::asio::async_write(pair->ends[d]->socket, boost::asio::buffer(&joined, 1),
                                     state->strand.wrap([state, pair, d](const boost::system::error_code& e, std::size_t) {
                                         if (e)
                                             return Reset(*pair);
                                         Forward(state, pair, d);
                                     }));
        }
    }

    // Reads from ends[d] and writes to the other end, until a failure or a freeze.
    static void Forward(const std::shared_ptr<State>& state, const std::shared_ptr<Pair>& pair, int d)
    {
        if (pair->frozen || pair->reset)
            return;
        End& from = *pair->ends[d];
        from.socket.async_read_some(
            boost::asio::buffer(from.buffer),
            state->strand.wrap([state, pair, d](const boost::system::error_code& error, std::size_t n) {
                if (error)
                    return Reset(*pair);
                if (pair->frozen || pair->reset)
                    return;
                boost::asio::async_write(pair->ends[1 - d]->socket, boost::asio::buffer(pair->ends[d]->buffer.data(), n),
                                         state->strand.wrap([state, pair, d](const boost::system::error_code& e,
                                                                             std::size_t written) {
                                             if (e)
                                                 return Reset(*pair);
                                             pair->forwarded[d] += written;
                                             Forward(state, pair, d);
                                         }));
            }));
    }

    IOServiceRunner m_runner;
    const std::shared_ptr<State> m_state;
};

class DirectTransportStandIn : public Endpoint::PeerToPeer::IPeerToPeerTransport,
                               public boost::enable_shared_from_this<DirectTransportStandIn>
{
public:
    DirectTransportStandIn(IO::io_service& service, Endpoint::PeerToPeer::PeerToPeerSessionRole role,
                           unsigned short port)
        : m_service(service)
        , m_role(role)
        , m_port(port)
        , m_strand(service)
        , m_socket(boost::make_shared<Net::Sockets::TcpSocket>(service))
    {
    }

    IO::io_service& GetIoService() override { return m_service; }
    int GetLockLevel() override { return Endpoint::EndpointLockLevel(0); }
    Utility::Utf8String GetDisplayName() const override { return "ICE"; }

    // The connection, once connected.
    IO::Channels::IStreamChannelPtr GetStream()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stream;
    }

private:
    typedef Endpoint::PeerToPeer::IPeerToPeerTransportHandlerPtr HandlerPtr;

    Utility::Utf8String GetNameImpl() const override { return "ICE"; }
    void StartImpl(const HandlerPtr& handler) override
    {
        bool connect = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_handler = handler;
            if (m_role == Endpoint::PeerToPeer::PeerToPeerSessionRole::Initiator)
                m_token = "direct-" + std::to_string(NextToken());
            connect = !m_token.empty();
        }
        const auto self = shared_from_this();
        m_service.post([self, handler] { handler->CandidateGatheringComplete(self); });
        if (connect)
            Connect();
    }
    Endpoint::PeerToPeer::PeerToPeerTerminationReason HandleTransportInfoImpl(Utility::ConstBufferDescriptor info) override
    {
        bool connect = false;
        if (m_role == Endpoint::PeerToPeer::PeerToPeerSessionRole::Responder)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            connect = m_token.empty() && m_handler;
            if (m_token.empty())
                m_token.assign(reinterpret_cast<const char*>(info.data), info.size);
        }
        if (connect)
            Connect();
        return Endpoint::PeerToPeer::PeerToPeerTerminationReason::Success;
    }
    Utility::SimpleBuffer GetTransportInfoImpl() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return Utility::SimpleBuffer(m_role == Endpoint::PeerToPeer::PeerToPeerSessionRole::Initiator ? m_token
                                                                                                      : "responder");
    }
    bool IsConnectedImpl(int component) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return component == 1 && m_stream;
    }
    void CloseImpl() override { End(); }
    void AbortImpl() override { End(); }
    void AcceptImpl(int, int, Endpoint::PeerToPeer::IPeerToPeerTransportVisitor&) override {}

    static std::uint64_t NextToken()
    {
        static std::atomic<std::uint64_t> next{1};
        return next++;
    }

    // Once connected the socket is the stream's; before, the connecting steps run on
    // the strand, and so does the close that ends them.
    void End()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        if (m_stream)
            return m_stream->abort();
        const Net::Sockets::TcpSocketPtr socket = m_socket;
        m_strand.post([socket] {
            boost::system::error_code ignored;
            socket->close(ignored);
        });
    }

    void Connect()
    {
        const auto self = shared_from_this();
        m_strand.dispatch([self] { self->ConnectOnStrand(); });
    }
    void ConnectOnStrand()
    {
        const auto self = shared_from_this();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ended)
            return;
        m_line = std::string(m_role == Endpoint::PeerToPeer::PeerToPeerSessionRole::Initiator ? "I " : "R ") +
                 m_token + "\n";
        m_socket->async_connect(
            boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), m_port),
            m_strand.wrap([self](const boost::system::error_code& error) {
                if (error)
                    return self->Fail();
                boost::asio::async_write(*self->m_socket, boost::asio::buffer(self->m_line),
                                         self->m_strand.wrap([self](const boost::system::error_code& e, std::size_t) {
                                             if (e)
                                                 return self->Fail();
                                             self->ReadJoined();
                                         }));
            }));
    }
    void ReadJoined()
    {
        const auto self = shared_from_this();
        boost::asio::async_read(*m_socket, boost::asio::buffer(&m_joined, 1),
                                m_strand.wrap([self](const boost::system::error_code& error, std::size_t) {
                                    if (error || self->m_joined != '1')
                                        return self->Fail();
                                    HandlerPtr handler;
                                    {
                                        std::lock_guard<std::mutex> lock(self->m_mutex);
                                        if (self->m_ended)
                                            return;
                                        self->m_stream = boost::make_shared<Net::Sockets::TcpStreamChannel>(
                                            self->m_socket, Endpoint::EndpointLockLevel(0));
                                        handler = self->m_handler;
                                    }
                                    handler->TransportConnected(self);
                                }));
    }
    void Fail()
    {
        HandlerPtr handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_ended)
                return;
            handler = m_handler;
        }
        handler->TransportFailed(shared_from_this());
    }

    IO::io_service& m_service;
    const Endpoint::PeerToPeer::PeerToPeerSessionRole m_role;
    const unsigned short m_port;
    IO::io_service::strand m_strand;
    const Net::Sockets::TcpSocketPtr m_socket;
    std::mutex m_mutex;
    HandlerPtr m_handler;
    std::string m_token;
    std::string m_line;
    char m_joined = 0;
    bool m_ended = false;
    IO::Channels::IStreamChannelPtr m_stream;
};

// Makes DirectTransportStandIn over one link.
class DirectTransportStandInFactory : public Endpoint::PeerToPeer::IPeerToPeerTransportFactory
{
public:
    explicit DirectTransportStandInFactory(unsigned short port) : m_port(port) {}

private:
    Utility::Utf8String GetNameImpl() const override { return "ICE"; }
    Utility::Utf8String GetDisplayNameImpl() const override { return "ICE"; }
    Endpoint::PeerToPeer::IPeerToPeerTransportPtr CreateImpl(IO::io_service& service,
                                                             Endpoint::PeerToPeer::PeerToPeerSessionRole role) override
    {
        return boost::make_shared<DirectTransportStandIn>(service, role, m_port);
    }

    const unsigned short m_port;
};

} // namespace Testing
} // namespace Tavrin
