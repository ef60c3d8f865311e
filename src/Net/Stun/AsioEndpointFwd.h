#pragma once

// The socket endpoint types named by the STUN value types, declared without the
// socket headers; the callers that build or read such endpoints include them.

namespace boost {
namespace asio {
namespace ip {

class udp;
class tcp;
template <typename InternetProtocol>
class basic_endpoint;

} // namespace ip
} // namespace asio
} // namespace boost
