#pragma once

#include <boost/noncopyable.hpp>

#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Driftwell {

// Keeps up to a number of the tracker's peers connected or connecting: each peer id
// gets at most one outbound attempt. Runs on the file's actor queue.
class IDriftwellPeerConnectionInitiator : private boost::noncopyable
{
public:
    virtual ~IDriftwellPeerConnectionInitiator() = default;

    // Replaces the candidates (in the tracker's order) and connects more.
    void SetPeers(const std::vector<std::string>& peers) { SetPeersImpl(peers); }
    // A peer was added, inbound or outbound: counted as connected, never dialled.
    void PeerConnected(const std::string& peer) { PeerConnectedImpl(peer); }
    // A peer left; counted down once however often it is reported.
    void PeerDisconnected(const std::string& peer) { PeerDisconnectedImpl(peer); }
    // No new attempt starts after this.
    void Stop() { StopImpl(); }

private:
    virtual void SetPeersImpl(const std::vector<std::string>& peers) = 0;
    virtual void PeerConnectedImpl(const std::string& peer) = 0;
    virtual void PeerDisconnectedImpl(const std::string& peer) = 0;
    virtual void StopImpl() = 0;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
