#pragma once

// IP addresses to and from text, with the system's own rules rather than the
// platform's, so that both peers of the signalling read and write the same forms.
//
// Reading: text with a ':' anywhere is IPv6, anything else IPv4. Nothing is trimmed
// and no port is read. IPv4 is four decimal parts of 1 to 3 digits, each at most 255
// (leading zeros allowed: 010 is 10). IPv6 is up to 8 groups of 1 to 4 hexadecimal
// digits with at most one "::", optionally in brackets (an opening bracket alone is
// accepted too), optionally with an embedded IPv4 tail after at most 6 groups and a
// numeric zone ("%4", the scope id; "%" alone is 0; a zone beyond 32 bits is refused).
// Writing: IPv4 dotted decimal; IPv6 in lower-case groups without leading zeros, the
// longest run of two or more zero groups (the leftmost of equals) as "::", never a
// dotted tail, and "%" + the scope id when it is not 0. Every text written reads back
// as the same address and scope id.

#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace Tavrin {
namespace Net {

// Throws boost::system::system_error with EINVAL (generic category) for text that is
// not an address.
boost::asio::ip::address IPAddressFromString(const char* text);

// The address and success, or 0.0.0.0 and EINVAL (generic category).
boost::asio::ip::address TryIPAddressFromString(const std::string& text, boost::system::error_code& error);

std::string IPAddressToString(const boost::asio::ip::address& address);

} // namespace Net
} // namespace Tavrin
