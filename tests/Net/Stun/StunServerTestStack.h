/*
 * Lets a STUN server run in a test without sockets. Messages the server sends pile up in a locked
 * list until TakeSent empties it, while Receive parses bytes and passes the message to the handler
 * registered by SetServerHandler. Credentials come from two public members that a test may change
 * between messages, and the transport helpers build equal ids from equal ports.
 */
#pragma once

// Fakes around a server stack: a protocol that records what is sent and hands what
// it receives to the server side, credentials kept in a map, and a serializer for
// attribute types the vocabulary does not know.

#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/IStunShortTermCredentialsManager.h"
#include "Net/Stun/StunAttributeSerializerVariableSizeArray.h"
#include "Net/Stun/StunCredentials.h"
#include "Net/Stun/StunEndPoint.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/asio/ip/address.hpp>
#include <boost/make_shared.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

// The address has to be a valid literal, since from_string throws on any other text.
inline Net::Stun::StunEndPoint UdpEndPoint(const char* address, std::uint16_t port)
{
    return Net::Stun::StunEndPoint(Net::Stun::StunProtocolType::Udp,
                                   Net::Stun::StunAddress(boost::asio::ip::address::from_string(address)), port);
}

// Only the remote port varies, so a test can rebuild an id to compare with: UdpTransport(5000)
// equals another UdpTransport(5000) and differs from UdpTransport(6000).
inline Net::Stun::StunTransportId UdpTransport(std::uint16_t remotePort)
{
    return Net::Stun::StunTransportId(UdpEndPoint("127.0.0.1", 3478), UdpEndPoint("127.0.0.2", remotePort));
}

class RecordingStunProtocol : public Net::Stun::IStunProtocol
{
public:
    // Holds the message by shared pointer, so a recorded message stays alive until the test lets
    // go of what TakeSent returned.
    struct Sent
    {
        Net::Stun::StunTransportId transportId;
        Net::Stun::IStunMessagePtr message;
    };

    void SetServerHandler(const Net::Stun::IStunProtocolHandlerPtr& handler,
                          const Net::Stun::IStunVocabularyPtr& vocabulary) override
    {
        serverHandler = handler;
        serverVocabulary = vocabulary;
    }
    void SetClientHandler(const Net::Stun::IStunProtocolHandlerPtr& handler,
                          const Net::Stun::IStunVocabularyPtr& vocabulary) override
    {
        clientHandler = handler;
        clientVocabulary = vocabulary;
    }
    void Send(const Net::Stun::StunTransportId& transportId, const Net::Stun::IStunMessagePtr& message,
              const Net::Stun::IStunVocabularyPtr&) override
    {
        // The server may send from a thread other than the test's, so the list is touched only
        // under the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.push_back(Sent{transportId, message});
    }

    void Receive(const Net::Stun::StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer,
                 std::size_t offset, std::size_t length) override
    {
        // Bytes are dropped without notice when no server handler was set or it is gone. Otherwise
        // the locked pointer keeps it alive during the call.
        if (Net::Stun::IStunProtocolHandlerPtr handler = serverHandler.lock())
            handler->OnStunMessage(transportId, boost::make_shared<Net::Stun::StunMessage>(buffer.data, offset, length));
    }
    void OnTransportError(const Net::Stun::StunTransportErrorPtr&, const Net::Stun::StunEndPoint&,
                          const boost::optional<Net::Stun::StunTransportId>&) override
    {
    }

    std::vector<Sent> TakeSent()
    {
        // Swapping empties the list in the same locked step, so each call returns only what was
        // sent since the one before, and an empty result means nothing new was sent.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Sent> sent;
        sent.swap(m_sent);
        return sent;
    }

    // Weak, because the manager registered here is itself built with this protocol, and strong
    // pointers both ways could keep the two alive for good.
    boost::weak_ptr<Net::Stun::IStunProtocolHandler> serverHandler;
    boost::weak_ptr<Net::Stun::IStunProtocolHandler> clientHandler;
    Net::Stun::IStunVocabularyPtr serverVocabulary;
    Net::Stun::IStunVocabularyPtr clientVocabulary;

private:
    std::mutex m_mutex;
    std::vector<Sent> m_sent;
};

class MapStunShortTermCredentialsManager : public Net::Stun::IStunShortTermCredentialsManager
{
public:
    // The same credentials for every transport; null until a test sets them, which leaves
    // indications unsigned.
    Net::Stun::IStunCredentialsPtr GetCredentials(const Net::Stun::StunTransportId&) override { return outgoing; }
    // Null stands for an unknown user, which the authenticator turns into a 401.
    Net::Stun::IStunCredentialsPtr FindCredentials(const std::string& userName) override
    {
        auto found = incoming.find(userName);
        return found == incoming.end() ? Net::Stun::IStunCredentialsPtr() : found->second;
    }

    void Accept(const std::string& userName, const std::string& password)
    {
        // A second call for the same user replaces the password.
        incoming[userName] = Net::Stun::CreateShortTermCredentials(userName, password);
    }

    Net::Stun::IStunCredentialsPtr outgoing;
    std::map<std::string, Net::Stun::IStunCredentialsPtr> incoming;
};

// An attribute of any type, with a few value bytes.
class AnyStunAttribute : public Net::Stun::StunAttributeSerializerVariableSizeArray
{
public:
    explicit AnyStunAttribute(std::uint16_t type) : m_type(type)
    {
        // m_value already holds its four bytes when the constructor body runs, because member
        // initializers come first.
        SetValue(Utility::MutableBufferDescriptor(m_value, sizeof m_value), 0, sizeof m_value);
    }
    // The cast lets a number with no enumerator, such as 0x0030, pass as a type.
    Net::Stun::StunAttributeType GetType() const override { return static_cast<Net::Stun::StunAttributeType>(m_type); }
    std::string ToString() const override { return "Any"; }

private:
    std::uint16_t m_type;
    std::uint8_t m_value[4] = {1, 2, 3, 4};
};

} // namespace Testing
} // namespace Tavrin
