/*
 * Joins a loopback UDP socket to a STUN server handler. A datagram goes from the asynchronous
 * receive through OnReceived, which checks it and builds the transport id, to the public Receive,
 * which filters it and calls the handler; answers leave through Send on the same socket. The
 * object must be owned by a boost::shared_ptr before StartReceiving or Close, since both need
 * shared_from_this. Set the server handler before receiving starts, because messages without a
 * live handler are dropped.
 */
#pragma once

// A STUN protocol over one real UDP socket on 127.0.0.1, port 0, for tests that put
// a real client in front of a server stack: received requests and indications that
// the server vocabulary allows go to the server handler, what is sent goes to the
// transport id's remote.

#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunPacket.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <array>

namespace Tavrin {
namespace Testing {

class StunTestUdpServerProtocol : public Net::Stun::IStunProtocol,
                                  public boost::enable_shared_from_this<StunTestUdpServerProtocol>
{
public:
    explicit StunTestUdpServerProtocol(IO::io_service& service)
        : m_socket(service, boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0))
    {
    }

    // The system picks the port when the socket is bound to 0, so a client has to ask for it here
    // while the socket is open.
    std::uint16_t Port() const { return m_socket.local_endpoint().port(); }

    // Call it once: each receive starts the next, and a second loop would share m_buffer and
    // m_sender with the first.
    void StartReceiving() { Receive(); }
    // On the socket's own thread, since the receive runs there.
    void Close()
    {
        // The posted handler owns the object, so the socket still exists when the close runs.
        // Closing ends the pending receive with an error, which stops the loop.
        boost::shared_ptr<StunTestUdpServerProtocol> self = shared_from_this();
        boost::asio::post(m_socket.get_executor(), [self] {
            boost::system::error_code ignored;
            self->m_socket.close(ignored);
        });
    }

    void SetServerHandler(const Net::Stun::IStunProtocolHandlerPtr& handler,
                          const Net::Stun::IStunVocabularyPtr& vocabulary) override
    {
        m_serverHandler = handler;
        m_serverVocabulary = vocabulary;
    }
    void SetClientHandler(const Net::Stun::IStunProtocolHandlerPtr&, const Net::Stun::IStunVocabularyPtr&) override {}
    void Send(const Net::Stun::StunTransportId& transportId, const Net::Stun::IStunMessagePtr& message,
              const Net::Stun::IStunVocabularyPtr&) override
    {
        boost::system::error_code ignored;
        // The send blocks until the datagram is handed over, so the bytes need to stay valid only
        // for this call.
        const Utility::ConstBufferDescriptor bytes = message->GetWireBytes();
        m_socket.send_to(boost::asio::buffer(bytes.data, bytes.size), boost::asio::ip::udp::endpoint(transportId.remote.ToIPEndPoint().GetAddress(), transportId.remote.ToIPEndPoint().GetPort()), 0,
                         ignored);
    }
    void Receive(const Net::Stun::StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer,
                 std::size_t offset, std::size_t length) override
    {
        const Net::Stun::IStunMessagePtr message = boost::make_shared<Net::Stun::StunMessage>(buffer.data, offset, length);
        Net::Stun::IStunProtocolHandlerPtr handler = m_serverHandler.lock();
        // The vocabulary is read only behind a live handler, so it must not be null when a handler
        // is set. Responses are dropped even if the vocabulary allows them.
        if (handler && m_serverVocabulary->IsMethodAllowed(message->GetMethod(), message->GetClass()) &&
            (message->GetClass() == Net::Stun::StunMessageClass::Request ||
             message->GetClass() == Net::Stun::StunMessageClass::Indication))
            handler->OnStunMessage(transportId, message);
    }
    void OnTransportError(const Net::Stun::StunTransportErrorPtr&, const Net::Stun::StunEndPoint&,
                          const boost::optional<Net::Stun::StunTransportId>&) override
    {
    }

private:
    void Receive()
    {
        // A weak pointer keeps the pending receive from holding the object alive; once the last
        // owner is gone, the lock fails and the loop ends.
        boost::weak_ptr<StunTestUdpServerProtocol> self = shared_from_this();
        m_socket.async_receive_from(
            boost::asio::buffer(m_buffer), m_sender, [self](const boost::system::error_code& error, std::size_t size) {
                boost::shared_ptr<StunTestUdpServerProtocol> protocol = self.lock();
                if (!protocol || error)
                    return;
                // The datagram is handled before the next receive starts, since that one writes
                // into the same buffer and sender.
                protocol->OnReceived(size);
                protocol->Receive();
            });
    }

    void OnReceived(std::size_t size)
    {
        const Utility::ConstBufferDescriptor bytes(m_buffer.data(), size);
        const std::size_t length = Net::Stun::IsStunPacket(bytes, 0, size, false);
        if (length == 0)
            return;
        const boost::asio::ip::udp::endpoint local = m_socket.local_endpoint();
        // The sender becomes the remote, so a handler that answers with this id reaches the client
        // that asked.
        const Net::Stun::StunTransportId id(
            Net::Stun::StunEndPoint(Net::Stun::StunProtocolType::Udp, Net::Stun::StunAddress(local.address()),
                                    local.port()),
            Net::Stun::StunEndPoint(Net::Stun::StunProtocolType::Udp, Net::Stun::StunAddress(m_sender.address()),
                                    m_sender.port()));
        Receive(id, bytes, 0, length);
    }

    boost::asio::ip::udp::socket m_socket;
    boost::asio::ip::udp::endpoint m_sender;
    // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut short.
    std::array<std::uint8_t, 65536> m_buffer;
    boost::weak_ptr<Net::Stun::IStunProtocolHandler> m_serverHandler;
    Net::Stun::IStunVocabularyPtr m_serverVocabulary;
};

} // namespace Testing
} // namespace Tavrin
