#pragma once

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Sockets {

class TcpSocket;

// Closes the socket it holds when it goes, ignoring any error, unless the socket was
// released first.
class TcpSocketCloser : private boost::noncopyable
{
public:
    explicit TcpSocketCloser(const boost::shared_ptr<TcpSocket>& socket);
    ~TcpSocketCloser();

    // Hands the socket back; the closer then closes nothing.
    boost::shared_ptr<TcpSocket> Release();

private:
    boost::shared_ptr<TcpSocket> m_socket;
};

} // namespace Sockets
} // namespace Net
} // namespace Tavrin
