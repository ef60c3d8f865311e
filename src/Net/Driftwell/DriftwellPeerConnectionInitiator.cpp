/*
 * Dials peers from the latest candidate list until dials under way and connected peers together
 * reach the wanted number. A new list, a lost peer and a finished dial each lead to
 * ConnectMorePeers, which posts the dials to the io_service; ConnectCompletion comes back through
 * the actor queue proxy and hands a good stream to the peer manager. When the list runs out with
 * places still free, the tracker client may be told to ask for more peers.
 */
#include "Net/Driftwell/DriftwellPeerConnectionInitiator.h"

#include "IO/ActorQueueProxy.h"
#include "Net/Driftwell/IDriftwellEventMediator.h"
#include "Net/Driftwell/IDriftwellPeerManager.h"
#include "Net/Driftwell/IDriftwellTrackerClient.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>

#include <algorithm>

namespace Tavrin {
namespace Net {
namespace Driftwell {

// The constructor is private, so an initiator is made only here and is at once held by a
// shared_ptr, which shared_from_this needs later.
boost::shared_ptr<DriftwellPeerConnectionInitiator> DriftwellPeerConnectionInitiator::Create(
    IO::io_service& service, const IO::ActorQueueProxy* proxy, IDriftwellEventMediator* mediator,
    IDriftwellPeerManager* peerManager, IDriftwellTrackerClient* trackerClient,
    const IDriftwellPeerConnectorPtr& connector, const HttpUri& fileUrl, const std::string& ownPeerId,
    std::uint32_t peerCount, const std::string& logCategory, const std::string& logPrefix)
{
    return boost::shared_ptr<DriftwellPeerConnectionInitiator>(
        new DriftwellPeerConnectionInitiator(service, proxy, mediator, peerManager, trackerClient, connector, fileUrl,
                                             ownPeerId, peerCount, logCategory, logPrefix));
}

DriftwellPeerConnectionInitiator::DriftwellPeerConnectionInitiator(
    IO::io_service& service, const IO::ActorQueueProxy* proxy, IDriftwellEventMediator* mediator,
    IDriftwellPeerManager* peerManager, IDriftwellTrackerClient* trackerClient,
    const IDriftwellPeerConnectorPtr& connector, const HttpUri& fileUrl, const std::string& ownPeerId,
    std::uint32_t peerCount, const std::string& logCategory, const std::string& logPrefix)
    : m_service(service)
    , m_proxy(proxy)
    , m_mediator(mediator)
    , m_peerManager(peerManager)
    , m_trackerClient(trackerClient)
    , m_connector(connector)
    , m_fileUrl(fileUrl)
    , m_ownPeerId(ownPeerId)
    , m_peerCount(std::max<std::uint32_t>(peerCount, 1))
    , m_logCategory(logCategory)
    , m_logPrefix(logPrefix)
    , m_stopped(false)
    , m_connected(0)
    , m_connecting(0)
{
    // The member, not the argument, is passed on: a count of 0 has become 1 by now.
    m_trackerClient->SetPeerCount(m_peerCount);
}

void DriftwellPeerConnectionInitiator::SetPeersImpl(const std::vector<std::string>& peers)
{
    // The list is replaced but m_attempts is kept, so a peer tried from an earlier list is not
    // dialled again.
    m_candidates = peers;
    ConnectMorePeers();
}

void DriftwellPeerConnectionInitiator::PeerConnectedImpl(const std::string& peer)
{
    // Recorded whether or not the peer was dialled from here, so ConnectMorePeers skips it. Two
    // reports of one peer add 1 to m_connected, as the second insert is not new.
    m_attempts[peer] = PeerAttemptState::Connected;
    if (m_counted.insert(peer).second)
        ++m_connected;
}

void DriftwellPeerConnectionInitiator::PeerDisconnectedImpl(const std::string& peer)
{
    // Reported gone more than once (failed, then removed): counted down once.
    if (m_counted.erase(peer) != 0)
        --m_connected;
    // The lost peer keeps an entry and is not redialled; its place goes to another candidate.
    m_attempts[peer] = PeerAttemptState::Done;
    ConnectMorePeers();
}

void DriftwellPeerConnectionInitiator::StopImpl()
{
    // Nothing clears this flag, so a stopped initiator never dials again.
    m_stopped = true;
}

void DriftwellPeerConnectionInitiator::ConnectMorePeers()
{
    if (m_stopped || IsFull())
        return;
    // The handlers get a weak pointer, so a pending dial does not keep the initiator alive.
    const boost::weak_ptr<DriftwellPeerConnectionInitiator> self(shared_from_this());
    for (const std::string& peer : m_candidates)
    {
        if (peer != m_ownPeerId && m_attempts.count(peer) == 0)
        {
            Utility::LogAt{m_logCategory, Utility::LogLevel::Info}(m_logPrefix + "Initiating connection to " + peer);
            m_attempts[peer] = PeerAttemptState::Connecting;
            // Counted before the dial is posted, so IsFull sees it within this loop. With 4
            // wanted, 1 connected and 2 connecting, one more dial makes 4 and the loop returns.
            ++m_connecting;
            const IDriftwellPeerConnector::ConnectHandler handler = Utility::MakeWeakMethod(
                self, m_proxy->Wrap(boost::bind(&DriftwellPeerConnectionInitiator::ConnectCompletion,
                                                boost::placeholders::_1, boost::placeholders::_2,
                                                boost::placeholders::_3, peer)));
            // Copied to locals so that the posted lambda captures no pointer to the initiator.
            const IDriftwellPeerConnectorPtr connector = m_connector;
            const HttpUri url = m_fileUrl;
            boost::asio::post(m_service, [connector, url, peer, handler] { connector->AsyncConnect(url, peer, handler); });
        }
        if (IsFull())
            return;
    }
    // Reached only with the whole list passed and places left. With 10 wanted and 10 candidates
    // the count becomes 20; a list shorter than 10 leaves it unchanged.
    if (m_candidates.size() >= m_peerCount)
        m_trackerClient->SetPeerCount(static_cast<std::uint32_t>(m_candidates.size() + m_peerCount));
}

void DriftwellPeerConnectionInitiator::ConnectCompletion(
    const boost::system::error_code& error, const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream,
    const std::string& peer)
{
    --m_connecting;
    if (error || !stream)
    {
        Utility::LogAt{m_logCategory, Utility::LogLevel::Error}(error, "Failed to initiate connection to " + peer);
        PeerAttemptState& state = m_attempts[peer];
        // If the peer was reported connected in the meantime, perhaps over a stream it opened
        // itself, the failed dial must not overwrite that state.
        if (state == PeerAttemptState::Connecting)
            state = PeerAttemptState::Done;
        m_mediator->RaisePeerConnectFailed(peer);
    }
    else
    {
        Utility::LogAt{m_logCategory, Utility::LogLevel::Info}("Initiated connection to " + peer);
        // Counted as connected by the peer-added event that the peer manager raises.
        m_peerManager->AddPeer(peer, stream, PeerStreamOrigin::Initiated);
    }
    // Posted, so the next round runs after this completion. m_connecting has already gone down,
    // while a new peer enters m_connected only through PeerConnected; between the two, IsFull
    // counts it in neither.
    m_proxy->Post(Utility::MakeWeakMethod(boost::weak_ptr<DriftwellPeerConnectionInitiator>(shared_from_this()),
                                          &DriftwellPeerConnectionInitiator::ConnectMorePeers));
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
