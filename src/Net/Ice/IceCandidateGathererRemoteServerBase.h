#pragma once

#include "IO/IOService.h"
#include "Net/Ice/IIceCandidateGatherer.h"
#include "Net/Ice/IIceNameResolver.h"
#include "Net/Ice/IceRemoteServersLocator.h"
#include "Net/Stun/IPEndPoint.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Text/StringTypes.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/optional/optional.hpp>

#include <cstdint>
#include <list>
#include <set>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// The base of every gatherer that needs a remote server. It asks its locator once
// for the server list and walks it in order: a server given by name is resolved
// (loopback results skipped, the first address of each family taken), one address
// of it is tested by the derived class (IPv4 before IPv6), and a failed resolution or
// test moves on to the next server. Until a server passes, the work the agent hands
// over (start requests, candidate lists) waits in a queue; it is posted in arrival
// order when a server passes and dropped when none is left. Only IsGathering turning
// false tells the agent that no server could be used.
//
// Hooks other than TestServer run under the gatherer's mutex: they must not block or
// call the public operations. The queued hooks run only after UseServer.
class IceCandidateGathererRemoteServerBase : public IIceCandidateGatherer,
                                             public boost::enable_shared_from_this<IceCandidateGathererRemoteServerBase>
{
public:
    // The outcome of one server test; success means the server passed.
    typedef boost::function<void(const IceCandidateGathererContextPtr&, const boost::system::error_code&)>
        ServerTestHandler;

    ~IceCandidateGathererRemoteServerBase() override;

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

    // Test seam: the resolver of server names, in place of the system's. Set before
    // the first StartGathering.
    void SetNameResolver(const IIceNameResolverPtr& resolver);

protected:
    // lockLevel: the level of the gatherer's mutex; the object must be owned by a
    // boost::shared_ptr before any operation is called.
    IceCandidateGathererRemoteServerBase(IO::io_service& service, const IceRemoteServersLocator& locator,
                                         int lockLevel, const Utility::Utf8String& logPrefix);

    virtual void StartGatheringImpl(const IceCandidateGathererContextPtr& context, std::int32_t streamId,
                                    std::int32_t componentCount);
    virtual bool IsGatheringImpl() = 0;
    virtual void OnLocalCandidatesImpl(const IceCandidateGathererContextPtr& context,
                                       const std::vector<IIceLocalCandidatePtr>& candidates);
    virtual void OnRemoteCandidatesImpl(const IceCandidateGathererContextPtr& context,
                                        const std::vector<IIceCandidatePtr>& candidates);
    virtual void StopImpl();
    virtual void OnChecksCompletedImpl(const IceCandidateGathererContextPtr& context, std::int32_t streamId,
                                       const std::vector<IIceCandidatePairPtr>& selected);
    virtual void ReleaseUnselectedImpl(const IceCandidateGathererContextPtr& context, std::int32_t streamId,
                                       const std::vector<IIceCandidatePairPtr>& selected);
    virtual void OnStreamStoppedImpl(const IceCandidateGathererContextPtr& context, std::int32_t streamId);
    // On an I/O thread, without the mutex: tests the server at address and calls the
    // handler once with the context and the result; it may drop the handler once the
    // gatherer has stopped.
    virtual void TestServer(const IceCandidateGathererContextPtr& context, const IPEndPoint& address,
                            const ServerTestHandler& handler) = 0;
    // Once, after the first passed test: the server's addresses, the tested one always
    // present.
    virtual void UseServer(const boost::optional<IPEndPoint>& ipv4, const boost::optional<IPEndPoint>& ipv6) = 0;

    // The caller holds the mutex: stopped, or the stream reported finished.
    bool IsStreamFinished(std::int32_t streamId) const;

    Utility::HierarchicalMutex& GetMutex() { return m_mutex; }
    const Utility::Utf8String& GetLogPrefix() const { return m_logPrefix; }
    IO::io_service& GetIoService() { return m_ioService; }
    // The caller holds the mutex.
    bool IsStopped() const { return m_stopped; }

private:
    typedef boost::function<void()> WorkItem;

    Utility::WeakHandler<IceCandidateGathererRemoteServerBase> Self();
    void Enqueue(const WorkItem& item);
    void RunStartItem(const IceCandidateGathererContextWeakPtr& weakContext, std::int32_t streamId,
                      std::int32_t componentCount);
    void RunLocalCandidatesItem(const IceCandidateGathererContextWeakPtr& weakContext,
                                const std::vector<IIceLocalCandidatePtr>& candidates);
    void RunRemoteCandidatesItem(const IceCandidateGathererContextWeakPtr& weakContext,
                                 const std::vector<IIceCandidatePtr>& candidates);
    void CallLocator(const IceCandidateGathererContextWeakPtr& weakContext);
    void OnServersLocated(const IceCandidateGathererContextWeakPtr& weakContext,
                          const std::vector<IceRemoteServerEndPointPtr>& servers);
    void ProcessCurrentServer(const IceCandidateGathererContextPtr& context);
    void OnServerResolved(const boost::system::error_code& error,
                          const std::vector<boost::asio::ip::tcp::endpoint>& results,
                          const IceCandidateGathererContextWeakPtr& weakContext);
    void StartServerTest(const IceCandidateGathererContextPtr& context);
    void RunServerTest(const IceCandidateGathererContextPtr& context, const IPEndPoint& address);
    void OnServerTestCompleted(const IceCandidateGathererContextPtr& context, const boost::system::error_code& error);
    void TryNextServer(const IceCandidateGathererContextPtr& context);
    void OnServersExhausted();
    const IPEndPoint& GetTestedAddress() const;
    std::string GetCurrentQueryText() const;

    IIceNameResolverPtr m_resolver;
    const Utility::Utf8String m_logPrefix;
    Utility::HierarchicalMutex m_mutex;
    IO::io_service& m_ioService;
    std::list<WorkItem> m_queue;
    const IceRemoteServersLocator m_locator;
    std::set<std::int32_t> m_finishedStreams;
    std::vector<IceRemoteServerEndPointPtr> m_servers;
    bool m_locateRequested;
    bool m_exhausted;
    bool m_serverReady;
    std::uint64_t m_serverIndex;
    bool m_stopped;
    boost::optional<IPEndPoint> m_ipv4;
    boost::optional<IPEndPoint> m_ipv6;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
