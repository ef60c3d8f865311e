#pragma once

#include "Net/Ice/IIceLocalCandidate.h"

namespace Tavrin {
namespace Net {
namespace Ice {

// One registered transport: the local candidate that owns it and its route (a
// StunHalfRoutePtr for a UDP socket, a StunFullRoutePtr for a TCP connection),
// which whoever fetched it shares.
template <class RoutePtr>
struct IceTransportRecord
{
    IIceLocalCandidatePtr candidate;
    RoutePtr route;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
