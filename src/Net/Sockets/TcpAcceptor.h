#pragma once

// The system's listening TCP socket: a boost.asio TCP acceptor, always held by
// boost::shared_ptr. Include this header only where acceptors are opened or driven.

#include "IO/IOService.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Sockets {

class TcpAcceptor : public boost::asio::ip::tcp::acceptor
{
public:
    explicit TcpAcceptor(IO::io_service& service) : boost::asio::ip::tcp::acceptor(service) {}
};

typedef boost::shared_ptr<TcpAcceptor> TcpAcceptorPtr;

} // namespace Sockets
} // namespace Net
} // namespace Tavrin
