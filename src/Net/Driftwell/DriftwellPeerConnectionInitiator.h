/*
 * Holds the bookkeeping for dialling a file's peers. The two counters tell whether there is room
 * for another dial, and m_attempts tells which candidates are still untried. Peer lists and
 * reports of connected or lost peers arrive through the interface and change this state without a
 * lock, so calls must be serialised with the dial completions, which come through the actor queue
 * proxy.
 */
#pragma once

#include "IO/IOService.h"
#include "Net/Driftwell/IDriftwellPeerConnectionInitiator.h"
#include "Net/Driftwell/IDriftwellPeerConnector.h"
#include "Net/Http/HttpUri.h"

#include <boost/enable_shared_from_this.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Tavrin {
namespace IO {
class ActorQueueProxy;
}
namespace Net {
namespace Driftwell {

class IDriftwellEventMediator;
class IDriftwellPeerManager;
class IDriftwellTrackerClient;

// What has become of a peer so far. A peer without an entry in m_attempts is untried; an entry in
// any state bars a dial.
enum class PeerAttemptState
{
    Connecting = 0,
    Connected = 1,
    // The dial failed or the peer was lost. A later report that the peer is connected still moves
    // it to Connected.
    Done = 2,
};

class DriftwellPeerConnectionInitiator : public IDriftwellPeerConnectionInitiator,
                                         public boost::enable_shared_from_this<DriftwellPeerConnectionInitiator>
{
public:
    // The pointers are the file's and outlive the initiator. Our own peer id is never
    // dialled. A peer count of 0 counts as 1.
    static boost::shared_ptr<DriftwellPeerConnectionInitiator> Create(
        IO::io_service& service, const IO::ActorQueueProxy* proxy, IDriftwellEventMediator* mediator,
        IDriftwellPeerManager* peerManager, IDriftwellTrackerClient* trackerClient,
        const IDriftwellPeerConnectorPtr& connector, const HttpUri& fileUrl, const std::string& ownPeerId,
        std::uint32_t peerCount, const std::string& logCategory, const std::string& logPrefix);

    std::uint32_t GetConnectedCount() const { return m_connected; }
    std::uint32_t GetConnectingCount() const { return m_connecting; }

private:
    DriftwellPeerConnectionInitiator(IO::io_service& service, const IO::ActorQueueProxy* proxy,
                                     IDriftwellEventMediator* mediator, IDriftwellPeerManager* peerManager,
                                     IDriftwellTrackerClient* trackerClient,
                                     const IDriftwellPeerConnectorPtr& connector, const HttpUri& fileUrl,
                                     const std::string& ownPeerId, std::uint32_t peerCount,
                                     const std::string& logCategory, const std::string& logPrefix);

    void SetPeersImpl(const std::vector<std::string>& peers) override;
    void PeerConnectedImpl(const std::string& peer) override;
    void PeerDisconnectedImpl(const std::string& peer) override;
    void StopImpl() override;

    void ConnectMorePeers();
    void ConnectCompletion(const boost::system::error_code& error,
                           const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream,
                           const std::string& peer);
    // Dials under way take a place just as connected peers do. The sum is made in 64 bits so that
    // it cannot wrap, and compared with >= because peers not dialled from here can carry it past
    // the wanted number.
    bool IsFull() const { return static_cast<std::uint64_t>(m_connecting) + m_connected >= m_peerCount; }

    IO::io_service& m_service;
    const IO::ActorQueueProxy* const m_proxy;
    IDriftwellEventMediator* const m_mediator;
    IDriftwellPeerManager* const m_peerManager;
    IDriftwellTrackerClient* const m_trackerClient;
    const IDriftwellPeerConnectorPtr m_connector;
    const HttpUri m_fileUrl;
    const std::string m_ownPeerId;
    // At least 1, so an empty candidate list never passes the size test that raises the tracker's
    // count.
    const std::uint32_t m_peerCount;
    const std::string m_logCategory;
    const std::string m_logPrefix;
    bool m_stopped;
    // Equal to the size of m_counted; the two must change together.
    std::uint32_t m_connected;
    // Dials posted whose ConnectCompletion has not yet run.
    std::uint32_t m_connecting;
    std::vector<std::string> m_candidates;
    // Entries are never erased, which limits each peer to one dial in the initiator's life.
    std::map<std::string, PeerAttemptState> m_attempts;
    // The peers counted in m_connected.
    std::set<std::string> m_counted;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
