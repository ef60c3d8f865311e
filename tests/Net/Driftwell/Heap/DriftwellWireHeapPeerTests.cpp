// Hostile peers against the peer wire over loopback TCP, with the live heap of the
// process counted: a program of its own, since the counter replaces the global
// operator new and delete of the whole process. The same peers against the parts
// alone and against a whole assembled file, whose engine checks each block first.
#include "Net/Driftwell/DriftwellBlockRequestHandler.h"

#include "CountingPersistence.h"
#include "DriftwellTestFiles.h"
#include "DriftwellWireFile.h"
#include "IO/Channels/ManagedStreamChannel.h"
#include "IO/IOServiceSingleton.h"
#include "Net/Driftwell/DriftwellFile.h"
#include "Net/Driftwell/DriftwellPeerManager.h"
#include "Net/Http/HttpClient.h"
#include "Net/SharedIOThreads.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Support/ChildProcess.h"
#include "Support/LiveHeapCounter.h"
#include "Support/ProtobufInterop.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

const std::string PeerScript = DRIFTWELL_PEER_SCRIPT;
// What the wants peer sends (driftwell_peer.py's WANTS).
const std::size_t HostileWants = 1000000;
// The heap that a hostile peer may make us hold.
const std::int64_t HeapPerHostilePeer = std::int64_t(4) << 20;

// Hostile peers beside a good one: a 4 GiB frame length, a PieceBitmap of 2^32 - 1
// pieces and a HavePiece of piece 2^32 - 1 each fail their peer before anything of
// that size is held; a million WantBlocks whose answers are never read leave at most
// 65,536 waiting and one Block under way. The good peer fetches its file all the
// same, and the live heap never grows by more than 4 MiB a hostile peer.
TEST(DriftwellWireOverTcp, HostilePeersAreFailedOrHeldInBoundsWhileAnotherIsServed)
{
    const std::string content = PatternBytes(9, 1 << 20);
    DriftwellWireFile file(content, 64 * 1024);
    ProtobufSchema schema(DRIFTWELL_SCHEMA_PROTO, "Tavrin.Net.Driftwell.ProtoBuf.");
    boost::asio::ip::tcp::acceptor acceptor(
        file.runner.Service(), boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    const std::string python = "PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION=python exec " +
                               PythonWithModules({"google.protobuf"}) + " " + Quote(PeerScript) + " ";
    const std::string port = std::to_string(acceptor.local_endpoint().port());
    std::vector<std::string> failed;
    file.mediator.SubscribePeerFailed([&](const std::string& peer) { failed.push_back(peer); });
    std::size_t wants = 0;
    std::promise<void> allWants;
    file.mediator.SubscribeWantBlockReceived([&](const std::string& peer, std::size_t, std::uint64_t, std::uint64_t) {
        if (peer == "wants" && ++wants == HostileWants)
            allWants.set_value();
    });

    // The file, its parts and the test's own are held from here on; the I/O threads
    // wait for the first peer.
    const std::int64_t baseline = LiveHeap();
    PeakHeapBytes().store(baseline);
    std::vector<std::unique_ptr<ChildProcess>> hostile;
    for (const std::string kind : {"length", "bitmap", "have", "wants"})
    {
        hostile.emplace_back(new ChildProcess(
            python + "hostile " + Quote(schema.PythonModule()) + " " + port + " " + kind, ChildProcess::PipeOutput));
        const Net::Sockets::TcpSocketPtr socket = boost::make_shared<Net::Sockets::TcpSocket>(file.runner.Service());
        acceptor.accept(*socket);
        file.AddPeer(kind, socket);
        EXPECT_EQ(hostile.back()->ReadLine(), "sent");
    }
    ChildProcess good(python + "fetch " + Quote(schema.PythonModule()) + " " + port + " " +
                          std::to_string(content.size()) + " 65536 8192 3",
                      ChildProcess::PipeOutput);
    const Net::Sockets::TcpSocketPtr socket = boost::make_shared<Net::Sockets::TcpSocket>(file.runner.Service());
    acceptor.accept(*socket);
    file.AddPeer("good", socket);
    const std::string output = good.ReadAll();
    EXPECT_EQ(good.Wait(), 0) << output;
    EXPECT_EQ(output.substr(0, output.find('\n')), Sha256(content));

    // Every WantBlock of the wants peer read and handled.
    ASSERT_EQ(allWants.get_future().wait_for(DriftwellWireWatchdog), std::future_status::ready);
    file.OnQueue([&] {
        std::sort(failed.begin(), failed.end());
        // The good peer closed its stream once it had its file.
        EXPECT_EQ(failed, (std::vector<std::string>{"bitmap", "good", "have", "length"}));
        for (const std::string peer : {"length", "bitmap", "have"})
            EXPECT_FALSE(file.peers.HasPeer(peer)) << peer;
        EXPECT_TRUE(file.peers.HasPeer("wants"));
        // 65,536 waiting and the one Block whose write never ends.
        EXPECT_EQ(file.handler->GetQueuedCount("wants"),
                  Net::Driftwell::DriftwellBlockRequestHandler::MaximumPendingRequests + 1);
        EXPECT_TRUE(file.peers.GetProtocol("wants")->GetPeerPieceBitmap().empty());
        // The most the process held at once while the hostile peers were connected,
        // the wants peer's requests still held.
        const std::int64_t grown = PeakHeapBytes().load() - baseline;
        EXPECT_LT(grown, HeapPerHostilePeer * static_cast<std::int64_t>(hostile.size()))
            << "the live heap grew by " << grown << " bytes";
        // Before the hostile processes end: their streams fail no peer the
        // subscribers above would still hear of.
        file.peers.RemovePeer("wants");
    });
}

// The same four hostile peers, the wants peer at its full million WantBlocks, against
// an assembled seeding file: the three that overstep are closed, the one that never
// reads keeps its connection with its requests held in bounds (its million frames are
// all read: its last write returns only then, less what the socket buffers hold),
// another peer fetches the whole file, and the live heap stays within 4 MiB a
// hostile peer.
TEST(DriftwellWireOverTcp, HostilePeersAgainstAnAssembledFileAreClosedOrHeldInBounds)
{
    TemporaryDirectory folder;
    const std::uint64_t pieceSize = 256 * 1024;
    const std::string content = PatternBytes(41, static_cast<std::size_t>(4 * pieceSize + 4321));
    std::ofstream((folder.Path() / "seed.bin").string(), std::ios::binary) << content;
    ProtobufSchema schema(DRIFTWELL_SCHEMA_PROTO, "Tavrin.Net.Driftwell.ProtoBuf.");
    IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
    boost::asio::ip::tcp::acceptor acceptor(service,
                                            boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    const std::string python = "PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION=python exec " +
                               PythonWithModules({"google.protobuf"}) + " " + Quote(PeerScript) + " ";
    const std::string port = std::to_string(acceptor.local_endpoint().port());
    const std::string module = Quote(schema.PythonModule());
    const auto accept = [&] {
        const Net::Sockets::TcpSocketPtr socket = boost::make_shared<Net::Sockets::TcpSocket>(service);
        acceptor.accept(*socket);
        return boost::make_shared<IO::Channels::ManagedStreamChannel>(
            boost::make_shared<Net::Sockets::TcpStreamChannel>(socket, 0));
    };

    const std::int64_t baseline = LiveHeap();
    PeakHeapBytes().store(baseline);
    {
        const auto file = Net::Driftwell::DriftwellFile::Create(
            service,
            boost::make_shared<Net::Driftwell::DownloadFileMetadata>(
                L"seed.bin", "application/octet-stream", content.size(),
                boost::posix_time::from_iso_string("20150701T130509"), Utility::HashAlgorithmType::Sha256, pieceSize,
                PieceHashesOf(content, pieceSize, Utility::HashAlgorithmType::Sha256),
                *Net::HttpUri::Parse("http://127.0.0.1:9/seed.bin"), boost::optional<Net::HttpUri>()),
            folder.Path() / "seed.bin", boost::make_shared<CountingPersistence>(Net::Driftwell::PieceBitset(5, 0x1F)),
            Net::Driftwell::IDriftwellPeerConnectorPtr(), Net::HttpClient::Create(), "seeder");
        file->StartDownloading([] {});
        std::vector<std::unique_ptr<ChildProcess>> hostile;
        for (const std::string kind : {"length", "bitmap", "have", "wants"})
        {
            hostile.emplace_back(
                new ChildProcess(python + "hostile " + module + " " + port + " " + kind, ChildProcess::PipeOutput));
            file->AddPeer(kind, accept());
        }
        for (const auto& peer : hostile)
            ASSERT_EQ(peer->ReadLine(), "sent");
        ChildProcess good(python + "fetch " + module + " " + port + " " + std::to_string(content.size()) + " " +
                              std::to_string(pieceSize) + " 8192 5",
                          ChildProcess::PipeOutput);
        file->AddPeer("good", accept());
        const std::string output = good.ReadAll();
        EXPECT_EQ(good.Wait(), 0) << output;
        EXPECT_EQ(output.substr(0, output.find('\n')), Sha256(content));
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(hostile[i]->ReadLine(), "closed") << i;
        const std::int64_t grown = PeakHeapBytes().load() - baseline;
        EXPECT_LT(grown, HeapPerHostilePeer * static_cast<std::int64_t>(hostile.size()))
            << "the live heap grew by " << grown << " bytes";
        // Before the hostile processes end, so that their streams fail after the file's stop.
        file->StopDownloading();
    }
}

} // namespace
} // namespace Testing
} // namespace Tavrin
