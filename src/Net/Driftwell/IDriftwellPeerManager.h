#pragma once

#include "Net/Driftwell/IDriftwellProtocol.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace Tavrin {
namespace IO {
namespace Channels {
class IManagedStreamChannel;
}
} // namespace IO
namespace Net {
namespace Driftwell {

// Which side opened the session that a peer's stream belongs to: we did (the
// connection initiator dialled the peer) or the peer did (we answered it).
enum class PeerStreamOrigin
{
    Initiated = 0,
    Responded = 1,
};

// The peers connected for one file, each with its receiver, sender and protocol.
// Peer added and peer removed are raised synchronously: their handlers run inside
// AddPeer and RemovePeer and may call the manager again. Used on the file's actor
// queue only.
class IDriftwellPeerManager : private boost::noncopyable
{
public:
    virtual ~IDriftwellPeerManager() = default;

    bool HasPeer(const std::string& peer) const { return HasPeerImpl(peer); }
    // Empty when the peer is not in the table.
    IDriftwellProtocolPtr GetProtocol(const std::string& peer) const { return GetProtocolImpl(peer); }
    // Builds the peer's objects, starts receiving and raises peer added. A peer already
    // in the table keeps one stream, chosen so that both ends of a pair of sessions
    // that the two peers opened to each other at once keep the same one, without a
    // word between them:
    //  - one stream each way: the stream of the session that the peer with the lower
    //    id (bytewise) opened stays;
    //  - a stream the peer opened replaces one it opened before (a peer dials us again
    //    only once it has given up its old session);
    //  - a stream we opened loses to one we opened before.
    // A record that loses goes as RemovePeer lets it go (peer removed is raised) before
    // the new one is added; a new stream that loses is dropped with its objects (the
    // stream is aborted), and peer added is raised all the same. A stream that has
    // ended is in no contest: its failure removes the peer (the engine sees to it), so
    // the next stream of either side is taken, a reconnect after a drop among them. A
    // session of ours that the peer dropped unseen (its failure not yet read) still
    // beats the peer's new one when our id is the lower, until that failure comes.
    void AddPeer(const std::string& peer, const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream,
                 PeerStreamOrigin origin)
    {
        AddPeerImpl(peer, stream, origin);
    }
    // Stops the peer's receiver (closing its stream), drops its record and raises peer
    // removed; nothing for a peer not in the table.
    void RemovePeer(const std::string& peer) { RemovePeerImpl(peer); }
    // In ascending peer-id order.
    std::vector<IDriftwellProtocolPtr> GetProtocols() const { return GetProtocolsImpl(); }

private:
    virtual bool HasPeerImpl(const std::string& peer) const = 0;
    virtual IDriftwellProtocolPtr GetProtocolImpl(const std::string& peer) const = 0;
    virtual void AddPeerImpl(const std::string& peer,
                             const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream,
                             PeerStreamOrigin origin) = 0;
    virtual void RemovePeerImpl(const std::string& peer) = 0;
    virtual std::vector<IDriftwellProtocolPtr> GetProtocolsImpl() const = 0;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
