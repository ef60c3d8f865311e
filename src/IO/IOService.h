#pragma once

// The I/O service type of the runtime, declared without boost.asio's headers so
// that interfaces taking an `IO::io_service&` stay cheap to include. Code that
// posts to the service or runs it includes <boost/asio/io_service.hpp> itself.

namespace boost {
namespace asio {
class io_context;
typedef io_context io_service;
} // namespace asio
} // namespace boost

namespace Tavrin {
namespace IO {

typedef boost::asio::io_service io_service;

} // namespace IO
} // namespace Tavrin
