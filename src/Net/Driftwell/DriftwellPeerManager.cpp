/*
 * Keeps one record per peer, tying together the receiver, sender and protocol that the factory
 * makes over the peer's stream. Adding a peer builds these objects, settles which stream stays if
 * the peer is already known, and starts the receiver only if its record went in. Removal stops the
 * receiver and drops the record. Both end by raising an event on the mediator.
 */
#include "Net/Driftwell/DriftwellPeerManager.h"

#include "Net/Driftwell/IDriftwellEventMediator.h"
#include "Net/Driftwell/IDriftwellProtocolFactory.h"

namespace Tavrin {
namespace Net {
namespace Driftwell {

DriftwellPeerManager::DriftwellPeerManager(IDriftwellEventMediator& mediator, IDriftwellProtocolFactory& factory,
                                           const std::string& ownPeerId)
    : m_mediator(mediator)
    , m_factory(factory)
    , m_ownPeerId(ownPeerId)
{
}

DriftwellPeerManager::~DriftwellPeerManager() = default;

bool DriftwellPeerManager::HasPeerImpl(const std::string& peer) const
{
    return m_peers.count(peer) != 0;
}

IDriftwellProtocolPtr DriftwellPeerManager::GetProtocolImpl(const std::string& peer) const
{
    const auto found = m_peers.find(peer);
    // An unknown peer gives a null pointer.
    return found == m_peers.end() ? IDriftwellProtocolPtr() : found->second.protocol;
}

void DriftwellPeerManager::AddPeerImpl(const std::string& peer,
                                       const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream,
                                       PeerStreamOrigin origin)
{
    PeerRecord record;
    record.receiver = m_factory.CreateMessageReceiver(peer, stream);
    record.sender = m_factory.CreateMessageSender(peer, stream);
    record.protocol = m_factory.CreateProtocol(peer, record.receiver, record.sender);
    record.origin = origin;
    const auto found = m_peers.find(peer);
    // The old session is removed in full, so its peer-removed event comes before the new
    // peer-added one. The removal erases the entry, so found must not be used after it.
    if (found != m_peers.end() && Replaces(peer, found->second.origin, origin))
        RemovePeer(peer);
    // An insert never overwrites: if the recorded stream was kept, the new receiver is not
    // started. Starting after the insert means the peer can be looked up once reading begins.
    const auto inserted = m_peers.insert(std::make_pair(peer, record));
    if (inserted.second)
        record.receiver->Start();
    // A stream that lost to the peer's record goes with the new objects when this returns.
    m_mediator.RaisePeerAdded(peer);
}

bool DriftwellPeerManager::Replaces(const std::string& peer, PeerStreamOrigin recorded, PeerStreamOrigin added) const
{
    // Of two streams opened by the same side, a newer incoming one replaces the old, and a newer
    // one of our own does not.
    if (recorded == added)
        return added == PeerStreamOrigin::Responded;
    // One session each way: the lower id's own stays, at both ends alike.
    const bool oursIsLower = m_ownPeerId < peer;
    // Take ids A and B and a stream opened by A. At A it is Initiated and oursIsLower is true; at
    // B it is Responded and oursIsLower is false. Both comparisons hold, so both ends prefer it.
    return (added == PeerStreamOrigin::Initiated) == oursIsLower;
}

void DriftwellPeerManager::RemovePeerImpl(const std::string& peer)
{
    const auto found = m_peers.find(peer);
    if (found == m_peers.end())
        return;
    const IDriftwellMessageReceiverPtr receiver = found->second.receiver;
    if (receiver->IsStarted() && !receiver->IsStopped())
        receiver->Stop();
    // Erased before the raise, so a listener no longer finds the peer and a nested removal returns
    // at the lookup.
    m_peers.erase(found);
    m_mediator.RaisePeerRemoved(peer);
}

std::vector<IDriftwellProtocolPtr> DriftwellPeerManager::GetProtocolsImpl() const
{
    std::vector<IDriftwellProtocolPtr> protocols;
    protocols.reserve(m_peers.size());
    for (const auto& entry : m_peers)
        protocols.push_back(entry.second.protocol);
    return protocols;
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
