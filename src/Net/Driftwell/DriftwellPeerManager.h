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
    // Both are the file's and outlive the manager.
    DriftwellPeerManager(IDriftwellEventMediator& mediator, IDriftwellProtocolFactory& factory);
    ~DriftwellPeerManager() override;

private:
    struct PeerRecord
    {
        IDriftwellMessageReceiverPtr receiver;
        IDriftwellMessageSenderPtr sender;
        IDriftwellProtocolPtr protocol;
    };

    bool HasPeerImpl(const std::string& peer) const override;
    IDriftwellProtocolPtr GetProtocolImpl(const std::string& peer) const override;
    void AddPeerImpl(const std::string& peer,
                     const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream) override;
    void RemovePeerImpl(const std::string& peer) override;
    std::vector<IDriftwellProtocolPtr> GetProtocolsImpl() const override;

    IDriftwellEventMediator& m_mediator;
    IDriftwellProtocolFactory& m_factory;
    std::map<std::string, PeerRecord> m_peers;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
