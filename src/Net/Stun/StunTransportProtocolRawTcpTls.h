#pragma once

// STUN messages, and nothing else, on one connected stream: a TCP socket channel or
// a TLS channel. There is no framing of its own: each message is delimited by the
// length field of its 20-byte header, so a receive reads the header, checks it
// (top type bits 0, the magic cookie, a length that is a multiple of 4) and then
// reads exactly that many bytes more, into one 65,555-byte buffer allocated once
// (the header and the largest 16-bit length). A header that fails the check ends
// the receive as a broken stream; the transport never searches the stream for the
// next header.
//
// Every stream error reaches the caller as scope Remote, TransportBroken, with the
// error as cause, and packet type Stun. Application data is refused (posted, scope
// Message, TransportSendFailed). Receives and sends log their failures at Error
// under "Tavrin.Library.Net.Stun". No lock of its own: its caller (the TCP router)
// serialises it, and its level is the stream's.
//
// Destroyed without Reclaim it aborts the stream; after Reclaim it leaves it open.

#include "Net/Stun/StunTransportProtocolStreamBase.h"

namespace Tavrin {
namespace Net {
namespace Stun {

class StunTransportProtocolRawTcpTls : public StunTransportProtocolStreamBase
{
public:
    static constexpr std::size_t HeaderSize = 20;
    static constexpr std::size_t ReceiveBufferSize = HeaderSize + 65535;

    // Made with boost::make_shared. description: "[StunTransportRawTcp " + local +
    // " " + remote + "]" from the factory; its own text from other creators.
    StunTransportProtocolRawTcpTls(const IO::Channels::IStreamChannelPtr& channel, const StunEndPoint& local,
                                   const StunEndPoint& remote, const std::string& description);
    ~StunTransportProtocolRawTcpTls() override;

private:
    std::size_t GetMaxMessageSizeImpl() override;
    void AsyncReceiveImpl(const StunTransportReceiveCompletion& completion) override;
    void AsyncSendImpl(StunPacketType type, const Utility::ConstBufferDescriptor& bytes, const StunEndPoint& remote,
                       const StunTransportSendCompletion& completion) override;

    void OnHeaderReceived(const StunTransportReceiveCompletion& completion, const boost::system::error_code& error,
                          std::size_t bytes);
    void OnBodyReceived(const StunTransportReceiveCompletion& completion, const boost::system::error_code& error,
                        std::size_t bytes);
};

typedef boost::shared_ptr<StunTransportProtocolRawTcpTls> StunTransportProtocolRawTcpTlsPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
