/*
 * Finds a usable remote server for a gatherer and holds back the agent's work until there is one.
 * The first StartGathering posts the locator call; its answer enters ProcessCurrentServer, which
 * goes through resolution and a test, and each failure returns to it through TryNextServer. A
 * passed test releases the queue, and the end of the list drops it. One mutex guards all the
 * walk's state, so calls that may answer inline or that take the mutex again are posted to the I/O
 * service. Callbacks hold the gatherer weakly and check for Stop under the mutex before they act.
 */
#include "Net/Ice/IceCandidateGathererRemoteServerBase.h"

#include "Net/Ice/IceEventLog.h"
#include "Net/Ice/IceSystemNameResolver.h"
#include "Net/Stun/TcpResolverQueryText.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>


namespace Tavrin {
namespace Net {
namespace Ice {

namespace {

bool IsLoopback(const boost::asio::ip::address& address)
{
    if (address.is_v4())
        return (address.to_v4().to_uint() >> 24) == 127;
    return address.to_v6() == boost::asio::ip::address_v6::loopback();
}

} // namespace

IceCandidateGathererRemoteServerBase::IceCandidateGathererRemoteServerBase(IO::io_service& service,
                                                                           const IceRemoteServersLocator& locator,
                                                                           int lockLevel,
                                                                           const Utility::Utf8String& logPrefix)
    : m_resolver(boost::make_shared<IceSystemNameResolver>(service)), m_logPrefix(logPrefix),
      m_mutex(TAVRIN_SOURCE_LOCATION, lockLevel), m_ioService(service), m_locator(locator), m_locateRequested(false),
      m_exhausted(false), m_serverReady(false), m_serverIndex(0), m_stopped(false)
{
}

IceCandidateGathererRemoteServerBase::~IceCandidateGathererRemoteServerBase() = default;

void IceCandidateGathererRemoteServerBase::SetNameResolver(const IIceNameResolverPtr& resolver)
{
    Threading::ScopedLock lock(m_mutex);
    m_resolver = resolver;
}

void IceCandidateGathererRemoteServerBase::StartGathering(const IceCandidateGathererContextPtr& context,
                                                          std::int32_t streamId, std::int32_t componentCount)
{
    Threading::ScopedLock lock(m_mutex);
    // A finished stream must not even start the server search, so this comes before the locator is
    // requested.
    if (IsStreamFinished(streamId))
        return;
    const IceCandidateGathererContextWeakPtr weakContext(context);
    Enqueue(boost::bind(&IceCandidateGathererRemoteServerBase::RunStartItem, Self(), weakContext, streamId,
                        componentCount));
    if (m_locateRequested)
        return;
    // Set before posting and never reset, so the list is asked for once per gatherer and not per
    // stream. The walk then uses the context of this first call.
    m_locateRequested = true;
    m_ioService.post(boost::bind(&IceCandidateGathererRemoteServerBase::CallLocator,
                                 Utility::WeakHandler<IceCandidateGathererRemoteServerBase>(this), weakContext));
}

bool IceCandidateGathererRemoteServerBase::IsGathering()
{
    Threading::ScopedLock lock(m_mutex);
    // A stopped or exhausted gatherer is done whatever the derived class says. Otherwise waiting
    // work counts as gathering, because no server has passed yet; only with an empty queue does
    // the derived class decide.
    if (m_stopped || m_exhausted)
        return false;
    if (!m_queue.empty())
        return true;
    return IsGatheringImpl();
}

void IceCandidateGathererRemoteServerBase::OnLocalCandidates(const IceCandidateGathererContextPtr& context,
                                                             const std::vector<IIceLocalCandidatePtr>& candidates)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_stopped)
        return;
    Enqueue(boost::bind(&IceCandidateGathererRemoteServerBase::RunLocalCandidatesItem, Self(),
                        IceCandidateGathererContextWeakPtr(context), candidates));
}

void IceCandidateGathererRemoteServerBase::OnRemoteCandidates(const IceCandidateGathererContextPtr& context,
                                                              const std::vector<IIceCandidatePtr>& candidates)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_stopped)
        return;
    Enqueue(boost::bind(&IceCandidateGathererRemoteServerBase::RunRemoteCandidatesItem, Self(),
                        IceCandidateGathererContextWeakPtr(context), candidates));
}

void IceCandidateGathererRemoteServerBase::Stop()
{
    Threading::ScopedLock lock(m_mutex);
    // Set before the cancel, so that a resolver, locator or test answer arriving later takes the
    // mutex, sees the flag and returns without moving to another server. StopImpl runs on every
    // call, so an override has to bear a repeated Stop.
    m_stopped = true;
    m_resolver->Cancel();
    StopImpl();
}

void IceCandidateGathererRemoteServerBase::OnChecksCompleted(const IceCandidateGathererContextPtr& context,
                                                             std::int32_t streamId,
                                                             const std::vector<IIceCandidatePairPtr>& selected)
{
    Threading::ScopedLock lock(m_mutex);
    // Recorded before the hook, so a start request for this stream that is still queued is skipped
    // when it runs. The hook itself is called directly and not queued: it may run before
    // UseServer, and an override has to cope with having no server yet.
    m_finishedStreams.insert(streamId);
    OnChecksCompletedImpl(context, streamId, selected);
}

void IceCandidateGathererRemoteServerBase::ReleaseUnselected(const IceCandidateGathererContextPtr& context,
                                                             std::int32_t streamId,
                                                             const std::vector<IIceCandidatePairPtr>& selected)
{
    Threading::ScopedLock lock(m_mutex);
    // The set makes repeated reports for one stream harmless here, but the hook is still called
    // each time.
    m_finishedStreams.insert(streamId);
    ReleaseUnselectedImpl(context, streamId, selected);
}

void IceCandidateGathererRemoteServerBase::OnStreamStopped(const IceCandidateGathererContextPtr& context,
                                                           std::int32_t streamId)
{
    Threading::ScopedLock lock(m_mutex);
    m_finishedStreams.insert(streamId);
    OnStreamStoppedImpl(context, streamId);
}

// The optional hooks do nothing by default, so a derived class overrides those it needs.
void IceCandidateGathererRemoteServerBase::StartGatheringImpl(const IceCandidateGathererContextPtr&, std::int32_t,
                                                              std::int32_t)
{
}

void IceCandidateGathererRemoteServerBase::OnLocalCandidatesImpl(const IceCandidateGathererContextPtr&,
                                                                 const std::vector<IIceLocalCandidatePtr>&)
{
}

void IceCandidateGathererRemoteServerBase::OnRemoteCandidatesImpl(const IceCandidateGathererContextPtr&,
                                                                  const std::vector<IIceCandidatePtr>&)
{
}

void IceCandidateGathererRemoteServerBase::StopImpl() {}

void IceCandidateGathererRemoteServerBase::OnChecksCompletedImpl(const IceCandidateGathererContextPtr&, std::int32_t,
                                                                 const std::vector<IIceCandidatePairPtr>&)
{
}

void IceCandidateGathererRemoteServerBase::ReleaseUnselectedImpl(const IceCandidateGathererContextPtr&, std::int32_t,
                                                                 const std::vector<IIceCandidatePairPtr>&)
{
}

void IceCandidateGathererRemoteServerBase::OnStreamStoppedImpl(const IceCandidateGathererContextPtr&, std::int32_t) {}

bool IceCandidateGathererRemoteServerBase::IsStreamFinished(std::int32_t streamId) const
{
    // Once stopped, every stream counts as finished, including ones never seen.
    return m_stopped || m_finishedStreams.count(streamId) != 0;
}

// Queued work holds the gatherer weakly: the queue is the gatherer's own, and a
// locator that never answers must not keep it alive through it.
Utility::WeakHandler<IceCandidateGathererRemoteServerBase> IceCandidateGathererRemoteServerBase::Self()
{
    return Utility::WeakHandler<IceCandidateGathererRemoteServerBase>(this);
}

// The caller holds the mutex, which keeps the choice between dropping, posting and queueing
// consistent with the outcome of the server test.
void IceCandidateGathererRemoteServerBase::Enqueue(const WorkItem& item)
{
    if (m_exhausted)
        return;
    if (m_serverReady)
    {
        // Posted and not called, because the item takes the mutex that the caller is holding.
        m_ioService.post(item);
        return;
    }
    // An empty queue here means this is the first item to wait, so the message is logged once and
    // not for each item.
    if (m_queue.empty())
        Utility::LogAt{IceLogNamespace, Utility::LogLevel::Debug}(m_logPrefix + " Candidate gatherer queueing started");
    m_queue.push_back(item);
}

void IceCandidateGathererRemoteServerBase::RunStartItem(const IceCandidateGathererContextWeakPtr& weakContext,
                                                        std::int32_t streamId, std::int32_t componentCount)
{
    // The agent's context may be gone by the time the item runs; the work is then pointless and is
    // dropped.
    const IceCandidateGathererContextPtr context = weakContext.lock();
    if (!context)
        return;
    Threading::ScopedLock lock(m_mutex);
    // Checked again because the stream may have finished, or the gatherer stopped, while the item
    // was waiting.
    if (!IsStreamFinished(streamId))
        StartGatheringImpl(context, streamId, componentCount);
}

void IceCandidateGathererRemoteServerBase::RunLocalCandidatesItem(const IceCandidateGathererContextWeakPtr& weakContext,
                                                                  const std::vector<IIceLocalCandidatePtr>& candidates)
{
    const IceCandidateGathererContextPtr context = weakContext.lock();
    if (!context)
        return;
    Threading::ScopedLock lock(m_mutex);
    // Unlike a start item, a candidate list is not tied to one stream and is passed on without a
    // further check. An item posted before Stop can still arrive after it, so an override that
    // cares asks IsStopped.
    OnLocalCandidatesImpl(context, candidates);
}

void IceCandidateGathererRemoteServerBase::RunRemoteCandidatesItem(const IceCandidateGathererContextWeakPtr& weakContext,
                                                                   const std::vector<IIceCandidatePtr>& candidates)
{
    const IceCandidateGathererContextPtr context = weakContext.lock();
    if (!context)
        return;
    Threading::ScopedLock lock(m_mutex);
    OnRemoteCandidatesImpl(context, candidates);
}

void IceCandidateGathererRemoteServerBase::CallLocator(const IceCandidateGathererContextWeakPtr& weakContext)
{
    // Never under the mutex: a locator may answer inline.
    m_locator(boost::bind(&IceCandidateGathererRemoteServerBase::OnServersLocated,
                          Utility::WeakHandler<IceCandidateGathererRemoteServerBase>(this), weakContext,
                          boost::placeholders::_1));
}

void IceCandidateGathererRemoteServerBase::OnServersLocated(const IceCandidateGathererContextWeakPtr& weakContext,
                                                            const std::vector<IceRemoteServerEndPointPtr>& servers)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_stopped)
        return;
    // The walk starts at index 0. An empty list goes straight to OnServersExhausted, which ends
    // the gathering and drops the queued work.
    m_servers = servers;
    if (const IceCandidateGathererContextPtr context = weakContext.lock())
        ProcessCurrentServer(context);
}

std::string IceCandidateGathererRemoteServerBase::GetCurrentQueryText() const
{
    // The caller must have checked that the index is in range and the entry is not null. A server
    // given without a name yields an empty text.
    const IceRemoteServerEndPointPtr& server = m_servers[m_serverIndex];
    return server->GetQuery() ? Stun::ToString(server->GetQuery()) : std::string();
}

// The caller holds the mutex. This and TryNextServer call each other until a server needs waiting
// for or the list ends. With a null entry, a name that fails to resolve and a server with an
// address, the index goes 0, 1, 2 and the test starts for the third.
void IceCandidateGathererRemoteServerBase::ProcessCurrentServer(const IceCandidateGathererContextPtr& context)
{
    if (m_serverIndex >= m_servers.size())
    {
        OnServersExhausted();
        return;
    }
    // Cleared so that no address of an earlier server can be mistaken for one of this server.
    m_ipv4.reset();
    m_ipv6.reset();
    const IceRemoteServerEndPointPtr& server = m_servers[m_serverIndex];
    if (!server)
    {
        TryNextServer(context);
        return;
    }
    if (server->GetIPv4())
        m_ipv4 = server->GetIPv4()->ToIPEndPoint();
    if (server->GetIPv6())
        m_ipv6 = server->GetIPv6()->ToIPEndPoint();
    // A known address of either family makes resolution unnecessary, even if the server also has a
    // name.
    if (m_ipv4 || m_ipv6)
    {
        StartServerTest(context);
        return;
    }
    if (!server->GetQuery())
    {
        // Neither a name nor an address: nothing to try.
        TryNextServer(context);
        return;
    }
    Utility::LogAt{IceLogNamespace, Utility::LogLevel::Info}(m_logPrefix + " Attempting DNS resolution for " +
                                                             GetCurrentQueryText());
    // This runs under the mutex and OnServerResolved takes it, so the resolver has to answer later
    // and not from inside this call. Gatherer and context are both bound weakly, so a slow lookup
    // keeps neither alive.
    m_resolver->AsyncResolve(*server->GetQuery(),
                             boost::bind(&IceCandidateGathererRemoteServerBase::OnServerResolved,
                                         Utility::WeakHandler<IceCandidateGathererRemoteServerBase>(this),
                                         boost::placeholders::_1, boost::placeholders::_2,
                                         IceCandidateGathererContextWeakPtr(context)));
}

void IceCandidateGathererRemoteServerBase::OnServerResolved(const boost::system::error_code& error,
                                                            const std::vector<boost::asio::ip::tcp::endpoint>& results,
                                                            const IceCandidateGathererContextWeakPtr& weakContext)
{
    const IceCandidateGathererContextPtr context = weakContext.lock();
    if (!context)
        return;
    Threading::ScopedLock lock(m_mutex);
    // The range check protects the lookup of the query text just below.
    if (m_stopped || m_serverIndex >= m_servers.size())
        return;
    const std::string query = GetCurrentQueryText();
    if (error)
    {
        Utility::LogAt{IceLogNamespace, Utility::LogLevel::Error}(error, m_logPrefix + " DNS resolution failed for " +
                                                                             query);
        TryNextServer(context);
        return;
    }
    for (const boost::asio::ip::tcp::endpoint& result : results)
    {
        const boost::asio::ip::address address = result.address();
        if (IsLoopback(address))
            continue;
        // The first usable result of each family wins, with its own port. For the results
        // loopback, IPv4 A, IPv4 B and IPv6 C, m_ipv4 becomes A and m_ipv6 becomes C; B is
        // ignored.
        boost::optional<IPEndPoint>& slot = address.is_v4() ? m_ipv4 : m_ipv6;
        if (slot)
            continue;
        slot = IPEndPoint(address, result.port());
        Utility::LogAt{IceLogNamespace, Utility::LogLevel::Debug}(m_logPrefix + " DNS resolved " + query + " to " +
                                                                  address.to_string());
    }
    // Reached with neither set if the result list was empty or held only loopback addresses; that
    // counts as a failure of this server.
    if (m_ipv4 || m_ipv6)
    {
        StartServerTest(context);
        return;
    }
    Utility::LogAt{IceLogNamespace, Utility::LogLevel::Error}(
        m_logPrefix + " DNS resolution provided no usable addresses for " + query);
    TryNextServer(context);
}

const IPEndPoint& IceCandidateGathererRemoteServerBase::GetTestedAddress() const
{
    // At least one of the two must be set, since an empty optional may not be dereferenced. The
    // test and the log of its result both come through here, so they name the same address.
    return m_ipv4 ? *m_ipv4 : *m_ipv6;
}

// Posted because the caller holds the mutex and TestServer must run without it. The address is
// bound by value, so the test reads no guarded member. The gatherer and the context are held
// strongly until the posted call has run.
void IceCandidateGathererRemoteServerBase::StartServerTest(const IceCandidateGathererContextPtr& context)
{
    // One test per server: its IPv6 address only when it has no IPv4 one.
    m_ioService.post(
        boost::bind(&IceCandidateGathererRemoteServerBase::RunServerTest, shared_from_this(), context, GetTestedAddress()));
}

void IceCandidateGathererRemoteServerBase::RunServerTest(const IceCandidateGathererContextPtr& context,
                                                         const IPEndPoint& address)
{
    // From here on the handler holds the gatherer only weakly, so a test that takes long does not
    // by itself keep it alive.
    TestServer(context, address,
               boost::bind(&IceCandidateGathererRemoteServerBase::OnServerTestCompleted,
                           Utility::WeakHandler<IceCandidateGathererRemoteServerBase>(this), boost::placeholders::_1,
                           boost::placeholders::_2));
}

void IceCandidateGathererRemoteServerBase::OnServerTestCompleted(const IceCandidateGathererContextPtr& context,
                                                                 const boost::system::error_code& error)
{
    Threading::ScopedLock lock(m_mutex);
    // Filters answers that no longer matter: after a stop, after a server has passed, after the
    // list ended, or while the next server is being resolved and has no address yet.
    if (m_stopped || m_serverReady || m_exhausted || (!m_ipv4 && !m_ipv6))
        return;
    const std::string tested = GetTestedAddress().ToString();
    if (error)
    {
        Utility::LogAt{IceLogNamespace, Utility::LogLevel::Error}(error, m_logPrefix + " Test failed for " + tested);
        TryNextServer(context);
        return;
    }
    Utility::LogAt{IceLogNamespace, Utility::LogLevel::Info}(m_logPrefix + " Test succeeded for " + tested);
    // The order matters: the derived class learns its server before the waiting items are posted.
    // The mutex is held throughout, so an item picked up at once by another thread waits for it,
    // and new work cannot be posted ahead of the queued items.
    m_serverReady = true;
    // Both addresses are handed over though only one was tested; the other family may be empty.
    UseServer(m_ipv4, m_ipv6);
    for (const WorkItem& item : m_queue)
        m_ioService.post(item);
    // Emptied so that IsGathering now asks the derived class instead of reporting waiting work.
    m_queue.clear();
    Utility::LogAt{IceLogNamespace, Utility::LogLevel::Debug}(m_logPrefix + " Candidate gatherer queueing stopped");
}

void IceCandidateGathererRemoteServerBase::TryNextServer(const IceCandidateGathererContextPtr& context)
{
    // With both addresses cleared, a repeated answer for the server just given up is ignored by
    // OnServerTestCompleted until the next one has an address.
    m_ipv4.reset();
    m_ipv6.reset();
    ++m_serverIndex;
    ProcessCurrentServer(context);
}

void IceCandidateGathererRemoteServerBase::OnServersExhausted()
{
    // Final: nothing sets it back. From now on IsGathering returns false and Enqueue drops what it
    // is given, so the queue stays empty.
    m_exhausted = true;
    m_queue.clear();
    Utility::LogAt{IceLogNamespace, Utility::LogLevel::Debug}(m_logPrefix + " Candidate gatherer queueing stopped");
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
