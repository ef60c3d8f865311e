// The peer wire against peers on Python's protobuf runtime (its module made by protoc
// from the same Driftwell.proto) over loopback TCP, and protoc's own decoder on the
// frames we write.
#include "Net/Driftwell/DriftwellBlockRequestHandler.h"

#include "DriftwellEventRouter.h"
#include "DriftwellTestFiles.h"
#include "DriftwellWireFixture.h"
#include "IO/ActorQueue.h"
#include "IO/ActorQueueProxy.h"
#include "IO/Channels/ManagedStreamChannel.h"
#include "IO/ManagedTimerFactory.h"
#include "Net/Driftwell/DriftwellBlockRequester.h"
#include "Net/Driftwell/DriftwellDiskFile.h"
#include "Net/Driftwell/DriftwellEventMediator.h"
#include "Net/Driftwell/DriftwellFraming.h"
#include "Net/Driftwell/DriftwellPeerManager.h"
#include "Net/Driftwell/DriftwellPieceBitmap.h"
#include "Net/Driftwell/DriftwellPieceInfo.h"
#include "Net/Driftwell/DriftwellProtocolFactory.h"
#include "Net/Driftwell/GeneratedFiles/Driftwell.pb.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Support/ChildProcess.h"
#include "Support/IOServiceRunner.h"
#include "Support/ProtobufInterop.h"
#include "Support/TemporaryDirectory.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Crypto/HashAlgorithmFactory.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

namespace Driftwell = Net::Driftwell;

const std::string PeerScript = DRIFTWELL_PEER_SCRIPT;
const std::chrono::seconds Watchdog(120);

std::string Sha256(const std::string& bytes)
{
    const std::unique_ptr<Utility::IHashAlgorithm> hash =
        Utility::HashAlgorithmFactory::Instance()->Create(Utility::HashAlgorithmType::Sha256);
    const Utility::SimpleBuffer digest = hash->Compute(bytes.data(), bytes.size());
    return Hex(std::string(reinterpret_cast<const char*>(digest.GetData()), digest.GetSize()));
}

// One file's wire parts on I/O threads of their own, every call made on the file's
// actor queue: the peer table, the serving handler over the file on disk (every piece
// held), the requester, and the router in place of the engine.
struct WireFile
{
    WireFile(const std::string& content, std::uint64_t pieceSize)
        : queue(boost::make_shared<IO::ActorQueue>(runner.Service()))
        , proxy(IO::IActorQueueWeakPtr(queue))
        , path(folder.Path() / "served.bin")
        , content(content)
        , info(content.size(), pieceSize, 0, Utility::ConstBufferDescriptor())
        , disk(path, boost::posix_time::from_iso_string("20150701T130509"))
        , bitmap(~Driftwell::PieceBitset(static_cast<std::size_t>(info.GetPieceCount())))
        , factory(proxy, mediator, L"served.bin", static_cast<std::size_t>(info.GetPieceCount()), 8192)
        , peers(mediator, factory)
        , handler(Driftwell::DriftwellBlockRequestHandler::Create(&proxy, &info, &disk, &bitmap, &peers,
                                                                  "Tavrin.Net.Driftwell",
                                                                  "[DriftwellBlockRequestHandler served.bin] ",
                                                                  Driftwell::MaximumBlockLength(8192)))
        , requester(Driftwell::DriftwellBlockRequester::Create(runner.Service(), &timers, &proxy, &info, &peers,
                                                               "Tavrin.Net.Driftwell",
                                                               "[DriftwellBlockRequester served.bin] "))
        , router(mediator, peers, info)
    {
        std::ofstream(path.string(), std::ios::binary).write(content.data(), content.size());
        disk.OpenForReading();
        router.handler = handler.get();
        router.requester = requester.get();
    }

    ~WireFile()
    {
        OnQueue([this] {
            for (const Driftwell::IDriftwellProtocolPtr& protocol : peers.GetProtocols())
                peers.RemovePeer(protocol->GetPeerId());
        });
        runner.Join();
    }

    // Runs f on the file's queue and waits for it.
    template <typename F>
    void OnQueue(F f)
    {
        std::promise<void> done;
        queue->Post([&] {
            f();
            done.set_value();
        });
        EXPECT_EQ(done.get_future().wait_for(Watchdog), std::future_status::ready);
    }

    void AddPeer(const std::string& peer, const Net::Sockets::TcpSocketPtr& socket)
    {
        const auto stream = boost::make_shared<IO::Channels::ManagedStreamChannel>(
            boost::make_shared<Net::Sockets::TcpStreamChannel>(socket, 0));
        OnQueue([&] { peers.AddPeer(peer, stream); });
    }

    IOServiceRunner runner{2};
    const boost::shared_ptr<IO::ActorQueue> queue;
    const IO::ActorQueueProxy proxy;
    TemporaryDirectory folder;
    const boost::filesystem::path path;
    const std::string content;
    Driftwell::DriftwellPieceInfo info;
    Driftwell::DriftwellDiskFile disk;
    Driftwell::DriftwellPieceBitmap bitmap;
    Driftwell::DriftwellEventMediator mediator;
    Driftwell::DriftwellProtocolFactory factory;
    Driftwell::DriftwellPeerManager peers;
    IO::ManagedTimerFactory timers;
    const boost::shared_ptr<Driftwell::DriftwellBlockRequestHandler> handler;
    const boost::shared_ptr<Driftwell::DriftwellBlockRequester> requester;
    DriftwellEventRouter router;
};

// A Python peer fetches every block of a 16 MiB file we serve, in random order,
// cancelling some on the way.
TEST(DriftwellWireOverTcp, APythonPeerFetchesEveryBlockOfAServedFile)
{
    const std::string content = PatternBytes(7, 16 << 20);
    WireFile file(content, 256 * 1024);
    ProtobufSchema schema(DRIFTWELL_SCHEMA_PROTO, "Tavrin.Net.Driftwell.ProtoBuf.");
    boost::asio::ip::tcp::acceptor acceptor(
        file.runner.Service(), boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    ChildProcess peer("PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION=python exec " +
                          PythonWithModules({"google.protobuf"}) + " " + Quote(PeerScript) + " fetch " +
                          Quote(schema.PythonModule()) + " " + std::to_string(acceptor.local_endpoint().port()) +
                          " " + std::to_string(content.size()) + " 262144 8192 11",
                      ChildProcess::PipeOutput);
    const Net::Sockets::TcpSocketPtr socket = boost::make_shared<Net::Sockets::TcpSocket>(file.runner.Service());
    acceptor.accept(*socket);
    file.AddPeer("python", socket);
    const std::string output = peer.ReadAll();
    EXPECT_EQ(peer.Wait(), 0) << output;
    const std::string digest = output.substr(0, output.find('\n'));
    EXPECT_EQ(digest, Sha256(content));
    const int cancels = std::stoi(output.substr(output.find('\n') + 1));
    EXPECT_GT(cancels, 50) << output;
}

// Our requester fetches from a Python seeder that chokes us midway: what was
// outstanding ends with EBUSY (as many as the seeder dropped), and the rest follows
// once it unchokes.
TEST(DriftwellWireOverTcp, OurRequesterFetchesFromASeederThatChokesMidway)
{
    ProcessLogCapture& log = DriftwellLogLines();
    const std::string content = PatternBytes(8, 2 << 20);
    const std::uint64_t block = 8192;
    WireFile file(content, 64 * 1024);
    ProtobufSchema schema(DRIFTWELL_SCHEMA_PROTO, "Tavrin.Net.Driftwell.ProtoBuf.");
    ChildProcess seeder("PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION=python exec " +
                            PythonWithModules({"google.protobuf"}) + " " + Quote(PeerScript) + " seed " +
                            Quote(schema.PythonModule()) + " " + Quote(file.path.string()) + " 65536 100",
                        ChildProcess::PipeOutput);
    const int port = std::stoi(seeder.ReadLine());
    const Net::Sockets::TcpSocketPtr socket = boost::make_shared<Net::Sockets::TcpSocket>(file.runner.Service());
    socket->connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(),
                                                   static_cast<unsigned short>(port)));

    // Keeps 16 requests under way while the seeder does not choke us; a request that
    // ends with EBUSY is asked for again after the unchoke. Runs on the file's queue.
    struct Fetcher
    {
        explicit Fetcher(WireFile& file) : file(file) {}

        WireFile& file;
        std::vector<std::uint64_t> waiting;
        std::size_t underWay = 0;
        std::size_t busy = 0;
        std::size_t done = 0;
        std::size_t total = 0;
        boost::shared_ptr<Utility::SimpleBuffer> buffer;
        std::promise<void> finished;

        void Fill()
        {
            while (underWay < 16 && !waiting.empty() && file.peers.HasPeer("seeder") &&
                   !file.peers.GetProtocol("seeder")->IsPeerChoking())
            {
                const std::uint64_t start = waiting.back();
                waiting.pop_back();
                ++underWay;
                const std::uint64_t piece = start / 65536;
                file.requester->RequestBlock("seeder", piece, start % 65536, 8192, buffer, start,
                                             boost::chrono::seconds(30),
                                             [this, start](const boost::system::error_code& error) {
                                                 Completed(start, error);
                                             });
            }
        }

        void Completed(std::uint64_t start, const boost::system::error_code& error)
        {
            --underWay;
            if (error == boost::system::errc::device_or_resource_busy)
            {
                ++busy;
                waiting.push_back(start);
            }
            else
            {
                EXPECT_FALSE(error) << error.message();
                if (++done == total)
                    finished.set_value();
            }
            Fill();
        }
    } fetcher(file);
    fetcher.buffer = boost::make_shared<Utility::SimpleBuffer>(content.size());
    for (std::uint64_t start = content.size(); start > 0; start -= block)
        fetcher.waiting.push_back(start - block);
    std::reverse(fetcher.waiting.begin(), fetcher.waiting.end());
    fetcher.total = fetcher.waiting.size();
    file.mediator.SubscribePeerUnchoked([&](const std::string&) { fetcher.Fill(); });
    file.AddPeer("seeder", socket);
    const bool finished = fetcher.finished.get_future().wait_for(Watchdog) == std::future_status::ready;
    if (!finished)
        for (const std::string& line : log.Lines())
            ADD_FAILURE() << line;
    ASSERT_TRUE(finished);
    file.OnQueue([&] { file.peers.RemovePeer("seeder"); });
    const std::string dropped = seeder.ReadAll();
    EXPECT_EQ(seeder.Wait(), 0);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(fetcher.buffer->GetData()), content.size()) == content);
    EXPECT_GT(fetcher.busy, 0u);
    EXPECT_EQ(std::to_string(fetcher.busy) + "\n", dropped);
}

// Hostile peers beside a good one: a 4 GiB frame length, a PieceBitmap of 2^32 - 1
// pieces and a HavePiece of piece 2^32 - 1 each fail their peer before anything of
// that size is held; 100,000 WantBlocks whose answers are never read leave at most
// 65,536 waiting and one Block under way. The good peer fetches its file all the same.
TEST(DriftwellWireOverTcp, HostilePeersAreFailedOrHeldInBoundsWhileAnotherIsServed)
{
    const std::string content = PatternBytes(9, 1 << 20);
    WireFile file(content, 64 * 1024);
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
        if (peer == "wants" && ++wants == 100000)
            allWants.set_value();
    });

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
    ASSERT_EQ(allWants.get_future().wait_for(Watchdog), std::future_status::ready);
    file.OnQueue([&] {
        std::sort(failed.begin(), failed.end());
        // The good peer closed its stream once it had its file.
        EXPECT_EQ(failed, (std::vector<std::string>{"bitmap", "good", "have", "length"}));
        for (const std::string peer : {"length", "bitmap", "have"})
            EXPECT_FALSE(file.peers.HasPeer(peer)) << peer;
        EXPECT_TRUE(file.peers.HasPeer("wants"));
        // 65,536 waiting and the one Block whose write never ends.
        EXPECT_EQ(file.handler->GetQueuedCount("wants"),
                  Driftwell::DriftwellBlockRequestHandler::MaximumPendingRequests + 1);
        EXPECT_TRUE(file.peers.GetProtocol("wants")->GetPeerPieceBitmap().empty());
        // Before the hostile processes end: their streams fail no peer the
        // subscribers above would still hear of.
        file.peers.RemovePeer("wants");
    });
}

// protoc's decoder reads the frames our protocol writes as the messages we meant.
TEST(DriftwellWireOverTcp, ProtocDecodesTheFramesWeWrite)
{
    ProtobufSchema schema(DRIFTWELL_SCHEMA_PROTO, "Tavrin.Net.Driftwell.ProtoBuf.");
    struct Case
    {
        std::function<void(Driftwell::ProtoBuf::Message&)> fill;
        std::string text;
    } cases[] = {
        {[](Driftwell::ProtoBuf::Message& m) {
             m.set_command(Driftwell::ProtoBuf::HavePiece);
             m.set_piece_index(3);
         },
         "command: HavePiece\npiece_index: 3\n"},
        {[](Driftwell::ProtoBuf::Message& m) {
             m.set_command(Driftwell::ProtoBuf::PieceBitmap);
             m.set_piece_bitmap(std::string("\x09\x02", 2));
             m.set_piece_bitmap_length(10);
         },
         "command: PieceBitmap\npiece_bitmap: \"\\t\\002\"\npiece_bitmap_length: 10\n"},
        {[](Driftwell::ProtoBuf::Message& m) {
             m.set_command(Driftwell::ProtoBuf::Block);
             m.set_piece_index(2);
             m.set_block_offset(8192);
             m.set_block_length(3);
             m.set_block_data("abc");
         },
         "command: Block\npiece_index: 2\nblock_offset: 8192\nblock_length: 3\nblock_data: \"abc\"\n"},
        {[](Driftwell::ProtoBuf::Message& m) { m.set_interested(false); }, "interested: false\n"},
    };
    for (const Case& c : cases)
    {
        Driftwell::ProtoBuf::Message message;
        c.fill(message);
        const boost::shared_ptr<Utility::SimpleBuffer> frame = Driftwell::EncodeFrame(message);
        const std::string bytes(reinterpret_cast<const char*>(frame->GetData()), frame->GetSize());
        EXPECT_EQ(Driftwell::DecodeFrameLength(frame->GetData()), bytes.size() - 4);
        EXPECT_EQ(schema.ProtocDecode("Message", bytes.substr(4)), c.text);
    }
}

} // namespace
} // namespace Testing
} // namespace Tavrin
