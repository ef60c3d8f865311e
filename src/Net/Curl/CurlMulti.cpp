/*
 * Owns a libcurl multi handle and turns its error codes into exceptions. The socket and timer
 * callbacks must be set before AddEasy, because adding a handle can already make libcurl call the
 * timer callback. SocketAction then moves the transfers on, and InfoRead collects the results of
 * those that have ended.
 */
#include "Net/Curl/CurlMulti.h"

#include "Net/Curl/CurlEasy.h"
#include "Net/Curl/ErrorCategoryCurlm.h"
#include "Net/Curl/LibCurl.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Curl {
namespace {

// The location comes from the calling line, so the exception names the libcurl call that failed
// and not this helper.
void Check(const Core::SourceLocation& location, CURLMcode code)
{
    if (code != CURLM_OK)
        ThrowCurlMultiError(location, code);
}

} // namespace

CurlMultiPtr CurlMulti::Create()
{
    // Instance() comes first so that libcurl's global initialisation has run before the handle is
    // made.
    return boost::make_shared<CurlMulti>(LibCurl::Instance()->MultiInit());
}

CurlMulti::CurlMulti(CURLM* handle) : m_handle(handle) {}

CurlMulti::~CurlMulti()
{
    curl_multi_cleanup(m_handle);
}

void CurlMulti::SetPipelining(long pipelining)
{
    // HTTP/1.1 pipelining is gone from libcurl; 1 now asks for connection
    // multiplexing, which is what the option's only caller needs of it.
    Check(TAVRIN_SOURCE_LOCATION,
          curl_multi_setopt(m_handle, CURLMOPT_PIPELINING, pipelining != 0 ? CURLPIPE_MULTIPLEX : CURLPIPE_NOTHING));
}

void CurlMulti::SetSocketFunction(curl_socket_callback callback, void* data)
{
    Check(TAVRIN_SOURCE_LOCATION, curl_multi_setopt(m_handle, CURLMOPT_SOCKETFUNCTION, callback));
    Check(TAVRIN_SOURCE_LOCATION, curl_multi_setopt(m_handle, CURLMOPT_SOCKETDATA, data));
}

void CurlMulti::SetTimerFunction(curl_multi_timer_callback callback, void* data)
{
    Check(TAVRIN_SOURCE_LOCATION, curl_multi_setopt(m_handle, CURLMOPT_TIMERFUNCTION, callback));
    Check(TAVRIN_SOURCE_LOCATION, curl_multi_setopt(m_handle, CURLMOPT_TIMERDATA, data));
}

void CurlMulti::AddEasy(const CurlEasyPtr& easy)
{
    // Only the raw handle is passed on and no reference is kept: the caller keeps the easy object
    // alive until RemoveEasy.
    Check(TAVRIN_SOURCE_LOCATION, curl_multi_add_handle(m_handle, easy->GetHandle()));
}

void CurlMulti::RemoveEasy(const CurlEasyPtr& easy)
{
    Check(TAVRIN_SOURCE_LOCATION, curl_multi_remove_handle(m_handle, easy->GetHandle()));
}

int CurlMulti::SocketAction(curl_socket_t socket, int events)
{
    int running = 0;
    Check(TAVRIN_SOURCE_LOCATION, curl_multi_socket_action(m_handle, socket, events, &running));
    return running;
}

CurlMulti::CompletionList CurlMulti::InfoRead()
{
    CompletionList completions;
    int queued = 0;
    // Handle and result are copied out because libcurl's message does not outlive the handle's
    // removal.
    while (CURLMsg* message = curl_multi_info_read(m_handle, &queued))
    {
        if (message->msg == CURLMSG_DONE)
            completions.emplace_back(message->easy_handle, message->data.result);
    }
    return completions;
}

} // namespace Curl
} // namespace Net
} // namespace Tavrin
