#pragma once

// What the STUN transports on one connected stream (a TCP socket channel or a TLS
// channel) share: the endpoints and description, one receive buffer allocated once,
// the writing of whole messages, shutdown, close, abort and reclaim. A subclass cuts
// the received bytes into frames and says which packet types it writes.
//
// Every stream error reaches the caller as scope Remote, TransportBroken, with the
// error as cause. Write and shutdown failures are logged at Error under
// "Tavrin.Library.Net.Stun" behind the description. No lock of its own: its caller
// (the TCP router) serialises it, and its level is the stream's.
//
// Destroyed without Reclaim it aborts the stream; after Reclaim it leaves it open.

#include "IO/Channels/IStreamChannel.h"
#include "Net/Stun/IStunTransportProtocol.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Utility {
class SimpleBuffer;
}
namespace IO {
namespace Channels {
class ManagedStreamChannel;
}
} // namespace IO

namespace Net {
namespace Stun {

class StunTransportProtocolStreamBase : public IStunTransportProtocol,
                                        public boost::enable_shared_from_this<StunTransportProtocolStreamBase>
{
public:
    ~StunTransportProtocolStreamBase() override;

protected:
    StunTransportProtocolStreamBase(const IO::Channels::IStreamChannelPtr& channel, const StunEndPoint& local,
                                    const StunEndPoint& remote, const std::string& description,
                                    std::size_t receiveBufferSize);

    // Whatever went wrong on the stream (end of stream, reset, abort alike), the
    // peer of the connection is gone for this transport; null for no error.
    static StunTransportErrorPtr MakeTransportError(const boost::system::error_code& error);
    // Logs at Error behind the description, with the error when there is one.
    void LogFailure(const boost::system::error_code& error, const std::string& text) const;
    void LogFailure(const std::string& text) const;
    // Writes all the bytes unchanged; completion(error or null, bytes written).
    void WriteAll(const Utility::ConstBufferDescriptor& bytes, const StunTransportSendCompletion& completion);
    // Posts completion(scope Message, TransportSendFailed, 0): a send refused unwritten.
    void PostSendRefused(const StunTransportSendCompletion& completion);
    // The receive completion for the first length bytes of the receive buffer.
    void Deliver(const StunTransportReceiveCompletion& completion, const StunTransportErrorPtr& error,
                 StunPacketType type, std::size_t length);
    // The same for the length bytes from offset, behind a framing header.
    void Deliver(const StunTransportReceiveCompletion& completion, const StunTransportErrorPtr& error,
                 StunPacketType type, std::size_t offset, std::size_t length);

    const boost::shared_ptr<IO::Channels::ManagedStreamChannel> m_managedChannel;
    const boost::shared_ptr<Utility::SimpleBuffer> m_receiveBuffer;

private:
    IO::io_service& GetIoServiceImpl() override;
    StunProtocolType GetProtocolTypeImpl() override;
    StunAddressFamily GetAddressFamilyImpl() override;
    const StunEndPoint& GetLocalEndPointImpl() override;
    const StunEndPoint& GetRemoteEndPointImpl() override;
    const std::string& GetDescriptionImpl() override;
    int GetLockLevelImpl() override;
    void AsyncShutdownSendImpl(const StunTransportSendCompletion& completion) override;
    void CloseImpl() override;
    void AbortImpl() override;
    void ReclaimImpl(const StunTransportReclaimCompletion& completion) override;

    void OnSent(const StunTransportSendCompletion& completion, const boost::system::error_code& error,
                std::size_t bytes);
    void OnShutdownSent(const StunTransportSendCompletion& completion, const boost::system::error_code& error);

    const IO::Channels::IStreamChannelPtr m_channel;
    // Made once, as every receive hands it over: a copy per receive would copy the
    // id's text too.
    const boost::optional<StunTransportId> m_transportId;
    const std::string m_description;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
