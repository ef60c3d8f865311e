// The Python peer of the wire tests against a whole assembled file that seeds: the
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
#include <string>

namespace Tavrin {
namespace Testing {
namespace {

TEST(DriftwellFileWirePeer, APythonPeerFetchesEveryBlockOfAnAssembledSeedingFile)
{
    TemporaryDirectory folder;
    const std::uint64_t pieceSize = 256 * 1024;
    const std::string content = PatternBytes(41, 4 * pieceSize + 4321);
    std::ofstream((folder.Path() / "seed.bin").string(), std::ios::binary) << content;
    const auto metadata = boost::make_shared<Net::Driftwell::DownloadFileMetadata>(
        L"seed.bin", "application/octet-stream", content.size(), boost::posix_time::from_iso_string("20150701T130509"),
        Utility::HashAlgorithmType::Sha256, pieceSize, PieceHashesOf(content, pieceSize, Utility::HashAlgorithmType::Sha256),
        *Net::HttpUri::Parse("http://127.0.0.1:9/seed.bin"), boost::optional<Net::HttpUri>());
    IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
    const Net::Driftwell::IDriftwellFilePtr file = Net::Driftwell::DriftwellFile::Create(
        service, metadata, folder.Path() / "seed.bin",
        boost::make_shared<CountingPersistence>(Net::Driftwell::PieceBitset(5, 0x1F)),
        Net::Driftwell::IDriftwellPeerConnectorPtr(), Net::HttpClient::Create(), "seeder");
    file->StartDownloading([] {});

    ProtobufSchema schema(DRIFTWELL_SCHEMA_PROTO, "Tavrin.Net.Driftwell.ProtoBuf.");
    boost::asio::ip::tcp::acceptor acceptor(service,
                                            boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    ChildProcess peer("PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION=python exec " + PythonWithModules({"google.protobuf"}) +
                          " " + Quote(DRIFTWELL_PEER_SCRIPT) + " fetch " + Quote(schema.PythonModule()) + " " +
                          std::to_string(acceptor.local_endpoint().port()) + " " + std::to_string(content.size()) +
                          " " + std::to_string(pieceSize) + " 8192 5",
                      ChildProcess::PipeOutput);
    const Net::Sockets::TcpSocketPtr socket = boost::make_shared<Net::Sockets::TcpSocket>(service);
    acceptor.accept(*socket);
    file->AddPeer("python", boost::make_shared<IO::Channels::ManagedStreamChannel>(
                                boost::make_shared<Net::Sockets::TcpStreamChannel>(socket, 0)));
    const std::string output = peer.ReadAll();
    EXPECT_EQ(peer.Wait(), 0) << output;
    EXPECT_EQ(output.substr(0, output.find('\n')), Sha256(content));
    file->StopDownloading();
}

} // namespace
} // namespace Testing
} // namespace Tavrin
