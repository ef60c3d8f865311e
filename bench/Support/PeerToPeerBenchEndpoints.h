#pragma once

// What the peer-to-peer benchmarks through the local edge share: two started
// endpoints with the session registry, both connected to the edge; session ids by
// number; and their reference, a plain request/result round trip of given bytes
// between the same two endpoints.

#include "Endpoint/Endpoint.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionId.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRegistry.h"
#include "Endpoint/Wire/EndpointAddress.h"
#include "Support/LocalEdgeBench.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/make_shared.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace Tavrin {
namespace Bench {

inline Endpoint::PeerToPeer::PeerToPeerSessionId SessionId(std::uint64_t n)
{
    std::string bytes(16, '\0');
    std::memcpy(&bytes[0], &n, sizeof n);
    return Endpoint::PeerToPeer::PeerToPeerSessionId::FromBytes(bytes);
}

// Two started endpoints, both connected to the edge; the names begin with stem.
struct PeerToPeerEndpoints
{
    explicit PeerToPeerEndpoints(const std::string& stem)
        : initiatorId(FreshName(stem + "-initiator"))
        , responderId(FreshName(stem + "-responder"))
        , responderAddress(Endpoint::EndpointAddressType::Static, responderId)
        , initiating(Make(initiatorId))
        , answering(Make(responderId))
    {
        initiating->Start();
        answering->Start();
        connected = LocalEdge::Service().Ask("wait " + initiatorId + " 10") == "ok" &&
                    LocalEdge::Service().Ask("wait " + responderId + " 10") == "ok";
    }
    ~PeerToPeerEndpoints()
    {
        StopEndpoint(initiating);
        StopEndpoint(answering);
    }

    static Endpoint::IEndpointPtr Make(const std::string& id)
    {
        const Endpoint::EndpointComponentInstallers installers{&Endpoint::PeerToPeer::PeerToPeerSessionRegistry::Install};
        return boost::make_shared<Endpoint::Endpoint>(
            Endpoint::EndpointNetworkConfiguration{Endpoint::EndpointAddressType::Static, id, "", {LocalEdge::Uri()},
                                                   false},
            installers);
    }

    const std::string initiatorId;
    const std::string responderId;
    const Endpoint::EndpointAddress responderAddress;
    const Endpoint::IEndpointPtr initiating;
    const Endpoint::IEndpointPtr answering;
    bool connected = false;
};

// A request of the given bytes from the initiating endpoint, answered at once by a
// plain request handler of the answering one with the reply bytes.
class PlainRequestResult
{
public:
    PlainRequestResult(const PeerToPeerEndpoints& endpoints, const std::string& request, const std::string& reply)
        : m_endpoints(endpoints)
        , m_request(request)
        , m_reply(reply)
        , m_requests(endpoints.initiating->CreateQueuedMessageSender())
        , m_owner(boost::make_shared<int>(0))
    {
        const Endpoint::IQueuedEndpointMessageSenderPtr results = endpoints.answering->CreateQueuedMessageSender();
        const std::string answer = reply;
        endpoints.answering->GetMessageHandlerRegistry()->SetRequestHandler(
            kTopic, kSubtopic,
            Endpoint::EndpointRequestHandler(
                m_owner, [results, answer](const Endpoint::EndpointAddress& from, const Endpoint::EndpointMessageId& id,
                                           const std::string&, const std::string&,
                                           const boost::shared_ptr<Utility::SimpleBuffer>&) {
                    results->AsyncSendResult(
                        from, id, Utility::SerializableBuffer(Utility::ConstBufferDescriptor(answer.data(), answer.size())));
                }));
    }

    // One round trip; true when the result came within the hang guard.
    bool RoundTrip()
    {
        const SignalPtr answered = std::make_shared<Signal>();
        answered->Reset();
        const Endpoint::EndpointResultHandler onResult(
            m_owner, [answered](const Endpoint::EndpointAddress&, const Endpoint::EndpointMessageId&,
                                const boost::shared_ptr<Utility::SimpleBuffer>&) { answered->Set(false); });
        const Endpoint::EndpointErrorHandler onError(
            m_owner, [answered](const Endpoint::EndpointAddress&, const Endpoint::EndpointMessageId&,
                                const boost::system::error_code&) { answered->Set(true); });
        m_requests->AsyncSendRequestExpectingResult(
            m_endpoints.responderAddress, kTopic, kSubtopic,
            Utility::SerializableBuffer(Utility::ConstBufferDescriptor(m_request.data(), m_request.size())), onError,
            boost::chrono::seconds(15), onResult);
        return answered->Wait();
    }

private:
    static constexpr const char* kTopic = "bench/edge";
    static constexpr const char* kSubtopic = "echo:1";

    const PeerToPeerEndpoints& m_endpoints;
    const std::string m_request;
    const std::string m_reply;
    const Endpoint::IQueuedEndpointMessageSenderPtr m_requests;
    const boost::shared_ptr<int> m_owner;
};

} // namespace Bench
} // namespace Tavrin
