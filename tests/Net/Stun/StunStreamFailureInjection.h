#pragma once

// A stream transport under the TCP router and a stream channel user, with the n-th
// operation on the stream below failing: the user reads 4 bytes at a time, each read
// started by the one before, while a STUN message and two application-data writes go
// out and the sending side is shut down. Each run is to end with one handler call per
// operation started, the STUN side told of the end once, and nothing left alive.

#include "Net/Stun/StunStreamChannel.h"
#include "Net/Stun/StunTcpTransportProtocolRouter.h"
#include "StunChunkedStreamChannel.h"
#include "StunRouterOwnerFake.h"
#include "StunTcpFramingDriver.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace Testing {

struct StreamFailureScript
{
    // What the stream plays to its reader, in reads of at most 5 bytes.
    std::string input;
    // The STUN message sent through the router.
    std::string stun;
    // The two application-data writes, as the transport takes them.
    std::string first;
    std::string second;
    // The transport over the stream.
    std::function<IStunTransportProtocolPtr(const IO::Channels::IStreamChannelPtr&)> makeTransport;
};

struct StreamFailureOutcome
{
    // Handler calls per operation started: "read 3", "stun", "write 1", ...
    std::map<std::string, int> calls;
    int started = 0;
    int streamOperations = 0;
    int stunFailures = 0;
    bool alive = true;
};

inline StreamFailureOutcome RunWithStreamFailureAt(const StreamFailureScript& script, int failAt)
{
    const StunTransportId id(TcpPeer("10.0.0.1", 5000), TcpPeer("192.0.2.1", 3478));
    StreamFailureOutcome outcome;
    boost::asio::io_context service;
    boost::weak_ptr<StunChunkedStreamChannel> weakStream;
    boost::weak_ptr<StunTcpTransportProtocolRouter> weakRouter;
    std::vector<std::string> lines;
    {
        const auto stream = boost::make_shared<StunChunkedStreamChannel>(service, script.input, 5);
        stream->failAt = failAt;
        weakStream = stream;
        const auto protocol = boost::make_shared<StunLineProtocol>(lines);
        const auto owner = boost::make_shared<StunRouterOwnerFake>(service);
        const auto router = StunTcpTransportProtocolRouter::Create(script.makeTransport(stream));
        weakRouter = router;
        router->SetStunHandler(protocol, false);
        router->EnableApplicationData();
        router->Start();
        owner->manager.tcp[id] = router;
        const auto channel = boost::make_shared<StunStreamChannel>(owner, id);

        const auto count = [&outcome](const std::string& name) {
            ++outcome.started;
            return [&outcome, name] { ++outcome.calls[name]; };
        };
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
        router->AsyncSendStunMessage(Utility::ConstBufferDescriptor(script.stun.data(), script.stun.size()),
                                     [stunDone](const StunTransportErrorPtr&, std::size_t) { stunDone(); });
        const auto write1 = count("write 1");
        channel->async_write_some(boost::asio::buffer(script.first),
                                  [write1](const boost::system::error_code&, std::size_t) { write1(); });
        const auto write2 = count("write 2");
        channel->async_write_some(boost::asio::buffer(script.second),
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

// The clean run, then a run with each of its stream operations failing (and one past
// them).
inline void ExpectEveryStreamFailurePointEndsCleanly(const StreamFailureScript& script, int leastOperations)
{
    const StreamFailureOutcome clean = RunWithStreamFailureAt(script, -1);
    ASSERT_GT(clean.streamOperations, leastOperations);
    // The clean run ends at the end of the stream: the last read gets it.
    EXPECT_EQ(clean.stunFailures, 1);
    for (int n = 0; n <= clean.streamOperations; ++n)
    {
        SCOPED_TRACE("operation " + std::to_string(n) + " fails");
        const StreamFailureOutcome outcome = RunWithStreamFailureAt(script, n);
        EXPECT_EQ(static_cast<int>(outcome.calls.size()), outcome.started) << "an operation without its handler call";
        for (const auto& call : outcome.calls)
            EXPECT_EQ(call.second, 1) << call.first;
        EXPECT_EQ(outcome.stunFailures, 1) << "the STUN side hears of the end once";
        EXPECT_FALSE(outcome.alive);
    }
}

} // namespace Testing
} // namespace Stun
} // namespace Net
} // namespace Tavrin
