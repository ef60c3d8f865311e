#pragma once

#include "IO/Channels/IMessageChannel.h"
#include "IO/IOService.h"
#include "Net/WebSocket/WebSocketUri.h"
#include "Utility/Text/StringTypes.h"

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/range/any_range.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <string>

namespace Tavrin {
namespace Net {

// Header lines that the caller adds to the opening handshake, each without CR LF.
typedef boost::any_range<Utility::UriString, boost::forward_traversal_tag, const Utility::UriString&, std::ptrdiff_t>
    WebSocketRequestHeaderLines;
// The header lines of the server's reply, from its status line to the blank line that
// ends it, each with its CR LF.
typedef boost::any_range<std::string, boost::forward_traversal_tag, const std::string&, std::ptrdiff_t>
    WebSocketResponseHeaderLines;

// Opens client WebSocket connections whose channel carries binary messages.
class IAsyncWebSocketConnector : private boost::noncopyable
{
public:
    // Exactly once per connect, on an I/O thread, never inside AsyncConnect: success,
    // the reply's header lines and the channel; or an error, no lines and a null
    // channel. Never called once the connector is destroyed.
    typedef boost::function<void(const boost::system::error_code& error,
                                 const WebSocketResponseHeaderLines& responseHeaderLines,
                                 const IO::Channels::IMessageChannelPtr& channel)>
        ConnectHandler;

    virtual ~IAsyncWebSocketConnector() = default;

    IO::io_service& GetIOService() { return GetIOServiceImpl(); }

    // Starts one connect and returns at once; several may be in progress. The extra
    // header lines are sent after the connector's own, in the caller's order.
    void AsyncConnect(const WebSocketUri& uri, bool discoverProxy, const WebSocketRequestHeaderLines& extraHeaderLines,
                      const ConnectHandler& handler)
    {
        AsyncConnectImpl(uri, discoverProxy, extraHeaderLines, handler);
    }

private:
    virtual IO::io_service& GetIOServiceImpl() = 0;
    virtual void AsyncConnectImpl(const WebSocketUri& uri, bool discoverProxy,
                                  const WebSocketRequestHeaderLines& extraHeaderLines,
                                  const ConnectHandler& handler) = 0;
};

typedef boost::shared_ptr<IAsyncWebSocketConnector> IAsyncWebSocketConnectorPtr;

} // namespace Net
} // namespace Tavrin
