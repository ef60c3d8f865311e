#pragma once

#include "Net/NetworkNamespace.h"
#include "Net/Stun/StunMessage.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryDirectory.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include <poll.h>
#include <sys/stat.h>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace Testing {

// A port free for both UDP and TCP on loopback at the moment of asking.
inline std::uint16_t FreeLoopbackPort()
{
    const boost::asio::ip::address loopback = boost::asio::ip::make_address("127.0.0.1");
    boost::asio::io_context service;
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        boost::asio::ip::udp::socket udp(service, boost::asio::ip::udp::endpoint(loopback, 0));
        const std::uint16_t port = udp.local_endpoint().port();
        boost::system::error_code error;
        boost::asio::ip::tcp::acceptor tcp(service);
        tcp.open(boost::asio::ip::tcp::v4());
        tcp.bind(boost::asio::ip::tcp::endpoint(loopback, port), error);
        if (!error)
            return port;
    }
    throw std::runtime_error("no free port");
}

// coturn on 127.0.0.1 on a port of its own, its pid and log files in a temporary
// directory. The options are given in a configuration file there, readable only by
// us, so that a user's password never shows on a command line. Given a network
// namespace, it runs on the loopback interface of that namespace, or on the address
// given, which listens and relays (an address of an interface of that namespace), on
// the port given (the standard 3478, say, in a namespace of the test's) or a free one.
class CoturnTestServer
{
public:
    // options: one "name" or "name=value" a line, as in turnserver.conf.
    // With tls, it also listens for TLS on TlsEndpoint(), with a self-signed
    // certificate made for the run.
    explicit CoturnTestServer(const std::string& options, const Tavrin::Testing::NetworkNamespace* space = nullptr,
                              bool tls = false, const std::string& address = "127.0.0.1", std::uint16_t port = 0)
        : m_address(boost::asio::ip::make_address(address)), m_port(port != 0 ? port : FreeLoopbackPort())
        , m_tlsPort(tls ? FreeLoopbackPort() : 0)
    {
        const std::string dir = m_dir.Path().string();
        const std::string config = dir + "/turnserver.conf";
        std::string tlsOptions = "no-tls\n";
        while (tls && m_tlsPort == m_port)
            m_tlsPort = FreeLoopbackPort();
        if (tls)
        {
            Tavrin::Testing::RunProgram(Tavrin::Testing::OutsideProgram("openssl") +
                                        " req -x509 -newkey rsa:2048 -nodes -keyout " + dir + "/key.pem -out " + dir +
                                        "/cert.pem -days 1 -subj /CN=localhost 2>/dev/null");
            tlsOptions = "tls-listening-port=" + std::to_string(m_tlsPort) + "\ncert=" + dir + "/cert.pem\npkey=" + dir +
                         "/key.pem\n";
        }
        {
            std::ofstream file(config);
            ::chmod(config.c_str(), S_IRUSR | S_IWUSR);
            file << "listening-ip=" << address << "\nrelay-ip=" << address << "\nlistening-port=" << m_port << "\n"
                 << tlsOptions << "no-dtls\nno-cli\nfingerprint\nsimple-log\nno-stdout-log\npidfile=" << dir
                 << "/turnserver.pid\nlog-file=" << dir << "/turn.log\n"
                 << options;
        }
        const std::string inside =
            space == nullptr ? std::string() : Tavrin::Testing::OutsideProgram("ip") + " netns exec '" + space->Name() + "' ";
        m_process = std::make_unique<Tavrin::Testing::ChildProcess>(
            "exec " + inside + Tavrin::Testing::OutsideProgram("turnserver") + " -c " + config + " >/dev/null 2>&1");
        const bool answering =
            space == nullptr ? WaitUntilAnswering() : space->Inside([this] { return WaitUntilAnswering(); });
        if (!answering)
            throw std::runtime_error("turnserver did not answer");
    }

    boost::asio::ip::udp::endpoint Endpoint() const
    {
        return boost::asio::ip::udp::endpoint(m_address, m_port);
    }
    boost::asio::ip::tcp::endpoint TlsEndpoint() const
    {
        return boost::asio::ip::tcp::endpoint(m_address, m_tlsPort);
    }
    void Stop() { m_process.reset(); }

    // What coturn has written to its log so far.
    std::string LogText() const
    {
        std::ifstream file((m_dir.Path() / "turn.log").string());
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

private:
    // A bare Binding request every 100 ms until one is answered, for at most 10 s.
    bool WaitUntilAnswering()
    {
        boost::asio::io_context service;
        boost::asio::ip::udp::socket socket(service, boost::asio::ip::udp::endpoint(m_address, 0));
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const auto request = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
            const auto bytes = request->GetWireBytes();
            socket.send_to(boost::asio::buffer(bytes.data, bytes.size), Endpoint());
            pollfd descriptor{socket.native_handle(), POLLIN, 0};
            if (::poll(&descriptor, 1, 100) == 1)
                return true;
        }
        return false;
    }

    Tavrin::Testing::TemporaryDirectory m_dir;
    const boost::asio::ip::address m_address;
    std::uint16_t m_port;
    std::uint16_t m_tlsPort;
    std::unique_ptr<Tavrin::Testing::ChildProcess> m_process;
};

} // namespace Testing
} // namespace Stun
} // namespace Net
} // namespace Tavrin
