#pragma once

// The real transports of one agent, for tests that put STUN stacks in front of real
// peers: the transport manager, a factory over the raw UDP and TCP factories, and per
// stack a StunProtocol behind a tap that keeps what the stack sent (with the runtime
// clock's time) and what reached it. The tap is the stack's protocol layer as the
// engines and the routes see it; everything goes on to the real layer unchanged.

#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunProtocol.h"
#include "Net/Stun/StunTransportManager.h"
#include "Net/Stun/StunTransportProtocolFactory.h"
#include "Net/Stun/StunTransportProtocolRawTcpFactory.h"
#include "Net/Stun/StunTransportProtocolRawUdpFactory.h"
#include "IO/RuntimeClock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/make_shared.hpp>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace Testing {

class StunProtocolTap : public IStunProtocol
{
public:
    explicit StunProtocolTap(const IStunTransportManagerPtr& manager) : m_inner(boost::make_shared<StunProtocol>(manager))
    {
    }

    std::vector<IO::RuntimeClock::time_point> SendTimes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sendTimes;
    }
    // How many messages the stack has sent, without copying them.
    std::size_t SentCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent.size();
    }
    std::vector<IStunMessagePtr> Sent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    std::vector<IStunMessagePtr> Received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    // The transport ids the received packets came with.
    std::vector<StunTransportId> ReceivedOn()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_receivedOn;
    }

    void SetServerHandler(const IStunProtocolHandlerPtr& handler, const IStunVocabularyPtr& vocabulary) override
    {
        m_inner->SetServerHandler(handler, vocabulary);
    }
    void SetClientHandler(const IStunProtocolHandlerPtr& handler, const IStunVocabularyPtr& vocabulary) override
    {
        m_inner->SetClientHandler(handler, vocabulary);
    }
    void Send(const StunTransportId& id, const IStunMessagePtr& message, const IStunVocabularyPtr& vocabulary) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sendTimes.push_back(IO::RuntimeClock::now());
            m_sent.push_back(message);
        }
        m_inner->Send(id, message, vocabulary);
    }
    void Receive(const StunTransportId& id, const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
                 std::size_t length) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(boost::make_shared<StunMessage>(buffer.data, offset, length));
            m_receivedOn.push_back(id);
        }
        m_inner->Receive(id, buffer, offset, length);
    }
    void OnTransportError(const StunTransportErrorPtr& error, const StunEndPoint& local,
                          const boost::optional<StunTransportId>& id) override
    {
        m_inner->OnTransportError(error, local, id);
    }

private:
    const boost::shared_ptr<StunProtocol> m_inner;
    std::mutex m_mutex;
    std::vector<IO::RuntimeClock::time_point> m_sendTimes;
    std::vector<IStunMessagePtr> m_sent;
    std::vector<IStunMessagePtr> m_received;
    std::vector<StunTransportId> m_receivedOn;
};

typedef boost::shared_ptr<StunProtocolTap> StunProtocolTapPtr;

struct StunRealTransports
{
    explicit StunRealTransports(boost::asio::io_context& service)
        : manager(StunTransportManager::Create(service))
        , factory(boost::make_shared<StunTransportProtocolFactory>(
              service, boost::make_shared<StunTransportProtocolRawUdpFactory>(),
              boost::make_shared<StunTransportProtocolRawTcpFactory>()))
    {
    }

    StunProtocolTapPtr NewProtocol() { return boost::make_shared<StunProtocolTap>(manager); }

    // A UDP transport on 127.0.0.1 with a port of the system's choice; the caller adds
    // it to the manager after its routes.
    IStunTransportProtocolPtr NewLoopbackUdpTransport()
    {
        boost::system::error_code error;
        const IStunTransportProtocolPtr transport =
            factory->CreateUdpTransport(StunAddress(boost::asio::ip::make_address("127.0.0.1")), error);
        if (!transport)
            throw std::runtime_error("no loopback UDP transport: " + error.message());
        return transport;
    }

    StunTransportManagerPtr manager;
    IStunTransportProtocolFactoryPtr factory;
};

} // namespace Testing
} // namespace Stun
} // namespace Net
} // namespace Tavrin
