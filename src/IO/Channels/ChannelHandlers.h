#pragma once

// Completion handler types of the channel interfaces. Handlers are passed by const
// reference and copied by the callee.

#include <boost/function.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>

namespace Tavrin {
namespace IO {
namespace Channels {

// A read or write completion: the result and the number of bytes moved.
typedef boost::function<void(const boost::system::error_code&, std::size_t)> IOHandler;

// A shut-down completion: the result.
typedef boost::function<void(const boost::system::error_code&)> SimpleHandler;

} // namespace Channels
} // namespace IO
} // namespace Tavrin
