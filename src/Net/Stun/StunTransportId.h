#pragma once

#include "Net/Stun/StunEndPoint.h"
#include "Net/Stun/StunTransportText.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// One transport: for UDP the local socket endpoint and the remote of the datagrams,
// for TCP the two ends of the connection. The text, made once, prefixes every log
// line about the transport; copies of an id share it, so an id copies without
// allocating.
class StunTransportId
{
public:
    StunTransportId();
    StunTransportId(const StunEndPoint& local, const StunEndPoint& remote);

    bool IsIPv6() const { return local.GetAddress().IsIPv6(); }
    StunProtocolType GetProtocolType() const { return local.GetProtocol(); }

    // Compare the endpoints only, never the text.
    bool operator==(const StunTransportId& other) const { return local == other.local && remote == other.remote; }
    bool operator!=(const StunTransportId& other) const { return !(*this == other); }
    bool operator<(const StunTransportId& other) const;

    StunEndPoint local;
    StunEndPoint remote;
    // [StunUdp 10.0.0.2:50000 192.0.2.10:3478]
    StunTransportText text;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
