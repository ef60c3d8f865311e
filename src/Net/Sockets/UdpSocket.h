#pragma once

// The system's UDP socket: a boost.asio UDP socket that remembers its I/O service,
// always held by boost::shared_ptr. Include this header only where sockets are
// opened or driven; interfaces name the type through a forward declaration.

#include "IO/IOService.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Sockets {

class UdpSocket : public boost::asio::ip::udp::socket
{
public:
    explicit UdpSocket(IO::io_service& service)
        : boost::asio::ip::udp::socket(service)
        , m_service(service)
    {
    }

    IO::io_service& GetIOService() { return m_service; }

private:
    IO::io_service& m_service;
};

typedef boost::shared_ptr<UdpSocket> UdpSocketPtr;

} // namespace Sockets
} // namespace Net
} // namespace Tavrin
