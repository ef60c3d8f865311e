#pragma once

#include "Net/Ice/IIceCandidateGatherer.h"
#include "Net/Ice/IIceLocalCandidate.h"
#include "Net/Ice/IceCandidateType.h"
#include "Net/Ice/IceLocalAddress.h"
#include "Net/Stun/IStunTransportProtocol.h"
#include "Utility/Text/StringTypes.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// Gathers one UDP socket, and one candidate, per component on every interface
// address that the concrete class accepts. The sockets are handed to the agent's
// STUN agent at once and belong to its transport manager from then on: nothing here
// closes them. Stop and a finished stream only keep queued work from delivering.
class IceCandidateGathererUdpHostBase : public IIceCandidateGatherer,
                                        public boost::enable_shared_from_this<IceCandidateGathererUdpHostBase>
{
public:
    void StartGathering(const IceCandidateGathererContextPtr& context, std::int32_t streamId,
                        std::int32_t componentCount) override;
    bool IsGathering() override;
    void OnLocalCandidates(const IceCandidateGathererContextPtr& context,
                           const std::vector<IIceLocalCandidatePtr>& candidates) override;
    void OnRemoteCandidates(const IceCandidateGathererContextPtr& context,
                            const std::vector<IIceCandidatePtr>& candidates) override;
    void Stop() override;
    void OnChecksCompleted(const IceCandidateGathererContextPtr& context, std::int32_t streamId,
                           const std::vector<IIceCandidatePairPtr>& selected) override;
    void ReleaseUnselected(const IceCandidateGathererContextPtr& context, std::int32_t streamId,
                           const std::vector<IIceCandidatePairPtr>& selected) override;
    void OnStreamStopped(const IceCandidateGathererContextPtr& context, std::int32_t streamId) override;

    // A UDP transport on the address with a port of the system's choice, with DF set:
    // a datagram too large for the path fails to send rather than being fragmented,
    // which is what the reliable stream's path-MTU probes rely on.
    static Stun::IStunTransportProtocolPtr CreateTransport(const Stun::IStunTransportProtocolFactoryPtr& factory,
                                                           const Stun::StunAddress& address,
                                                           boost::system::error_code& error);

protected:
    explicit IceCandidateGathererUdpHostBase(const Utility::Utf8String& name);

    virtual IceCandidateType GetCandidateType() const = 0;
    virtual IceCandidateType GetPreferenceType() const = 0;
    virtual bool AcceptsAddress(const IceLocalAddress& address) const = 0;

private:
    void Gather(const IceCandidateGathererContextPtr& context, std::int32_t streamId, std::int32_t componentCount);
    void MarkFinished(std::int32_t streamId);

    Utility::HierarchicalMutex m_mutex;
    const IIceCandidateManagerPtr m_candidateManager;
    const Utility::Utf8String m_name;
    std::vector<std::int32_t> m_finishedStreams;
    std::uint32_t m_pending;
    bool m_stopped;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
