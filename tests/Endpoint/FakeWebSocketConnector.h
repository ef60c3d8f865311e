#pragma once

// A WebSocket connector driven by the test: each AsyncConnect is recorded with its
// URI and header lines, and completes only when the test says so, posted like the
// real connector's completion.

#include "Net/WebSocket/IAsyncWebSocketConnector.h"

#include <boost/asio/io_service.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

class FakeWebSocketConnector : public Net::IAsyncWebSocketConnector
{
public:
    struct Connect
    {
        std::string uri;
        bool discoverProxy;
        std::vector<std::string> lines;
        ConnectHandler handler;
    };

    explicit FakeWebSocketConnector(IO::io_service& service) : m_service(service) {}

    std::vector<Connect> connects;

    // Completes the oldest connect that has not completed yet.
    void Complete(const boost::system::error_code& error, const std::vector<std::string>& replyLines = {},
                  const IO::Channels::IMessageChannelPtr& channel = IO::Channels::IMessageChannelPtr())
    {
        if (m_completed == connects.size())
            throw std::logic_error("no connect outstanding");
        const ConnectHandler handler = connects[m_completed++].handler;
        m_service.post([handler, error, replyLines, channel] {
            handler(error, Net::WebSocketResponseHeaderLines(replyLines), channel);
        });
    }

    std::size_t Outstanding() const { return connects.size() - m_completed; }

private:
    IO::io_service& GetIOServiceImpl() override { return m_service; }

    void AsyncConnectImpl(const Net::WebSocketUri& uri, bool discoverProxy,
                          const Net::WebSocketRequestHeaderLines& extraHeaderLines,
                          const ConnectHandler& handler) override
    {
        connects.push_back(
            Connect{uri.ToString(), discoverProxy, std::vector<std::string>(extraHeaderLines.begin(), extraHeaderLines.end()),
                    handler});
    }

    IO::io_service& m_service;
    std::size_t m_completed = 0;
};

} // namespace Testing
} // namespace Tavrin
