// A peer-to-peer session over ICE between two hosts behind NAT routers
// (tests/Net/NatNetwork.h): the two TcpRelayPeer processes of IceSessionEnds, one in
// each host namespace, with the local edge (their signalling and relay) and coturn
// (STUN) in the public namespace, which both reach through their routers. The
// private networks have no route between them, so a host pair never connects:
// - behind port-preserving routers the session connects over a server-reflexive
//   pair beside the relay, "UDP with fail over to Relay";
// - behind symmetric routers every ICE pair fails, and the session runs on the relay
//   alone.
// Each file is fed to its socat only once ICE has come to its end (connected or
// failed), so that the data shows which paths the session had; it arrives whole
// (SHA-256 at both ends).

#include "Endpoint/PeerToPeer/IceSessionEnds.h"

#include "Net/NatNetwork.h"
#include "Support/PollUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace {

using Testing::NatMapping;
using Testing::NatNetwork;

// Enough for the reliable stream to have run a while on the path it has.
const std::uint64_t FileSize = 4ull << 20;
// How long ICE may take to connect or fail on a loaded machine; the agents' own
// checks end well within it.
const std::chrono::milliseconds IcePatience(90000);

// Copies the file into the FIFO once its reader (socat, once its TCP connection is
// up) has opened it, within patience; whether all of it went.
bool Feed(const std::string& fifo, const std::string& file, std::chrono::milliseconds patience)
{
    int descriptor = -1;
    const bool opened = Testing::PollUntil(
        [&] {
            // Without a reader a non-blocking open for writing fails with ENXIO.
            descriptor = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return descriptor >= 0;
        },
        patience, std::chrono::milliseconds(20));
    if (!opened)
        return false;
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buffer(64 * 1024);
    bool whole = true;
    while (whole && in)
    {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        std::size_t left = static_cast<std::size_t>(in.gcount());
        const char* at = buffer.data();
        while (whole && left > 0)
        {
            const ssize_t written = ::write(descriptor, at, left);
            if (written < 0 && errno == EINTR)
                continue;
            whole = written > 0;
            if (whole)
            {
                at += written;
                left -= static_cast<std::size_t>(written);
            }
        }
    }
    ::close(descriptor);
    return whole;
}

struct PeerToPeerIceBehindNat : Testing::IceSessionEnds
{
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root";
    }

    // The network of the kind asked, its kind proved by a probe from each host, with
    // the edge and coturn in its public namespace; false (and the test skipped) when
    // the namespaces cannot be made.
    bool MakeNetwork(const std::string& purpose, NatMapping mapping)
    {
        network.reset(new NatNetwork(purpose, mapping));
        if (!network->Available())
            return false;
        EXPECT_EQ(network->MappingMismatches(), "");
        fileSize = FileSize;
        Serve(network->Public(), NatNetwork::ServerAddress(), network->Host(0), network->Host(1));
        return true;
    }

    // Drops the TCP that the public namespace would forward from one router to the
    // other, leaving each host's TCP to the edge and coturn alone: a TCP pair then
    // cannot connect, and ICE takes UDP whatever the routers make of the agents'
    // simultaneous opens.
    void BlockTcpBetweenRouters() const
    {
        const std::string nft = Testing::OutsideProgram("nft");
        network->Public().Exec(nft + " add table inet between");
        network->Public().Exec(nft + " add chain inet between forward '{ type filter hook forward priority 0; }'");
        network->Public().Exec(nft + " add rule inet between forward meta l4proto tcp drop");
    }

    // The sessions start with socat connected at both relay ports, reading FIFOs that
    // stay silent until FeedFiles.
    void StartSilentTransfer()
    {
        for (const char* fifo : {"a.fifo", "b.fifo"})
            ASSERT_EQ(::mkfifo(Path(fifo).c_str(), 0600), 0) << fifo;
        StartTransfer("a.fifo", "b.fifo");
    }

    void FeedFiles()
    {
        bool fedA = false;
        std::thread feeder([&] { fedA = Feed(Path("a.fifo"), Path("a.in"), std::chrono::seconds(60)); });
        const bool fedB = Feed(Path("b.fifo"), Path("b.in"), std::chrono::seconds(60));
        feeder.join();
        EXPECT_TRUE(fedA && fedB) << "socat did not read its input";
    }

    // Waits until both processes' logs hold the text; whether they did within IcePatience.
    bool BothLogsHold(const std::string& text)
    {
        return Testing::PollUntil(
            [&] {
                return initiator.Log().find(text) != std::string::npos &&
                       responder.Log().find(text) != std::string::npos;
            },
            IcePatience, std::chrono::milliseconds(100));
    }

    bool BothDescribedAs(const std::string& description)
    {
        return Testing::PollUntil(
            [&] {
                return Testing::DescribedAs(initiator.Log(), SessionLogId, description) &&
                       Testing::DescribedAs(responder.Log(), SessionLogId, description);
            },
            IcePatience, std::chrono::milliseconds(100));
    }

    std::unique_ptr<NatNetwork> network;
};

TEST_F(PeerToPeerIceBehindNat, BehindPortPreservingNatsTheSessionConnectsOverAServerReflexivePair)
{
    if (!MakeNetwork("p2psrflx", NatMapping::PortPreserving))
        GTEST_SKIP() << "network namespaces cannot be made here";
    ASSERT_FALSE(HasFailure());
    BlockTcpBetweenRouters();
    StartSilentTransfer();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(BothDescribedAs("UDP with fail over to Relay"))
        << Testing::LinesWith(initiator.Log() + responder.Log(), "[PeerToPeer");
    FeedFiles();
    ExpectBothFilesWhole();
    PrintRelayed();
    ExpectConnectedOverAndCompleted("UDP");
    // The selected pair joins each host's server-reflexive candidate (its router's
    // public address, its own address as the base) to the other's.
    for (std::size_t host = 0; host < 2; ++host)
    {
        const Testing::TcpRelayPeerProcess& end = host == 0 ? initiator : responder;
        const std::string selected = Testing::LinesWith(end.Log(), "Selected Candidate Pair");
        const std::string local = "ServerReflexive [0-9A-F]+ " + NatNetwork::RouterPublicAddress(host) +
                                  " [0-9]+ " + NatNetwork::HostAddress(host) + " [0-9]+";
        const std::string remote = "ServerReflexive [0-9A-F]+ " + NatNetwork::RouterPublicAddress(1 - host) + " [0-9]+";
        EXPECT_TRUE(std::regex_search(selected, std::regex("Selected Candidate Pair 1 1 UDP [0-9A-F]+ \\([^ ]+ " +
                                                           local + "\\) \\([^ ]+ " + remote + "[ 0-9.]*\\)\n")))
            << end.name << ": " << selected;
        std::printf("%s: %s", end.name.c_str(), selected.c_str());
        for (const std::string& description : Testing::SessionDescriptions(end.Log(), SessionLogId))
            std::printf("%s: paths %s\n", end.name.c_str(), description.c_str());
    }
    std::printf("%s", leftLines.c_str());
}

TEST_F(PeerToPeerIceBehindNat, BehindSymmetricNatsIceFailsAndTheSessionRunsOnTheRelayAlone)
{
    if (!MakeNetwork("p2psym", NatMapping::Symmetric))
        GTEST_SKIP() << "network namespaces cannot be made here";
    ASSERT_FALSE(HasFailure());
    StartSilentTransfer();
    ASSERT_FALSE(HasFatalFailure());
    // The multiple-connection transport gives ICE up, as a connection that never
    // connected, and keeps the relay.
    EXPECT_TRUE(BothLogsHold("ICE Connection Failed"))
        << Testing::LinesWith(initiator.Log() + responder.Log(), "Connection");
    FeedFiles();
    ExpectBothFilesWhole();
    ExpectDescribedAsAndCompleted("Relay");
    for (const Testing::TcpRelayPeerProcess* end : {&initiator, &responder})
    {
        const std::string log = end->Log();
        EXPECT_EQ(Testing::LinesWith(log, "Selected Candidate Pair"), "") << end->name;
        for (const std::string& description : Testing::SessionDescriptions(log, SessionLogId))
            EXPECT_EQ(description, "Relay") << end->name;
        std::printf("%s:\n%s", end->name.c_str(), Testing::LinesWith(log, " Ice Failed").c_str());
    }
    // With ICE given up, the relay was the session's one path: what the edge relayed
    // is printed, as polled while it had the relay (the last bytes may come after
    // the last poll, and the edge forgets a relay once both sides have left).
    PrintRelayed();
    std::printf("%s", leftLines.c_str());
}

} // namespace
} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
