#pragma once

#include "Net/Driftwell/IDriftwellProtocolFactory.h"

#include <cstddef>
#include <cstdint>

namespace Tavrin {
namespace IO {
class ActorQueueProxy;
}
namespace Net {
namespace Driftwell {

class IDriftwellEventMediator;

// The factory of one file. Its objects log under "Tavrin.Net.Driftwell" behind
// "[<class> <file name> <peer id>] ". The file's piece count and configured block
// length bound what its peers may make the objects hold: the receiver's longest
// frame (MaximumFrameLength) and the protocol's largest piece bitmap.
class DriftwellProtocolFactory : public IDriftwellProtocolFactory
{
public:
    static const char* const LogCategory;

    // The proxy and the mediator are the file's and outlive the factory and what it
    // makes. The file name is the metadata's (wide text, kept as UTF-8).
    DriftwellProtocolFactory(const IO::ActorQueueProxy& proxy, IDriftwellEventMediator& mediator,
                             const std::wstring& fileName, std::size_t pieceCount, std::uint64_t blockLength);

    std::uint64_t GetMaximumFrameLength() const { return m_maximumFrameLength; }

private:
    IDriftwellMessageReceiverPtr CreateMessageReceiverImpl(
        const std::string& peer, const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream) override;
    IDriftwellMessageSenderPtr CreateMessageSenderImpl(
        const std::string& peer, const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream) override;
    IDriftwellProtocolPtr CreateProtocolImpl(const std::string& peer, const IDriftwellMessageReceiverPtr& receiver,
                                             const IDriftwellMessageSenderPtr& sender) override;

    std::string MakePrefix(const std::string& className, const std::string& peer) const;

    const IO::ActorQueueProxy& m_proxy;
    IDriftwellEventMediator& m_mediator;
    const std::string m_logCategory;
    const std::string m_fileName;
    const std::size_t m_pieceCount;
    const std::uint64_t m_maximumFrameLength;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
