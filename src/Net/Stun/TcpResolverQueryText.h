#pragma once

#include "Net/Interfaces/TcpResolver.h"

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// The host, in brackets when it holds a ':' (an IPv6 literal), then ":" and the
// service when there is one. For the log lines that announce a server's resolution.
std::string ToString(const TcpResolverQueryPtr& query);

} // namespace Stun
} // namespace Net
} // namespace Tavrin
