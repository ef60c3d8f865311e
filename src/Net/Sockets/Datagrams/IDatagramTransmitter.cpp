/*
 * Default blocking receive and send, each made by starting the matching asynchronous operation and
 * handing its completion to IO::WaitForTransfer. A transmitter that overrides only the
 * asynchronous forms gets the blocking ones from here.
 */
#include "Net/Sockets/Datagrams/IDatagramTransmitter.h"

#include "IO/SyncTransfer.h"

namespace Tavrin {
namespace Net {
namespace Sockets {
namespace Datagrams {

std::size_t IDatagramTransmitter::ReceiveFromImpl(const Utility::MutableBufferDescriptor& buffer,
                                                  UdpEndPoint& sender, boost::system::error_code& error)
{
    // Capturing by reference relies on the wait: the arguments have to outlive the receive, which
    // writes through them.
    return IO::WaitForTransfer(GetIoServiceImpl(), error, [&](const IO::TransferCompletion& done) {
        AsyncReceiveFromImpl(buffer, sender, done);
    });
}

std::size_t IDatagramTransmitter::SendToImpl(const Utility::ConstBufferDescriptor& buffer,
                                             const UdpEndPoint& destination, boost::system::error_code& error)
{
    return IO::WaitForTransfer(GetIoServiceImpl(), error, [&](const IO::TransferCompletion& done) {
        AsyncSendToImpl(buffer, destination, done);
    });
}

} // namespace Datagrams
} // namespace Sockets
} // namespace Net
} // namespace Tavrin
