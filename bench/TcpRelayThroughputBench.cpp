// Bytes through a TCP relay against the same bytes between two bare WebSocket
// channels through the same local edge relay, in the same run: socat sends 256 MiB
// into an initiator relay session's port and a second socat reads them from its
// responder's (ICE off, the peer-to-peer stream over the edge relay); then two edge
// relay transports of the same kind, without sessions, multiple-connection channel or
// relays, pass 256 MiB as 64 KiB messages. Printed: both rates and their ratio (goal
// >= 0.7), and socat into a bare loopback socket beside them for the record.

#include "Endpoint/Endpoint.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRawStreamChannel.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRegistry.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportEdgeRelay.h"
#include "Endpoint/PeerToPeer/RecordingTransportHandler.h"
#include "Endpoint/TcpRelay/TcpRelaySession.h"
#include "IO/IOServiceSingleton.h"
#include "Support/BenchIOThreads.h"
#include "Support/ChildProcess.h"
#include "Support/LocalEdgeBench.h"
#include "Support/PeerToPeerEndpointBench.h"
#include "Support/OutsidePrograms.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Tavrin;
using boost::asio::ip::tcp;
using Endpoint::TcpRelay::TcpRelayError;
using Endpoint::TcpRelay::TcpRelayEvent;
using Endpoint::TcpRelay::TcpRelaySession;

// 268,435,456 bytes, used by all three measurements so that their rates compare. The printed lines
// in main spell out "256 MiB" as text and have to change with it.
const std::uint64_t Bytes = 256ull << 20;
// Divides Bytes evenly: 268,435,456 / 65,536 is 4096 messages, so whole messages add up to exactly
// Bytes.
const std::size_t MessageBytes = 64 * 1024;
const char* const Application = "TavrinRelayBench";

// Takes it that all of Bytes crossed in the elapsed time, so callers use it only after a complete
// transfer: 2 s gives 256 / 2 = 128 MiB/s.
double MiBPerSecond(std::chrono::steady_clock::duration elapsed)
{
    return static_cast<double>(Bytes) / (1 << 20) / std::chrono::duration<double>(elapsed).count();
}

std::string Sender(const std::string& port)
{
    // With -u the data goes one way, from the first address to the second, and readbytes gives the
    // endless /dev/zero an end. socat then closes its connection and exits, which is what lets the
    // reading side see the end of the stream.
    return "exec " + Testing::OutsideProgram("socat") + " -u OPEN:/dev/zero,readbytes=" + std::to_string(Bytes) +
           " TCP:127.0.0.1:" + port;
}

// The responder's relay session, made for the one initiate request.
class Answer : public boost::enable_shared_from_this<Answer>
{
public:
    Answer(const Endpoint::IEndpointPtr& endpoint, const Net::WebSocketUri& relay) : m_endpoint(endpoint), m_relay(relay)
    {
    }

    // Answers the initiator's request by making and starting the responder session, then passes
    // its listening port to ThroughTheTcpRelay through the promise. It serves one request per
    // object: a second set_value on the same promise would throw.
    Endpoint::PeerToPeer::IPeerToPeerSessionMessageHandlerPtr
    OnRequest(const Endpoint::EndpointAddress& from, const Endpoint::EndpointMessageId&,
              const Endpoint::PeerToPeer::PeerToPeerInitiateRequestResultContentRecord& content)
    {
        // Kept in the member, so this object goes on holding the session after the handler has
        // returned.
        relay = TcpRelaySession::CreateResponder(
            m_endpoint->CreateQueuedMessageSender(), m_endpoint->GetPeerToPeerSessionRegistry(), content.GetSessionId(),
            from, Application, Utility::SerializableBuffer(Utility::ConstBufferDescriptor(content.GetApplicationContent())),
            m_relay, false, "relay-rate-b", [](const Endpoint::PeerToPeer::PeerToPeerSessionId&, TcpRelayEvent,
                                               const boost::optional<TcpRelayError>&) {});
        const Endpoint::PeerToPeer::IPeerToPeerSessionPtr session = relay->Start();
        port.set_value(relay->Listen(0));
        return session;
    }

    boost::shared_ptr<TcpRelaySession> relay;
    // Hands the port to the benchmark's waiting thread, which needs it before it can start the
    // receiving socat.
    std::promise<std::uint16_t> port;

private:
    const Endpoint::IEndpointPtr m_endpoint;
    const Net::WebSocketUri m_relay;
};

// socat into the initiator's port, socat out of the responder's; 0 on a failure.
double ThroughTheTcpRelay(const Net::WebSocketUri& relayUri)
{
    const Endpoint::IEndpointPtr initiating = Bench::MakePeerToPeerEndpoint("relay-rate-a");
    const Endpoint::IEndpointPtr answering = Bench::MakePeerToPeerEndpoint("relay-rate-b");
    const boost::shared_ptr<Answer> answer = boost::make_shared<Answer>(answering, relayUri);
    // Registered before the initiator session starts, so that its request finds a handler.
    answering->GetPeerToPeerSessionRegistry()->RegisterSessionRequestHandler(
        Application, Endpoint::PeerToPeer::PeerToPeerSessionRequestHandler::Create(answer, &Answer::OnRequest));
    const std::string content = "rate";
    const boost::shared_ptr<TcpRelaySession> relay = boost::make_shared<TcpRelaySession>(
        Endpoint::PeerToPeer::PeerToPeerSessionRole::Initiator, initiating->CreateQueuedMessageSender(),
        initiating->GetPeerToPeerSessionRegistry(), Endpoint::PeerToPeer::PeerToPeerSessionId::FromBytes("relay-rate-0001"),
        Endpoint::EndpointAddress(Endpoint::EndpointAddressType::Static, "relay-rate-b"), Application,
        Utility::SerializableBuffer(Utility::ConstBufferDescriptor(content.data(), content.size())), relayUri, false,
        "relay-rate-a",
        [](const Endpoint::PeerToPeer::PeerToPeerSessionId&, TcpRelayEvent, const boost::optional<TcpRelayError>&) {});
    relay->Start();
    const std::uint16_t port = relay->Listen(0);
    std::future<std::uint16_t> far = answer->port.get_future();
    double rate = 0;
    // A port of 0 counts as a failure and skips the wait. The wait is bounded, so a responder that
    // never comes gives a rate of 0 instead of a hang, and far.get() below is reached only once
    // the port is there.
    if (port != 0 && far.wait_for(Bench::kHangGuard) == std::future_status::ready)
    {
        // Started before the clock and before the sender, so the sending socat's start is timed
        // but this one's launch is not.
        Testing::ChildProcess receiver("exec " + Testing::OutsideProgram("socat") + " -u TCP:127.0.0.1:" +
                                       std::to_string(far.get()) + " OPEN:/dev/null");
        const auto start = std::chrono::steady_clock::now();
        Testing::ChildProcess sender(Sender(std::to_string(port)));
        // The receiver exits only when the end of the stream has come through both sessions, so
        // the time runs until the far side has finished, not just until the sender has handed its
        // bytes over. If the sender fails, the receiver is not waited for and the rate stays 0.
        const bool done = sender.Wait() == 0 && receiver.Wait() == 0;
        if (done)
            rate = MiBPerSecond(std::chrono::steady_clock::now() - start);
    }
    Bench::StopEndpoint(initiating);
    Bench::StopEndpoint(answering);
    return rate;
}

// Two edge relay transports pass the bytes as messages; 0 on a failure.
double BetweenBareWebSockets(const Net::WebSocketUri& relayUri)
{
    // This thread only waits and never runs the service, so other threads must be running it
    // already; main starts the I/O threads first.
    IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
    const auto initiatorHandler = boost::make_shared<Testing::RecordingTransportHandler>();
    const auto responderHandler = boost::make_shared<Testing::RecordingTransportHandler>();
    const auto initiator = Endpoint::PeerToPeer::PeerToPeerTransportEdgeRelay::Create(
        service, Endpoint::PeerToPeer::PeerToPeerSessionRole::Initiator, relayUri, false, "relay-bare-a");
    const auto responder = Endpoint::PeerToPeer::PeerToPeerTransportEdgeRelay::Create(
        service, Endpoint::PeerToPeer::PeerToPeerSessionRole::Responder, relayUri, false, "relay-bare-b");
    initiator->Start(initiatorHandler);
    responder->Start(responderHandler);
    // Handed over directly, in the same process, where sessions would have to exchange it. It is
    // asked for only after both transports have been started.
    const Utility::SimpleBuffer info = initiator->GetTransportInfo();
    responder->HandleTransportInfo(Utility::ConstBufferDescriptor(info));
    const auto deadline = std::chrono::steady_clock::now() + Bench::kHangGuard;
    // Both handlers must have recorded two notifications before the channels are fetched; if that
    // takes longer than the guard, the result is 0.
    while (initiatorHandler->Count() < 2 || responderHandler->Count() < 2)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const IO::Channels::IMessageChannelPtr out = initiator->GetMessageChannel();
    const IO::Channels::IMessageChannelPtr in = responder->GetMessageChannel();
    // The buffers, counters and promise are shared because the completions run on other threads
    // and, after a timeout, may come when this function has already returned. The lambdas' copies
    // of the pointers keep them valid until then.
    const auto outgoing = std::make_shared<std::vector<char>>(MessageBytes, 0);
    const auto incoming = std::make_shared<std::vector<char>>(MessageBytes);
    const auto done = std::make_shared<std::promise<bool>>();
    const auto sent = std::make_shared<std::uint64_t>(0);
    const auto received = std::make_shared<std::uint64_t>(0);
    // Each function captures the pointer to itself so that it can start its next operation. That
    // is a reference cycle, and setting both to nullptr at the end breaks it; without that they
    // would never be freed.
    const auto write = std::make_shared<std::function<void()>>();
    const auto read = std::make_shared<std::function<void()>>();
    *write = [=] {
        // One write is outstanding at a time, the next being started from the completion of the
        // last, so the counter needs no lock. The chain stops after 4096 full messages or at the
        // first error.
        if (*sent >= Bytes)
            return;
        out->async_write_message(boost::asio::buffer(*outgoing), [=](const boost::system::error_code& error, std::size_t n) {
            *sent += n;
            if (!error)
                (*write)();
        });
    };
    *read = [=] {
        in->async_read_message(boost::asio::buffer(*incoming), [=](const boost::system::error_code& error, std::size_t n) {
            *received += n;
            // The promise is set once, since no read follows it. After 4095 messages 268,369,920
            // bytes are in and reading goes on; the 4096th reaches Bytes and reports success. An
            // error reports false, which leaves the rate at 0.
            if (error || *received >= Bytes)
                return done->set_value(!error);
            (*read)();
        });
    };
    // Taken once the transports are up, so connecting them is not part of this rate.
    const auto start = std::chrono::steady_clock::now();
    (*read)();
    (*write)();
    std::future<bool> finished = done->get_future();
    double rate = 0;
    // If a write fails and the reader hears nothing of it, this limit ends the wait. get() is
    // called only when the result is ready, as it would otherwise block.
    if (finished.wait_for(std::chrono::minutes(2)) == std::future_status::ready && finished.get())
        rate = MiBPerSecond(std::chrono::steady_clock::now() - start);
    *write = nullptr;
    *read = nullptr;
    initiator->Close();
    responder->Close();
    return rate;
}

// socat into a socket of this program on loopback, read and dropped.
double DirectOnLoopback()
{
    boost::asio::io_service service;
    // Port 0 lets the system choose a free one. The acceptor listens from its construction, so
    // socat can connect before accept is called.
    tcp::acceptor acceptor(service, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    const auto start = std::chrono::steady_clock::now();
    Testing::ChildProcess sender(Sender(std::to_string(acceptor.local_endpoint().port())));
    tcp::socket socket(service);
    acceptor.accept(socket);
    std::vector<char> chunk(MessageBytes);
    std::uint64_t received = 0;
    boost::system::error_code error;
    // The end of the stream arrives as an error too, with 0 bytes, so the loop ends the same way
    // on a normal close and on a failure. The byte count and socat's exit status below tell them
    // apart.
    while (!error)
        received += socket.read_some(boost::asio::buffer(chunk), error);
    // Waited for only after the socket has been drained: a sender facing full socket buffers could
    // not finish.
    const bool done = sender.Wait() == 0 && received == Bytes;
    return done ? MiBPerSecond(std::chrono::steady_clock::now() - start) : 0;
}

} // namespace

int main()
{
    // Writing to a connection that the peer has closed then returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    Bench::LocalEdge::Start();
    Bench::BenchIOThreads::Start();
    // Set before any session is made, so that the relayed stream takes the edge relay and is
    // comparable with the bare transports.
    Utility::ConfigurationManager::Instance()->Set(
        Endpoint::PeerToPeer::PeerToPeerSessionRawStreamChannel::IceDisabledKey, "true");
    const Net::WebSocketUri relayUri("127.0.0.1", "/tavrin/edge/relay", "",
                                     static_cast<std::uint32_t>(Bench::LocalEdge::Service().Port()), true);
    // The measurements run one after another, so they don't compete with each other for the
    // processor.
    const double relayed = ThroughTheTcpRelay(relayUri);
    const double bare = BetweenBareWebSockets(relayUri);
    const double direct = DirectOnLoopback();
    std::printf("256 MiB through two TCP relay sessions and the local edge relay: %.1f MiB/s\n", relayed);
    std::printf("256 MiB between two bare WebSocket channels through the same relay: %.1f MiB/s\n", bare);
    // For example, 350 MiB/s relayed against 500 bare prints 0.700. A failed bare run prints 0.000
    // instead of dividing by zero.
    std::printf("relay / bare WebSocket: %.3f (goal >= 0.7)\n", bare > 0 ? relayed / bare : 0.0);
    std::printf("for the record, socat direct on loopback: %.1f MiB/s\n", direct);
    Bench::BenchIOThreads::Stop();
    const int quit = Bench::LocalEdge::Stop();
    // A measurement that failed, and so returned 0, makes the exit status 1; otherwise it is what
    // stopping the edge returned. Missing the 0.7 goal is only printed and does not change the
    // status.
    return relayed > 0 && bare > 0 && direct > 0 ? quit : 1;
}
