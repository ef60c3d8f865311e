#pragma once

#include <boost/noncopyable.hpp>

#include <string>

namespace Tavrin {
namespace Utility {

// The call stack of a thread at one moment.
class IStackTrace : private boost::noncopyable
{
public:
    virtual ~IStackTrace() = default;

    // Every frame's text followed by "\n", innermost frame first; empty when no
    // frame could be taken.
    virtual std::string ToString() const = 0;
};

} // namespace Utility
} // namespace Tavrin
