#pragma once

#include <boost/function.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// The completions of the stream channel's reads and writes, and of its shutdown.
typedef boost::function<void(const boost::system::error_code&, std::size_t)> TcpIOHandler;
typedef boost::function<void(const boost::system::error_code&)> TcpShutdownHandler;

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
