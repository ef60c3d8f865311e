/*
 * Puts STUN messages and application data into length-prefixed frames on a byte stream and takes
 * them out again. A receive is a chain: AsyncReceiveImpl asks for the length, OnLengthReceived for
 * the payload, and OnPayloadReceived checks and delivers it, the caller's completion being handed
 * from step to step. A send settles the payload size, fills one frame and writes it. Each
 * direction reuses its single buffer, so a new operation must wait until the previous one of its
 * direction has completed.
 */
#include "Net/Ice/StunTransportProtocolIceTcpTls.h"

#include "IO/Channels/ManagedStreamChannel.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunPacket.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakMethod.h"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>
#include <limits>

namespace Tavrin {
namespace Net {
namespace Ice {

using Stun::StunPacketType;
using Stun::StunTransportError;
using Stun::StunTransportErrorPtr;
using Stun::StunTransportErrorScope;

namespace ph = boost::placeholders;

namespace {

// The caller learns how much of its buffer went out: the payload, never the length
// field.
void OnFrameSent(const Stun::StunTransportSendCompletion& completion, const StunTransportErrorPtr& error,
                 std::size_t written)
{
    // A write that stopped inside the length field counts as no payload, and the test keeps the
    // unsigned subtraction from wrapping: 1 byte written gives 0, 102 give 100.
    completion(error, written < StunTransportProtocolIceTcpTls::LengthSize
                          ? 0
                          : written - StunTransportProtocolIceTcpTls::LengthSize);
}

} // namespace

StunTransportProtocolIceTcpTls::StunTransportProtocolIceTcpTls(const IO::Channels::IStreamChannelPtr& channel,
                                                               const Stun::StunEndPoint& local,
                                                               const Stun::StunEndPoint& remote,
                                                               const std::string& description)
    : StunTransportProtocolStreamBase(channel, local, remote, description, FrameBufferSize)
    , m_sendBuffer(boost::make_shared<Utility::SimpleBuffer>(FrameBufferSize))
    , m_firstStunSeen(false)
{
}

StunTransportProtocolIceTcpTls::~StunTransportProtocolIceTcpTls() = default;

std::size_t StunTransportProtocolIceTcpTls::GetApplicationDataChunkSize(const Utility::ConstBufferDescriptor& bytes)
{
    // With 500 bytes that begin with a 100-byte fingerprinted message, size goes from 500 to 99
    // and is tested again. Frames carry no type, so a chunk that passed the test would be taken
    // for STUN at the other end.
    std::size_t size = std::min(bytes.size, MaxPayloadSize);
    // Whether a prefix passes depends only on the bytes of the message its header
    // announces, so every size from that message's end up passes alike: the one
    // below its end is the first that may not.
    while (Stun::IsStunPacket(bytes, 0, size, true) != 0)
        size = Stun::GetStunMessageLength(bytes, 0, size) - 1;
    return size;
}

std::size_t StunTransportProtocolIceTcpTls::GetMaxMessageSizeImpl()
{
    // Names no limit; the frame's limit is applied in AsyncSendImpl, where a packet that is too
    // long fails through its completion.
    return std::numeric_limits<std::size_t>::max();
}

void StunTransportProtocolIceTcpTls::AsyncReceiveImpl(const Stun::StunTransportReceiveCompletion& completion)
{
    m_managedChannel->AsyncRead(
        m_receiveBuffer, 0, LengthSize,
        Utility::MakeWeakMethod(this, boost::bind(&StunTransportProtocolIceTcpTls::OnLengthReceived, ph::_1,
                                                  completion, ph::_2, ph::_3)));
}

void StunTransportProtocolIceTcpTls::OnLengthReceived(const Stun::StunTransportReceiveCompletion& completion,
                                                      const boost::system::error_code& error, std::size_t)
{
    if (error)
    {
        LogFailure(error, " Receive failed:");
        return Deliver(completion, MakeTransportError(error), StunPacketType::Unclassified, LengthSize, 0);
    }
    const std::uint8_t* data = m_receiveBuffer->GetData();
    // 0x01 0x2C gives 1 * 256 + 44 = 300. The largest value, 65,535, just fits behind the length
    // field, so no length needs refusing.
    const std::size_t length = static_cast<std::size_t>(data[0]) << 8 | data[1];
    // An empty frame leaves nothing to read, so the next step is called directly; the frame still
    // meets the first-message test and is delivered.
    if (length == 0)
        return OnPayloadReceived(completion, boost::system::error_code(), 0);
    m_managedChannel->AsyncRead(
        m_receiveBuffer, LengthSize, length,
        Utility::MakeWeakMethod(this, boost::bind(&StunTransportProtocolIceTcpTls::OnPayloadReceived, ph::_1,
                                                  completion, ph::_2, ph::_3)));
}

void StunTransportProtocolIceTcpTls::OnPayloadReceived(const Stun::StunTransportReceiveCompletion& completion,
                                                       const boost::system::error_code& error, std::size_t bytes)
{
    if (error)
    {
        LogFailure(error, " Receive failed:");
        return Deliver(completion, MakeTransportError(error), StunPacketType::Unclassified, LengthSize, bytes);
    }
    // Stays null unless the test fails. A failed test leaves m_firstStunSeen false, so the payload
    // of a further receive would be tested as well.
    StunTransportErrorPtr failure;
    if (!m_firstStunSeen)
    {
        if (Stun::IsStunPacket(Utility::ConstBufferDescriptor(*m_receiveBuffer), LengthSize, bytes, true) == 0)
        {
            LogFailure(" Receive failed: first message not STUN");
            failure = boost::make_shared<StunTransportError>(StunTransportErrorScope::Remote,
                                                             Stun::StunFailureCode::TransportBroken);
        }
        else
            m_firstStunSeen = true;
    }
    Deliver(completion, failure, StunPacketType::Unclassified, LengthSize, bytes);
}

void StunTransportProtocolIceTcpTls::PostTooLarge(const Stun::StunTransportSendCompletion& completion,
                                                  const char* text)
{
    LogFailure(text);
    // Posted, so that the completion never runs inside the caller's own send call.
    boost::asio::post(GetIoService(),
                      boost::bind(completion,
                                  boost::make_shared<StunTransportError>(StunTransportErrorScope::Message,
                                                                         Stun::StunFailureCode::MessageTooLarge),
                                  std::size_t(0)));
}

void StunTransportProtocolIceTcpTls::AsyncSendImpl(StunPacketType type, const Utility::ConstBufferDescriptor& bytes,
                                                   const Stun::StunEndPoint&,
                                                   const Stun::StunTransportSendCompletion& completion)
{
    // Application data may be cut, as the caller learns the count and sends the rest. Other
    // packets go whole or not at all, since nothing in the framing could join two halves again.
    std::size_t size = bytes.size;
    if (type == StunPacketType::ApplicationData)
        size = GetApplicationDataChunkSize(bytes);
    else if (size > MaxPayloadSize)
        return PostTooLarge(completion, type == StunPacketType::Stun ? " Send failed: STUN message too large"
                                                                     : " Send failed: packet too large");
    std::uint8_t* frame = m_sendBuffer->GetData();
    // The inverse of OnLengthReceived: 300 becomes 0x01 0x2C. Both branches above leave size at
    // 65,535 or less, so the casts lose nothing and the frame fits the buffer.
    frame[0] = static_cast<std::uint8_t>(size >> 8);
    frame[1] = static_cast<std::uint8_t>(size);
    // An empty packet may come with a null pointer, which memcpy must not get even for 0 bytes;
    // its frame is the length field alone.
    if (size != 0)
        std::memcpy(frame + LengthSize, bytes.data, size);
    // The completion holds the send buffer, which the write reads until it ends.
    const boost::shared_ptr<Utility::SimpleBuffer> held = m_sendBuffer;
    WriteAll(Utility::ConstBufferDescriptor(frame, LengthSize + size),
             [completion, held](const StunTransportErrorPtr& error, std::size_t written) {
                 OnFrameSent(completion, error, written);
             });
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
