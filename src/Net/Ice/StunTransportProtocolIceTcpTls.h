#pragma once

// ICE over one TCP stream (RFC 6544): every STUN message and every chunk of
// application data goes in an RFC 4571 frame, a 16-bit big-endian length and that
// many payload bytes, with no type of its own. A receive reads one frame into a
// 65,537-byte buffer allocated once and hands the payload over from offset 2 as
// unclassified, for the TCP router to tell STUN from data. The first payload of the
// connection must be a fingerprinted STUN message: one that is not ends the receive
// as a broken stream (" Receive failed: first message not STUN"), the payload still
// handed over with the error; after one that is, no payload is tested again.
//
// A send writes one frame from a second 65,537-byte buffer allocated once:
//  - a STUN message whole, or refused (posted, scope Message, MessageTooLarge,
//    nothing written) from 65,536 bytes up;
//  - application data as a chunk of at most 65,535 bytes that never passes for a
//    fingerprinted STUN message: a chunk that would begin with a whole one ends one
//    byte before that message does. The byte count tells the caller how much of its
//    buffer was taken; it sends the rest with further calls;
//  - an unclassified packet whole, or refused as a STUN message is when it does not
//    fit in one frame.
// The byte count of a send is that of the payload, without the length field.
//
// Stream errors are scope Remote, TransportBroken, with the error as cause; failures
// are logged at Error under "Tavrin.Library.Net.Stun" behind the description. No
// lock: at most one receive and one send may be outstanding, which the TCP router
// ensures. Destroyed without Reclaim it aborts the stream.

#include "Net/Stun/StunTransportProtocolStreamBase.h"

#include <atomic>

namespace Tavrin {
namespace Net {
namespace Ice {

class StunTransportProtocolIceTcpTls : public Stun::StunTransportProtocolStreamBase
{
public:
    static constexpr std::size_t LengthSize = 2;
    static constexpr std::size_t MaxPayloadSize = 65535;
    static constexpr std::size_t FrameBufferSize = LengthSize + MaxPayloadSize;

    // Made with boost::make_shared. description: "[StunTransportIceTcp local remote]"
    // from the factory, "[StunTransportIceTcpViaTurn local peer]" over TURN.
    StunTransportProtocolIceTcpTls(const IO::Channels::IStreamChannelPtr& channel, const Stun::StunEndPoint& local,
                                   const Stun::StunEndPoint& remote, const std::string& description);
    ~StunTransportProtocolIceTcpTls() override;

    // How many bytes of application data one frame takes from the start of bytes:
    // at most MaxPayloadSize, and short of the end of any fingerprinted STUN message
    // the bytes begin with, however often the shortened chunk begins with one again.
    static std::size_t GetApplicationDataChunkSize(const Utility::ConstBufferDescriptor& bytes);

    // Whether the connection's first payload has arrived and was a fingerprinted STUN
    // message; may be asked from any thread.
    bool HasReceivedFirstStunMessage() const { return m_firstStunSeen.load(); }

private:
    std::size_t GetMaxMessageSizeImpl() override;
    void AsyncReceiveImpl(const Stun::StunTransportReceiveCompletion& completion) override;
    void AsyncSendImpl(Stun::StunPacketType type, const Utility::ConstBufferDescriptor& bytes,
                       const Stun::StunEndPoint& remote, const Stun::StunTransportSendCompletion& completion) override;

    void OnLengthReceived(const Stun::StunTransportReceiveCompletion& completion,
                          const boost::system::error_code& error, std::size_t bytes);
    void OnPayloadReceived(const Stun::StunTransportReceiveCompletion& completion,
                           const boost::system::error_code& error, std::size_t bytes);
    void PostTooLarge(const Stun::StunTransportSendCompletion& completion, const char* text);

    // Shared with the write in flight, which may outlive the transport.
    const boost::shared_ptr<Utility::SimpleBuffer> m_sendBuffer;
    std::atomic<bool> m_firstStunSeen;
};

typedef boost::shared_ptr<StunTransportProtocolIceTcpTls> StunTransportProtocolIceTcpTlsPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
