// The download peer wire from the received bytes: the first byte chooses the size of
// the reads the stream gives (1 to 256 bytes), the rest is the stream. The frames go
// through a peer's receiver into its protocol, as the engine routes them. Nothing may
// read outside a buffer, allocate past the frame bound, loop or throw; the receive
// ends in exactly one peer failed (the end of the stream included), and every event
// names a piece below the piece count and a bitmap no longer than it.
#include "IO/ActorQueue.h"
#include "IO/ActorQueueProxy.h"
#include "IO/Channels/ManagedStreamChannel.h"
#include "Net/Driftwell/DriftwellEventMediator.h"
#include "Net/Driftwell/DriftwellMessageReceiver.h"
#include "Net/Driftwell/DriftwellProtocolFactory.h"
#include "Net/Driftwell/GeneratedFiles/Driftwell.pb.h"
#include "SteppedStreamChannel.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Tavrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t pieceCount = 64;
    const std::size_t step = std::size_t(data[0]) + 1;
    boost::asio::io_service service;
    const boost::shared_ptr<IO::ActorQueue> queue = boost::make_shared<IO::ActorQueue>(service);
    const IO::ActorQueueProxy proxy{IO::IActorQueueWeakPtr(queue)};
    Net::Driftwell::DriftwellEventMediator mediator;
    Net::Driftwell::DriftwellProtocolFactory factory(proxy, mediator, L"fuzz.bin", pieceCount, 8192);
    const auto raw = boost::make_shared<Testing::SteppedStreamChannel>(
        service, std::string(reinterpret_cast<const char*>(data) + 1, size - 1), step, 1 << 20);
    const auto stream = boost::make_shared<IO::Channels::ManagedStreamChannel>(raw);
    const Net::Driftwell::IDriftwellMessageReceiverPtr receiver = factory.CreateMessageReceiver("p", stream);
    const Net::Driftwell::IDriftwellProtocolPtr protocol =
        factory.CreateProtocol("p", receiver, factory.CreateMessageSender("p", stream));

    int failures = 0;
    bool stopped = false;
    mediator.SubscribeMessageReceived([&](const std::string&, const Net::Driftwell::ProtoBuf::Message& message) {
        if (!stopped)
            protocol->Receive(message);
    });
    mediator.SubscribePeerFailed([&](const std::string&) {
        ++failures;
        // As the engine does: the peer goes, its receiver stops.
        stopped = true;
        receiver->Stop();
    });
    mediator.SubscribeHavePieceReceived([&](const std::string&, std::size_t piece) {
        if (piece >= pieceCount)
            std::abort();
    });
    mediator.SubscribePieceBitmapReceived([&](const std::string&, const Net::Driftwell::PieceBitset& bitmap) {
        if (bitmap.size() > pieceCount)
            std::abort();
    });
    mediator.SubscribeBlockReceived([&](const std::string&, std::size_t, std::uint64_t, std::uint64_t length,
                                        Utility::ConstBufferDescriptor bytes) {
        if (length == 0 || bytes.size != length)
            std::abort();
    });
    receiver->Start();
    service.restart();
    while (service.poll() != 0)
        service.restart();
    if (failures != 1 || protocol->GetPeerPieceBitmap().size() > pieceCount)
        std::abort();
    return 0;
}
