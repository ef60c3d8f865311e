#pragma once

// The edge requests of the peer-to-peer signalling: one topic, three subtopics.
// "initiate:1" goes out as a Request that expects a result within
// InitiateResultTimeout; "transport-info:1" and "terminate:1" as Notifications,
// which nobody answers.

#include "IO/Chrono.h"

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace PeerToPeerSignaling {

constexpr const char* Topic = "endpoint/peer-to-peer/connection";
constexpr const char* InitiateSubtopic = "initiate:1";
constexpr const char* TransportInfoSubtopic = "transport-info:1";
constexpr const char* TerminateSubtopic = "terminate:1";

// How long an initiator waits for the result of its initiate request.
inline Chrono::steady_clock::duration InitiateResultTimeout()
{
    return boost::chrono::seconds(15);
}

} // namespace PeerToPeerSignaling
} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
