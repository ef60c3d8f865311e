// The Python peers of the wire tests against a whole assembled file that seeds: the
// engine's block check between the protocol and the serving handler.
#include "Net/Driftwell/DriftwellFile.h"

#include "CountingPersistence.h"
#include "DriftwellTestFiles.h"
#include "DriftwellWireFile.h"
#include "IO/Channels/ManagedStreamChannel.h"
#include "IO/IOServiceSingleton.h"
#include "Net/Http/HttpClient.h"
#include "Net/SharedIOThreads.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Support/ChildProcess.h"
#include "Support/ProtobufInterop.h"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

const std::uint64_t PieceSize = 256 * 1024;

class DriftwellFileWirePeer : public testing::Test
{
protected:
    DriftwellFileWirePeer()
        : content(PatternBytes(41, 4 * PieceSize + 4321))
        , schema(DRIFTWELL_SCHEMA_PROTO, "Tavrin.Net.Driftwell.ProtoBuf.")
        , acceptor(IO::IOServiceSingleton::Instance()->GetIOService(),
                   boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0))
    {
        std::ofstream((folder.Path() / "seed.bin").string(), std::ios::binary) << content;
        const auto metadata = boost::make_shared<Net::Driftwell::DownloadFileMetadata>(
            L"seed.bin", "application/octet-stream", content.size(),
            boost::posix_time::from_iso_string("20150701T130509"), Utility::HashAlgorithmType::Sha256, PieceSize,
            PieceHashesOf(content, PieceSize, Utility::HashAlgorithmType::Sha256),
            *Net::HttpUri::Parse("http://127.0.0.1:9/seed.bin"), boost::optional<Net::HttpUri>());
        file = Net::Driftwell::DriftwellFile::Create(
            IO::IOServiceSingleton::Instance()->GetIOService(), metadata, folder.Path() / "seed.bin",
            boost::make_shared<CountingPersistence>(Net::Driftwell::PieceBitset(5, 0x1F)),
            Net::Driftwell::IDriftwellPeerConnectorPtr(), Net::HttpClient::Create(), "seeder");
        file->StartDownloading([] {});
    }

    ~DriftwellFileWirePeer() override { file->StopDownloading(); }

    // Starts driftwell_peer.py with the arguments after the schema module and the
    // port, and joins the file to it as the named peer.
    std::unique_ptr<ChildProcess> Peer(const std::string& name, const std::string& mode, const std::string& arguments)
    {
        std::unique_ptr<ChildProcess> peer(new ChildProcess(
            "PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION=python exec " + PythonWithModules({"google.protobuf"}) + " " +
                Quote(DRIFTWELL_PEER_SCRIPT) + " " + mode + " " + Quote(schema.PythonModule()) + " " +
                std::to_string(acceptor.local_endpoint().port()) + " " + arguments,
            ChildProcess::PipeOutput));
        const Net::Sockets::TcpSocketPtr socket =
            boost::make_shared<Net::Sockets::TcpSocket>(IO::IOServiceSingleton::Instance()->GetIOService());
        acceptor.accept(*socket);
        file->AddPeer(name, boost::make_shared<IO::Channels::ManagedStreamChannel>(
                                boost::make_shared<Net::Sockets::TcpStreamChannel>(socket, 0)));
        return peer;
    }

    std::string Fetch()
    {
        const auto peer =
            Peer("python", "fetch", std::to_string(content.size()) + " " + std::to_string(PieceSize) + " 8192 5");
        const std::string output = peer->ReadAll();
        EXPECT_EQ(peer->Wait(), 0) << output;
        return output.substr(0, output.find('\n'));
    }

    TemporaryDirectory folder;
    const std::string content;
    ProtobufSchema schema;
    boost::asio::ip::tcp::acceptor acceptor;
    Net::Driftwell::IDriftwellFilePtr file;
};

TEST_F(DriftwellFileWirePeer, APythonPeerFetchesEveryBlockOfAnAssembledSeedingFile)
{
    EXPECT_EQ(Fetch(), Sha256(content));
}

// A block that ends where its piece ends is served, the last piece's too; one byte
// more, an offset and length whose sum wraps around 2^64, or a piece past the last
// are dropped, and the peer stays.
TEST_F(DriftwellFileWirePeer, OnlyBlocksWithinTheirPieceAreServed)
{
    const auto peer =
        Peer("edges", "edges", std::to_string(content.size()) + " " + std::to_string(PieceSize) + " 8192");
    const std::string output = peer->ReadAll();
    EXPECT_EQ(peer->Wait(), 0) << output;
    EXPECT_EQ(output, "0 258048 4096 4096\n4 225 4096 4096\nend\n");
}

// Peers that announce a 4 GiB frame, a bitmap of 2^32 - 1 pieces or piece 2^32 - 1
// are dropped; one that asks for more blocks than may wait and never reads keeps
// its connection; meanwhile another peer fetches the whole file.
TEST_F(DriftwellFileWirePeer, HostilePeersAreDroppedOrHeldWhileAnotherIsServed)
{
    std::vector<std::unique_ptr<ChildProcess>> hostile;
    for (const std::string kind : {"length", "bitmap", "have", "wants"})
    {
        hostile.push_back(Peer(kind, "hostile", kind + " 70000"));
        EXPECT_EQ(hostile.back()->ReadLine(), "sent") << kind;
    }
    EXPECT_EQ(Fetch(), Sha256(content));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(hostile[i]->ReadLine(), "closed") << i;
}

} // namespace
} // namespace Testing
} // namespace Tavrin
