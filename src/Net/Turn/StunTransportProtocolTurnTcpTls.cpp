/*
 * Receives frames through a chain of asynchronous reads: the first 4 bytes choose the path, the
 * rest of the frame is read behind them, and every path ends in one Deliver. The steps share only
 * the receive buffer; the completion and the data length travel bound into the read handlers.
 * Since the steps write at fixed offsets of that buffer, a second receive must not start before
 * the first has delivered. Sends bypass this chain and go straight to WriteAll.
 */
#include "Net/Turn/StunTransportProtocolTurnTcpTls.h"

#include "IO/Channels/ManagedStreamChannel.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunPacket.h"
#include "Net/Turn/TurnChannelData.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakMethod.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>

namespace Tavrin {
namespace Net {
namespace Turn {

using Stun::StunPacketType;
using Stun::StunTransportError;
using Stun::StunTransportErrorPtr;
using Stun::StunTransportErrorScope;

namespace ph = boost::placeholders;

// The base gets the buffer size: the longest ChannelData frame takes 4 + 65535 + 1 padding byte =
// 65540 bytes, which fits in 65555.
StunTransportProtocolTurnTcpTls::StunTransportProtocolTurnTcpTls(const IO::Channels::IStreamChannelPtr& channel,
                                                                 const Stun::StunEndPoint& local,
                                                                 const Stun::StunEndPoint& remote,
                                                                 const std::string& description)
    : StunTransportProtocolStreamBase(channel, local, remote, description, ReceiveBufferSize)
{
}

StunTransportProtocolTurnTcpTls::~StunTransportProtocolTurnTcpTls() = default;

std::size_t StunTransportProtocolTurnTcpTls::GetMaxMessageSizeImpl()
{
    return MaxMessageSize;
}

// Placeholder _1 stands for the transport on which next is called; the read's error and byte count
// arrive as _2 and _3, behind the bound completion and length.
void StunTransportProtocolTurnTcpTls::Read(std::size_t offset, std::size_t count, ReadStep next,
                                           const Stun::StunTransportReceiveCompletion& completion, std::size_t length)
{
    m_managedChannel->AsyncRead(
        m_receiveBuffer, offset, count,
        Utility::MakeWeakMethod(this, boost::bind(next, ph::_1, completion, length, ph::_2, ph::_3)));
}
void StunTransportProtocolTurnTcpTls::AsyncReceiveImpl(const Stun::StunTransportReceiveCompletion& completion)
{
    // Four bytes are the shortest possible frame, a ChannelData header without data, so this read
    // cannot take bytes of the frame after it.
    Read(0, FrameStartSize, &StunTransportProtocolTurnTcpTls::OnFrameStart, completion, 0);
}

void StunTransportProtocolTurnTcpTls::OnFrameStart(const Stun::StunTransportReceiveCompletion& completion,
                                                   std::size_t, const boost::system::error_code& error,
                                                   std::size_t bytes)
{
    if (error)
    {
        // The type bits may not have arrived, so the packet stays unclassified.
        LogFailure(error, " Receive failed:");
        return Deliver(completion, MakeTransportError(error), StunPacketType::Unclassified, bytes);
    }
    const std::uint8_t* data = m_receiveBuffer->GetData();
    // The shift leaves the top two bits: a first byte of 0x00 to 0x3F gives 0, 0x40 to 0x7F gives
    // 1, and anything higher falls to the default.
    switch (data[0] >> 6)
    {
    case 0:
        return Read(FrameStartSize, StunHeaderSize - FrameStartSize, &StunTransportProtocolTurnTcpTls::OnStunHeader,
                    completion, 0);
    case 1:
    {
        std::uint16_t number = 0;
        std::uint16_t length = 0;
        // Only the length steers the read; the channel number reaches the receiver inside the
        // delivered header.
        TurnChannelData::ReadHeader(data, number, length);
        // With no data there is no padding either, so the frame is already complete.
        if (length == 0)
            return Deliver(completion, StunTransportErrorPtr(), StunPacketType::ApplicationData,
                           TurnChannelData::HeaderSize);
        // The padding is read with the data, so that the next frame starts in step.
        return Read(FrameStartSize, length + TurnChannelData::PaddingOf(length, true),
                    &StunTransportProtocolTurnTcpTls::OnChannelData, completion, length);
    }
    default:
        // The four bytes belong to no known frame, so none are claimed as delivered.
        return DeliverFramingError(completion, " Receive failed: unrecognized frame type",
                                   StunPacketType::Unclassified, 0);
    }
}

void StunTransportProtocolTurnTcpTls::OnStunHeader(const Stun::StunTransportReceiveCompletion& completion,
                                                   std::size_t, const boost::system::error_code& error,
                                                   std::size_t bytes)
{
    // The read counted only its own bytes; the four of the frame start are added back.
    const std::size_t total = FrameStartSize + bytes;
    if (error)
    {
        LogFailure(error, " Receive failed:");
        return Deliver(completion, MakeTransportError(error), StunPacketType::Stun, total);
    }
    // The result counts the header as well, and 0 means the header was not accepted.
    const std::size_t length = Stun::GetStunMessageLength(Utility::ConstBufferDescriptor(*m_receiveBuffer), 0, total);
    if (length == 0)
        return DeliverFramingError(completion, " Receive failed: STUN message has incomplete header",
                                   StunPacketType::Stun, total);
    if (length == StunHeaderSize)
        return Deliver(completion, StunTransportErrorPtr(), StunPacketType::Stun, StunHeaderSize);
    // A 100-byte message leaves 80 bytes to read at offset 20.
    Read(StunHeaderSize, length - StunHeaderSize, &StunTransportProtocolTurnTcpTls::OnStunBody, completion, 0);
}

void StunTransportProtocolTurnTcpTls::OnStunBody(const Stun::StunTransportReceiveCompletion& completion, std::size_t,
                                                 const boost::system::error_code& error, std::size_t bytes)
{
    if (error)
        LogFailure(error, " Receive failed:");
    // Success and failure share this call, which relies on MakeTransportError giving no error for
    // a clear code.
    Deliver(completion, MakeTransportError(error), StunPacketType::Stun, StunHeaderSize + bytes);
}

// For 5 data bytes the read asks for 8, and success delivers 4 + 5 = 9. If it fails after 7 bytes,
// min(7, 5) still keeps the padding out.
void StunTransportProtocolTurnTcpTls::OnChannelData(const Stun::StunTransportReceiveCompletion& completion,
                                                    std::size_t length, const boost::system::error_code& error,
                                                    std::size_t bytes)
{
    if (error)
        LogFailure(error, " Receive failed:");
    // A failed read claims only what it read: the rest of the buffer is an earlier
    // frame's.
    Deliver(completion, MakeTransportError(error), StunPacketType::ApplicationData,
            TurnChannelData::HeaderSize + (error ? std::min(bytes, length) : length));
}

// No further read is started here, because the position of the next frame is unknown.
void StunTransportProtocolTurnTcpTls::DeliverFramingError(const Stun::StunTransportReceiveCompletion& completion,
                                                          const char* text, StunPacketType type, std::size_t length)
{
    LogFailure(text);
    Deliver(completion,
            boost::make_shared<StunTransportError>(StunTransportErrorScope::Remote,
                                                   Stun::StunFailureCode::TransportBroken),
            type, length);
}

void StunTransportProtocolTurnTcpTls::AsyncSendImpl(StunPacketType type, const Utility::ConstBufferDescriptor& bytes,
                                                    const Stun::StunEndPoint&,
                                                    const Stun::StunTransportSendCompletion& completion)
{
    // The endpoint argument is ignored, since the stream is connected to one remote.
    if (type != StunPacketType::Stun && type != StunPacketType::ApplicationData)
        return PostSendRefused(completion);
    WriteAll(bytes, completion);
}

} // namespace Turn
} // namespace Net
} // namespace Tavrin
