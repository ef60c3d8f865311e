/*
 * Presents a socket as a datagram transmitter by forwarding each operation to it. The buffer
 * descriptors become asio buffers, which point at the caller's memory without copying it, so for
 * the asynchronous calls that memory has to outlive the call itself. Synchronous calls hand back
 * the socket's byte count and report failure through the error argument.
 */
#include "Net/Sockets/Datagrams/GenericDatagramTransmitter.h"

#include "Net/Sockets/UdpSocket.h"

#include <boost/asio/buffer.hpp>

namespace Tavrin {
namespace Net {
namespace Sockets {
namespace Datagrams {

template <typename Socket>
GenericDatagramTransmitter<Socket>::GenericDatagramTransmitter(const boost::shared_ptr<Socket>& socket)
    : m_socket(socket)
{
}

template <typename Socket>
GenericDatagramTransmitter<Socket>::~GenericDatagramTransmitter() = default;

template <typename Socket>
IO::io_service& GenericDatagramTransmitter<Socket>::GetIoServiceImpl()
{
    return m_socket->GetIOService();
}

template <typename Socket>
int GenericDatagramTransmitter<Socket>::GetLockLevelImpl()
{
    // No method here takes a lock of its own, so the level is the lowest one.
    return 0;
}

template <typename Socket>
void GenericDatagramTransmitter<Socket>::AsyncReceiveFromImpl(const Utility::MutableBufferDescriptor& buffer,
                                                              UdpEndPoint& sender, const DatagramCompletion& completion)
{
    // Both the bytes and sender are written after this call returns, so both must stay valid until
    // the completion runs. The 0 means no message flags.
    m_socket->async_receive_from(boost::asio::buffer(buffer.data, buffer.size), sender, 0, completion);
}

template <typename Socket>
void GenericDatagramTransmitter<Socket>::AsyncSendToImpl(const Utility::ConstBufferDescriptor& buffer,
                                                         const UdpEndPoint& destination,
                                                         const DatagramCompletion& completion)
{
    m_socket->async_send_to(boost::asio::buffer(buffer.data, buffer.size), destination, 0, completion);
}

template <typename Socket>
void GenericDatagramTransmitter<Socket>::CloseImpl()
{
    // Takes the error so that a failing close does not throw; the result is dropped because this
    // method has no way to report it.
    boost::system::error_code ignored;
    m_socket->close(ignored);
}

// A UDP socket has nothing in progress to drop beyond what closing ends.
template <typename Socket>
void GenericDatagramTransmitter<Socket>::AbortImpl()
{
    CloseImpl();
}

template <typename Socket>
std::size_t GenericDatagramTransmitter<Socket>::ReceiveFromImpl(const Utility::MutableBufferDescriptor& buffer,
                                                                UdpEndPoint& sender, boost::system::error_code& error)
{
    return m_socket->receive_from(boost::asio::buffer(buffer.data, buffer.size), sender, 0, error);
}

template <typename Socket>
std::size_t GenericDatagramTransmitter<Socket>::SendToImpl(const Utility::ConstBufferDescriptor& buffer,
                                                           const UdpEndPoint& destination,
                                                           boost::system::error_code& error)
{
    return m_socket->send_to(boost::asio::buffer(buffer.data, buffer.size), destination, 0, error);
}

// The member definitions are visible only in this source file, so this line generates them for
// UdpSocket. Using the template with another socket type needs a further instantiation here, or
// the program will not link.
template class GenericDatagramTransmitter<UdpSocket>;

} // namespace Datagrams
} // namespace Sockets
} // namespace Net
} // namespace Tavrin
