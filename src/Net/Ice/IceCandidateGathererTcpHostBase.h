#pragma once

#include "Net/Ice/IIceCandidateGatherer.h"
#include "Net/Ice/IIceCandidateManager.h"
#include "Net/Ice/IIceLocalCandidate.h"
#include "Net/Ice/IceAcceptedConnections.h"
#include "Net/Ice/IceCandidateType.h"
#include "Net/Ice/IceLocalAddress.h"
#include "Net/Ice/IceTcpType.h"
#include "Net/Stun/IStunTransportProtocol.h"
#include "Net/Stun/StunTransportId.h"
#include "Utility/Text/StringTypes.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <vector>

namespace Tavrin {
namespace IO {
class ManagedTimer;
}
namespace Net {
namespace Sockets {
class ManagedTcpAcceptor;
class TcpAcceptor;
class TcpSocket;
} // namespace Sockets

namespace Ice {

// Gathers the ICE-TCP host candidates (RFC 6544) of every interface address that the
// concrete class accepts: per component an Active candidate on a bound socket that
// never listens, and a Passive and a Simultaneous-open candidate on listening
// sockets, each socket on a port of its own. Where address reuse is unavailable the
// Active candidate carries port 9 and no socket, and there is no Simultaneous one.
//
// Every accepted connection becomes an ICE-TCP transport registered for the agent,
// held to the limits of IceAcceptedConnections per listening candidate; one more is
// closed at once and accepting goes on.
//
// The sockets of a stream close when the stream is released or stopped, or when the
// gatherer goes; after completed checks they stay bound, but new connections for the
// stream are closed and accepting on them ends.
class IceCandidateGathererTcpHostBase : public IIceCandidateGatherer,
                                        public boost::enable_shared_from_this<IceCandidateGathererTcpHostBase>
{
public:
    static constexpr boost::chrono::seconds::rep FirstStunMessageTimeoutSeconds =
        IceAcceptedConnections::FirstStunMessageTimeoutSeconds;
    static constexpr std::size_t MaxWaitingConnections = IceAcceptedConnections::MaxWaitingConnections;
    static constexpr std::size_t MaxConnections = IceAcceptedConnections::MaxConnections;
    static constexpr int ListenBacklog = 10;

    ~IceCandidateGathererTcpHostBase() override;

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

protected:
    explicit IceCandidateGathererTcpHostBase(const Utility::Utf8String& name);

    virtual IceCandidateType GetCandidateType() const = 0;
    virtual IceCandidateType GetPreferenceType() const = 0;
    virtual bool AcceptsAddress(const IceLocalAddress& address) const = 0;
    // Sets TCP_NODELAY on an accepted socket; a seam for the failure.
    virtual void SetNoDelay(Sockets::TcpSocket& socket, bool enable, boost::system::error_code& error);

private:
    struct AcceptorEntry
    {
        boost::shared_ptr<Sockets::ManagedTcpAcceptor> handle;
        IceAcceptedConnections connections;
    };
    typedef boost::shared_ptr<AcceptorEntry> AcceptorEntryPtr;

    void GatherCandidates(const IceCandidateGathererContextPtr& context, std::int32_t streamId,
                          std::int32_t componentCount);
    boost::shared_ptr<Sockets::TcpAcceptor> CreateTcpAcceptor(const IceCandidateGathererContextPtr& context,
                                                              const Stun::StunAddress& address);
    IIceLocalCandidatePtr CreateHostCandidate(const IceCandidateGathererContextPtr& context, std::int32_t streamId,
                                              std::int32_t componentId, const Stun::StunAddress& address,
                                              IceTcpType tcpType, std::uint16_t port,
                                              const IIceCandidateManagerPtr& candidateManager);
    void StartAccepting(const IceCandidateGathererContextPtr& context, const IIceLocalCandidatePtr& candidate,
                        const boost::shared_ptr<Sockets::TcpAcceptor>& acceptor, bool listening);
    void AcceptNext(const IceCandidateGathererContextPtr& context, const IIceLocalCandidatePtr& candidate,
                    Sockets::ManagedTcpAcceptor& handle);
    void AcceptCompletion(const boost::system::error_code& error, const boost::shared_ptr<Sockets::TcpSocket>& socket,
                          const IceCandidateGathererContextWeakPtr& weakContext,
                          const IIceLocalCandidatePtr& candidate);
    // The accepted connection as a registered transport, or a reason it was closed.
    void TakeConnection(const IceCandidateGathererContextPtr& context, const IIceLocalCandidatePtr& candidate,
                        AcceptorEntry& entry, const boost::shared_ptr<Sockets::TcpSocket>& socket);
    void OnFirstStunMessageTimeout(const boost::system::error_code& error,
                                   const IceCandidateGathererContextWeakPtr& weakContext,
                                   const IIceLocalCandidatePtr& candidate,
                                   const boost::weak_ptr<IO::ManagedTimer>& timer);
    void ReleaseStreamAcceptors(std::int32_t streamId);
    bool IsStreamFinished(std::int32_t streamId) const;
    void MarkFinished(std::int32_t streamId);

    Utility::HierarchicalMutex m_mutex;
    const IIceCandidateManagerPtr m_activeOpenManager;
    const IIceCandidateManagerPtr m_passiveOpenManager;
    const bool m_disableNagle;
    const Utility::Utf8String m_name;
    std::set<std::int32_t> m_finishedStreams;
    std::map<IIceLocalCandidatePtr, AcceptorEntryPtr> m_acceptors;
    std::uint32_t m_activeGatherings;
    bool m_stopped;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
