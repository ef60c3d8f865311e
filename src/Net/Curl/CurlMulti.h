#pragma once

#include "Net/Curl/CurlForward.h"

#include <curl/curl.h>

#include <boost/noncopyable.hpp>

#include <utility>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Curl {

// The owner of one libcurl multi handle, driven in socket mode. Every failure is
// thrown as RuntimeException carrying the "curlm" error code. One thread at a time.
class CurlMulti : private boost::noncopyable
{
public:
    typedef std::vector<std::pair<CURL*, CURLcode>> CompletionList;

    static CurlMultiPtr Create();

    explicit CurlMulti(CURLM* handle);
    // curl_multi_cleanup; its result is ignored.
    ~CurlMulti();

    void SetPipelining(long pipelining);
    void SetSocketFunction(curl_socket_callback callback, void* data);
    void SetTimerFunction(curl_multi_timer_callback callback, void* data);
    void AddEasy(const CurlEasyPtr& easy);
    void RemoveEasy(const CurlEasyPtr& easy);
    // curl_multi_socket_action; libcurl's count of running transfers.
    int SocketAction(curl_socket_t socket, int events);
    // The (easy handle, result) of every queued completion message, in libcurl's order.
    CompletionList InfoRead();

private:
    CURLM* m_handle;
};

} // namespace Curl
} // namespace Net
} // namespace Tavrin
