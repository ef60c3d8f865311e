#pragma once

#include <boost/asio/ip/address.hpp>

#include <utility>

namespace Tavrin {
namespace Net {

// An IPv4 address of an interface (first) and its netmask (second).
typedef std::pair<boost::asio::ip::address, boost::asio::ip::address> NetworkInterfaceAddress;

} // namespace Net
} // namespace Tavrin
