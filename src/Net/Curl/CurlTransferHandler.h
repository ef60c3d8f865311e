#pragma once

#include <boost/function.hpp>

namespace Tavrin {
namespace Net {
namespace Curl {

// The end of one transfer, with its CURLcode (an int here, so that users need not
// include curl.h to name it). Posted once to the I/O service.
typedef boost::function<void(int code)> TransferHandler;

} // namespace Curl
} // namespace Net
} // namespace Tavrin
