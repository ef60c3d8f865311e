#pragma once

// The TURN stack as the ICE agent assembles it (retransmitter, long-term
// authenticator fed by the credentials manager, response checker, and the TURN
// client over them), with a recording protocol below: every request and indication
// the stack sends is kept for the test to read and answer, and every application
// datagram of the allocation's transport goes through the test. Time is a manual
// clock.

#include "Net/Stun/FakeStunTransportManager.h"
#include "Net/Stun/StunClientLayerFakes.h"
#include "Net/Stun/StunClientTurnStackFixture.h"
#include "Net/Stun/StunAttributeSerializerNonce.h"
#include "Net/Stun/StunAttributeSerializerRealm.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunMessageIntegrityHelper.h"
#include "Net/Turn/Client/TurnClient.h"
#include "Net/Turn/Client/TurnClientCredentialsManager.h"
#include "Net/Turn/Client/TurnClientTcpAllocation.h"
#include "Net/Turn/Client/TurnClientUdpAllocation.h"
#include "Net/Turn/StunAttributeSerializerLifetime.h"
#include "Net/Turn/StunAttributeSerializerXorRelayedAddress.h"
#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Support/ManualClock.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <deque>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Testing {

using Stun::Testing::RunBriefly;
using Stun::Testing::RunUntil;

inline Stun::StunAddress Address(const char* text)
{
    return Stun::StunAddress(boost::asio::ip::make_address(text));
}

inline Stun::StunEndPoint UdpPeer(const char* address, std::uint16_t port)
{
    return Stun::StunEndPoint(Stun::StunProtocolType::Udp, Address(address), port);
}

// Application datagrams of the allocation's transport: what the allocation writes is
// kept, its reads wait until the test delivers.
class ChannelDataTransportManager : public Stun::Testing::FakeStunTransportManager
{
public:
    explicit ChannelDataTransportManager(boost::asio::io_context& service) : m_service(service) {}

    void AsyncReceiveDatagram(const Stun::StunTransportId&, const Utility::MutableBufferDescriptor& buffer,
                              const Stun::StunIoCompletion& completion) override
    {
        ++readsStarted;
        reads.push_back(Read{buffer, completion});
    }
    void AsyncSendDatagram(const Stun::StunTransportId&, const Utility::ConstBufferDescriptor& buffer,
                           const Stun::StunIoCompletion& completion) override
    {
        written.emplace_back(buffer.data, buffer.data + buffer.size);
        boost::asio::post(m_service, [completion, n = buffer.size] { completion(boost::system::error_code(), n); });
    }

    // The byte stream of a TCP route: a read takes what the test delivered so far, as
    // a socket's does, and completes posted.
    void AsyncReadSome(const Stun::StunTransportId&, const Utility::MutableBufferDescriptor& buffer,
                       const Stun::StunIoCompletion& completion) override
    {
        streamReads.push_back(Read{buffer, completion});
        ServeStream();
    }
    void AsyncWriteSome(const Stun::StunTransportId&, const Utility::ConstBufferDescriptor& buffer,
                        const Stun::StunIoCompletion& completion) override
    {
        streamWritten.insert(streamWritten.end(), buffer.data, buffer.data + buffer.size);
        boost::asio::post(m_service, [completion, n = buffer.size] { completion(boost::system::error_code(), n); });
    }

    // Bytes that arrive on the stream; ended, the stream answers every read with eof.
    void DeliverStream(const std::vector<std::uint8_t>& bytes)
    {
        streamIn.insert(streamIn.end(), bytes.begin(), bytes.end());
        ServeStream();
    }
    void EndStream()
    {
        streamEnded = true;
        ServeStream();
    }

    // Ending the transport ends its waiting reads, as the manager's router does.
    void Abort(const Stun::StunTransportId& id) override
    {
        FakeStunTransportManager::Abort(id);
        EndReads();
        streamEnded = true;
        ServeStream();
    }
    // So does the reader's application data going: the one test reader leaves.
    void RemoveApplicationDataRoute(const Stun::StunTransportId& id) override
    {
        FakeStunTransportManager::RemoveApplicationDataRoute(id);
        EndReads();
        std::deque<Read> ended;
        ended.swap(streamReads);
        for (const Read& read : ended)
            boost::asio::post(m_service, [completion = read.completion] {
                completion(boost::asio::error::operation_aborted, 0);
            });
    }
    void Close(const Stun::StunTransportId& id) override { Abort(id); }

    // Completes the oldest waiting read with the bytes; false when none waits.
    bool Deliver(const std::vector<std::uint8_t>& bytes)
    {
        if (reads.empty())
            return false;
        const Read read = reads.front();
        reads.pop_front();
        const std::size_t n = std::min(bytes.size(), read.buffer.size);
        if (n != 0)
            std::memcpy(read.buffer.data, bytes.data(), n);
        read.completion(boost::system::error_code(), n);
        return true;
    }

    // Completes the oldest waiting read with the error; false when none waits.
    bool Fail(const boost::system::error_code& error)
    {
        if (reads.empty())
            return false;
        const Read read = reads.front();
        reads.pop_front();
        read.completion(error, 0);
        return true;
    }

    struct Read
    {
        Utility::MutableBufferDescriptor buffer;
        Stun::StunIoCompletion completion;
    };
    std::deque<Read> reads;
    // Every datagram read the allocation has started.
    std::size_t readsStarted = 0;
    std::vector<std::vector<std::uint8_t>> written;
    std::deque<Read> streamReads;
    std::deque<std::uint8_t> streamIn;
    bool streamEnded = false;
    std::vector<std::uint8_t> streamWritten;

private:
    void EndReads()
    {
        std::deque<Read> ended;
        ended.swap(reads);
        for (const Read& read : ended)
            read.completion(boost::asio::error::operation_aborted, 0);
    }

    void ServeStream()
    {
        while (!streamReads.empty() && (!streamIn.empty() || streamEnded))
        {
            const Read read = streamReads.front();
            streamReads.pop_front();
            const std::size_t n = std::min(streamIn.size(), read.buffer.size);
            std::copy(streamIn.begin(), streamIn.begin() + static_cast<std::ptrdiff_t>(n), read.buffer.data);
            streamIn.erase(streamIn.begin(), streamIn.begin() + static_cast<std::ptrdiff_t>(n));
            const boost::system::error_code error =
                n == 0 && read.buffer.size != 0 ? boost::asio::error::eof : boost::system::error_code();
            boost::asio::post(m_service, [completion = read.completion, error, n] { completion(error, n); });
        }
    }

    boost::asio::io_context& m_service;
};

// The TURN attributes of a message, in order (the STUN client's own, SOFTWARE and
// the credentials, left out).
inline std::vector<Stun::StunAttributeType> TurnTypesOf(const Stun::IStunMessagePtr& message)
{
    using Stun::StunAttributeType;
    const StunAttributeType turn[] = {StunAttributeType::ChannelNumber,    StunAttributeType::Lifetime,
                                      StunAttributeType::XorPeerAddress,   StunAttributeType::Data,
                                      StunAttributeType::XorRelayedAddress, StunAttributeType::RequestedAddressFamily,
                                      StunAttributeType::RequestedTransport, StunAttributeType::ConnectionId};
    std::vector<StunAttributeType> types;
    for (const auto& a : message->GetAttributeList())
        if (std::find(std::begin(turn), std::end(turn), a.first) != std::end(turn))
            types.push_back(a.first);
    return types;
}

struct TurnClientTestStack
{
    // Unauthenticated, the stack's first request is challenged by the helpers that
    // take no RTT sample (the retransmitter then keeps its default timing).
    // Over a TCP route the allocation's ChannelData goes on the route's byte stream.
    explicit TurnClientTestStack(bool authenticate = true,
                                 Stun::StunProtocolType routeProtocol = Stun::StunProtocolType::Udp)
        : route(Stun::StunEndPoint(routeProtocol, Address("10.0.0.2"), 50000),
                Stun::StunEndPoint(routeProtocol, Address("192.0.2.10"), 3478))
        , credentials(boost::make_shared<Client::TurnClientCredentialsManager>())
        , manager(boost::make_shared<ChannelDataTransportManager>(service))
        , turn(service, protocol, credentials, manager)
        , client(boost::make_shared<Client::TurnClient>(turn.stack.client, credentials))
        , start(IO::RuntimeClock::now())
    {
        client->SetCredentials("", "alice", "secret");
        client->Start();
        if (authenticate)
            Authenticate();
    }

    // The 401 with realm and nonce that makes the authenticator sign from then on.
    void Challenge(const Stun::IStunMessagePtr& request)
    {
        const Stun::IStunMessagePtr challenge = Stun::CreateStunMessage(
            Stun::StunMessageClass::ErrorResponse, request->GetMethod(), request->GetTransactionId());
        Stun::StunAttributeSerializerErrorCode& error = *Stun::StunAttributeSerializerErrorCode::Instance();
        error.SetErrorCode(401);
        challenge->AddAttribute(error);
        Stun::StunAttributeSerializerRealm& realm = *Stun::StunAttributeSerializerRealm::Instance();
        realm.SetValue("corvath.test");
        challenge->AddAttribute(realm);
        Stun::StunAttributeSerializerNonce& nonce = *Stun::StunAttributeSerializerNonce::Instance();
        nonce.SetValue("nonce-1");
        challenge->AddAttribute(nonce);
        turn.stack.manager->OnStunMessage(route, challenge);
    }

    std::size_t TimesSent(const Stun::IStunMessagePtr& message)
    {
        const auto sent = Sent();
        return static_cast<std::size_t>(std::count(sent.begin(), sent.end(), message));
    }

    // Moves the clock on by half a second, the default first retransmission, and waits
    // for the request to go again: an answer after that gives the retransmitter no RTT
    // sample, so its timing stays the default one.
    bool AwaitRetransmission(const Stun::IStunMessagePtr& request)
    {
        const std::size_t times = TimesSent(request);
        clock.Advance(boost::chrono::milliseconds(500));
        return RunUntil(service, [&] { return TimesSent(request) > times; });
    }

    // The last request of the method, answered (successfully) only after it went
    // again.
    bool AnswerAfterRetransmission(Stun::StunMessageMethod method, std::uint32_t lifetime = 0)
    {
        const Stun::IStunMessagePtr request = SentOf(method).back();
        if (!AwaitRetransmission(request))
            return false;
        if (lifetime != 0)
            AnswerRefresh(request, lifetime);
        else
            AnswerSuccess(request);
        RunBriefly(service);
        return true;
    }

    // An allocation whose exchange leaves the retransmitter its default timing; the
    // test's time starts when it is made.
    Client::TurnClientUdpAllocationPtr AllocateWithoutRttSample(std::uint32_t lifetime)
    {
        bool done = false;
        client->Allocate(route, Stun::StunProtocolType::Udp, Stun::StunAddressFamily::IPv4,
                         [&](const boost::system::error_code& e, const boost::optional<Stun::StunTransportId>&,
                             const boost::optional<Stun::StunEndPoint>&,
                             const boost::optional<Stun::StunEndPoint>&) { done = !e; });
        if (!WaitForSent(Stun::StunMessageMethod::Allocate, 1) ||
            !AwaitRetransmission(SentOf(Stun::StunMessageMethod::Allocate)[0]))
            return nullptr;
        Challenge(SentOf(Stun::StunMessageMethod::Allocate)[0]);
        if (!WaitForSent(Stun::StunMessageMethod::Allocate, 2))
            return nullptr;
        const Stun::IStunMessagePtr retry = SentOf(Stun::StunMessageMethod::Allocate)[1];
        if (!AwaitRetransmission(retry))
            return nullptr;
        Answer(AllocateSuccess(retry, lifetime, IPEndPoint(boost::asio::ip::make_address("192.0.2.10"), 49152)));
        if (!RunUntil(service, [&] { return done; }))
            return nullptr;
        start = IO::RuntimeClock::now();
        return boost::dynamic_pointer_cast<Client::TurnClientUdpAllocation>(client->FindUdpAllocation(route));
    }

    // The server's challenge and its answer, once: from then on the authenticator
    // signs every request with the realm's key, as it does with a real server, and
    // takes only signed answers. What this sent is forgotten.
    void Authenticate()
    {
        const Stun::IStunMessagePtr request =
            Stun::CreateStunMessage(Stun::StunMessageClass::Request, Stun::StunMessageMethod::Refresh);
        bool done = false;
        turn.stack.client->SendRequest(route, request, [&done](const Stun::StunRequestResult&) { done = true; });
        if (!RunUntil(service, [&] { return Sent().size() == 1; }))
            throw std::runtime_error("no request to challenge");
        Challenge(request);
        if (!RunUntil(service, [&] { return Sent().size() == 2; }))
            throw std::runtime_error("no retry after the challenge");
        AnswerSuccess(Sent()[1]);
        if (!RunUntil(service, [&] { return done; }))
            throw std::runtime_error("the signed answer was not taken");
        std::lock_guard<std::mutex> lock(protocol->mutex);
        protocol->sent.clear();
    }

    ~TurnClientTestStack()
    {
        client.reset();
        RunBriefly(service);
    }

    void At(double seconds)
    {
        clock.Set(start + boost::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
    }

    std::vector<Stun::IStunMessagePtr> Sent()
    {
        std::lock_guard<std::mutex> lock(protocol->mutex);
        std::vector<Stun::IStunMessagePtr> sent;
        for (const auto& s : protocol->sent)
            sent.push_back(s.second);
        return sent;
    }

    // The distinct messages of a method and class sent so far (retransmissions of one
    // request count once), in order.
    std::vector<Stun::IStunMessagePtr> SentOf(Stun::StunMessageMethod method,
                                              Stun::StunMessageClass messageClass = Stun::StunMessageClass::Request)
    {
        std::vector<Stun::IStunMessagePtr> found;
        for (const auto& m : Sent())
            if (m->GetMethod() == method && m->GetClass() == messageClass &&
                std::find(found.begin(), found.end(), m) == found.end())
                found.push_back(m);
        return found;
    }

    // Waits until count distinct messages of the method have gone out.
    bool WaitForSent(Stun::StunMessageMethod method, std::size_t count,
                     Stun::StunMessageClass messageClass = Stun::StunMessageClass::Request)
    {
        return RunUntil(service, [&] { return SentOf(method, messageClass).size() >= count; });
    }

    // Signs the answer with the realm's key and hands it to the stack.
    void Answer(const Stun::IStunMessagePtr& response)
    {
        Stun::StunMessageIntegrityHelper& integrity = *Stun::StunMessageIntegrityHelper::Instance();
        integrity.AddMessageIntegrity(response, integrity.CreateLongTermKey("corvath.test", "alice", "secret"));
        turn.stack.manager->OnStunMessage(route, response);
    }

    Stun::IStunMessagePtr SuccessTo(const Stun::IStunMessagePtr& request)
    {
        return Stun::CreateStunMessage(Stun::StunMessageClass::SuccessResponse, request->GetMethod(),
                                       request->GetTransactionId());
    }

    void AnswerSuccess(const Stun::IStunMessagePtr& request) { Answer(SuccessTo(request)); }

    void AnswerRefresh(const Stun::IStunMessagePtr& request, std::uint32_t lifetime)
    {
        const Stun::IStunMessagePtr response = SuccessTo(request);
        StunAttributeSerializerLifetime& value = *StunAttributeSerializerLifetime::Instance();
        value.SetValue(lifetime);
        response->AddAttribute(value);
        Answer(response);
    }

    void AnswerError(const Stun::IStunMessagePtr& request, std::uint32_t code)
    {
        const Stun::IStunMessagePtr response = Stun::CreateStunMessage(
            Stun::StunMessageClass::ErrorResponse, request->GetMethod(), request->GetTransactionId());
        Stun::StunAttributeSerializerErrorCode& error = *Stun::StunAttributeSerializerErrorCode::Instance();
        error.SetErrorCode(code);
        response->AddAttribute(error);
        Answer(response);
    }

    // The Allocate response of a server that grants the lifetime.
    Stun::IStunMessagePtr AllocateSuccess(const Stun::IStunMessagePtr& request, std::uint32_t lifetime,
                                          const IPEndPoint& relayedEndPoint)
    {
        const Stun::IStunMessagePtr response = SuccessTo(request);
        Stun::StunAttributeSerializerXorMappedAddress& mapped = *Stun::StunAttributeSerializerXorMappedAddress::Instance();
        mapped.SetIPEndPoint(IPEndPoint(boost::asio::ip::make_address("198.51.100.7"), 40000));
        response->AddAttribute(mapped);
        StunAttributeSerializerLifetime& value = *StunAttributeSerializerLifetime::Instance();
        value.SetValue(lifetime);
        response->AddAttribute(value);
        StunAttributeSerializerXorRelayedAddress& relayed = *StunAttributeSerializerXorRelayedAddress::Instance();
        relayed.SetIPEndPoint(relayedEndPoint);
        response->AddAttribute(relayed);
        return response;
    }

    // An allocation on the route with the lifetime, made at the current time.
    Client::TurnClientUdpAllocationPtr Allocate(std::uint32_t lifetime)
    {
        if (!AllocateRelay(Stun::StunProtocolType::Udp, lifetime))
            return nullptr;
        return boost::dynamic_pointer_cast<Client::TurnClientUdpAllocation>(client->FindUdpAllocation(route));
    }

    // A TCP relay on the (TCP) route.
    Client::TurnClientTcpAllocationPtr AllocateTcp(std::uint32_t lifetime)
    {
        if (!AllocateRelay(Stun::StunProtocolType::Tcp, lifetime))
            return nullptr;
        return boost::dynamic_pointer_cast<Client::TurnClientTcpAllocation>(client->FindTcpAllocation(route));
    }

    bool AllocateRelay(Stun::StunProtocolType relay, std::uint32_t lifetime)
    {
        bool done = false;
        boost::system::error_code result;
        client->Allocate(route, relay, Stun::StunAddressFamily::IPv4,
                         [&](const boost::system::error_code& e, const boost::optional<Stun::StunTransportId>&,
                             const boost::optional<Stun::StunEndPoint>&, const boost::optional<Stun::StunEndPoint>&) {
                             result = e;
                             done = true;
                         });
        const std::size_t before = SentOf(Stun::StunMessageMethod::Allocate).size();
        if (!WaitForSent(Stun::StunMessageMethod::Allocate, before + 1))
            return false;
        Answer(AllocateSuccess(SentOf(Stun::StunMessageMethod::Allocate).back(), lifetime,
                               IPEndPoint(boost::asio::ip::make_address("192.0.2.10"), 49152)));
        return RunUntil(service, [&] { return done; }) && !result;
    }

    // Grants permissions for the addresses and waits for the outcome.
    bool Permit(const std::vector<Stun::StunAddress>& peers)
    {
        bool done = false;
        boost::system::error_code result;
        const std::size_t before = SentOf(Stun::StunMessageMethod::CreatePermission).size();
        client->CreatePermission(route, peers, [&](const boost::system::error_code& e) {
            result = e;
            done = true;
        });
        if (!WaitForSent(Stun::StunMessageMethod::CreatePermission, before + 1))
            return false;
        AnswerSuccess(SentOf(Stun::StunMessageMethod::CreatePermission).back());
        return RunUntil(service, [&] { return done; }) && !result;
    }

    // Binds a channel to the peer and answers the bind with success.
    bool Bind(const Stun::StunEndPoint& peer)
    {
        const std::size_t before = SentOf(Stun::StunMessageMethod::ChannelBind).size();
        client->ChannelBind(route, peer);
        if (!WaitForSent(Stun::StunMessageMethod::ChannelBind, before + 1))
            return false;
        AnswerSuccess(SentOf(Stun::StunMessageMethod::ChannelBind).back());
        RunBriefly(service);
        return true;
    }

    struct Transfer
    {
        bool done = false;
        boost::system::error_code error;
        std::size_t bytes = 0;
    };

    Transfer SendTo(const std::vector<std::uint8_t>& bytes, const Stun::StunEndPoint& peer)
    {
        Transfer t;
        client->AsyncSendTo(route, Utility::ConstBufferDescriptor(bytes.data(), bytes.size()), peer.ToUdpEndpoint(),
                            [&t](const boost::system::error_code& e, std::size_t n) {
                                t.error = e;
                                t.bytes = n;
                                t.done = true;
                            });
        RunUntil(service, [&] { return t.done; });
        return t;
    }

    Tavrin::Testing::ManualClock clock;
    boost::asio::io_context service;
    Stun::StunTransportId route;
    boost::shared_ptr<Stun::Testing::RecordingProtocol> protocol = boost::make_shared<Stun::Testing::RecordingProtocol>();
    Client::TurnClientCredentialsManagerPtr credentials;
    boost::shared_ptr<ChannelDataTransportManager> manager;
    Stun::Testing::StunClientTurnStack turn;
    Client::TurnClientPtr client;
    IO::RuntimeClock::time_point start;
};

} // namespace Testing
} // namespace Turn
} // namespace Net
} // namespace Tavrin
