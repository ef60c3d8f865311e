/*
 * Receives a message in two chained reads: the fixed header first, then the rest once the header
 * has told the length. Both reads fill m_receiveBuffer, the body directly behind the header, so
 * the whole message lies in one piece from offset 0. Since that buffer serves every receive, one
 * receive must end before the next begins. Sends skip the buffer and go straight to the stream.
 */
#include "Net/Stun/StunTransportProtocolRawTcpTls.h"

#include "IO/Channels/ManagedStreamChannel.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunPacket.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakMethod.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <limits>

namespace Tavrin {
namespace Net {
namespace Stun {

namespace ph = boost::placeholders;

StunTransportProtocolRawTcpTls::StunTransportProtocolRawTcpTls(const IO::Channels::IStreamChannelPtr& channel,
                                                               const StunEndPoint& local, const StunEndPoint& remote,
                                                               const std::string& description)
    : StunTransportProtocolStreamBase(channel, local, remote, description, ReceiveBufferSize)
{
}

StunTransportProtocolRawTcpTls::~StunTransportProtocolRawTcpTls() = default;

std::size_t StunTransportProtocolRawTcpTls::GetMaxMessageSizeImpl()
{
    return std::numeric_limits<std::size_t>::max();
}

void StunTransportProtocolRawTcpTls::AsyncReceiveImpl(const StunTransportReceiveCompletion& completion)
{
    // The completion travels inside the handler from step to step, so no member has to hold it
    // between the two reads.
    m_managedChannel->AsyncRead(
        m_receiveBuffer, 0, HeaderSize,
        Utility::MakeWeakMethod(
            this, boost::bind(&StunTransportProtocolRawTcpTls::OnHeaderReceived, ph::_1, completion, ph::_2, ph::_3)));
}

void StunTransportProtocolRawTcpTls::OnHeaderReceived(const StunTransportReceiveCompletion& completion,
                                                      const boost::system::error_code& error, std::size_t bytes)
{
    // Tested before the buffer is looked at, which may still hold bytes of an earlier message.
    if (error)
    {
        LogFailure(error, " Receive failed:");
        return Deliver(completion, MakeTransportError(error), StunPacketType::Stun, bytes);
    }
    // The last argument caps the parse at what arrived: after 12 bytes it is 12, so leftovers
    // behind them are not taken for header fields.
    const std::size_t length =
        GetStunMessageLength(Utility::ConstBufferDescriptor(*m_receiveBuffer), 0, bytes < HeaderSize ? bytes : HeaderSize);
    if (length == 0 || bytes < HeaderSize)
    {
        LogFailure("Receive failed: STUN header incomplete");
        return Deliver(completion,
                       boost::make_shared<StunTransportError>(StunTransportErrorScope::Remote,
                                                              StunFailureCode::TransportBroken),
                       StunPacketType::Stun, bytes);
    }
    // A message without attributes is complete at 20 bytes; a second read would have nothing to
    // ask for.
    if (length == HeaderSize)
        return Deliver(completion, StunTransportErrorPtr(), StunPacketType::Stun, HeaderSize);
    // length counts the header too: a length field of 8 gives 28, so 8 bytes are read to offset
    // 20.
    m_managedChannel->AsyncRead(
        m_receiveBuffer, HeaderSize, length - HeaderSize,
        Utility::MakeWeakMethod(
            this, boost::bind(&StunTransportProtocolRawTcpTls::OnBodyReceived, ph::_1, completion, ph::_2, ph::_3)));
}

void StunTransportProtocolRawTcpTls::OnBodyReceived(const StunTransportReceiveCompletion& completion,
                                                    const boost::system::error_code& error, std::size_t bytes)
{
    if (error)
        LogFailure(error, " Receive failed:");
    // Success and failure share this call, and the count includes the header: a failure after 5
    // body bytes reports 25.
    Deliver(completion, MakeTransportError(error), StunPacketType::Stun, HeaderSize + bytes);
}

void StunTransportProtocolRawTcpTls::AsyncSendImpl(StunPacketType type, const Utility::ConstBufferDescriptor& bytes,
                                                   const StunEndPoint&, const StunTransportSendCompletion& completion)
{
    // Refused before a byte is written, because the peer would read application data as the next
    // STUN header and lose the message boundaries.
    if (type != StunPacketType::Stun)
    {
        LogFailure(" Send failed: application data not supported");
        return PostSendRefused(completion);
    }
    WriteAll(bytes, completion);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
