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
    // in the table keeps its record: the new objects and the new stream are dropped
    // (the stream is aborted), and peer added is raised all the same.
    void AddPeer(const std::string& peer, const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream)
    {
        AddPeerImpl(peer, stream);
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
                             const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream) = 0;
    virtual void RemovePeerImpl(const std::string& peer) = 0;
    virtual std::vector<IDriftwellProtocolPtr> GetProtocolsImpl() const = 0;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
