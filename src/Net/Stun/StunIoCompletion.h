#pragma once

#include <boost/function.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>

namespace Tavrin {
namespace Net {
namespace Stun {

// Bytes moved by one application-data read, write, send or receive.
typedef boost::function<void(const boost::system::error_code&, std::size_t)> StunIoCompletion;
// The end of one shutdown of the sending direction.
typedef boost::function<void(const boost::system::error_code&)> StunShutdownCompletion;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
