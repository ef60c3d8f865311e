/*
 * Tests that run a STUN transport factory against real loopback sockets and read the results back
 * from those sockets. The fixture wires one io_context to two recording factories, which override
 * the hook that wraps a socket in a transport and keep the socket for inspection. UDP transports
 * come back directly from the call, while TCP connects report through a completion that stores its
 * outcome and runs only when the test drives the io_context. Most behaviour is held in a table of
 * cases that each reduce what they saw to one string. The Nagle setting lives in a process-wide
 * configuration object, so it is put back to "true" between cases and when the fixture goes.
 */
#include "Net/Stun/StunTransportProtocolFactory.h"

#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/UdpSocket.h"
#include "Net/Stun/StunTransportProtocolRawTcpFactory.h"
#include "Net/Stun/StunTransportProtocolRawUdpFactory.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/socket.h>

using namespace Tavrin::Net::Stun;
using Tavrin::Net::Sockets::TcpSocket;
using Tavrin::Net::Sockets::UdpSocket;
using Tavrin::Utility::ConfigurationManager;
namespace ip = boost::asio::ip;

namespace {

const ip::address Loopback = ip::make_address("127.0.0.1");

// The factories as they are, keeping each socket they made a transport on, so that
// the test can read the socket's options back.
class RecordingUdpFactory : public StunTransportProtocolRawUdpFactory
{
public:
    // Shared ownership keeps the socket object readable here beside the transport. Entries are
    // only ever appended, so index 0 is the first socket since the last Make().
    std::vector<boost::shared_ptr<UdpSocket>> sockets;

protected:
    IStunTransportProtocolPtr CreateTransportProtocol(const boost::shared_ptr<UdpSocket>& socket) override
    {
        // Recorded before the base call, so a socket is listed even if making its transport fails.
        // An empty list therefore shows that the failure came earlier, at the bind for example.
        sockets.push_back(socket);
        return StunTransportProtocolRawUdpFactory::CreateTransportProtocol(socket);
    }
};

class RecordingTcpFactory : public StunTransportProtocolRawTcpFactory
{
public:
    std::vector<boost::shared_ptr<TcpSocket>> sockets;
    // A peer that reset before the transport was made: its endpoints can no longer
    // be read.
    bool closeFirst = false;

protected:
    IStunTransportProtocolPtr CreateTransportProtocol(const boost::shared_ptr<TcpSocket>& socket,
                                                      boost::system::error_code& error) override
    {
        sockets.push_back(socket);
        // The close has to come before the base call, which then meets a closed descriptor when it
        // reads the endpoints.
        if (closeFirst)
            socket->close();
        return StunTransportProtocolRawTcpFactory::CreateTransportProtocol(socket, error);
    }
};

struct Connected
{
    // Needed beside the error, because a default error_code also means success: without this flag
    // a connect still pending would look like one that succeeded with a null transport.
    bool called = false;
    boost::system::error_code error;
    IStunTransportProtocolPtr transport;
};

struct FactoryFixture : testing::Test
{
    FactoryFixture() { Make(); }
    // The setting outlives the fixture, so a test that ends early through an exception would
    // otherwise leave its value to the tests that follow.
    ~FactoryFixture() override { ConfigurationManager::Instance()->Set(StunTransportProtocolTcpFactoryBase::DisableNagleKey, "true"); }

    // Replaces both recorders and the factory over them, which empties the socket lists. The TCP
    // factory takes in the Nagle setting as it is constructed, so a changed setting has effect
    // only if Make() is called after it.
    void Make()
    {
        udp = boost::make_shared<RecordingUdpFactory>();
        tcp = boost::make_shared<RecordingTcpFactory>();
        factory = boost::make_shared<StunTransportProtocolFactory>(service, udp, tcp);
    }

    // The completion holds a reference, not a copy, so the result must stay alive for as long as
    // the completion can still run.
    StunTransportConnectCompletion Into(Connected& result)
    {
        return [&result](const boost::system::error_code& error, const IStunTransportProtocolPtr& transport) {
            result.called = true;
            result.error = error;
            result.transport = transport;
        };
    }
    // Runs handlers until the connect has completed (10 s at most: a connect to
    // loopback completes at once or is refused at once).
    void RunUntil(const Connected& result)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // An io_context that has run out of work stays stopped, and run_one_for would then return
        // at once without running anything. The restart lets one test drive the service several
        // times.
        service.restart();
        // Waiting in slices of 100 ms lets the deadline be checked even when no handler becomes
        // ready. On a timeout the loop simply ends, and the caller sees called still false.
        while (!result.called && std::chrono::steady_clock::now() < deadline)
            service.run_one_for(std::chrono::milliseconds(100));
    }

    ip::tcp::acceptor Listening(const ip::address& address)
    {
        // Port 0 lets the system pick a free port, which callers read from local_endpoint(). This
        // constructor opens, binds and listens; the kernel completes connects from the backlog, so
        // no test has to call accept. The acceptor must stay in scope while a connect is under
        // way.
        ip::tcp::acceptor acceptor(service, ip::tcp::endpoint(address, 0));
        return acceptor;
    }

    // Declared first so that it is destroyed last: the factories and the sockets they recorded
    // refer to it and must go before it does.
    boost::asio::io_context service;
    boost::shared_ptr<RecordingUdpFactory> udp;
    boost::shared_ptr<RecordingTcpFactory> tcp;
    boost::shared_ptr<StunTransportProtocolFactory> factory;
};

TEST_F(FactoryFixture, JoinsBothSidesUnderItsService)
{
    EXPECT_TRUE(factory->HasUdpFactory());
    EXPECT_TRUE(factory->HasTcpFactory());
    EXPECT_EQ(&factory->GetIoService(), &service);
    // A null TCP factory is a valid argument and leaves a factory for UDP alone. It shares the
    // fixture's UDP recorder, so Stop() comes last, when nothing more is made through either.
    const auto udpOnly = boost::make_shared<StunTransportProtocolFactory>(service, udp, IStunTransportProtocolTcpFactoryPtr());
    EXPECT_FALSE(udpOnly->HasTcpFactory());
    udpOnly->Stop();
}

// One line per edge case: what the case saw, against what it must see.
struct EdgeCase
{
    const char* name;
    // Several checks are joined into one string, with each bool printed as 1 or 0. "ok 1 0"
    // against an expected "ok 1 1" thus shows that the second check failed.
    std::function<std::string(FactoryFixture&)> run;
    std::string expected;
};

std::string Text(const boost::system::error_code& error)
{
    // The category goes in with the number, since equal numbers from different categories are
    // different errors. Expected values pass through this same function, so no platform's error
    // number is written out in the table.
    return error ? std::string(error.category().name()) + ":" + std::to_string(error.value()) : "ok";
}

TEST_F(FactoryFixture, EdgeCases)
{
    const std::vector<EdgeCase> cases = {
        {"UDP on port 0 reads the chosen port back",
         [](FactoryFixture& f) {
             boost::system::error_code error;
             const auto transport = f.factory->CreateUdpTransport(StunAddress(Loopback), error);
             // The endpoint comes from the socket itself, independently of what the transport
             // reports. With at(), a missing socket raises an exception instead of reading past
             // the end.
             const auto bound = f.udp->sockets.at(0)->local_endpoint();
             return Text(error) + " " + std::to_string(transport->GetLocalEndPoint() == StunEndPoint(bound) &&
                                                       bound.port() != 0) +
                    " " + std::to_string(transport->GetDescription() ==
                                         "[StunTransportRawUdp 127.0.0.1:" + std::to_string(bound.port()) + "]");
         },
         "ok 1 1"},
        {"UDP on a port in use fails at the bind",
         [](FactoryFixture& f) {
             // Stays open until the case returns, so its port is still occupied when the factory
             // tries to bind to it.
             ip::udp::socket taken(f.service, ip::udp::endpoint(Loopback, 0));
             boost::system::error_code error;
             const auto transport = f.factory->CreateUdpTransport(StunEndPoint(taken.local_endpoint()), error);
             // The final 0 places the failure: no socket reached the step that makes a transport.
             return Text(error) + " " + std::to_string(transport == nullptr) + " " + std::to_string(f.udp->sockets.size());
         },
         Text(boost::asio::error::address_in_use) + " 1 0"},
        {"UDP receive buffer of 131072 bytes (Linux reads back twice that)",
         [](FactoryFixture& f) {
             boost::system::error_code error;
             // Held: the transport closes its socket when it goes.
             const auto transport = f.factory->CreateUdpTransport(StunAddress(Loopback), error);
             // Asked of the kernel itself: asio halves what Linux reports.
             int size = 0;
             // An in and out argument: getsockopt reads the room available in size from it, then
             // writes back the length it filled. 131072 requested is reported as 2 * 131072 =
             // 262144, provided the kernel's limit on receive buffers allows the request.
             socklen_t length = sizeof size;
             ::getsockopt(f.udp->sockets.at(0)->native_handle(), SOL_SOCKET, SO_RCVBUF, &size, &length);
             return std::to_string(size);
         },
         "262144"},
        {"UDP on IPv6 is IPv6 only",
         [](FactoryFixture& f) {
             boost::system::error_code error;
             const auto transport = f.factory->CreateUdpTransport(StunAddress(ip::make_address("::1")), error);
             // On a host without IPv6 the case yields the error text, which is more telling than
             // an exception from the empty socket list below.
             if (error)
                 return Text(error);
             ip::v6_only only;
             f.udp->sockets.at(0)->get_option(only);
             return std::to_string(only.value());
         },
         "1"},
        {"UDP towards a remote binds the address that routes there",
         [](FactoryFixture& f) {
             boost::system::error_code error;
             // Nothing has to listen on port 9: the remote serves to choose the local address, and
             // the case checks only that address and a nonzero local port.
             const auto transport = f.factory->CreateUdpTransportToRemote(
                 StunEndPoint(StunProtocolType::Udp, StunAddress(Loopback), 9), error);
             return Text(error) + " " + transport->GetLocalEndPoint().GetAddress().ToString() + " " +
                    std::to_string(transport->GetLocalEndPoint().GetPort() != 0);
         },
         "ok 127.0.0.1 1"},
        {"UDP on an existing socket",
         [](FactoryFixture& f) {
             const auto socket = boost::make_shared<UdpSocket>(f.service);
             socket->open(ip::udp::v4());
             // The caller does the open and the bind here, in that order, because this overload
             // takes a socket that already has its local endpoint.
             socket->bind(ip::udp::endpoint(Loopback, 0));
             const auto transport = f.factory->CreateUdpTransport(socket);
             return std::to_string(transport->GetLocalEndPoint() == StunEndPoint(socket->local_endpoint()));
         },
         "1"},
        {"UDP on a socket that is not open throws local_endpoint",
         [](FactoryFixture& f) {
             try
             {
                 f.factory->CreateUdpTransport(boost::make_shared<UdpSocket>(f.service));
                 return std::string("no throw");
             }
             catch (const boost::system::system_error& e)
             {
                 // The exception text begins with the name of the failed operation, and the
                 // system's message follows. The first 14 characters are exactly "local_endpoint",
                 // which leaves out the part that varies by platform.
                 return std::string(e.what()).substr(0, 14);
             }
         },
         "local_endpoint"},
        {"TCP from an address: both endpoints read back, Nagle off, address reuse",
         [](FactoryFixture& f) {
             ip::tcp::acceptor acceptor = f.Listening(Loopback);
             Connected result;
             const StunEndPoint remote(acceptor.local_endpoint());
             f.factory->AsyncCreateTcpTransport(StunAddress(Loopback), remote, f.Into(result));
             f.RunUntil(result);
             // A failed connect returns its error text here, before the null transport is
             // dereferenced and before a socket that may not exist is looked up.
             if (!result.transport)
                 return Text(result.error);
             const auto& socket = *f.tcp->sockets.at(0);
             ip::tcp::no_delay noDelay;
             socket.get_option(noDelay);
             boost::asio::socket_base::reuse_address reuse;
             socket.get_option(reuse);
             const StunEndPoint local(socket.local_endpoint());
             return Text(result.error) + " " + std::to_string(result.transport->GetRemoteEndPoint() == remote) + " " +
                    std::to_string(result.transport->GetLocalEndPoint() == local && local.GetPort() != 0) + " " +
                    std::to_string(result.transport->GetDescription() ==
                                   "[StunTransportRawTcp " + local.ToString() + " " + remote.ToString() + "]") +
                    " nodelay " + std::to_string(noDelay.value()) + " reuse " + std::to_string(reuse.value()) +
                    " protocol " + std::to_string(static_cast<int>(result.transport->GetProtocolType()));
         },
         "ok 1 1 1 nodelay 1 reuse 1 protocol 0"},
        {"TCP with DisableNagle false keeps Nagle on",
         [](FactoryFixture& f) {
             ConfigurationManager::Instance()->Set(StunTransportProtocolTcpFactoryBase::DisableNagleKey, "false");
             // The loop has already built factories under "true". They must be built again after
             // the change, and f.tcp then names the new recorder, whose first socket is this
             // case's own.
             f.Make();
             ip::tcp::acceptor acceptor = f.Listening(Loopback);
             Connected result;
             f.factory->AsyncCreateTcpTransport(StunEndPoint(acceptor.local_endpoint()), f.Into(result));
             f.RunUntil(result);
             ip::tcp::no_delay noDelay;
             f.tcp->sockets.at(0)->get_option(noDelay);
             return Text(result.error) + " nodelay " + std::to_string(noDelay.value());
         },
         "ok nodelay 0"},
        {"TCP with DisableNagle not a boolean throws when the factory is made",
         [](FactoryFixture&) {
             // Only a separate factory is constructed under this value, so the fixture's own stay
             // intact. The loop restores "true" before its next Make(), which would otherwise
             // throw as well.
             ConfigurationManager::Instance()->Set(StunTransportProtocolTcpFactoryBase::DisableNagleKey, "maybe");
             try
             {
                 boost::make_shared<StunTransportProtocolRawTcpFactory>();
                 return std::string("made");
             }
             catch (const std::exception&)
             {
                 return std::string("thrown");
             }
         },
         "thrown"},
        {"TCP to IPv4 from an IPv6 local fails at the bind, posted",
         [](FactoryFixture& f) {
             Connected result;
             f.factory->AsyncCreateTcpTransport(StunEndPoint(StunProtocolType::Tcp, StunAddress(ip::make_address("::1")), 0),
                                                StunEndPoint(StunProtocolType::Tcp, StunAddress(Loopback), 9),
                                                f.Into(result));
             // Taken before any handler can run, so 0 proves that even an immediate failure is not
             // reported from inside the call. Callers can rely on the call returning before their
             // completion starts.
             const bool inline_ = result.called;
             f.RunUntil(result);
             // Checks only that there is some error and no transport; the exact code for mixed
             // address families is not pinned down.
             return std::to_string(inline_) + " " + std::to_string(result.called && result.error && !result.transport);
         },
         "0 1"},
        {"TCP refused",
         [](FactoryFixture& f) {
             std::uint16_t port;
             {
                 ip::tcp::acceptor closed = f.Listening(Loopback);
                 // The port is noted while the acceptor is open. The acceptor closes at the end of
                 // this block, leaving a port that was just free to use and has no listener, so
                 // the connect is refused.
                 port = closed.local_endpoint().port();
             }
             Connected result;
             f.factory->AsyncCreateTcpTransport(StunEndPoint(StunProtocolType::Tcp, StunAddress(Loopback), port),
                                                f.Into(result));
             f.RunUntil(result);
             return Text(result.error) + " " + std::to_string(result.transport == nullptr);
         },
         Text(boost::asio::error::connection_refused) + " 1"},
        {"TCP on IPv6 is IPv6 only",
         [](FactoryFixture& f) {
             ip::tcp::acceptor acceptor = f.Listening(ip::make_address("::1"));
             Connected result;
             f.factory->AsyncCreateTcpTransport(StunEndPoint(acceptor.local_endpoint()), f.Into(result));
             f.RunUntil(result);
             ip::v6_only only;
             f.tcp->sockets.at(0)->get_option(only);
             return Text(result.error) + " " + std::to_string(only.value()) + " " +
                    std::to_string(static_cast<int>(result.transport->GetAddressFamily()));
         },
         "ok 1 1"},
        {"TCP on an existing connected socket",
         [](FactoryFixture& f) {
             ip::tcp::acceptor acceptor = f.Listening(Loopback);
             const auto socket = boost::make_shared<TcpSocket>(f.service);
             // A blocking connect, which needs neither the service running nor an accept on the
             // other side.
             socket->connect(acceptor.local_endpoint());
             const auto transport = f.factory->CreateTcpTransport(socket);
             return std::to_string(transport->GetRemoteEndPoint() == StunEndPoint(acceptor.local_endpoint()));
         },
         "1"},
        {"TCP on a socket that is not connected throws",
         [](FactoryFixture& f) {
             const auto socket = boost::make_shared<TcpSocket>(f.service);
             // Opened but not connected, so that reading the remote endpoint fails with
             // not_connected. A socket never opened would give bad_descriptor instead.
             socket->open(ip::tcp::v4());
             try
             {
                 f.factory->CreateTcpTransport(socket);
                 return std::string("no throw");
             }
             catch (const boost::system::system_error& e)
             {
                 return Text(e.code());
             }
         },
         Text(boost::asio::error::not_connected)},
    };
    for (const EdgeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Fresh recorders for each case, so sockets from an earlier case cannot be found at index
        // 0.
        Make();
        // A mismatch is reported without ending the loop, so the remaining cases still run. The
        // trace above adds the case's name to the report.
        EXPECT_EQ(c.run(*this), c.expected);
        ConfigurationManager::Instance()->Set(StunTransportProtocolTcpFactoryBase::DisableNagleKey, "true");
    }
}

// The endpoints of a fresh connection are read inside the connect's completion; a
// peer that reset at once makes them unreadable. That is the connect's failure, with
// a null transport, not an exception out of an I/O handler.
TEST_F(FactoryFixture, RegressionAThrowOutOfAConnectCompletion)
{
    ip::tcp::acceptor acceptor = Listening(Loopback);
    tcp->closeFirst = true;
    Connected result;
    factory->AsyncCreateTcpTransport(StunEndPoint(acceptor.local_endpoint()), Into(result));
    // An exception thrown by a handler leaves through the call that runs the service, so this is
    // where one from the completion would surface.
    ASSERT_NO_THROW(RunUntil(result));
    EXPECT_TRUE(result.called);
    // This is the code for reading an endpoint of a closed socket, so it shows that the connect
    // itself went through and the later step failed.
    EXPECT_EQ(result.error, boost::asio::error::bad_descriptor);
    EXPECT_FALSE(result.transport);
}

TEST_F(FactoryFixture, DestroyingTheTcpFactoryDropsTheCompletionsOfItsConnects)
{
    ip::tcp::acceptor acceptor = Listening(Loopback);
    Connected result;
    factory->AsyncCreateTcpTransport(StunEndPoint(acceptor.local_endpoint()), Into(result));
    // The fixture gives up both its references after the connect has started but before any
    // handler has run, so the completion comes due when the TCP factory is already gone.
    factory.reset();
    tcp.reset();
    // The connect completes at once on loopback; with nothing else to do, run
    // returns once its completion has been dropped.
    service.restart();
    // Plain run() is used because RunUntil would wait its full 10 s for a call that must not come.
    // The result is still in scope, so a stray completion would set the flag and be noticed.
    service.run();
    EXPECT_FALSE(result.called);
}

} // namespace
