// The TCP router under a stream channel user, with the n-th operation on the stream
// below failing, for every n up to the operations of a clean run: each ends with one
// handler call per operation started, comes to rest, and leaves nothing alive.

#include "Net/Stun/StunTcpTransportProtocolRouter.h"

#include "Net/Stun/StunStreamChannel.h"
#include "StunBindingBytes.h"
#include "StunChunkedStreamChannel.h"
#include "StunFramingTestTransport.h"
#include "StunRouterOwnerFake.h"
#include "StunTcpFramingDriver.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;

namespace {

const StunTransportId Id(TcpPeer("10.0.0.1", 5000), TcpPeer("192.0.2.1", 3478));

struct Outcome
{
    // Handler calls per operation started: "read 3", "stun", "write 1", ...
    std::map<std::string, int> calls;
    int started = 0;
    int streamOperations = 0;
    int stunFailures = 0;
    bool alive = true;
};

Outcome RunWithFailureAt(int failAt)
{
    Outcome outcome;
    boost::asio::io_context service;
    boost::weak_ptr<StunChunkedStreamChannel> weakStream;
    boost::weak_ptr<StunTcpTransportProtocolRouter> weakRouter;
    std::vector<std::string> lines;
    {
        const std::string binding = StunBytes();
        const auto stream = boost::make_shared<StunChunkedStreamChannel>(
            service,
            StunFramingTestTransport::Frame(binding) + StunFramingTestTransport::Frame("hello") +
                StunFramingTestTransport::Frame("world!!"),
            5);
        stream->failAt = failAt;
        weakStream = stream;
        const auto protocol = boost::make_shared<StunLineProtocol>(lines);
        const auto owner = boost::make_shared<StunRouterOwnerFake>(service);
        const auto router =
            StunTcpTransportProtocolRouter::Create(boost::make_shared<StunFramingTestTransport>(stream, Id.local, Id.remote));
        weakRouter = router;
        router->SetStunHandler(protocol, false);
        router->EnableApplicationData();
        router->Start();
        owner->manager.tcp[Id] = router;
        const auto channel = boost::make_shared<StunStreamChannel>(owner, Id);

        const auto count = [&outcome](const std::string& name) {
            ++outcome.started;
            return [&outcome, name] { ++outcome.calls[name]; };
        };
        // Reads of 4 bytes, each started by the one before, until one fails.
        char buffer[4];
        int reads = 0;
        std::function<void()> read = [&] {
            const auto done = count("read " + std::to_string(reads++));
            channel->async_read_some(boost::asio::buffer(buffer), [&, done](const boost::system::error_code& error,
                                                                             std::size_t) {
                done();
                if (!error)
                    read();
            });
        };
        read();
        const auto stunDone = count("stun");
        router->AsyncSendStunMessage(Tavrin::Utility::ConstBufferDescriptor(binding.data(), binding.size()),
                                     [stunDone](const StunTransportErrorPtr&, std::size_t) { stunDone(); });
        const std::string first = "first write";
        const std::string second = "second write";
        const auto write1 = count("write 1");
        channel->async_write_some(boost::asio::buffer(first),
                                  [write1](const boost::system::error_code&, std::size_t) { write1(); });
        const auto write2 = count("write 2");
        channel->async_write_some(boost::asio::buffer(second),
                                  [write2](const boost::system::error_code&, std::size_t) { write2(); });
        const auto shutdown = count("shutdown");
        channel->async_shutdown_write([shutdown](const boost::system::error_code&) { shutdown(); });
        RunToRest(service);
        outcome.streamOperations = stream->operations;
        owner->manager.tcp.clear();
    }
    RunToRest(service);
    for (const std::string& line : lines)
        outcome.stunFailures += line.compare(0, 8, "failure ") == 0 ? 1 : 0;
    outcome.alive = !weakStream.expired() || !weakRouter.expired();
    return outcome;
}

TEST(StunTcpRouterFailureInjection, EveryFailurePointEndsWithOneCallPerOperationAndNothingLeft)
{
    const Outcome clean = RunWithFailureAt(-1);
    ASSERT_GT(clean.streamOperations, 5);
    // The clean run ends at the end of the stream: the last read gets it.
    EXPECT_EQ(clean.stunFailures, 1);
    for (int n = 0; n <= clean.streamOperations; ++n)
    {
        SCOPED_TRACE("operation " + std::to_string(n) + " fails");
        const Outcome outcome = RunWithFailureAt(n);
        EXPECT_EQ(static_cast<int>(outcome.calls.size()), outcome.started) << "an operation without its handler call";
        for (const auto& call : outcome.calls)
            EXPECT_EQ(call.second, 1) << call.first;
        EXPECT_EQ(outcome.stunFailures, 1) << "the STUN side hears of the end once";
        EXPECT_FALSE(outcome.alive);
    }
}

} // namespace
