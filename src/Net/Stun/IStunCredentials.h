#pragma once

#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// A user name and the MESSAGE-INTEGRITY key that goes with it. Immutable once made,
// so it may be shared across threads.
class IStunCredentials : private boost::noncopyable
{
public:
    virtual ~IStunCredentials() = default;

    virtual const std::string& GetUserName() const = 0;
    virtual const Utility::SimpleBuffer& GetKey() const = 0;
};

typedef boost::shared_ptr<IStunCredentials> IStunCredentialsPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
