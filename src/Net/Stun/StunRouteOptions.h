#pragma once

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// How a route is served. createTransport: a STUN message sent on the route while no
// transport exists makes one through the route's factory (a UDP socket bound at once,
// a TCP connection on demand). requireFingerprint: the router counts a packet of the
// route as STUN only with a correct FINGERPRINT. Passed by value, three bytes.
struct StunRouteOptions
{
    bool createTransport = false;
    bool requireFingerprint = false;
    // TCP only: the connection's router reads nothing after a STUN success response,
    // because the connection is handed over once it is answered.
    bool handOver = false;

    bool operator==(const StunRouteOptions& other) const
    {
        return createTransport == other.createTransport && requireFingerprint == other.requireFingerprint &&
               handOver == other.handOver;
    }
    bool operator!=(const StunRouteOptions& other) const { return !(*this == other); }

    // "create", "fingerprint", "create fingerprint" or "none", with " hand-over" after
    // it when set, for logs and tests.
    std::string ToString() const
    {
        const std::string handOverText = handOver ? " hand-over" : "";
        if (createTransport && requireFingerprint)
            return "create fingerprint" + handOverText;
        if (createTransport)
            return "create" + handOverText;
        return (requireFingerprint ? "fingerprint" : "none") + handOverText;
    }
};

static_assert(sizeof(StunRouteOptions) == 3, "three one-byte flags");

} // namespace Stun
} // namespace Net
} // namespace Tavrin
