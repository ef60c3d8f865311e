#pragma once

// A UDP router over a transport the test drives by hand, with STUN routes whose
// protocol layers, and application-data reads, all write what reaches them into one
// list of events, in the order it happens:
//   "stun:<key> Receive <remote> <length>"     a STUN packet
//   "stun:<key> Error <scope> <remote|none>"   a transport error
//   "data:<key> read <error> <bytes> <sender|->" a read's completion
// Keys and remotes are written as S, R, T, any (and the local endpoint as L).

#include "Endpoint/ServiceDriving.h"
#include "FakeStunTransportProtocol.h"
#include "StunBindingBytes.h"
#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/StunFingerprintHelper.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunUdpTransportProtocolRouter.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace Testing {

inline StunEndPoint UdpPeer(const char* address, std::uint16_t port)
{
    return StunEndPoint(StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address(address)), port);
}

const StunEndPoint RouterLocal = UdpPeer("10.0.0.1", 5000);
const StunEndPoint PeerS = UdpPeer("192.0.2.1", 1000);
const StunEndPoint PeerR = UdpPeer("192.0.2.2", 2000);
const StunEndPoint PeerT = UdpPeer("192.0.2.3", 3000);

inline std::string PeerName(const StunEndPoint& endpoint)
{
    if (endpoint == PeerS)
        return "S";
    if (endpoint == PeerR)
        return "R";
    if (endpoint == PeerT)
        return "T";
    if (endpoint == RouterLocal)
        return "L";
    return endpoint.ToString();
}

inline StunRouteKey KeyNamed(const std::string& name)
{
    if (name == "any")
        return StunRouteKey();
    return StunRouteKey(name == "S" ? PeerS : name == "R" ? PeerR : PeerT);
}

// A STUN route's protocol layer that writes events; Receive keeps the bytes.
class EventProtocol : public IStunProtocol
{
public:
    EventProtocol(std::vector<std::string>& events, const std::string& name) : m_events(events), m_name(name) {}

    void SetServerHandler(const IStunProtocolHandlerPtr&, const IStunVocabularyPtr&) override {}
    void SetClientHandler(const IStunProtocolHandlerPtr&, const IStunVocabularyPtr&) override {}
    void Send(const StunTransportId&, const IStunMessagePtr&, const IStunVocabularyPtr&) override {}
    void Receive(const StunTransportId& id, const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
                 std::size_t length) override
    {
        received.push_back(std::string(reinterpret_cast<const char*>(buffer.data) + offset, length));
        m_events.push_back(m_name + " Receive " + PeerName(id.remote) + " " + std::to_string(length));
        if (onReceive)
            onReceive();
    }
    void OnTransportError(const StunTransportErrorPtr& error, const StunEndPoint& local,
                          const boost::optional<StunTransportId>& id) override
    {
        EXPECT_EQ(local, RouterLocal);
        m_events.push_back(m_name + " Error " + std::to_string(static_cast<int>(error->scope)) + " " +
                           (id ? PeerName(id->remote) : std::string("none")));
    }

    std::vector<std::string> received;
    std::function<void()> onReceive;

private:
    std::vector<std::string>& m_events;
    std::string m_name;
};

struct StunUdpRouterFixture : testing::Test
{
    StunUdpRouterFixture()
        : transport(boost::make_shared<FakeStunTransportProtocol>(service, RouterLocal))
        , router(StunUdpTransportProtocolRouter::Create(transport))
    {
    }

    ~StunUdpRouterFixture() override
    {
        router.reset();
        Tavrin::Testing::DrainService(service);
    }

    // "stun:S" adds a STUN route keyed S, "fpstun:S" one that requires FINGERPRINT,
    // "deadstun:S" one whose protocol layer is gone; "data:S" adds an application-data
    // route with a parked read of 2,000 bytes, "qdata:S" one without a read.
    void AddRoute(const std::string& spec)
    {
        const std::string kind = spec.substr(0, spec.find(':'));
        const std::string key = spec.substr(spec.find(':') + 1);
        if (kind == "stun" || kind == "fpstun" || kind == "deadstun")
        {
            const auto protocol = boost::make_shared<EventProtocol>(events, "stun:" + key);
            router->AddStunRoute(KeyNamed(key), protocol, kind == "fpstun");
            if (kind != "deadstun")
            {
                alive.push_back(protocol);
                protocols.emplace("stun:" + key, protocol);
            }
        }
        else
        {
            router->AddApplicationDataRoute(KeyNamed(key));
            if (kind == "data")
                ReadFrom(key);
        }
    }

    // A read of the route keyed key; the any-remote route is read with a sender.
    void ReadFrom(const std::string& key, std::size_t capacity = 2000)
    {
        reads.push_back(std::make_unique<DataRead>(capacity));
        DataRead* read = reads.back().get();
        const std::string name = "data:" + key;
        std::vector<std::string>* log = &events;
        const StunIoCompletion handler = [read, name, log](const boost::system::error_code& error, std::size_t n) {
            read->bytes = n;
            log->push_back(name + " read " + std::to_string(error.value()) + " " + std::to_string(n) + " " +
                           (read->sender.port() == 0 ? std::string("-") : PeerName(StunEndPoint(read->sender))));
        };
        const Utility::MutableBufferDescriptor buffer(&read->buffer[0], read->buffer.size());
        if (key == "any")
            router->AsyncReceiveFrom(buffer, &read->sender, handler);
        else
            router->AsyncReceive(*KeyNamed(key), buffer, handler);
    }

    void Deliver(const std::string& bytes, const boost::optional<StunEndPoint>& from,
                 const StunTransportErrorPtr& error = StunTransportErrorPtr())
    {
        transport->CompleteReceive(bytes, from, error);
        Tavrin::Testing::DrainService(service);
    }

    std::vector<std::string> TakeEvents()
    {
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }

    struct DataRead
    {
        explicit DataRead(std::size_t capacity) : buffer(capacity, '\0') {}
        std::string Bytes() const { return buffer.substr(0, bytes); }
        std::string buffer;
        boost::asio::ip::udp::endpoint sender;
        std::size_t bytes = 0;
    };

    boost::asio::io_context service;
    boost::shared_ptr<FakeStunTransportProtocol> transport;
    StunUdpTransportProtocolRouterPtr router;
    std::vector<std::string> events;
    // The first protocol layer added for each key, by its name.
    std::map<std::string, boost::shared_ptr<EventProtocol>> protocols;
    std::vector<boost::shared_ptr<EventProtocol>> alive;
    std::vector<std::unique_ptr<DataRead>> reads;
};

} // namespace Testing
} // namespace Stun
} // namespace Net
} // namespace Tavrin
