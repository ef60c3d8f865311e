#pragma once

#include "Endpoint/PeerToPeer/PeerToPeerTerminationReason.h"
#include "Utility/Lifetime/Singleton.h"

#include <boost/system/error_code.hpp>

#include <string>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// "peer_to_peer_termination_reason": the codes of PeerToPeerTerminationReason. Each
// stands for a generic condition (ECANCELED, ECONNABORTED, EPROTO, ENOTSUP,
// ECONNREFUSED or ECONNRESET), which is what reaches a peer when a refusal crosses the
// edge: the edge's error translator carries this category only as that condition.
// Unknown codes read "unknown error" and stand for ECANCELED.
class ErrorCategoryPeerToPeerTerminationReason
    : public boost::system::error_category,
      public Utility::Singleton<ErrorCategoryPeerToPeerTerminationReason,
                                Utility::CreationPolicyNew<ErrorCategoryPeerToPeerTerminationReason>,
                                Utility::LifetimePolicyAtExit<ErrorCategoryPeerToPeerTerminationReason>>
{
public:
    ~ErrorCategoryPeerToPeerTerminationReason() override;

    const char* name() const noexcept override;
    std::string message(int value) const override;
    boost::system::error_condition default_error_condition(int value) const noexcept override;

private:
    friend struct Utility::CreationPolicyNew<ErrorCategoryPeerToPeerTerminationReason>;
    ErrorCategoryPeerToPeerTerminationReason() = default;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
