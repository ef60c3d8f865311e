/*
 * Presents the actor as a stream channel: each operation packs its arguments into a work item and
 * posts it to the actor's own queue, so the actor needs no lock against callers on other threads.
 * Queue and actor live in a Holder that the channel shares with a close in progress. When the last
 * share goes, the Holder posts the queue's final item, which carries the actor's reference past
 * all earlier work.
 */
#include "Net/ReliableDatagram/ErsatzTcpStreamChannel.h"

#include "IO/ActorQueue.h"
#include "IO/ActorQueueProxy.h"
#include "IO/WorkItemAllocator.h"
#include "Net/ReliableDatagram/ErsatzTcpActorImplementation.h"
#include "Utility/Random/ThreadLocalRandomGenerator.h"
#include "Utility/Threading/LockLevel.h"

#include <boost/function.hpp>
#include <boost/make_shared.hpp>

#include <stdexcept>
#include <string>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// Ties queue and actor into one lifetime, so that whoever keeps the Holder keeps both usable.
struct ErsatzTcpStreamChannel::Holder
{
    Holder(const IO::ActorQueuePtr& q, const boost::shared_ptr<ErsatzTcpActorImplementation>& a) : queue(q), actor(a)
    {
    }

    // The actor, and every part it owns, goes on its own queue after all work posted
    // before; nothing posted later reaches it.
    ~Holder()
    {
        // The lambda captures this local and not the member, since the Holder is gone by the time
        // the item runs. Its body is empty because the item exists only to carry the reference.
        const boost::shared_ptr<ErsatzTcpActorImplementation> last = actor;
        queue->PostFinal([last]() {});
    }

    const IO::ActorQueuePtr queue;
    const boost::shared_ptr<ErsatzTcpActorImplementation> actor;
};

namespace {

// A null initialSequenceNumber asks for a random one. The actor is created right here on the
// calling thread, not through the queue, so the Holder is complete before any operation can be
// posted to it.
boost::shared_ptr<ErsatzTcpStreamChannel::Holder> MakeHolder(const IO::Channels::IMessageChannelPtr& channel,
                                                             std::uint64_t interfaceMtu,
                                                             const std::uint64_t* initialSequenceNumber,
                                                             std::uint64_t receiveBufferSize)
{
    const IO::ActorQueuePtr queue = boost::make_shared<IO::ActorQueue>(channel->get_io_service());
    const boost::shared_ptr<IO::ActorQueueProxy> proxy = boost::make_shared<IO::ActorQueueProxy>(queue);
    const std::uint64_t isn =
        initialSequenceNumber ? *initialSequenceNumber : ErsatzTcpActorImplementation::NewInitialSequenceNumber();
    return boost::make_shared<ErsatzTcpStreamChannel::Holder>(
        queue, ErsatzTcpActorImplementation::Create(channel, interfaceMtu, proxy, isn, receiveBufferSize));
}

} // namespace

IO::Channels::IStreamChannelPtr ErsatzTcpStreamChannel::Create(const IO::Channels::IMessageChannelPtr& channel,
                                                               std::uint64_t interfaceMtu)
{
    // The null pointer makes MakeHolder draw a random initial sequence number.
    return IO::Channels::IStreamChannelPtr(new ErsatzTcpStreamChannel(
        channel, interfaceMtu, nullptr, ErsatzTcpActorImplementation::ReceiveBufferSize));
}

IO::Channels::IStreamChannelPtr ErsatzTcpStreamChannel::Create(const IO::Channels::IMessageChannelPtr& channel,
                                                               std::uint64_t interfaceMtu,
                                                               std::uint64_t initialSequenceNumber)
{
    // The address of a parameter is enough, because MakeHolder reads the number while the
    // constructor runs and nobody keeps the pointer.
    return IO::Channels::IStreamChannelPtr(new ErsatzTcpStreamChannel(
        channel, interfaceMtu, &initialSequenceNumber, ErsatzTcpActorImplementation::ReceiveBufferSize));
}

// The size is checked before anything is built: 2^30 itself passes, while 0 and 2^30 + 1 throw
// before a SYN can go out.
IO::Channels::IStreamChannelPtr ErsatzTcpStreamChannel::CreateWithReceiveBuffer(
    const IO::Channels::IMessageChannelPtr& channel, std::uint64_t interfaceMtu, std::uint64_t receiveBufferSize)
{
    // Far below 2^32, so that the advertised window and every SACK offset within it
    // fit their 32-bit fields.
    if (receiveBufferSize == 0 || receiveBufferSize > (std::uint64_t(1) << 30))
        throw std::invalid_argument("receive buffer size out of range: " + std::to_string(receiveBufferSize));
    return IO::Channels::IStreamChannelPtr(
        new ErsatzTcpStreamChannel(channel, interfaceMtu, nullptr, receiveBufferSize));
}

// The eight random characters in the name tell one channel's log lines from another's. Creating
// the holder already starts the stream, so there is no separate connect step.
ErsatzTcpStreamChannel::ErsatzTcpStreamChannel(const IO::Channels::IMessageChannelPtr& channel,
                                               std::uint64_t interfaceMtu, const std::uint64_t* initialSequenceNumber,
                                               std::uint64_t receiveBufferSize)
    : IStreamChannel("[ErsatzTcpStreamChannel " + Utility::ThreadLocalRandomGenerator::Instance()->GenerateBase32(8) +
                     "] ")
    , m_service(channel->get_io_service())
    , m_holder(MakeHolder(channel, interfaceMtu, initialSequenceNumber, receiveBufferSize))
{
}

// Gives up only this channel's share of the holder. Without a Close that is normally the last one,
// and the actor goes with the queue's final item; after a Close the lingering stream still has its
// own share.
ErsatzTcpStreamChannel::~ErsatzTcpStreamChannel() = default;

IO::io_service& ErsatzTcpStreamChannel::GetIOServiceImpl() { return m_service; }
// Beneath lies a message channel, not another stream channel, so this is its own lowest layer.
IO::Channels::IStreamChannel& ErsatzTcpStreamChannel::GetLowestLayerImpl() { return *this; }
const IO::Channels::IStreamChannel& ErsatzTcpStreamChannel::GetLowestLayerImpl() const { return *this; }
int ErsatzTcpStreamChannel::GetLockLevelImpl() { return Net::NetLockLevel(0); }

// The work items hold the actor by plain pointer: its release is the queue's final
// item, so an item already posted never finds it gone.

void ErsatzTcpStreamChannel::AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer,
                                               const IO::Channels::IOHandler& handler)
{
    ErsatzTcpActorImplementation* const actor = m_holder->actor.get();
    // Holds just the address and size, so the caller's memory must stay valid until the handler is
    // called.
    const Utility::MutableBufferDescriptor descriptor(static_cast<std::uint8_t*>(buffer.data()), buffer.size());
    m_holder->queue->Post(boost::function<void()>(
        [actor, descriptor, handler]() { actor->AsyncReadSome(descriptor, handler); }, IO::WorkItemAllocator<char>()));
}

void ErsatzTcpStreamChannel::AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer,
                                                const IO::Channels::IOHandler& handler)
{
    // As with reads, no bytes are copied here: the actor reads them from the caller's memory once
    // the item runs.
    ErsatzTcpActorImplementation* const actor = m_holder->actor.get();
    const Utility::ConstBufferDescriptor descriptor(static_cast<const std::uint8_t*>(buffer.data()), buffer.size());
    m_holder->queue->Post(boost::function<void()>(
        [actor, descriptor, handler]() { actor->AsyncWriteSome(descriptor, handler); }, IO::WorkItemAllocator<char>()));
}

void ErsatzTcpStreamChannel::AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler)
{
    // Goes through the same queue as the writes, so a write posted earlier reaches the actor
    // before the shutdown does.
    ErsatzTcpActorImplementation* const actor = m_holder->actor.get();
    m_holder->queue->Post([actor, handler]() { actor->AsyncShutdownWrite(handler); });
}

// Captures the holder by shared pointer, unlike the other operations. With a plain pointer, a
// channel dropped right after Close would have its final item queued behind this one, and the
// actor could go before its FIN was acknowledged. Holder and actor then refer to each other until
// the actor lets go at the end of the stream.
void ErsatzTcpStreamChannel::CloseImpl()
{
    // The close runs on without this channel: the actor holds the holder until done.
    const boost::shared_ptr<Holder> holder = m_holder;
    m_holder->queue->Post([holder]() { holder->actor->Close(holder); });
}

void ErsatzTcpStreamChannel::AbortImpl()
{
    // An abort does not linger, so the plain pointer is enough: the item runs ahead of the final
    // one even if the channel is dropped at once.
    ErsatzTcpActorImplementation* const actor = m_holder->actor.get();
    m_holder->queue->Post([actor]() { actor->Abort(); });
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
