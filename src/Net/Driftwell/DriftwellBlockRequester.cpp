/*
 * Asks peers for single blocks and pairs each answer with the request that wanted it.
 * RequestBlockImpl enters the request in m_requests under its peer, piece, offset and length,
 * sends the want message and starts a timer. A matching block, a cancellation, a timeout, or the
 * choking or failure of the peer then removes the entry and reports an error code to its handler.
 * Apart from the timeout, which already runs in its own work item, results go through
 * PostCompletion, so a handler does not run inside the call that caused it.
 */
#include "Net/Driftwell/DriftwellBlockRequester.h"

#include "IO/ActorQueueProxy.h"
#include "IO/IManagedTimerFactory.h"
#include "Net/Driftwell/IDriftwellPeerManager.h"
#include "Net/Driftwell/IDriftwellPieceInfo.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakMethod.h"

#include <boost/bind/bind.hpp>

#include <cerrno>
#include <cstring>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Driftwell {

boost::shared_ptr<DriftwellBlockRequester> DriftwellBlockRequester::Create(
    IO::io_service& service, IO::IManagedTimerFactory* timerFactory, const IO::ActorQueueProxy* proxy,
    const IDriftwellPieceInfo* pieceInfo, IDriftwellPeerManager* peerManager, const std::string& logCategory,
    const std::string& logPrefix)
{
    // make_shared could not reach the private constructor. The object has to belong to a
    // shared_ptr because requests and completions call shared_from_this().
    return boost::shared_ptr<DriftwellBlockRequester>(
        new DriftwellBlockRequester(service, timerFactory, proxy, pieceInfo, peerManager, logCategory, logPrefix));
}

DriftwellBlockRequester::DriftwellBlockRequester(IO::io_service& service, IO::IManagedTimerFactory* timerFactory,
                                                 const IO::ActorQueueProxy* proxy,
                                                 const IDriftwellPieceInfo* pieceInfo,
                                                 IDriftwellPeerManager* peerManager, const std::string& logCategory,
                                                 const std::string& logPrefix)
    : m_service(service)
    , m_timerFactory(timerFactory)
    , m_proxy(proxy)
    , m_pieceInfo(pieceInfo)
    , m_peerManager(peerManager)
    , m_logCategory(logCategory)
    , m_logPrefix(logPrefix)
{
}

DriftwellBlockRequester::~DriftwellBlockRequester()
{
    // Handlers of outstanding requests are never called; their timers go quietly.
    for (auto& entry : m_requests)
        IO::CancelTimerQuietly(*entry.second.timer);
}

std::size_t DriftwellBlockRequester::GetPieceCountImpl() const
{
    return static_cast<std::size_t>(m_pieceInfo->GetPieceCount());
}

std::uint64_t DriftwellBlockRequester::GetPieceLengthImpl(std::size_t piece) const
{
    return m_pieceInfo->GetPieceLength(piece);
}

bool DriftwellBlockRequester::HasPeerImpl(const std::string& peer) const
{
    return m_peerManager->HasPeer(peer);
}

bool DriftwellBlockRequester::IsBlockRequestedImpl(const std::string& peer, std::size_t piece, std::uint64_t offset,
                                                   std::uint64_t length) const
{
    // All four parts must match: with (peer, 3, 0, 8192) outstanding, asking about (peer, 3, 0,
    // 4096) gives false.
    return m_requests.count(BlockRequestKey(peer, piece, offset, length)) != 0;
}

void DriftwellBlockRequester::RequestBlockImpl(const std::string& peer, std::size_t piece, std::uint64_t offset,
                                               std::uint64_t length,
                                               const boost::shared_ptr<Utility::SimpleBuffer>& buffer,
                                               std::uint64_t bufferOffset, Chrono::steady_clock::duration timeout,
                                               const RequestHandler& handler)
{
    // The same key is bound into the timer's handler, so a timeout looks its entry up again and
    // holds no iterator that an earlier erase would have left dangling.
    const BlockRequestKey key(peer, piece, offset, length);
    if (m_requests.count(key) != 0)
    {
        // The first request keeps the key; asking the peer twice would only bring the
        // block twice.
        PostCompletion(handler, boost::system::errc::make_error_code(boost::system::errc::operation_canceled));
        return;
    }
    const IO::IManagedTimerPtr timer = m_timerFactory->CreateTimer(m_service);
    // The entry goes in before the want message is sent, so whatever arrives for this key from
    // then on finds its buffer and handler. The peer must be known to the peer manager here, as
    // the protocol it returns is used at once.
    m_requests[key] = PendingBlockRequest{buffer, bufferOffset, handler, timer};
    m_peerManager->GetProtocol(peer)->SendWantBlock(piece, offset, length);
    timer->ExpiresFromNow(timeout);
    // Only a weak reference goes to the timer, so a pending wait does not keep the requester
    // alive.
    timer->AsyncWait(Utility::MakeWeakMethod(
        boost::weak_ptr<DriftwellBlockRequester>(shared_from_this()),
        m_proxy->Wrap(boost::bind(&DriftwellBlockRequester::HandleRequestTimeout, boost::placeholders::_1,
                                  boost::placeholders::_2, key))));
}

void DriftwellBlockRequester::HandleRequestTimeout(const boost::system::error_code& error, const BlockRequestKey& key)
{
    // A cancelled wait ends with an error. The methods that cancel a timer take its entry out and
    // report the result themselves, so nothing is left to do.
    if (error)
        return;
    const auto found = m_requests.find(key);
    if (found == m_requests.end())
        return;
    // The handler is copied because erasing the entry destroys the stored one. Erasing first also
    // lets the handler request the same block again without being refused as a duplicate.
    const RequestHandler handler = found->second.handler;
    m_requests.erase(found);
    // Already in a work item of the queue of its own: no CancelBlock goes out, and a
    // Block that still comes finds no request.
    Complete(handler, boost::system::errc::make_error_code(boost::system::errc::timed_out));
}

// Cancelling a block that is not outstanding does nothing, and no message goes to the peer.
// Otherwise the handler still hears of it, with operation_canceled, in a later work item.
void DriftwellBlockRequester::CancelBlockImpl(const std::string& peer, std::size_t piece, std::uint64_t offset,
                                              std::uint64_t length)
{
    const auto found = m_requests.find(BlockRequestKey(peer, piece, offset, length));
    if (found == m_requests.end())
        return;
    m_peerManager->GetProtocol(peer)->SendCancelBlock(piece, offset, length);
    IO::CancelTimerQuietly(*found->second.timer);
    const RequestHandler handler = found->second.handler;
    m_requests.erase(found);
    PostCompletion(handler, boost::system::errc::make_error_code(boost::system::errc::operation_canceled));
}

// A block counts only if its peer, piece, offset and length equal those of a request; one that was
// never asked for, or whose request has timed out or been cancelled, is dropped.
void DriftwellBlockRequester::BlockReceivedImpl(const std::string& peer, std::size_t piece, std::uint64_t offset,
                                                std::uint64_t length, Utility::ConstBufferDescriptor data)
{
    const auto found = m_requests.find(BlockRequestKey(peer, piece, offset, length));
    if (found == m_requests.end())
        return;
    PendingBlockRequest& request = found->second;
    // The bytes are copied before the completion is posted, so the handler finds them in place.
    // With a bufferOffset of 8192 the block's first byte lands at byte 8192, which lets several
    // requests fill one buffer.
    std::memcpy(request.buffer->GetData() + request.bufferOffset, data.data, data.size);
    IO::CancelTimerQuietly(*request.timer);
    const RequestHandler handler = request.handler;
    m_requests.erase(found);
    PostCompletion(handler, boost::system::error_code());
}

// The code differs from the connection_reset of PeerFailedImpl, so a handler can tell a peer that
// is choking from one that is gone.
void DriftwellBlockRequester::PeerChokedImpl(const std::string& peer)
{
    FailPeerRequests(peer, boost::system::errc::make_error_code(boost::system::errc::device_or_resource_busy));
}

void DriftwellBlockRequester::PeerFailedImpl(const std::string& peer)
{
    FailPeerRequests(peer, boost::system::errc::make_error_code(boost::system::errc::connection_reset));
}

// Zeros are the smallest values of the unsigned key parts, so lower_bound lands on the peer's
// first entry, or on the next peer's if it has none. The loop stops at the first foreign key, and
// a peer without requests costs one lookup.
void DriftwellBlockRequester::FailPeerRequests(const std::string& peer, const boost::system::error_code& error)
{
    // Gathered first, so the peer's entries are all out of the table before the first completion
    // is posted.
    std::vector<RequestHandler> handlers;
    // The peer's keys are one run of the table, which is ordered by peer first.
    auto it = m_requests.lower_bound(BlockRequestKey(peer, 0, 0, 0));
    while (it != m_requests.end() && it->first.get<0>() == peer)
    {
        IO::CancelTimerQuietly(*it->second.timer);
        handlers.push_back(it->second.handler);
        it = m_requests.erase(it);
    }
    for (const RequestHandler& handler : handlers)
        PostCompletion(handler, error);
}

// Handler and error are bound by value, since the table entry they came from is already gone when
// the work item runs.
void DriftwellBlockRequester::PostCompletion(const RequestHandler& handler, const boost::system::error_code& error)
{
    m_proxy->Post(Utility::MakeWeakMethod(boost::weak_ptr<DriftwellBlockRequester>(shared_from_this()),
                                          boost::bind(&DriftwellBlockRequester::Complete, boost::placeholders::_1,
                                                      handler, error)));
}

void DriftwellBlockRequester::Complete(const RequestHandler& handler, const boost::system::error_code& error)
{
    // An empty boost or std function throws when called, so a request made without a handler
    // simply ends unreported.
    if (handler)
        handler(error);
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
