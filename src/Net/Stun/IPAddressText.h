#pragma once

#include <boost/asio/ip/address.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// The address text of logs and candidate records: IPv4 in dotted decimal without
// leading zeros; IPv6 as lower-case hexadecimal groups without leading zeros, the
// first of the longest runs of two or more zero groups written "::", then "%" and
// the decimal scope id when it is not 0. Never consults the locale; never fails.
std::string IPAddressText(const boost::asio::ip::address& address);

} // namespace Stun
} // namespace Net
} // namespace Tavrin
