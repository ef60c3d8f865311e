#pragma once

// STUN messages and application data mixed on one datagram transmitter: a UDP socket
// or a TURN allocation's datagrams; telling them apart is left to the UDP router on
// top. Every receive goes into one 65,535-byte buffer, allocated once, and one
// sender endpoint, so at most one receive is outstanding; its socket completion is
// made once and shared by every receive, and the transport id of the last sender is
// kept for the next datagram from it, so that a steady stream of datagrams costs no
// heap block and builds no text. Receives and sends log
// their failures at Error under "Tavrin.Library.Net.Stun" and hand the caller the
// transport error of the socket's error; the transport neither retries nor closes
// itself. It has no lock of its own: its level is the transmitter's.
//
// Destroyed without Reclaim it closes the transmitter, so that an outstanding
// receive ends; after Reclaim it closes nothing, receives nothing (a receive fails
// at once, posted, with scope Transport) and still sends.

#include "Net/Sockets/Datagrams/IDatagramTransmitter.h"
#include "Net/Sockets/UdpEndPoint.h"
#include "Net/Stun/IStunTransportProtocol.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Utility {
class SimpleBuffer;
}

namespace Net {
namespace Sockets {
namespace Datagrams {
class IDatagramTransmitter;
class ManagedDatagramTransmitter;
} // namespace Datagrams
} // namespace Sockets

namespace Stun {

class StunTransportProtocolRawUdp : public IStunTransportProtocol,
                                    public boost::enable_shared_from_this<StunTransportProtocolRawUdp>
{
public:
    static constexpr std::size_t ReceiveBufferSize = 65535;
    // The largest UDP payload over IPv4.
    static constexpr std::size_t MaxMessageSize = 65507;

    // Made with boost::make_shared. description: "[StunTransportRawUdp " + the local
    // endpoint + "]" for a socket, its own text for a relayed transmitter.
    StunTransportProtocolRawUdp(const boost::shared_ptr<Sockets::Datagrams::IDatagramTransmitter>& transmitter,
                                const StunEndPoint& local, const std::string& description);
    ~StunTransportProtocolRawUdp() override;

private:
    IO::io_service& GetIoServiceImpl() override;
    StunProtocolType GetProtocolTypeImpl() override;
    StunAddressFamily GetAddressFamilyImpl() override;
    const StunEndPoint& GetLocalEndPointImpl() override;
    const StunEndPoint& GetRemoteEndPointImpl() override;
    const std::string& GetDescriptionImpl() override;
    int GetLockLevelImpl() override;
    std::size_t GetMaxMessageSizeImpl() override;
    void AsyncReceiveImpl(const StunTransportReceiveCompletion& completion) override;
    void AsyncSendImpl(StunPacketType type, const Utility::ConstBufferDescriptor& bytes, const StunEndPoint& remote,
                       const StunTransportSendCompletion& completion) override;
    void AsyncShutdownSendImpl(const StunTransportSendCompletion& completion) override;
    void CloseImpl() override;
    void AbortImpl() override;
    void ReclaimImpl(const StunTransportReclaimCompletion& completion) override;

    void OnReceived(const boost::system::error_code& error, std::size_t bytes);
    void OnSent(const StunTransportSendCompletion& completion, const boost::system::error_code& error,
                std::size_t bytes);

    const boost::shared_ptr<Sockets::Datagrams::IDatagramTransmitter> m_transmitter;
    const boost::shared_ptr<Sockets::Datagrams::ManagedDatagramTransmitter> m_managedTransmitter;
    const StunEndPoint m_local;
    const boost::shared_ptr<Utility::SimpleBuffer> m_receiveBuffer;
    const boost::shared_ptr<UdpEndPoint> m_sender;
    const std::string m_description;
    // The completion of the receive outstanding.
    StunTransportReceiveCompletion m_receiveCompletion;
    // What the transmitter completes each receive with; made on the first.
    Sockets::Datagrams::DatagramCompletion m_receiveHandler;
    // The id of the last datagram's sender.
    boost::optional<StunTransportId> m_transportId;
};

typedef boost::shared_ptr<StunTransportProtocolRawUdp> StunTransportProtocolRawUdpPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
