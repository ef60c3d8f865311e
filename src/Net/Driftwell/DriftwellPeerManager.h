#pragma once

#include "Net/Driftwell/IDriftwellMessageReceiver.h"
#include "Net/Driftwell/IDriftwellMessageSender.h"
#include "Net/Driftwell/IDriftwellPeerManager.h"

#include <map>

namespace Tavrin {
namespace Net {
namespace Driftwell {

class IDriftwellEventMediator;
class IDriftwellProtocolFactory;

class DriftwellPeerManager : public IDriftwellPeerManager
{
public:
    // Both are the file's and outlive the manager; ownPeerId is our own peer id, which
    // settles which of two streams to a peer stays.
    DriftwellPeerManager(IDriftwellEventMediator& mediator, IDriftwellProtocolFactory& factory,
                         const std::string& ownPeerId);
    ~DriftwellPeerManager() override;

private:
    struct PeerRecord
    {
        IDriftwellMessageReceiverPtr receiver;
        IDriftwellMessageSenderPtr sender;
        IDriftwellProtocolPtr protocol;
        PeerStreamOrigin origin;
    };

    bool HasPeerImpl(const std::string& peer) const override;
    IDriftwellProtocolPtr GetProtocolImpl(const std::string& peer) const override;
    void AddPeerImpl(const std::string& peer, const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream,
                     PeerStreamOrigin origin) override;
    void RemovePeerImpl(const std::string& peer) override;
    std::vector<IDriftwellProtocolPtr> GetProtocolsImpl() const override;

    // Whether the peer's new stream, opened by the added side, takes the place of its
    // recorded one, opened by the recorded side.
    bool Replaces(const std::string& peer, PeerStreamOrigin recorded, PeerStreamOrigin added) const;

    IDriftwellEventMediator& m_mediator;
    IDriftwellProtocolFactory& m_factory;
    const std::string m_ownPeerId;
    std::map<std::string, PeerRecord> m_peers;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
