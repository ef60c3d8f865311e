#pragma once

// The UDP endpoint value of the socket layer (boost.asio's: an IPv4 or IPv6 address
// with its scope id, and a port; default-constructed 0.0.0.0 port 0), declared
// without the socket headers. Code that builds or reads one includes
// <boost/asio/ip/udp.hpp> itself.

namespace boost {
namespace asio {
namespace ip {
class udp;
template <typename InternetProtocol>
class basic_endpoint;
} // namespace ip
} // namespace asio
} // namespace boost

namespace Tavrin {
namespace Net {

typedef boost::asio::ip::basic_endpoint<boost::asio::ip::udp> UdpEndPoint;

} // namespace Net
} // namespace Tavrin
