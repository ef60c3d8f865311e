#pragma once

// STUN messages and ChannelData messages on one connected stream to a TURN server (a
// TCP socket channel or a TLS channel). The first two bits of each frame tell them
// apart: 00 a STUN message, delimited by its 20-byte header as on a STUN-only stream;
// 01 a ChannelData message, a 4-byte header whose length the data follows, padded to
// a multiple of 4. A receive reads exactly one frame into one 65,555-byte buffer
// allocated once and delivers it from offset 0: a STUN message as packet type Stun,
// a ChannelData message as ApplicationData with its header and data but without the
// padding, which is consumed from the stream. A frame of type 10 or 11, or a STUN
// header that fails its check, ends the receive as a broken stream; the transport
// never searches the stream for the next frame.
//
// A read that fails part-way delivers only the bytes that arrived, with the failure:
// never bytes of the buffer that this frame did not fill.
//
// Sends write STUN messages and (already padded) ChannelData unchanged; a packet of
// the unclassified type is refused, posted. The rest (errors, logging, shutdown,
// close, abort, reclaim) is that of every STUN stream transport.

#include "Net/Stun/StunTransportProtocolStreamBase.h"

namespace Tavrin {
namespace Net {
namespace Turn {

class StunTransportProtocolTurnTcpTls : public Stun::StunTransportProtocolStreamBase
{
public:
    static constexpr std::size_t FrameStartSize = 4;
    static constexpr std::size_t StunHeaderSize = 20;
    static constexpr std::size_t ReceiveBufferSize = StunHeaderSize + 65535;
    static constexpr std::size_t MaxMessageSize = 65535;

    // Made with boost::make_shared. description: "[StunTransportTurnTcp " + local +
    // " " + remote + "]" from the factory.
    StunTransportProtocolTurnTcpTls(const IO::Channels::IStreamChannelPtr& channel, const Stun::StunEndPoint& local,
                                    const Stun::StunEndPoint& remote, const std::string& description);
    ~StunTransportProtocolTurnTcpTls() override;

private:
    typedef void (StunTransportProtocolTurnTcpTls::*ReadStep)(const Stun::StunTransportReceiveCompletion&,
                                                              std::size_t, const boost::system::error_code&,
                                                              std::size_t);

    std::size_t GetMaxMessageSizeImpl() override;
    void AsyncReceiveImpl(const Stun::StunTransportReceiveCompletion& completion) override;
    void AsyncSendImpl(Stun::StunPacketType type, const Utility::ConstBufferDescriptor& bytes,
                       const Stun::StunEndPoint& remote, const Stun::StunTransportSendCompletion& completion) override;

    // Reads count bytes at offset, then calls next with the completion and length.
    void Read(std::size_t offset, std::size_t count, ReadStep next,
              const Stun::StunTransportReceiveCompletion& completion, std::size_t length);
    void OnFrameStart(const Stun::StunTransportReceiveCompletion& completion, std::size_t,
                      const boost::system::error_code& error, std::size_t bytes);
    void OnStunHeader(const Stun::StunTransportReceiveCompletion& completion, std::size_t,
                      const boost::system::error_code& error, std::size_t bytes);
    void OnStunBody(const Stun::StunTransportReceiveCompletion& completion, std::size_t,
                    const boost::system::error_code& error, std::size_t bytes);
    void OnChannelData(const Stun::StunTransportReceiveCompletion& completion, std::size_t length,
                       const boost::system::error_code& error, std::size_t bytes);
    void DeliverFramingError(const Stun::StunTransportReceiveCompletion& completion, const char* text,
                             Stun::StunPacketType type, std::size_t length);
};

typedef boost::shared_ptr<StunTransportProtocolTurnTcpTls> StunTransportProtocolTurnTcpTlsPtr;

} // namespace Turn
} // namespace Net
} // namespace Tavrin
