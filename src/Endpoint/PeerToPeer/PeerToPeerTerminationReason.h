#pragma once

#include <boost/system/error_code.hpp>

#include <cstdint>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// Why a session ended: the reason field of "terminate:1", and the error code (category
// "peer_to_peer_termination_reason") with which a session's creator learns of the end.
enum class PeerToPeerTerminationReason : std::int32_t
{
    Success = 0,
    Canceled = 1,
    ConnectivityError = 2,
    OutOfOrderRequest = 3,
    UnsupportedApplication = 4,
    UnsupportedContent = 5,
    UnsupportedApplicationFormat = 6,
    UnsupportedTransportMethod = 7,
    PeerOffline = 8,
    CanceledByPeer = 9,
    SignalingError = 10,
    Aborted = 11,
    ResetByPeer = 12,
    Rejected = 13,
    RejectedByPeer = 14,
};

// {reason, ErrorCategoryPeerToPeerTerminationReason}.
boost::system::error_code MakeTerminationReasonErrorCode(PeerToPeerTerminationReason reason);

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
