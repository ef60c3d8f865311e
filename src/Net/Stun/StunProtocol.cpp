/*
 * Moves STUN messages between a transport manager and two handlers, one for the server side and
 * one for the client side. An incoming packet is sorted by the method and class bits of its first
 * two bytes, and only a packet that one side's vocabulary takes is made into a message and handed
 * on. Outgoing messages go straight to the transport manager, and a failed send comes back through
 * the same error path as the transport's own failures. The handlers must be set before traffic
 * starts, because nothing here locks them.
 */
#include "Net/Stun/StunProtocol.h"

#include "Net/Stun/StunAttributeTypeHelper.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunMessageClassHelper.h"
#include "Net/Stun/StunMessageMethodHelper.h"
#include "Utility/Logging/LogAt.h"

#include <boost/make_shared.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

namespace {

const char LogNamespace[] = "Tavrin.Library.Net.Stun";

std::uint16_t ReadU16(const std::uint8_t* bytes)
{
    // Network byte order, high byte first: the bytes 01 13 give 0x0113.
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// The method and class of a message type, as RFC 5389 packs them: the class in bits
// 4 and 8, the method in the twelve bits around them.
StunMessageMethod MethodOf(std::uint16_t type)
{
    // Each shift closes the gap left by a class bit: bits 0 to 3 stay, bits 5 to 7 move down by
    // one and bits 9 to 13 by two. 0x0113 gives method 3; the top two bits are masked away.
    return static_cast<StunMessageMethod>((type & 0x000F) | ((type >> 1) & 0x0070) | ((type >> 2) & 0x0F80));
}

StunMessageClass ClassOf(std::uint16_t type)
{
    // Bit 4 becomes bit 0 and bit 8 becomes bit 1, so 0x0113 gives 1 | 2 = 3 and 0x0103 gives 2.
    return static_cast<StunMessageClass>(((type >> 4) & 0x1) | ((type >> 7) & 0x2));
}

bool Takes(const IStunVocabularyPtr& vocabulary, StunMessageMethod method, StunMessageClass messageClass)
{
    // A side that was never set has a null vocabulary and so takes nothing.
    return vocabulary && vocabulary->IsKnownMethod(method) && vocabulary->IsMethodAllowed(method, messageClass);
}

} // namespace

StunProtocol::StunProtocol(const IStunTransportManagerPtr& transportManager) : m_transportManager(transportManager) {}

void StunProtocol::SetServerHandler(const IStunProtocolHandlerPtr& handler, const IStunVocabularyPtr& vocabulary)
{
    // The handler is kept as a weak pointer and may go away first; the vocabulary is owned here
    // and stays usable for sorting and logging.
    m_serverHandler = handler;
    m_serverVocabulary = vocabulary;
}

void StunProtocol::SetClientHandler(const IStunProtocolHandlerPtr& handler, const IStunVocabularyPtr& vocabulary)
{
    m_clientHandler = handler;
    m_clientVocabulary = vocabulary;
}

void StunProtocol::Send(const StunTransportId& transportId, const IStunMessagePtr& message,
                        const IStunVocabularyPtr& vocabulary)
{
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Debug})
        log(transportId.text + " Send: " + message->ToString(vocabulary));
    // The message is its own wire buffer; the completion holds it until the send ends.
    // It keeps the endpoints without the id's text: the text is made again from them
    // on the rare failure rather than copied with every send.
    const boost::weak_ptr<StunProtocol> weakThis = shared_from_this();
    // The completion holds only a weak pointer to the protocol, so a pending send does not keep it
    // alive. If it is gone by then, the failure is neither logged nor reported.
    m_transportManager->AsyncSendStunMessage(
        transportId, message->GetWireBytes(),
        [weakThis, local = transportId.local, remote = transportId.remote, message,
         vocabulary](const StunTransportErrorPtr& error, std::size_t) {
            if (!error)
                return;
            if (const boost::shared_ptr<StunProtocol> self = weakThis.lock())
                self->OnSendCompleted(StunTransportId(local, remote), message, vocabulary, error);
        });
}

void StunProtocol::OnSendCompleted(const StunTransportId& transportId, const IStunMessagePtr& message,
                                   const IStunVocabularyPtr& vocabulary, const StunTransportErrorPtr& error)
{
    if (!error)
        return;
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Error})
        log(error->cause, transportId.text + " Send failed: " + message->ToString(vocabulary));
    // The full transport id goes along so that a failure with Remote scope can name the remote
    // endpoint.
    OnTransportError(error, transportId.local, transportId);
}

void StunProtocol::Receive(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer,
                           std::size_t offset, std::size_t length)
{
    const std::uint16_t type = ReadU16(buffer.data + offset);
    const StunMessageMethod method = MethodOf(type);
    const StunMessageClass messageClass = ClassOf(type);
    const bool requestOrIndication =
        messageClass == StunMessageClass::Request || messageClass == StunMessageClass::Indication;

    // Both pointers are set together and refer to members, so no reference count changes before a
    // side is chosen. A null side means that no one takes the packet.
    const boost::weak_ptr<IStunProtocolHandler>* side = nullptr;
    const IStunVocabularyPtr* vocabulary = nullptr;
    // The server side is asked first. An indication it does not take may still go to the client
    // side, while a request it does not take goes nowhere.
    if (requestOrIndication && Takes(m_serverVocabulary, method, messageClass))
    {
        side = &m_serverHandler;
        vocabulary = &m_serverVocabulary;
    }
    else if (messageClass != StunMessageClass::Request && Takes(m_clientVocabulary, method, messageClass))
    {
        side = &m_clientHandler;
        vocabulary = &m_clientVocabulary;
    }
    if (!side)
    {
        // No vocabulary was chosen, so the line is built from the raw bytes instead of from a
        // message object.
        if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Debug})
            log(transportId.text + " Recv: " + Summarise(buffer, offset, length));
        return;
    }
    const IStunMessagePtr message = boost::make_shared<StunMessage>(buffer.data, offset, length);
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Debug})
        log(transportId.text + " Recv: " + message->ToString(*vocabulary));
    // The handler is locked for the length of the call; if it has already gone, the message is
    // dropped after being logged.
    if (const IStunProtocolHandlerPtr handler = side->lock())
        handler->OnStunMessage(transportId, message);
}

void StunProtocol::OnTransportError(const StunTransportErrorPtr& error, const StunEndPoint& local,
                                    const boost::optional<StunTransportId>& transportId)
{
    for (const boost::weak_ptr<IStunProtocolHandler>* side : {&m_clientHandler, &m_serverHandler})
    {
        const IStunProtocolHandlerPtr handler = side->lock();
        if (!handler)
            continue;
        // A Transport failure concerns the whole local endpoint and needs no transport id. A
        // Remote failure without one cannot name its peer and is passed to nobody, as are other
        // scopes.
        if (error->scope == StunTransportErrorScope::Transport)
            handler->OnTransportFailed(local, error->code);
        else if (error->scope == StunTransportErrorScope::Remote && transportId)
            handler->OnRemoteFailed(local, transportId->remote, error->code);
    }
}

std::string StunProtocol::Summarise(const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
                                    std::size_t length)
{
    static const char Digits[] = "0123456789ABCDEF";
    const std::uint8_t* const message = buffer.data + offset;
    std::string text;
    // The fixed STUN header takes 20 bytes, and the message must also end inside the buffer before
    // any of its bytes are read.
    if (length < 20 || offset + length > buffer.size)
        return "(no STUN header)";
    // Bytes 8 to 19 are the 12-byte transaction id, after type, length and magic cookie; it prints
    // as 24 hex digits.
    for (std::size_t i = 8; i < 20; ++i)
    {
        text += Digits[message[i] >> 4];
        text += Digits[message[i] & 0x0F];
    }
    const std::uint16_t type = ReadU16(message);
    text += " " + StunMessageMethodHelper::Instance()->GetNameOrNumber(MethodOf(type)) + " " +
            StunMessageClassHelper::Instance()->GetName(ClassOf(type)) + "(";
    bool first = true;
    // Only the 4-byte attribute headers are read, not the values, so a value length that runs past
    // the end just stops the loop.
    for (std::size_t at = 20; length >= at + 4;)
    {
        const std::uint16_t attribute = ReadU16(message + at);
        const std::size_t valueLength = ReadU16(message + at + 2);
        if (!first)
            text += ' ';
        first = false;
        text += StunAttributeTypeHelper::Instance()->GetName(static_cast<StunAttributeType>(attribute));
        // Values are padded to a multiple of four: a value length of 5 rounds up to 8, so the next
        // header is 12 bytes on.
        at += 4 + ((valueLength + 3) & ~std::size_t(3));
    }
    return text + ")";
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
