#pragma once

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// How a route is served. createTransport: a STUN message sent on the route while no
// transport exists makes one through the route's factory (a UDP socket bound at once,
// a TCP connection on demand). requireFingerprint: the router counts a packet of the
// route as STUN only with a correct FINGERPRINT. Passed by value, two bytes.
struct StunRouteOptions
{
    bool createTransport = false;
    bool requireFingerprint = false;

    bool operator==(const StunRouteOptions& other) const
    {
        return createTransport == other.createTransport && requireFingerprint == other.requireFingerprint;
    }
    bool operator!=(const StunRouteOptions& other) const { return !(*this == other); }

    // "create", "fingerprint", "create fingerprint" or "none", for logs and tests.
    std::string ToString() const
    {
        if (createTransport && requireFingerprint)
            return "create fingerprint";
        if (createTransport)
            return "create";
        return requireFingerprint ? "fingerprint" : "none";
    }
};

static_assert(sizeof(StunRouteOptions) == 2, "two one-byte flags");

} // namespace Stun
} // namespace Net
} // namespace Tavrin
