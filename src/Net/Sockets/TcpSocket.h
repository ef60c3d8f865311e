#pragma once

// The system's TCP socket: a boost.asio TCP socket that remembers its I/O service,
// always held by boost::shared_ptr. Include this header only where sockets are
// opened or driven; interfaces name the type through a forward declaration.

#include "IO/IOService.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Sockets {

class TcpSocket : public boost::asio::ip::tcp::socket
{
public:
    explicit TcpSocket(IO::io_service& service)
        : boost::asio::ip::tcp::socket(service)
        , m_service(service)
    {
    }

    IO::io_service& GetIOService() { return m_service; }

private:
    IO::io_service& m_service;
};

typedef boost::shared_ptr<TcpSocket> TcpSocketPtr;

} // namespace Sockets
} // namespace Net
} // namespace Tavrin
