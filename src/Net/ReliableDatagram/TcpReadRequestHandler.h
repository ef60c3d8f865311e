#pragma once

#include "IO/IOService.h"
#include "Net/ReliableDatagram/ITcpReadRequestHandler.h"

#include <boost/optional/optional.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

class ITcpDataSender;
class ITcpReceiveBuffer;
class ITcpReceiveWindow;

// Reads: what is in order is copied out at once, else the read waits for the next
// data; the peer's SYN and FIN placeholders are never returned, and a read after the
// FIN's with nothing left ends with eof. Reading may open the advertised window, which
// then goes to the peer at once. A second read while one waits gets EALREADY. After a
// failure the bytes already received in order are still read first (a peer's reset
// often follows its last data), then reads get the failure, except after the stream's
// own close or abort (ECANCELED), which drop them.
class TcpReadRequestHandler : public ITcpReadRequestHandler
{
public:
    TcpReadRequestHandler(IO::io_service& service, ITcpReceiveWindow& receiveWindow,
                          ITcpReceiveBuffer& receiveBuffer, ITcpDataSender& dataSender);

private:
    struct PendingRead
    {
        Utility::MutableBufferDescriptor buffer;
        TcpIOHandler handler;
    };

    void AsyncReadSomeImpl(const Utility::MutableBufferDescriptor& buffer, const TcpIOHandler& handler) override;
    void OnDataReceivedImpl(const SequenceNumberRange& range) override;
    void FailImpl(const boost::system::error_code& error) override;

    // [read point, next expected) without the FIN's placeholder.
    SequenceNumberRange GetReadable() const;
    std::size_t CopyOut(const Utility::MutableBufferDescriptor& buffer);
    void Post(const TcpIOHandler& handler, const boost::system::error_code& error, std::size_t bytes);

    IO::io_service& m_service;
    ITcpReceiveWindow& m_receiveWindow;
    ITcpReceiveBuffer& m_receiveBuffer;
    ITcpDataSender& m_dataSender;
    boost::optional<PendingRead> m_pendingRead;
    // The SYN's placeholder has not been consumed yet.
    bool m_skipFirst;
    boost::system::error_code m_failure;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
