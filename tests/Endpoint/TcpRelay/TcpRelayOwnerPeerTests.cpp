// Who may take the relay port, against real processes: socat run as another user
// through setpriv, and socat as ours, over a scripted peer-to-peer session.
#include "Endpoint/TcpRelay/TcpRelaySession.h"

#include "Endpoint/TcpRelay/RelaySessionFixture.h"
#include "IO/Channels/ClosedChannelManager.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"

#include <boost/asio/error.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace Tavrin {
namespace Endpoint {
namespace TcpRelay {
namespace {

using Testing::ChildProcess;
using Testing::OutsideProgram;
using Testing::RelaySessionFixture;

typedef std::vector<std::string> Lines;

const unsigned NobodyId = 65534;

struct TcpRelayOwner : RelaySessionFixture
{
    // socat sending text to the relay port and then reading until the relay's end. It
    // is the process that holds the connection (no pipeline: its pid is the child's).
    std::string Socat(std::uint16_t port, const std::string& text) const
    {
        return OutsideProgram("socat") + " -t 30 SYSTEM:'printf " + text + "' TCP:127.0.0.1:" + std::to_string(port);
    }

    std::string AsNobody(const std::string& command) const
    {
        return OutsideProgram("setpriv") + " --reuid=" + std::to_string(NobodyId) + " --regid=" +
               std::to_string(NobodyId) + " --clear-groups " + command;
    }

    // The first line of the relay session that starts with text, once there is one
    // (empty after 30 s).
    std::string WaitForLineStarting(const std::string& text)
    {
        for (int i = 0; i < 30000; ++i)
        {
            for (const std::string& line : RelayLines())
                if (line.compare(0, text.size(), text) == 0)
                    return line;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::string();
    }

    // A clean end closes the peer's stream and leaves its end to it: no abort follows
    // from the sole stream channel. That abort once came a grace period later by the
    // runtime clock, which is this test's manual one: a timer armed under it and left
    // there would, once the steady clock is back, wait for ever, and the process-wide
    // I/O threads would never finish their tear-down. The close happened before the
    // Disconnect that the caller has seen.
    void ExpectTheStreamClosedAndNeverAborted()
    {
        EXPECT_EQ(factory->stream->closes, 1);
        clock.Advance(IO::Channels::ClosedChannelManager::GracePeriod);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(factory->stream->aborts, 0);
    }

    // Until the fake stream holds count bytes written by the relay.
    std::string WaitForWritten(std::size_t count)
    {
        for (int i = 0; i < 30000 && factory->stream->WrittenSoFar().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return factory->stream->WrittenSoFar();
    }
};

TEST_F(TcpRelayOwner, RegressionAnotherUsersConnectionTakingThePortFirstIsRefused)
{
    MakeRelay();
    factory->Connect();
    const std::uint16_t port = relay->Listen(0);
    ASSERT_NE(0, port);

    // Nobody's socat comes first: refused, its connection closed, so socat ends.
    ChildProcess intruder("exec " + AsNobody(Socat(port, "intruder")));
    const std::string refused = WaitForLineStarting("E Accept refused, remote port=");
    EXPECT_NE(refused.find(": owned by user " + std::to_string(NobodyId) + ", not " + std::to_string(::geteuid())),
              std::string::npos)
        << refused;
    intruder.Wait();
    EXPECT_TRUE(notes.Notes().empty());

    // Ours then relays, on the same port.
    ChildProcess host("exec " + Socat(port, "host"));
    EXPECT_EQ(notes.WaitFor(1), Lines{"Connect"});
    EXPECT_EQ(WaitForWritten(4), "host");
    for (int i = 0; i < 30000 && !factory->stream->HasPendingRead(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    factory->stream->CompleteRead("", boost::asio::error::eof);
    EXPECT_EQ(notes.WaitFor(2), (Lines{"Connect", "Disconnect"}));
    EXPECT_EQ(host.Wait(), 0);
    ExpectTheStreamClosedAndNeverAborted();
}

TEST_F(TcpRelayOwner, OnlyTheNamedProcessOfOurUserIsRelayed)
{
    MakeRelay();
    factory->Connect();
    const std::uint16_t port = relay->Listen(0, TcpRelayPeerCheck::UserAndProcess);
    ASSERT_NE(0, port);

    // A process of our own user comes first and waits for the host to be named.
    ChildProcess other("exec " + Socat(port, "other"));
    WaitForLineStarting("I Accept waits for the peer process, remote port=");
    ChildProcess host("exec " + Socat(port, "host"));
    relay->SetPeerProcess(host.Pid());
    EXPECT_NE(WaitForLineStarting("E Accept refused, remote port=")
                  .find(": not held by process " + std::to_string(host.Pid())),
              std::string::npos);
    EXPECT_EQ(notes.WaitFor(1), Lines{"Connect"});
    EXPECT_EQ(WaitForWritten(4), "host");
    other.Wait();
}

} // namespace
} // namespace TcpRelay
} // namespace Endpoint
} // namespace Tavrin
