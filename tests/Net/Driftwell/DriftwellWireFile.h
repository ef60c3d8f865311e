/*
 * Writes the given content to a temporary file, opens it for reading and connects the serving and
 * requesting sides to one peer table and one mediator. Construction ends by giving the router its
 * handler and requester, and only then can AddPeer put a socket's stream into the table. Two
 * threads run the service, so it is the actor queue that keeps calls in order, and OnQueue makes
 * the test wait for each. The destructor removes the peers on the queue and joins the threads
 * before any member goes.
 */
#pragma once

// One file's peer wire on I/O threads of its own, for the tests against Python peers
// over loopback TCP: the peer table, the serving handler over the file on disk (every
// piece held), the requester, and the router in place of the engine. Every call on
// them is made on the file's actor queue (OnQueue).

#include "DriftwellEventRouter.h"
#include "IO/ActorQueue.h"
#include "IO/ActorQueueProxy.h"
#include "IO/Channels/ManagedStreamChannel.h"
#include "IO/ManagedTimerFactory.h"
#include "Net/Driftwell/DriftwellBlockRequestHandler.h"
#include "Net/Driftwell/DriftwellBlockRequester.h"
#include "Net/Driftwell/DriftwellDiskFile.h"
#include "Net/Driftwell/DriftwellEventMediator.h"
#include "Net/Driftwell/DriftwellFraming.h"
#include "Net/Driftwell/DriftwellPeerManager.h"
#include "Net/Driftwell/DriftwellPieceBitmap.h"
#include "Net/Driftwell/DriftwellPieceInfo.h"
#include "Net/Driftwell/DriftwellProtocolFactory.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Support/IOServiceRunner.h"
#include "Support/ProtobufInterop.h"
#include "Support/TemporaryDirectory.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Crypto/HashAlgorithmFactory.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>

namespace Tavrin {
namespace Testing {

// Bounds every wait of these tests against a hang.
const std::chrono::seconds DriftwellWireWatchdog(120);

// Gives the digest as text through Hex. The length is passed along with the data, so zero bytes in
// the content are hashed like others.
inline std::string Sha256(const std::string& bytes)
{
    const std::unique_ptr<Utility::IHashAlgorithm> hash =
        Utility::HashAlgorithmFactory::Instance()->Create(Utility::HashAlgorithmType::Sha256);
    const Utility::SimpleBuffer digest = hash->Compute(bytes.data(), bytes.size());
    return Hex(std::string(reinterpret_cast<const char*>(digest.GetData()), digest.GetSize()));
}

struct DriftwellWireFile
{
    // The initialisers run in the order the members are declared, and many use earlier ones: the
    // path needs the folder, and the bitmap and the factory need the piece count from info. The
    // disk file gets its path before anything exists there, and is opened in the body.
    DriftwellWireFile(const std::string& content, std::uint64_t pieceSize)
        : queue(boost::make_shared<IO::ActorQueue>(runner.Service()))
        , proxy(IO::IActorQueueWeakPtr(queue))
        , path(folder.Path() / "served.bin")
        , content(content)
        , info(content.size(), pieceSize, 0, Utility::ConstBufferDescriptor())
        , disk(path, boost::posix_time::from_iso_string("20150701T130509"))
        , bitmap(~Net::Driftwell::PieceBitset(static_cast<std::size_t>(info.GetPieceCount())))
        , factory(proxy, mediator, L"served.bin", static_cast<std::size_t>(info.GetPieceCount()), 8192)
        , peers(mediator, factory, "served")
        , handler(Net::Driftwell::DriftwellBlockRequestHandler::Create(
              &proxy, &info, &disk, &bitmap, &peers, "Tavrin.Net.Driftwell",
              "[DriftwellBlockRequestHandler served.bin] ", Net::Driftwell::MaximumBlockLength(8192)))
        , requester(Net::Driftwell::DriftwellBlockRequester::Create(runner.Service(), &timers, &proxy, &info, &peers,
                                                                    "Tavrin.Net.Driftwell",
                                                                    "[DriftwellBlockRequester served.bin] "))
        , router(mediator, peers, info)
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is opened for reading. Binary mode keeps line ends in the content
        // unchanged.
        std::ofstream(path.string(), std::ios::binary).write(content.data(), content.size());
        disk.OpenForReading();
        // The router is constructed without these two and gets plain pointers; the shared pointers
        // in this object keep the targets alive.
        router.handler = handler.get();
        router.requester = requester.get();
    }

    ~DriftwellWireFile()
    {
        // Peers are taken out on the queue while the threads still run, since nothing would
        // execute the work after the join.
        OnQueue([this] {
            for (const Net::Driftwell::IDriftwellProtocolPtr& protocol : peers.GetProtocols())
                peers.RemovePeer(protocol->GetPeerId());
        });
        // Comes before the members are destroyed, so that no I/O thread is still using them.
        runner.Join();
    }

    // Runs f on the file's queue and waits for it.
    template <typename F>
    void OnQueue(F f)
    {
        // Call it from outside the queue, as work on the queue would be waiting for an item behind
        // itself.
        std::promise<void> done;
        queue->Post([&] {
            f();
            done.set_value();
        });
        // A wait with a limit turns a stuck queue into a failed expectation after 120 seconds.
        EXPECT_EQ(done.get_future().wait_for(DriftwellWireWatchdog), std::future_status::ready);
    }

    void AddPeer(const std::string& peer, const Net::Sockets::TcpSocketPtr& socket)
    {
        // The channel is built on the calling thread; only the change to the peer table needs the
        // queue.
        const auto stream = boost::make_shared<IO::Channels::ManagedStreamChannel>(
            boost::make_shared<Net::Sockets::TcpStreamChannel>(socket, 0));
        OnQueue([&] { peers.AddPeer(peer, stream, Net::Driftwell::PeerStreamOrigin::Responded); });
    }

    // Declared first and so destroyed last: the queue, the handler and the requester are all built
    // on its service.
    IOServiceRunner runner{2};
    const boost::shared_ptr<IO::ActorQueue> queue;
    const IO::ActorQueueProxy proxy;
    // Declared before the disk file, so the directory outlives the object that reads from it.
    TemporaryDirectory folder;
    const boost::filesystem::path path;
    const std::string content;
    Net::Driftwell::DriftwellPieceInfo info;
    Net::Driftwell::DriftwellDiskFile disk;
    // Made by inverting a new bitset, whose bits are all zero, so each piece counts as held.
    Net::Driftwell::DriftwellPieceBitmap bitmap;
    Net::Driftwell::DriftwellEventMediator mediator;
    Net::Driftwell::DriftwellProtocolFactory factory;
    Net::Driftwell::DriftwellPeerManager peers;
    IO::ManagedTimerFactory timers;
    const boost::shared_ptr<Net::Driftwell::DriftwellBlockRequestHandler> handler;
    const boost::shared_ptr<Net::Driftwell::DriftwellBlockRequester> requester;
    // Declared last and so destroyed first, while the mediator, peer table and piece info it was
    // given still exist.
    DriftwellEventRouter router;
};

} // namespace Testing
} // namespace Tavrin
