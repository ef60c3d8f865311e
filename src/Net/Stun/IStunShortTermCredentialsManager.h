#pragma once

#include "Net/Stun/IStunCredentials.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// Where the short-term authentication layers get their credentials.
class IStunShortTermCredentialsManager : private boost::noncopyable
{
public:
    virtual ~IStunShortTermCredentialsManager() = default;

    // For signing what is sent on the transport; may be null.
    virtual IStunCredentialsPtr GetCredentials(const StunTransportId& transportId) = 0;
    // Those whose user name is the received USERNAME; null when the name is not accepted.
    virtual IStunCredentialsPtr FindCredentials(const std::string& userName) = 0;
};

typedef boost::shared_ptr<IStunShortTermCredentialsManager> IStunShortTermCredentialsManagerPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
