// The TCP relay session over a scripted peer-to-peer session and real loopback
// connections: the two halves arriving in either order, the failures of setting up,
// the listen time-out on the manual clock, the ends of relaying, and the order of the
// notifications.
#include "Endpoint/TcpRelay/TcpRelaySession.h"

#include "Endpoint/PeerToPeer/PeerToPeerSessionRawStreamChannel.h"
#include "Endpoint/PeerToPeer/PeerToPeerTerminationReason.h"
#include "Endpoint/PeerToPeer/ScriptedTransportFactory.h"
#include "Endpoint/TcpRelay/RelaySessionFixture.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Tavrin {
namespace Endpoint {
namespace TcpRelay {
namespace {

using PeerToPeer::MakeTerminationReasonErrorCode;
using PeerToPeer::PeerToPeerTerminationReason;
using Testing::RelaySessionFixture;
using boost::asio::ip::tcp;

typedef std::vector<std::string> Lines;

// As the Nagle test below shows, "true" and an absent key both set TCP_NODELAY on the accepted
// socket, while "false" leaves it at 0.
const char* const DisableNagleKey = "Tavrin.Library.Net.Stun.DisableNagle";

// Reads what the connection carries until its end: the bytes and how it ended.
std::string ReadToEnd(tcp::socket& socket, boost::system::error_code& error)
{
    std::string bytes;
    char chunk[65536];
    // The loop can only end through an error, so error is set whenever this returns: eof after an
    // orderly close, connection_reset after a reset. Tests use that difference to tell how the
    // relay let go of the connection. There is no time limit, so a connection that stays open
    // blocks here.
    for (;;)
    {
        const std::size_t n = socket.read_some(boost::asio::buffer(chunk), error);
        bytes.append(chunk, n);
        if (error)
            return bytes;
    }
}

// Blocks until size bytes have come or the connection ends. The string has its full size
// beforehand, so after a short read it still holds size characters, the missing ones as zero
// bytes, and the expectation on error reports it.
std::string ReadExactly(tcp::socket& socket, std::size_t size)
{
    std::string bytes(size, '\0');
    boost::system::error_code error;
    boost::asio::read(socket, boost::asio::buffer(&bytes[0], size), error);
    EXPECT_FALSE(error) << error.message();
    return bytes;
}

// A real loopback client plays the local host, factory plays the peer's side and notes records
// what the relay reports. The relay works on other threads, so the helpers poll in steps of real
// milliseconds, up to 3000 of them. Those waits do not move the manual clock, and so cannot set
// off the time-outs under test.
struct TcpRelaySessionTest : RelaySessionFixture
{
    // The session's stream and the local connection, in the given order; relaying has
    // started once this returns.
    boost::shared_ptr<tcp::socket> Relaying(bool sessionFirst)
    {
        // Making the relay also creates its session through the factory, so this has to come
        // before factory->Connect() in either order.
        MakeRelay();
        if (sessionFirst)
            factory->Connect();
        const std::uint16_t port = relay->Listen(0);
        EXPECT_NE(0, port);
        const boost::shared_ptr<tcp::socket> client = ConnectClient(port);
        // A client's connect can succeed while the connection is still queued in the kernel,
        // before the relay has accepted it. Only the relay's own line proves the accept, and
        // without that wait the session might still come first.
        if (!sessionFirst)
        {
            // The connection is taken before the session connects.
            RunUntilLine("I Accept successful, local port=" + std::to_string(port) + " remote port=" +
                         std::to_string(client->local_endpoint().port()));
            factory->Connect();
        }
        // The note comes once both halves are there, whichever was last. Waiting for it lets
        // callers use factory->stream straight away.
        EXPECT_EQ(notes.WaitFor(1), Lines{"Connect"});
        return client;
    }

    // Matches only the start, for lines whose tail varies, such as an error with its cause. A line
    // shorter than start simply does not match.
    bool HasLineStarting(const std::string& start)
    {
        for (const std::string& line : RelayLines())
            if (line.compare(0, start.size(), start) == 0)
                return true;
        return false;
    }

    void RunUntilLine(const std::string& line)
    {
        for (int i = 0; i < 3000 && !HasLine(line); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(HasLine(line)) << line;
    }

    // Until the fake stream has a read outstanding (the P2P-to-TCP relay has begun).
    void WaitForStreamRead()
    {
        // The stream must exist already, so the session has to be connected before this is called.
        // A test waits here before each CompleteRead because the scripted bytes answer a read that
        // the relay has issued.
        for (int i = 0; i < 3000 && !factory->stream->HasPendingRead(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A fatal assertion in a helper leaves only the helper: the calling test records the
        // failure and carries on.
        ASSERT_TRUE(factory->stream->HasPendingRead());
    }
};

TEST_F(TcpRelaySessionTest, EitherOrderOfSessionAndLocalConnectionStartsRelayingOnceWithOneConnect)
{
    for (const bool sessionFirst : {true, false})
    {
        SCOPED_TRACE(sessionFirst ? "session first" : "local connection first");
        // Both rounds share one fixture, so the count is taken anew each time: the relay must add
        // exactly one session to it, whatever earlier rounds created.
        const int created = factory->created;
        const boost::shared_ptr<tcp::socket> client = Relaying(sessionFirst);
        ASSERT_EQ(created + 1, factory->created);
        EXPECT_EQ(factory->parameters->connectTimeout, boost::chrono::seconds(30));
        EXPECT_EQ(factory->parameters->role, PeerToPeer::PeerToPeerSessionRole::Responder);
        EXPECT_EQ(factory->parameters->id, Id());

        // Both ways.
        boost::asio::write(*client, boost::asio::buffer(std::string("to the peer")));
        WaitForStreamRead();
        factory->stream->CompleteRead("to the host");
        EXPECT_EQ(ReadExactly(*client, 11), "to the host");
        for (int i = 0; i < 3000 && factory->stream->WrittenSoFar().size() < 11; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(factory->stream->WrittenSoFar(), "to the peer");

        // Checked after data has passed both ways, so a second Connect raised by the later of the
        // two halves would have had time to show.
        EXPECT_EQ(notes.Notes(), Lines{"Connect"});
        EXPECT_EQ(notes.Ids(), std::vector<PeerToPeer::PeerToPeerSessionId>{Id()});
        // The next round reuses the notes. Without the clearing, its WaitFor(1) would be met at
        // once by this round's Connect.
        relay.reset();
        factory->Terminates();
        notes.Clear();
    }
}

TEST_F(TcpRelaySessionTest, SecondLocalConnectionFindsNoListener)
{
    MakeRelay();
    factory->Connect();
    const std::uint16_t port = relay->Listen(0);
    const boost::shared_ptr<tcp::socket> first = ConnectClient(port);
    // The Connect shows that the first connection has been taken. Trying the second any earlier
    // could find the listener still open and be queued instead of refused.
    ASSERT_EQ(notes.WaitFor(1), Lines{"Connect"});
    boost::system::error_code error;
    ConnectClient(port, error);
    EXPECT_EQ(error, boost::asio::error::connection_refused);
}

TEST_F(TcpRelaySessionTest, ListenTimesOutAtExactlyThirtySecondsAndTellsThePeer)
{
    MakeRelay();
    factory->Connect();
    ASSERT_NE(0, relay->Listen(0));
    // The stream has to be in the relay's hands before the time-out, since the test goes on to
    // count its abort. The next test covers the time-out without a stream.
    for (int i = 0; i < 3000 && !HasLine("I P2P connection established"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Stops at 29.999 s, where nothing may have happened yet; the single millisecond added below
    // makes it 30.000 s. Together they catch a limit that is too short as well as one that is too
    // long.
    clock.Advance(boost::chrono::seconds(30) - boost::chrono::milliseconds(1));
    // A timer that the clock has passed fires within a millisecond; give it fifty.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(notes.Notes().empty());
    EXPECT_FALSE(HasLine("E  Listen timed out"));

    clock.Advance(boost::chrono::milliseconds(1));
    // This is one note, not two: the notification's name followed by its failure, so WaitFor(1) is
    // enough.
    EXPECT_EQ(notes.WaitFor(1), Lines{"Connect AcceptFailed"});
    EXPECT_TRUE(HasLine("E  Listen timed out"));
    // The session's stream was aborted: the peer hears Aborted, once.
    EXPECT_EQ(factory->stream->aborts, 1);
    EXPECT_EQ(factory->Terminates(), std::vector<int>{static_cast<int>(PeerToPeerTerminationReason::Aborted)});
}

TEST_F(TcpRelaySessionTest, ListenTimeOutWithoutASessionStreamStillTerminatesTheSession)
{
    // The session is never connected, so there is no stream whose abort could end it. The relay
    // has to terminate the session itself, which the state check at the end confirms.
    MakeRelay();
    ASSERT_NE(0, relay->Listen(0));
    clock.Advance(boost::chrono::seconds(30));
    EXPECT_EQ(notes.WaitFor(1), Lines{"Connect AcceptFailed"});
    EXPECT_EQ(factory->Terminates(), std::vector<int>{static_cast<int>(PeerToPeerTerminationReason::Aborted)});
    EXPECT_EQ(factory->session->GetState(), PeerToPeer::PeerToPeerSessionState::Terminated);
}

TEST_F(TcpRelaySessionTest, SessionConnectFailuresAreMappedAndCloseTheLocalConnection)
{
    struct Case
    {
        const char* name;
        boost::system::error_code error;
        const char* note;
    };
    // Only PeerOffline in the termination reasons' own category may become SessionPeerOffline. The
    // last case has the value 8 in the system category and must map to the general failure, so a
    // mapping that compared numbers without their category would fail here.
    const std::vector<Case> cases = {
        {"the session's time-out", boost::system::error_code(ETIMEDOUT, boost::system::system_category()),
         "Connect SessionConnectFailed"},
        {"peer offline", MakeTerminationReasonErrorCode(PeerToPeerTerminationReason::PeerOffline),
         "Connect SessionPeerOffline"},
        {"refused by the peer", MakeTerminationReasonErrorCode(PeerToPeerTerminationReason::RejectedByPeer),
         "Connect SessionConnectFailed"},
        {"PeerOffline's number in another category", boost::system::error_code(8, boost::system::system_category()),
         "Connect SessionConnectFailed"},
    };
    for (const Case& one : cases)
    {
        SCOPED_TRACE(one.name);
        MakeRelay();
        const std::uint16_t port = relay->Listen(0);
        const boost::shared_ptr<tcp::socket> client = ConnectClient(port);
        // Makes sure the relay holds the connection before the session fails; otherwise the test
        // would not show that the failure closes an accepted connection.
        RunUntilLine("I Accept successful, local port=" + std::to_string(port) + " remote port=" +
                     std::to_string(client->local_endpoint().port()));
        factory->Fail(one.error);
        EXPECT_EQ(notes.WaitFor(1), Lines{one.note});
        boost::system::error_code ended;
        ReadToEnd(*client, ended);
        EXPECT_TRUE(ended == boost::asio::error::connection_reset || ended == boost::asio::error::eof)
            << ended.message();
        relay.reset();
        factory->Terminates();
        notes.Clear();
    }
}

TEST_F(TcpRelaySessionTest, ListenAfterStopOpensNothing)
{
    MakeRelay();
    factory->Fail(boost::system::error_code(ETIMEDOUT, boost::system::system_category()));
    // The failure is handled on another thread. Its note proves that the relay has stopped before
    // Listen is called; without the wait, Listen could still come first and succeed.
    ASSERT_EQ(notes.WaitFor(1), Lines{"Connect SessionConnectFailed"});
    EXPECT_EQ(relay->Listen(0), 0);
    for (const std::string& line : RelayLines())
        EXPECT_EQ(line.find("Listening on port"), std::string::npos) << line;
}

TEST_F(TcpRelaySessionTest, ListenOnAPortInUseFailsWithListenFailed)
{
    // Port 0 lets the kernel choose a free port, and the acceptor keeps it taken until the test
    // ends. Listen then reports the failure twice, by returning 0 and by a note, and the session
    // is aborted as well.
    tcp::acceptor taken(clientService, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    MakeRelay();
    EXPECT_EQ(relay->Listen(taken.local_endpoint().port()), 0);
    EXPECT_EQ(notes.WaitFor(1), Lines{"Connect ListenFailed"});
    EXPECT_EQ(factory->Terminates(), std::vector<int>{static_cast<int>(PeerToPeerTerminationReason::Aborted)});
}

// The TCP_NODELAY value of this process's socket whose local port is localPort and
// whose peer's is remotePort: the accepted side of a relayed connection.
int NoDelayOfAcceptedSocket(std::uint16_t localPort, std::uint16_t remotePort)
{
    // Client and accepted socket live in this same process, so the ports must match in the right
    // direction. With a relay on 40000 and a client on 50000, the accepted socket has local 40000
    // and remote 50000, the client's own the reverse. The result is -1 when no socket matches or
    // the folder cannot be opened.
    DIR* folder = ::opendir("/proc/self/fd");
    int found = -1;
    while (dirent* entry = folder != nullptr ? ::readdir(folder) : nullptr)
    {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in local{}, remote{};
        socklen_t localSize = sizeof local, remoteSize = sizeof remote;
        // The name is tested first because atoi turns "." and ".." into 0, which would pass for
        // descriptor 0. Descriptors that are not sockets, or have no peer, such as listeners, fail
        // one of the two calls and are passed over.
        if (entry->d_name[0] == '.' || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0 || local.sin_family != AF_INET)
            continue;
        if (ntohs(local.sin_port) == localPort && ntohs(remote.sin_port) == remotePort)
        {
            int value = -1;
            socklen_t size = sizeof value;
            if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &size) == 0)
                found = value;
        }
    }
    if (folder != nullptr)
        ::closedir(folder);
    return found;
}

TEST_F(TcpRelaySessionTest, NagleSettingIsWrittenToTheAcceptedSocketEitherWay)
{
    struct Case
    {
        const char* value; // null: the key as it stands (absent, or "true" after an earlier run)
        int noDelay;
    };
    // The order matters: the case without a value has to run before the others write the key.
    for (const Case& one : {Case{nullptr, 1}, Case{"false", 0}, Case{"true", 1}})
    {
        SCOPED_TRACE(one.value != nullptr ? one.value : "absent");
        if (one.value != nullptr)
            Utility::ConfigurationManager::Instance()->Set(DisableNagleKey, one.value);
        const boost::shared_ptr<tcp::socket> client = Relaying(true);
        // The ports are swapped on purpose: the client's remote port is the accepted socket's
        // local one.
        EXPECT_EQ(NoDelayOfAcceptedSocket(client->remote_endpoint().port(), client->local_endpoint().port()),
                  one.noDelay);
        relay.reset();
        factory->Terminates();
        notes.Clear();
    }
    // The configuration belongs to the process and outlives this test, so it is left at the value
    // that acts like an absent key.
    Utility::ConfigurationManager::Instance()->Set(DisableNagleKey, "true");
}

TEST_F(TcpRelaySessionTest, HalfCloseLeavesTheOtherDirectionRunningUntilItsEnd)
{
    const boost::shared_ptr<tcp::socket> client = Relaying(true);
    boost::asio::write(*client, boost::asio::buffer(std::string("request")));
    client->shutdown(tcp::socket::shutdown_send);
    // The client's end of sending reaches the relay as an end of stream, which it passes on as a
    // shutdown of the peer's stream. The bytes sent before it must have been written by then, so
    // "request" is checked right after without another wait.
    for (int i = 0; i < 3000 && factory->stream->shutdowns == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(factory->stream->shutdowns, 1);
    EXPECT_EQ(factory->stream->WrittenSoFar(), "request");

    // The other direction still carries data.
    WaitForStreamRead();
    factory->stream->CompleteRead("answer");
    EXPECT_EQ(ReadExactly(*client, 6), "answer");
    EXPECT_EQ(notes.Notes(), Lines{"Connect"});
    // The relay issues a new read after delivering "answer", and the end of stream has to answer
    // that one. Only with this second direction finished does Disconnect follow.
    WaitForStreamRead();
    factory->stream->CompleteRead("", boost::asio::error::eof);
    EXPECT_EQ(notes.WaitFor(2), (Lines{"Connect", "Disconnect"}));
}

TEST_F(TcpRelaySessionTest, RegressionCleanEndClosesThePeerStreamSoTheSessionEndsWithSuccess)
{
    const boost::shared_ptr<tcp::socket> client = Relaying(true);
    boost::asio::write(*client, boost::asio::buffer(std::string("last bytes")));
    client->shutdown(tcp::socket::shutdown_send);
    WaitForStreamRead();
    // The client has already ended its sending, so this ends the second direction and both have
    // finished without an error.
    factory->stream->CompleteRead("", boost::asio::error::eof);
    ASSERT_EQ(notes.WaitFor(2), (Lines{"Connect", "Disconnect"}));

    // Closed, not aborted: what was written still reaches the peer, and the session
    // ends with Success rather than Aborted.
    EXPECT_EQ(factory->stream->WrittenSoFar(), "last bytes");
    EXPECT_EQ(factory->stream->closes, 1);
    EXPECT_EQ(factory->stream->aborts, 0);
    EXPECT_EQ(factory->Terminates(), std::vector<int>{static_cast<int>(PeerToPeerTerminationReason::Success)});
    // The local connection ends by end of stream, not by a reset.
    boost::system::error_code ended;
    EXPECT_EQ(ReadToEnd(*client, ended), "");
    EXPECT_EQ(ended, boost::asio::error::eof);

    // "last bytes" is 10 bytes long and the peer sent none, hence the two totals. A clean end must
    // also leave no line of level E.
    const Lines lines = RelayLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "I TCP to P2P completed: 10 bytes transferred"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "I P2P to TCP completed: 0 bytes transferred"), lines.end());
    for (const std::string& line : lines)
        EXPECT_NE(line[0], 'E') << line;
}

TEST_F(TcpRelaySessionTest, FailedDirectionEndsBothAndAbortsTheSession)
{
    const boost::shared_ptr<tcp::socket> client = Relaying(true);
    WaitForStreamRead();
    // The client has closed nothing, so the relay still has a read open on the local connection.
    // The failure has to end that direction too, or the session would never finish.
    factory->stream->CompleteRead("", boost::asio::error::connection_reset);
    EXPECT_EQ(notes.WaitFor(2), (Lines{"Connect", "Disconnect"}));
    // Only the first line of each entry is kept, since the cause follows on the next one. The two
    // directions may log in either order, so the list is sorted before it is compared.
    Lines failures;
    for (const std::string& line : RelayLines())
        if (line[0] == 'E')
            failures.push_back(line.substr(0, line.find('\n')));
    // Each direction's end is logged by direction and cause: the failed read, and the
    // read of the local connection that the failure aborted.
    std::sort(failures.begin(), failures.end());
    EXPECT_EQ(failures, (Lines{"E P2P read failed", "E TCP read failed"}));
    EXPECT_GE(factory->stream->aborts, 1);
    EXPECT_EQ(factory->stream->closes, 0);
    EXPECT_EQ(factory->Terminates(), std::vector<int>{static_cast<int>(PeerToPeerTerminationReason::Aborted)});
    boost::system::error_code ended;
    ReadToEnd(*client, ended);
    // The host must see a reset: an ordinary end of stream would make a broken transfer look
    // complete.
    EXPECT_EQ(ended, boost::asio::error::connection_reset);
}

TEST_F(TcpRelaySessionTest, ReleasingTheRelaySessionTellsNobodyButEndsTheSession)
{
    MakeRelay();
    ASSERT_NE(0, relay->Listen(0));
    relay.reset();
    EXPECT_EQ(factory->Terminates(), std::vector<int>{static_cast<int>(PeerToPeerTerminationReason::Aborted)});
    // With the runner's work finished, no note can arrive after the check below.
    runner.Join();
    EXPECT_TRUE(notes.Notes().empty());
}

TEST_F(TcpRelaySessionTest, ConnectionWaitingForThePeerProcessIsTakenWhenItIsNamed)
{
    MakeRelay();
    factory->Connect();
    const std::uint16_t port = relay->Listen(0, TcpRelayPeerCheck::UserAndProcess);
    const boost::shared_ptr<tcp::socket> client = ConnectClient(port);
    RunUntilLine("I Accept waits for the peer process, remote port=" + std::to_string(client->local_endpoint().port()));
    EXPECT_TRUE(notes.Notes().empty());
    // The client socket belongs to this test's own process, so its own pid is the one that
    // matches. The session was already connected, so the missing name was all that held Connect
    // back.
    relay->SetPeerProcess(::getpid());
    EXPECT_EQ(notes.WaitFor(1), Lines{"Connect"});
}

TEST_F(TcpRelaySessionTest, ConnectionOfAnotherProcessIsRefusedAndListeningGoesOnUntilTheTimeOut)
{
    MakeRelay();
    factory->Connect();
    const std::uint16_t port = relay->Listen(0, TcpRelayPeerCheck::UserAndProcess);
    const boost::shared_ptr<tcp::socket> client = ConnectClient(port);
    const std::string remote = std::to_string(client->local_endpoint().port());
    RunUntilLine("I Accept waits for the peer process, remote port=" + remote);
    // The parent is a real process of another pid that does not hold the client's socket.
    relay->SetPeerProcess(::getppid());
    RunUntilLine("E Accept refused, remote port=" + remote + ": not held by process " + std::to_string(::getppid()));
    boost::system::error_code ended;
    ReadToEnd(*client, ended);
    EXPECT_TRUE(ended == boost::asio::error::eof || ended == boost::asio::error::connection_reset) << ended.message();
    // Still listening: the next connection is checked against the same process.
    const boost::shared_ptr<tcp::socket> second = ConnectClient(port);
    const std::string secondRemote = std::to_string(second->local_endpoint().port());
    RunUntilLine("E Accept refused, remote port=" + secondRemote + ": not held by process " +
                 std::to_string(::getppid()));
    EXPECT_TRUE(notes.Notes().empty());
    // The manual clock has not moved since Listen, so the whole thirty seconds are still to run
    // despite the two refusals.
    clock.Advance(boost::chrono::seconds(30));
    EXPECT_EQ(notes.WaitFor(1), Lines{"Connect AcceptFailed"});
}

TEST_F(TcpRelaySessionTest, ConnectionStillWaitingForThePeerProcessAtTheTimeOutFails)
{
    MakeRelay();
    const std::uint16_t port = relay->Listen(0, TcpRelayPeerCheck::UserAndProcess);
    const boost::shared_ptr<tcp::socket> client = ConnectClient(port);
    RunUntilLine("I Accept waits for the peer process, remote port=" + std::to_string(client->local_endpoint().port()));
    clock.Advance(boost::chrono::seconds(30));
    EXPECT_EQ(notes.WaitFor(1), Lines{"Connect AcceptFailed"});
    // A connection parked for its process check must not be left open by the time-out: the client
    // sees it end.
    boost::system::error_code ended;
    ReadToEnd(*client, ended);
    EXPECT_TRUE(ended == boost::asio::error::eof || ended == boost::asio::error::connection_reset) << ended.message();
}

TEST_F(TcpRelaySessionTest, ConnectionOfAnotherUserIdIsRefused)
{
    MakeRelay();
    // The client's socket belongs to our effective user, so expecting the next id makes the check
    // fail without a second account. Run as user 1000, the line reads "owned by user 1000, not
    // 1001".
    relay->SetPeerUser(static_cast<std::uint32_t>(::geteuid()) + 1);
    const std::uint16_t port = relay->Listen(0);
    const boost::shared_ptr<tcp::socket> client = ConnectClient(port);
    RunUntilLine("E Accept refused, remote port=" + std::to_string(client->local_endpoint().port()) +
                 ": owned by user " + std::to_string(::geteuid()) + ", not " + std::to_string(::geteuid() + 1));
    EXPECT_TRUE(notes.Notes().empty());
}

// The waiting connection is reset before the process is named: its remote port can
// no longer be read. The line shows "?" for it, nothing fails, and the accept goes on
// to the next connection.
TEST_F(TcpRelaySessionTest, PortThatCannotBeReadAfterTheAcceptShowsAsAQuestionMarkAndTheAcceptGoesOn)
{
    MakeRelay();
    factory->Connect();
    const std::uint16_t port = relay->Listen(0, TcpRelayPeerCheck::UserAndProcess);
    const boost::shared_ptr<tcp::socket> gone = ConnectClient(port);
    RunUntilLine("I Accept waits for the peer process, remote port=" + std::to_string(gone->local_endpoint().port()));
    // Lingering for zero seconds makes close send a reset instead of an orderly end, so the
    // accepted socket loses its peer at once.
    gone->set_option(boost::asio::socket_base::linger(true, 0));
    gone->close();
    relay->SetPeerProcess(::getpid());
    const std::string refused = "E Accept refused, remote port=?: its owner cannot be looked up";
    for (int i = 0; i < 3000 && !HasLineStarting(refused); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(HasLineStarting(refused)) << ::testing::PrintToString(RelayLines());
    EXPECT_TRUE(notes.Notes().empty());

    // The process is named by now, so this connection is checked on arrival and taken without
    // waiting.
    const boost::shared_ptr<tcp::socket> client = ConnectClient(port);
    EXPECT_EQ(notes.WaitFor(1), Lines{"Connect"});
    EXPECT_TRUE(HasLine("I Accept successful, local port=" + std::to_string(port) +
                        " remote port=" + std::to_string(client->local_endpoint().port())));
}

// Makes real raw stream channel sessions in the initiator role over one scripted
// transport, which the test leaves silent: the session never connects.
class SilentRawSessionFactory : public ITcpRelayPeerSessionFactory
{
public:
    const boost::shared_ptr<Testing::RecordingQueuedSender> sender =
        boost::make_shared<Testing::RecordingQueuedSender>();
    const boost::shared_ptr<Testing::ScriptedTransportFactory> transports =
        boost::make_shared<Testing::ScriptedTransportFactory>("Relay");
    // Kept here as well as by the relay, so that the test can still read the session's state after
    // it has failed.
    PeerToPeer::IPeerToPeerSessionPtr session;

private:
    PeerToPeer::IPeerToPeerSessionPtr DoCreateSession(IO::io_service& service,
                                                      const TcpRelayPeerSessionParameters& parameters,
                                                      const TcpRelayConnectHandler& handler) override
    {
        const Utility::SerializableBuffer content{Utility::ConstBufferDescriptor(parameters.applicationContent)};
        // The relay's own time-out and handler go straight to the session, so the thirty seconds
        // tested below are measured by the session, and its failure reaches the relay as it would
        // outside a test.
        session = PeerToPeer::PeerToPeerSessionRawStreamChannel::CreateInitiator(
            service, parameters.id, parameters.peer, sender, parameters.application, content, {transports},
            parameters.connectTimeout, handler);
        session->Start();
        return session;
    }
};

TEST_F(TcpRelaySessionTest, RawSessionThatNeverConnectsFailsWithSessionConnectFailedAtExactlyThirtySeconds)
{
    const boost::shared_ptr<SilentRawSessionFactory> raw = boost::make_shared<SilentRawSessionFactory>();
    // Listen is never called, so the session's connect time-out is the only one that can end this
    // relay.
    MakeRelayOver(raw, raw->sender, PeerToPeer::PeerToPeerSessionRole::Initiator);
    ASSERT_TRUE(raw->session);
    ASSERT_EQ(raw->transports->Starts(), 1);

    clock.Advance(boost::chrono::seconds(30) - boost::chrono::milliseconds(1));
    // A timer that the clock has passed fires within a millisecond; give it fifty.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(notes.Notes().empty());
    EXPECT_NE(raw->session->GetState(), PeerToPeer::PeerToPeerSessionState::Terminated);

    clock.Advance(boost::chrono::milliseconds(1));
    EXPECT_EQ(notes.WaitFor(1), Lines{"Connect SessionConnectFailed"});
    EXPECT_TRUE(HasLineStarting("E P2P session connect failed"));
    EXPECT_EQ(raw->session->GetState(), PeerToPeer::PeerToPeerSessionState::Terminated);
    EXPECT_EQ(raw->transports->Last()->aborts, 1);
}

struct TcpRelaySessionOnFourThreads : RelaySessionFixture
{
    // With a single thread, notifications could not overlap and the order would hold by itself.
    // Four threads leave one free to run Disconnect while another is still inside Connect.
    TcpRelaySessionOnFourThreads() : RelaySessionFixture(4) {}
};

TEST_F(TcpRelaySessionOnFourThreads, RegressionDisconnectNeverStartsBeforeConnectHasReturned)
{
    std::promise<void> disconnectPosted;
    std::atomic<bool> connectReturned(false);
    std::atomic<bool> overtaken(false);
    // Set before the relay exists, so that no notification can slip past it. The future can be
    // fetched from the promise only once, which suits the single Connect expected here.
    notes.onCall = [&](const std::string& note) {
        if (note == "Connect")
        {
            // Hold the Connect until the Disconnect is queued and a free thread could
            // have run it.
            disconnectPosted.get_future().wait_for(std::chrono::seconds(30));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            connectReturned = true;
        }
        else if (!connectReturned)
            overtaken = true;
    };
    MakeRelay();
    factory->Connect();
    const boost::shared_ptr<tcp::socket> client = ConnectClient(relay->Listen(0));
    // Connect is being held at this point, so progress is read from the stream instead of the
    // notes. The stream pointer is tested first because the session's connection may not have
    // produced it yet.
    for (int i = 0; i < 3000 && !(factory->stream && factory->stream->HasPendingRead()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    client->shutdown(tcp::socket::shutdown_send);
    factory->stream->CompleteRead("", boost::asio::error::eof);
    // The stream's close marks the clean end of both directions, the point from which a Disconnect
    // is due. Only then is the held Connect released; if the close never comes, the loop gives up
    // and releases it anyway.
    for (int i = 0; i < 3000 && factory->stream->closes == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    disconnectPosted.set_value();
    EXPECT_EQ(notes.WaitFor(2), (Lines{"Connect", "Disconnect"}));
    EXPECT_FALSE(overtaken);
}

} // namespace
} // namespace TcpRelay
} // namespace Endpoint
} // namespace Tavrin
