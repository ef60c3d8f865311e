#pragma once

// The datagram transmitter over a real socket, which it shares with whoever else
// holds it: the socket closes when its last holder lets go of it, or earlier through
// Close(). Built for UdpSocket (the definitions are compiled for that type alone).
// It has no lock of its own (level 0) and accepts operations from any thread, as
// the socket does; the blocking forms are the socket's own.

#include "Net/Sockets/Datagrams/IDatagramTransmitter.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Sockets {

class UdpSocket;

namespace Datagrams {

template <typename Socket>
class GenericDatagramTransmitter : public IDatagramTransmitter
{
public:
    // Made with boost::make_shared.
    explicit GenericDatagramTransmitter(const boost::shared_ptr<Socket>& socket);
    ~GenericDatagramTransmitter() override;

    const boost::shared_ptr<Socket>& GetSocket() const { return m_socket; }

private:
    IO::io_service& GetIoServiceImpl() override;
    int GetLockLevelImpl() override;
    void AsyncReceiveFromImpl(const Utility::MutableBufferDescriptor& buffer, UdpEndPoint& sender,
                              const DatagramCompletion& completion) override;
    void AsyncSendToImpl(const Utility::ConstBufferDescriptor& buffer, const UdpEndPoint& destination,
                         const DatagramCompletion& completion) override;
    void CloseImpl() override;
    void AbortImpl() override;
    std::size_t ReceiveFromImpl(const Utility::MutableBufferDescriptor& buffer, UdpEndPoint& sender,
                                boost::system::error_code& error) override;
    std::size_t SendToImpl(const Utility::ConstBufferDescriptor& buffer, const UdpEndPoint& destination,
                           boost::system::error_code& error) override;

    const boost::shared_ptr<Socket> m_socket;
};

extern template class GenericDatagramTransmitter<UdpSocket>;

} // namespace Datagrams
} // namespace Sockets
} // namespace Net
} // namespace Tavrin
