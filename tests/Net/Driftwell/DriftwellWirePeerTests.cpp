// The peer wire against peers on Python's protobuf runtime (its module made by protoc
// from the same Driftwell.proto) over loopback TCP, and protoc's own decoder on the
// frames we write. The hostile peers have a program of their own (Heap/), which
// counts the heap.
#include "Net/Driftwell/DriftwellBlockRequestHandler.h"

#include "DriftwellTestFiles.h"
#include "DriftwellWireFile.h"
#include "DriftwellWireFixture.h"
#include "IO/Channels/ManagedStreamChannel.h"
#include "Net/Driftwell/DriftwellFraming.h"
#include "Net/Driftwell/DriftwellProtocol.h"
#include "Net/Driftwell/DriftwellProtocolFactory.h"
#include "Net/Driftwell/GeneratedFiles/Driftwell.pb.h"
#include "SteppedStreamChannel.h"
#include "Support/ChildProcess.h"
#include "Support/ProcessLogCapture.h"
#include "Support/ProtobufInterop.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

namespace Driftwell = Net::Driftwell;

const std::string PeerScript = DRIFTWELL_PEER_SCRIPT;

// A Python peer fetches every block of a 16 MiB file we serve, in random order,
// cancelling some on the way.
TEST(DriftwellWireOverTcp, APythonPeerFetchesEveryBlockOfAServedFile)
{
    const std::string content = PatternBytes(7, 16 << 20);
    DriftwellWireFile file(content, 256 * 1024);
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
    DriftwellWireFile file(content, 64 * 1024);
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
        explicit Fetcher(DriftwellWireFile& file) : file(file) {}

        DriftwellWireFile& file;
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
    const bool finished = fetcher.finished.get_future().wait_for(DriftwellWireWatchdog) == std::future_status::ready;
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

// protoc's decoder reads the frames that our protocol's sends put on the stream, cut
// from it by their lengths, as the messages we meant. The stream takes one byte a
// write step, so that each frame reaches it through the sender's queue in pieces.
TEST(DriftwellWireOverTcp, ProtocDecodesTheFramesWeWrite)
{
    ProtobufSchema schema(DRIFTWELL_SCHEMA_PROTO, "Tavrin.Net.Driftwell.ProtoBuf.");
    WireFixture f;
    const auto raw = boost::make_shared<SteppedStreamChannel>(f.service, "", 1, 1);
    const auto stream = boost::make_shared<IO::Channels::ManagedStreamChannel>(raw);
    Driftwell::DriftwellProtocolFactory factory(f.proxy, f.mediator, L"file.bin", 16, 8192);
    Driftwell::DriftwellProtocol protocol("a", f.mediator, factory.CreateMessageReceiver("a", stream),
                                          factory.CreateMessageSender("a", stream), "Tavrin.Net.Driftwell", "", 16);
    Driftwell::PieceBitset bitmap(10);
    bitmap.set(0).set(3).set(9);
    struct Case
    {
        std::function<void()> send;
        std::string text;
    } cases[] = {
        {[&] { protocol.SendHavePiece(3); }, "command: HavePiece\npiece_index: 3\n"},
        {[&] { protocol.SendPieceBitmap(bitmap); },
         "command: PieceBitmap\npiece_bitmap: \"\\t\\002\"\npiece_bitmap_length: 10\n"},
        {[&] { protocol.SendPieceBitmap(Driftwell::PieceBitset(10)); },
         "command: PieceBitmap\npiece_bitmap: \"\"\npiece_bitmap_length: 10\n"},
        {[&] { protocol.SendWantBlock(1, 8192, 4096); },
         "command: WantBlock\npiece_index: 1\nblock_offset: 8192\nblock_length: 4096\n"},
        {[&] { protocol.SendCancelBlock(1, 8192, 4096); },
         "command: CancelBlock\npiece_index: 1\nblock_offset: 8192\nblock_length: 4096\n"},
        {[&] { protocol.SendBlock(2, 8192, 3, Utility::ConstBufferDescriptor("xabc", 4), 1, {}); },
         "command: Block\npiece_index: 2\nblock_offset: 8192\nblock_length: 3\nblock_data: \"abc\"\n"},
        {[&] { protocol.SendNotInterested(); }, "interested: false\n"},
        {[&] { protocol.SendInterested(); }, "interested: true\n"},
        {[&] { protocol.SendUnchoke(); }, "choke: false\n"},
        {[&] { protocol.SendChoke(); }, "choke: true\n"},
    };
    for (const Case& c : cases)
        c.send();
    f.RunAll();
    std::size_t at = 0;
    for (const Case& c : cases)
    {
        ASSERT_LE(at + 4, raw->written.size()) << c.text;
        const std::size_t length =
            Driftwell::DecodeFrameLength(reinterpret_cast<const std::uint8_t*>(raw->written.data() + at));
        ASSERT_LE(at + 4 + length, raw->written.size()) << c.text;
        EXPECT_EQ(schema.ProtocDecode("Message", raw->written.substr(at + 4, length)), c.text);
        at += 4 + length;
    }
    EXPECT_EQ(at, raw->written.size());
}

} // namespace
} // namespace Testing
} // namespace Tavrin
