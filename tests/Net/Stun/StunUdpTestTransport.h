/*
 * Carries STUN messages between a real loopback UDP socket and up to two handlers. Start posts one
 * asynchronous receive; its completion checks the datagram, hands it to the public Receive to be
 * parsed, logged and dispatched, then posts the next, so the loop runs until Close. Send works
 * synchronously on the caller's thread. The mutex covers the three logs but not the handlers or
 * vocabularies, so set those before Start.
 */
#pragma once

#include "IO/RuntimeClock.h"
#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunPacket.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <array>
#include <mutex>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace Testing {

// The encode/decode layer over one real UDP socket on 127.0.0.1, for client and
// server stacks under test: requests and indications the server vocabulary allows go
// to the server handler, other messages the client vocabulary allows to the client
// handler. Records the runtime clock's time of every send, and what it sent and
// received. Made with make_shared;
// Start before traffic, Close before the service goes.
class StunUdpTestTransport : public IStunProtocol, public boost::enable_shared_from_this<StunUdpTestTransport>
{
public:
    // Port 0 lets the system pick a free port. The socket is bound here, so GetLocal gives the
    // real port even before Start.
    explicit StunUdpTestTransport(boost::asio::io_context& service)
        : m_socket(service, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0))
    {
    }

    StunEndPoint GetLocal() const { return StunEndPoint(m_socket.local_endpoint()); }
    StunTransportId TransportTo(const boost::asio::ip::udp::endpoint& remote) const
    {
        return StunTransportId(GetLocal(), StunEndPoint(remote));
    }

    // Call it once: a second call would post another receive into the same m_buffer and m_remote.
    void Start() { Receive(); }
    void Close()
    {
        // Closing cancels the pending receive, whose completion then ends the loop.
        boost::system::error_code ignored;
        m_socket.close(ignored);
    }

    std::vector<IO::RuntimeClock::time_point> SendTimes()
    {
        // Returns a copy made under the lock, so a test can inspect it while the service thread
        // goes on appending.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sendTimes;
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

    void SetServerHandler(const IStunProtocolHandlerPtr& handler, const IStunVocabularyPtr& vocabulary) override
    {
        // The handler is held weakly, so its owner must keep it alive; the vocabulary is shared.
        m_server = handler;
        m_serverVocabulary = vocabulary;
    }
    void SetClientHandler(const IStunProtocolHandlerPtr& handler, const IStunVocabularyPtr& vocabulary) override
    {
        m_client = handler;
        m_clientVocabulary = vocabulary;
    }
    void Send(const StunTransportId& id, const IStunMessagePtr& message, const IStunVocabularyPtr&) override
    {
        {
            // Both entries go in under one lock, so index i in SendTimes and in Sent is the same
            // send. They are logged before the socket call, so a failed send counts too.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sendTimes.push_back(IO::RuntimeClock::now());
            m_sent.push_back(message);
        }
        const Utility::ConstBufferDescriptor bytes = message->GetWireBytes();
        // A send error is dropped, so to the stack under test it looks like a lost datagram.
        boost::system::error_code error;
        m_socket.send_to(boost::asio::buffer(bytes.data, bytes.size), id.remote.ToUdpEndpoint(), 0, error);
    }
    void Receive(const StunTransportId& id, const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
                 std::size_t length) override
    {
        const IStunMessagePtr message = boost::make_shared<StunMessage>(buffer.data, offset, length);
        {
            // Logged before dispatch, so a handler already finds the message in Received. The lock
            // ends first because a handler may answer through Send, which takes the same
            // non-recursive mutex.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(message);
        }
        const StunMessageClass messageClass = message->GetClass();
        const bool toServer = messageClass == StunMessageClass::Request || messageClass == StunMessageClass::Indication;
        if (toServer && Allows(m_serverVocabulary, message))
        {
            if (const IStunProtocolHandlerPtr server = m_server.lock())
                return server->OnStunMessage(id, message);
        }
        // Requests stop at the server side. An indication that the server vocabulary refuses, or
        // whose server handler is gone, falls through to here, as do responses.
        if (messageClass != StunMessageClass::Request && Allows(m_clientVocabulary, message))
            if (const IStunProtocolHandlerPtr client = m_client.lock())
                client->OnStunMessage(id, message);
    }
    void OnTransportError(const StunTransportErrorPtr&, const StunEndPoint&,
                          const boost::optional<StunTransportId>&) override
    {
    }

private:
    static bool Allows(const IStunVocabularyPtr& vocabulary, const IStunMessagePtr& message)
    {
        // A side whose vocabulary was not set gets nothing.
        return vocabulary && vocabulary->IsKnownMethod(message->GetMethod()) &&
               vocabulary->IsMethodAllowed(message->GetMethod(), message->GetClass());
    }

    void Receive()
    {
        // The weak pointer keeps a pending receive from prolonging the transport's life; a
        // completion after destruction does nothing.
        const boost::weak_ptr<StunUdpTestTransport> weakThis = shared_from_this();
        m_socket.async_receive_from(boost::asio::buffer(m_buffer), m_remote,
                                    [weakThis](const boost::system::error_code& error, std::size_t size) {
                                        if (const auto self = weakThis.lock())
                                            self->OnReceived(error, size);
                                    });
    }

    void OnReceived(const boost::system::error_code& error, std::size_t size)
    {
        // The is_open check catches a receive that had already completed when Close ran. Other
        // errors fall through and the loop continues.
        if (error == boost::asio::error::operation_aborted || !m_socket.is_open())
            return;
        if (!error)
        {
            const Utility::ConstBufferDescriptor bytes(m_buffer.data(), size);
            if (const std::size_t length = IsStunPacket(bytes, 0, size, false))
            {
                // Dispatch returns before the next receive is posted, because that one reuses
                // m_buffer and m_remote.
                Receive(TransportTo(m_remote), bytes, 0, length);
            }
        }
        Receive();
    }

    boost::asio::ip::udp::socket m_socket;
    boost::asio::ip::udp::endpoint m_remote;
    // Larger than the biggest UDP payload, so no datagram is cut short.
    std::array<std::uint8_t, 65536> m_buffer;
    std::mutex m_mutex;
    std::vector<IO::RuntimeClock::time_point> m_sendTimes;
    std::vector<IStunMessagePtr> m_sent;
    std::vector<IStunMessagePtr> m_received;
    boost::weak_ptr<IStunProtocolHandler> m_server;
    boost::weak_ptr<IStunProtocolHandler> m_client;
    IStunVocabularyPtr m_serverVocabulary;
    IStunVocabularyPtr m_clientVocabulary;
};

typedef boost::shared_ptr<StunUdpTestTransport> StunUdpTestTransportPtr;

} // namespace Testing
} // namespace Stun
} // namespace Net
} // namespace Tavrin
