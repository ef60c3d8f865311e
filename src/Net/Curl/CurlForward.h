#pragma once

// libcurl's handle types and the layer's shared pointers, without curl/curl.h: a header
// that only passes handles around includes this one.

#include <boost/shared_ptr.hpp>

typedef void CURL;
typedef void CURLM;

namespace Tavrin {
namespace Net {
namespace Curl {

class CurlEasy;
class CurlMulti;
typedef boost::shared_ptr<CurlEasy> CurlEasyPtr;
typedef boost::shared_ptr<CurlMulti> CurlMultiPtr;

} // namespace Curl
} // namespace Net
} // namespace Tavrin
