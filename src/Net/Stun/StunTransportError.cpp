/*
 * Sets scope, code and cause whichever constructor runs; without a given cause, make_error_code,
 * found through the type of code, supplies one that can be logged.
 */
#include "Net/Stun/StunTransportError.h"

namespace Tavrin {
namespace Net {
namespace Stun {

StunTransportError::StunTransportError(StunTransportErrorScope scope, StunFailureCode code,
                                       const boost::system::error_code& cause)
    : scope(scope), code(code), cause(cause)
{
}

StunTransportError::StunTransportError(StunTransportErrorScope scope, StunFailureCode code)
    : scope(scope), code(code), cause(make_error_code(code))
{
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
