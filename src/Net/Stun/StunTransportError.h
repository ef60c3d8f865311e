#pragma once

#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunTransportErrorScope.h"

#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// What a transport hands its completions on failure; a null pointer is success.
// Not changed after construction, so it may be shared across threads.
class StunTransportError
{
public:
    StunTransportError(StunTransportErrorScope scope, StunFailureCode code, const boost::system::error_code& cause);
    // The cause is the failure code itself in the "stun_failure" category.
    StunTransportError(StunTransportErrorScope scope, StunFailureCode code);

    StunTransportErrorScope scope;
    StunFailureCode code;
    boost::system::error_code cause;
};

typedef boost::shared_ptr<StunTransportError> StunTransportErrorPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
