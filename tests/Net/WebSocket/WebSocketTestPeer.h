#pragma once

// Test helpers for the WebSocket channel, its frame reader and its connector: frames
// and payloads written by hand, the client side of a handcrafted opening handshake, a
// raw server peer on a blocking loopback socket that sends and reads frames byte for
// byte, the lines of a test server run as a child process, futures over the channel's
// operations, and the fixture that makes a channel over a loopback connection. Every
// wait is bounded.

#include "IO/Channels/IMessageChannel.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Net/WebSocket/WebSocketChannel.h"
#include "Support/ChildProcess.h"
#include "Support/IOServiceRunner.h"
#include "Support/ManualClock.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include <chrono>
#include <cstdint>
#include <future>
#include <initializer_list>
#include <string>
#include <vector>

#include <poll.h>

namespace Tavrin {
namespace Testing {

// Whether fd becomes readable within milliseconds.
inline bool WaitReadable(int fd, int milliseconds)
{
    pollfd entry = {fd, POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) == 1;
}

// The bytes given by value, for frames and fields written out by hand.
inline std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (int value : values)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

// size bytes without a short period, so that a chunk lost, doubled or put out of
// order shows in a comparison.
inline std::string Pattern(std::size_t size)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(i * 7 + i / 251);
    return text;
}

struct WebSocketFrame
{
    bool final = false;
    int opcode = -1;
    bool masked = false;
    unsigned length7 = 0; // the 7-bit length field: the length, or 126 / 127
    std::string payload;  // unmasked

    // For a close frame: the code (0 when none) and the reason.
    int CloseCode() const
    {
        return payload.size() >= 2 ? (static_cast<std::uint8_t>(payload[0]) << 8 | static_cast<std::uint8_t>(payload[1]))
                                   : 0;
    }
    std::string CloseReason() const { return payload.size() > 2 ? payload.substr(2) : std::string(); }
};

// One frame as a server sends it (unmasked) unless a key is given.
inline std::string MakeWebSocketFrame(int opcode, const std::string& payload, bool final = true,
                                      const std::string& key = std::string())
{
    std::string frame;
    frame.push_back(static_cast<char>((final ? 0x80 : 0) | opcode));
    const char maskBit = key.empty() ? 0 : static_cast<char>(0x80);
    const std::size_t n = payload.size();
    if (n < 126)
    {
        frame.push_back(static_cast<char>(maskBit | n));
    }
    else if (n < 65536)
    {
        frame.push_back(static_cast<char>(maskBit | 126));
        frame.push_back(static_cast<char>(n >> 8));
        frame.push_back(static_cast<char>(n));
    }
    else
    {
        frame.push_back(static_cast<char>(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<char>(static_cast<std::uint64_t>(n) >> shift));
    }
    frame += key;
    for (std::size_t i = 0; i < n; ++i)
        frame.push_back(key.empty() ? payload[i] : static_cast<char>(payload[i] ^ key[i % 4]));
    return frame;
}

// The opening request, on a connected socket.
inline void SendWebSocketOpeningRequest(boost::asio::ip::tcp::socket& socket, const std::string& path)
{
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
}

// Reads the reply headers and returns the bytes read past them. A reply other than
// 101 fails the test.
inline std::string ReadWebSocketOpeningReply(boost::asio::ip::tcp::socket& socket)
{
    std::string reply;
    char chunk[4096];
    std::size_t end;
    while ((end = reply.find("\r\n\r\n")) == std::string::npos)
    {
        if (!WaitReadable(socket.native_handle(), 10000))
        {
            ADD_FAILURE() << "no handshake reply";
            return std::string();
        }
        boost::system::error_code error;
        const std::size_t n = socket.read_some(boost::asio::buffer(chunk), error);
        if (error)
        {
            ADD_FAILURE() << "handshake reply cut off: " << error.message();
            return std::string();
        }
        reply.append(chunk, n);
    }
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 101"), 0) << reply;
    return reply.substr(end + 4);
}

// The server side of a connection, driven from the test thread.
class RawWebSocketPeer
{
public:
    RawWebSocketPeer()
        : m_acceptor(m_context, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0))
        , m_socket(m_context)
    {
    }

    unsigned short Port() const { return m_acceptor.local_endpoint().port(); }

    // Accepts the connection and reads the opening request.
    void Accept()
    {
        ASSERT_TRUE(WaitReadable(m_acceptor.native_handle(), 10000)) << "nobody connected";
        m_acceptor.accept(m_socket);
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos)
        {
            ASSERT_TRUE(WaitReadable(m_socket.native_handle(), 10000)) << "no opening request";
            char chunk[1024];
            boost::system::error_code error;
            request.append(chunk, m_socket.read_some(boost::asio::buffer(chunk), error));
            ASSERT_FALSE(error) << error.message();
        }
    }

    // A handcrafted 101 and then extra, in one write.
    void Reply101(const std::string& extra = std::string())
    {
        Send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n" +
             extra);
    }

    void Send(const std::string& bytes) { boost::asio::write(m_socket, boost::asio::buffer(bytes)); }

    // The next frame, or none at the end of the stream or after the wait.
    boost::optional<WebSocketFrame> ReadFrame(int milliseconds = 10000)
    {
        std::string header;
        if (!ReadExactly(2, header, milliseconds))
            return boost::none;
        WebSocketFrame frame;
        const std::uint8_t first = static_cast<std::uint8_t>(header[0]);
        const std::uint8_t second = static_cast<std::uint8_t>(header[1]);
        frame.final = (first & 0x80) != 0;
        frame.opcode = first & 0x0F;
        frame.masked = (second & 0x80) != 0;
        std::uint64_t length = second & 0x7F;
        frame.length7 = static_cast<unsigned>(length);
        std::string extended;
        const std::size_t extendedSize = length == 126 ? 2 : length == 127 ? 8 : 0;
        if (extendedSize)
        {
            if (!ReadExactly(extendedSize, extended, milliseconds))
                return boost::none;
            length = 0;
            for (char c : extended)
                length = length << 8 | static_cast<std::uint8_t>(c);
        }
        std::string key;
        if (frame.masked && !ReadExactly(4, key, milliseconds))
            return boost::none;
        if (!ReadExactly(static_cast<std::size_t>(length), frame.payload, milliseconds))
            return boost::none;
        for (std::size_t i = 0; frame.masked && i < frame.payload.size(); ++i)
            frame.payload[i] = static_cast<char>(frame.payload[i] ^ key[i % 4]);
        return frame;
    }

    // Frames up to and including the first close frame (or the end).
    boost::optional<WebSocketFrame> ReadUntilClose(int milliseconds = 10000)
    {
        for (int i = 0; i < 1000; ++i)
        {
            boost::optional<WebSocketFrame> frame = ReadFrame(milliseconds);
            if (!frame || frame->opcode == 8)
                return frame;
        }
        return boost::none;
    }

    // Whether the stream ends (after any bytes) within the wait.
    bool ReadsEndOfStream(int milliseconds = 10000)
    {
        for (int i = 0; i < 100000; ++i)
        {
            if (!WaitReadable(m_socket.native_handle(), milliseconds))
                return false;
            char chunk[4096];
            boost::system::error_code error;
            m_socket.read_some(boost::asio::buffer(chunk), error);
            if (error)
                return true;
        }
        return false;
    }

    void ShutdownWrite() { m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send); }
    void Close() { m_socket.close(); }

private:
    bool ReadExactly(std::size_t n, std::string& out, int milliseconds)
    {
        out.clear();
        while (out.size() < n)
        {
            if (!WaitReadable(m_socket.native_handle(), milliseconds))
                return false;
            std::vector<char> chunk(n - out.size());
            boost::system::error_code error;
            const std::size_t got = m_socket.read_some(boost::asio::buffer(chunk), error);
            if (error)
                return false;
            out.append(chunk.data(), got);
        }
        return true;
    }

    boost::asio::io_context m_context;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::ip::tcp::socket m_socket;
};

// The port a test server announces in its first line, "PORT <port>"; 0, and a
// failure, when the line says something else.
inline std::uint16_t AnnouncedPort(ChildProcess& server)
{
    const std::string line = server.ReadLine();
    if (line.compare(0, 5, "PORT ") != 0 || line.size() == 5)
    {
        ADD_FAILURE() << "no port announced: " << line;
        return 0;
    }
    return static_cast<std::uint16_t>(std::stoul(line.substr(5)));
}

// The server's next line that starts with prefix, skipping others; empty at its end.
inline std::string NextLineStartingWith(ChildProcess& server, const std::string& prefix)
{
    for (int i = 0; i < 10000; ++i)
    {
        const std::string line = server.ReadLine();
        if (line.empty() || line.compare(0, prefix.size(), prefix) == 0)
            return line;
    }
    return std::string();
}

// The outcome of one channel operation.
struct ChannelResult
{
    boost::system::error_code error;
    std::size_t bytes = 0;
    std::string data;
};

inline std::future<ChannelResult> ReadMessage(IO::Channels::IMessageChannel& channel, std::size_t size)
{
    auto promise = std::make_shared<std::promise<ChannelResult>>();
    auto buffer = std::make_shared<std::vector<char>>(size);
    channel.async_read_message(boost::asio::mutable_buffer(buffer->data(), size),
                               [promise, buffer](const boost::system::error_code& error, std::size_t n) {
                                   promise->set_value(ChannelResult{error, n, std::string(buffer->data(), n)});
                               });
    return promise->get_future();
}

inline std::future<ChannelResult> WriteMessage(IO::Channels::IMessageChannel& channel, const std::string& message)
{
    auto promise = std::make_shared<std::promise<ChannelResult>>();
    auto data = std::make_shared<std::string>(message);
    channel.async_write_message(boost::asio::const_buffer(data->data(), data->size()),
                                [promise, data](const boost::system::error_code& error, std::size_t n) {
                                    promise->set_value(ChannelResult{error, n, std::string()});
                                });
    return promise->get_future();
}

inline std::future<ChannelResult> ShutdownWrite(IO::Channels::IMessageChannel& channel)
{
    auto promise = std::make_shared<std::promise<ChannelResult>>();
    channel.async_shutdown_write(
        [promise](const boost::system::error_code& error) { promise->set_value(ChannelResult{error, 0, ""}); });
    return promise->get_future();
}

// The result, or a failure and timed_out when none comes within 20 s.
inline ChannelResult Outcome(std::future<ChannelResult>&& future)
{
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the operation did not complete";
        return ChannelResult{boost::asio::error::timed_out, 0, ""};
    }
    return future.get();
}

// The ping settings a channel reads when it is made (seconds), and what they are
// outside the tests that change them.
const char* const WebSocketPingIntervalKey = "Tavrin.Net.WebSocketChannel.ClientPingInterval";
const char* const WebSocketPingTimeoutKey = "Tavrin.Net.WebSocketChannel.ClientPingTimeout";

inline void SetWebSocketPingSettings(int interval, int timeout)
{
    Utility::ConfigurationManager::Instance()->Set(WebSocketPingIntervalKey, interval);
    Utility::ConfigurationManager::Instance()->Set(WebSocketPingTimeoutKey, timeout);
}

// A channel over a loopback connection, on I/O threads of the test's own and the
// runtime clock in the test's hand. After each test the channel is aborted, the ping
// settings are restored and the threads have run all that was pending.
class WebSocketChannelFixture : public testing::Test
{
protected:
    // A socket connected to port on loopback with the opening request for path sent,
    // the ping settings set for the channel to come.
    Net::Sockets::TcpSocketPtr Connect(std::uint16_t port, const std::string& path, int interval, int timeout)
    {
        SetWebSocketPingSettings(interval, timeout);
        const Net::Sockets::TcpSocketPtr socket = boost::make_shared<Net::Sockets::TcpSocket>(runner.Service());
        socket->connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
        SendWebSocketOpeningRequest(*socket, path);
        return socket;
    }

    // Reads the opening reply and makes the channel over the connection, handing it
    // whatever came behind the reply.
    void MakeChannel(const Net::Sockets::TcpSocketPtr& socket)
    {
        const std::string ahead = ReadWebSocketOpeningReply(*socket);
        channel = Net::WebSocketChannel::Create(boost::make_shared<Net::Sockets::TcpStreamChannel>(socket, 0), ahead);
    }

    void TearDown() override
    {
        if (channel)
            channel->abort();
        channel.reset();
        SetWebSocketPingSettings(90, 45);
        // Lets the closed-channel manager's grace period pass.
        clock.Advance(boost::chrono::seconds(1));
        runner.Join();
    }

    // The clock before the threads that read it, gone after they are joined.
    ManualClock clock;
    IOServiceRunner runner{2};
    Net::WebSocketChannelPtr channel;
};

} // namespace Testing
} // namespace Tavrin
