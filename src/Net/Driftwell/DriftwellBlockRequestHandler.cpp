/*
 * Serves the blocks that peers ask for, one at a time for each peer. A wanted block is checked,
 * queued under the peer's name and taken up by ProcessNextRequest, which posts ServeBlock to the
 * proxy; that reads the block from disk and sends it, and the completion leads through Served to
 * the next request. Each queue carries a serial, so that a late task or completion cannot act on a
 * newer queue of the same peer. No lock guards the queues, so calls into this class must not
 * overlap.
 */
#include "Net/Driftwell/DriftwellBlockRequestHandler.h"

#include "IO/ActorQueueProxy.h"
#include "Net/Driftwell/IDriftwellDiskFile.h"
#include "Net/Driftwell/IDriftwellPeerManager.h"
#include "Net/Driftwell/IDriftwellPieceBitmap.h"
#include "Net/Driftwell/IDriftwellPieceInfo.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"

#include <boost/bind/bind.hpp>
#include <boost/tuple/tuple_comparison.hpp>

#include <algorithm>
#include <exception>

namespace Tavrin {
namespace Net {
namespace Driftwell {

std::string FormatBlockRequest(const BlockRequest& request)
{
    return "(" + std::to_string(request.get<0>()) + "," + std::to_string(request.get<1>()) + "," +
           std::to_string(request.get<2>()) + ")";
}

boost::shared_ptr<DriftwellBlockRequestHandler> DriftwellBlockRequestHandler::Create(
    const IO::ActorQueueProxy* proxy, const IDriftwellPieceInfo* pieceInfo, IDriftwellDiskFile* diskFile,
    const IDriftwellPieceBitmap* pieceBitmap, IDriftwellPeerManager* peerManager, const std::string& logCategory,
    const std::string& logPrefix, std::uint64_t maximumBlockLength)
{
    // ProcessNextRequest and ServeBlock call shared_from_this, which needs an object already owned
    // by a shared_ptr.
    return boost::shared_ptr<DriftwellBlockRequestHandler>(new DriftwellBlockRequestHandler(
        proxy, pieceInfo, diskFile, pieceBitmap, peerManager, logCategory, logPrefix, maximumBlockLength));
}

// The pointers are kept but never deleted here, so the objects behind them must outlive the
// handler.
DriftwellBlockRequestHandler::DriftwellBlockRequestHandler(const IO::ActorQueueProxy* proxy,
                                                           const IDriftwellPieceInfo* pieceInfo,
                                                           IDriftwellDiskFile* diskFile,
                                                           const IDriftwellPieceBitmap* pieceBitmap,
                                                           IDriftwellPeerManager* peerManager,
                                                           const std::string& logCategory,
                                                           const std::string& logPrefix,
                                                           std::uint64_t maximumBlockLength)
    : m_proxy(proxy)
    , m_pieceInfo(pieceInfo)
    , m_diskFile(diskFile)
    , m_pieceBitmap(pieceBitmap)
    , m_peerManager(peerManager)
    , m_logCategory(logCategory)
    , m_logPrefix(logPrefix)
    , m_maximumBlockLength(maximumBlockLength)
    , m_lastSerial(0)
{
}

DriftwellBlockRequestHandler::~DriftwellBlockRequestHandler() = default;

std::size_t DriftwellBlockRequestHandler::GetQueuedCount(const std::string& peer) const
{
    const auto found = m_peers.find(peer);
    if (found == m_peers.end())
        return 0;
    // The request being served has already left pending, so it is added here: three waiting and
    // one in service give 4.
    return found->second.pending.size() + (found->second.busy ? 1 : 0);
}

std::size_t DriftwellBlockRequestHandler::GetPieceCountImpl() const
{
    return static_cast<std::size_t>(m_pieceInfo->GetPieceCount());
}

std::uint64_t DriftwellBlockRequestHandler::GetPieceLengthImpl(std::size_t piece) const
{
    return m_pieceInfo->GetPieceLength(piece);
}

void DriftwellBlockRequestHandler::AnnouncePieceImpl(std::size_t piece)
{
    for (const IDriftwellProtocolPtr& protocol : m_peerManager->GetProtocols())
        protocol->SendHavePiece(piece);
}

void DriftwellBlockRequestHandler::SendPieceBitmapImpl(const std::string& peer)
{
    m_peerManager->GetProtocol(peer)->SendPieceBitmap(m_pieceBitmap->GetHeldPieces());
}

void DriftwellBlockRequestHandler::HandleWantBlockImpl(const std::string& peer, std::size_t piece,
                                                       std::uint64_t offset, std::uint64_t length)
{
    const BlockRequest request(piece, offset, length);
    if (const Utility::LogAt log{m_logCategory, Utility::LogLevel::Debug})
        log(m_logPrefix + "Received peer block request from " + peer + " " + FormatBlockRequest(request));
    // The three refusals only log and return, so the peer gets no answer. This one and the length
    // check come before QueueOf, so a request they refuse does not create a queue.
    if (!m_pieceBitmap->IsPieceHeld(piece))
    {
        if (const Utility::LogAt log{m_logCategory, Utility::LogLevel::Error})
            log(m_logPrefix + "Piece unavailable: " + std::to_string(piece));
        return;
    }
    // This bounds the buffer that ServeBlock allocates, since the length is chosen by the peer. A
    // length equal to the maximum passes.
    if (length > m_maximumBlockLength)
    {
        if (const Utility::LogAt log{m_logCategory, Utility::LogLevel::Error})
            log(m_logPrefix + "Block request from " + peer + " too long, dropped: " + FormatBlockRequest(request));
        return;
    }
    PeerRequestQueue& state = QueueOf(peer);
    // Only waiting requests count against the limit, so with one in service a peer can hold
    // MaximumPendingRequests + 1 in all.
    if (state.pending.size() >= MaximumPendingRequests)
    {
        if (const Utility::LogAt log{m_logCategory, Utility::LogLevel::Error})
            log(m_logPrefix + "Too many block requests from " + peer + ", dropped: " + FormatBlockRequest(request));
        return;
    }
    state.pending.push_back(request);
    ProcessNextRequest(peer, state);
}

DriftwellBlockRequestHandler::PeerRequestQueue& DriftwellBlockRequestHandler::QueueOf(const std::string& peer)
{
    // insert leaves an existing queue and its serial untouched; only a new queue draws the next
    // serial, starting from 1.
    const auto inserted = m_peers.insert(std::make_pair(peer, PeerRequestQueue()));
    if (inserted.second)
        inserted.first->second.serial = ++m_lastSerial;
    return inserted.first->second;
}

// Null when the peer has no queue and also when its queue is a newer one. If a peer is removed
// while a block of queue 1 is being sent and then gets queue 2, the completion for serial 1 finds
// nothing and leaves queue 2 alone.
DriftwellBlockRequestHandler::PeerRequestQueue* DriftwellBlockRequestHandler::FindQueue(const std::string& peer,
                                                                                      std::uint64_t serial)
{
    const auto found = m_peers.find(peer);
    return found == m_peers.end() || found->second.serial != serial ? nullptr : &found->second;
}

void DriftwellBlockRequestHandler::ProcessNextRequest(const std::string& peer, PeerRequestQueue& state)
{
    // While busy is set the new request just waits; Served calls here again when the current one
    // ends.
    if (state.pending.empty() || state.busy)
        return;
    state.current = state.pending.front();
    state.pending.pop_front();
    state.busy = true;
    // The weak pointer keeps a posted task from prolonging the handler's life. Peer, serial and
    // request are bound as copies, since the queue entry may be erased before the task runs.
    m_proxy->Post(Utility::MakeWeakMethod(
        boost::weak_ptr<DriftwellBlockRequestHandler>(shared_from_this()),
        boost::bind(&DriftwellBlockRequestHandler::ServeBlock, boost::placeholders::_1, peer, state.serial,
                    state.current)));
}

void DriftwellBlockRequestHandler::ServeBlock(const std::string& peer, std::uint64_t serial,
                                              const BlockRequest& request)
{
    if (!FindQueue(peer, serial))
        return;
    // The peer manager may have dropped the peer while its queue still exists here; the queue then
    // goes with all that waits in it.
    if (!m_peerManager->HasPeer(peer))
    {
        m_peers.erase(peer);
        return;
    }
    const IDriftwellProtocolPtr protocol = m_peerManager->GetProtocol(peer);
    const std::size_t piece = request.get<0>();
    const std::uint64_t offset = request.get<1>();
    const std::size_t length = static_cast<std::size_t>(request.get<2>());
    Utility::SimpleBuffer buffer(length);
    try
    {
        // The offset in the request counts from the start of the piece: with a piece that begins
        // at 1000, offset 200 reads from 1200.
        m_diskFile->Read(m_pieceInfo->GetPieceOffset(piece) + offset, Utility::MutableBufferDescriptor(buffer), 0,
                         length);
    }
    catch (const std::exception& e)
    {
        // The bitmap says the piece is held, but the file no longer has it.
        Utility::LogAt{m_logCategory, Utility::LogLevel::Error}(
            e, m_logPrefix + "Read block for " + peer + " failed " + FormatBlockRequest(request));
        // The request is given up without a reply. Served must still run, or busy would stay set
        // and the peer's later requests would never be taken up.
        return Served(peer);
    }
    // Peer and serial travel with the completion, so that it can find the queue it belongs to, or
    // see that it is gone.
    protocol->SendBlock(piece, offset, length, Utility::ConstBufferDescriptor(buffer), 0,
                        Utility::MakeWeakMethod(boost::weak_ptr<DriftwellBlockRequestHandler>(shared_from_this()),
                                                m_proxy->Wrap(boost::bind(
                                                    &DriftwellBlockRequestHandler::ServeBlockCompleted,
                                                    boost::placeholders::_1, boost::placeholders::_2, peer, serial))));
}

void DriftwellBlockRequestHandler::ServeBlockCompleted(const boost::system::error_code& error, const std::string& peer,
                                                       std::uint64_t serial)
{
    PeerRequestQueue* const state = FindQueue(peer, serial);
    if (!state)
        return;
    // Success and failure differ only in the log: a failed send is not repeated and the queue
    // moves on. current still names the finished request here, because Served is what replaces it.
    if (!error)
    {
        if (const Utility::LogAt log{m_logCategory, Utility::LogLevel::Debug})
            log(m_logPrefix + "Send block to " + peer + " succeeded " + FormatBlockRequest(state->current));
    }
    else if (const Utility::LogAt log{m_logCategory, Utility::LogLevel::Error})
    {
        log(error, m_logPrefix + "Send block to " + peer + " failed " + FormatBlockRequest(state->current));
    }
    Served(peer);
}

// Looks up by name alone, as both callers have already matched the serial.
void DriftwellBlockRequestHandler::Served(const std::string& peer)
{
    const auto found = m_peers.find(peer);
    if (found == m_peers.end())
        return;
    // Must be cleared before the next call, which returns at once while busy is set.
    found->second.busy = false;
    ProcessNextRequest(peer, found->second);
}

void DriftwellBlockRequestHandler::HandleCancelBlockImpl(const std::string& peer, std::size_t piece,
                                                         std::uint64_t offset, std::uint64_t length)
{
    // Uses find and not QueueOf, so that a cancel from a peer without a queue does not create one.
    const auto found = m_peers.find(peer);
    if (found == m_peers.end())
        return;
    std::deque<BlockRequest>& pending = found->second.pending;
    const BlockRequest cancelled(piece, offset, length);
    // Removes every waiting copy whose piece, offset and length all match; a cancel of (3,0,100)
    // leaves (3,0,50) waiting. The request in service is no longer in pending, so it is still
    // sent.
    pending.erase(std::remove(pending.begin(), pending.end(), cancelled), pending.end());
}

void DriftwellBlockRequestHandler::PeerRemovedImpl(const std::string& peer)
{
    // Work under way is not stopped: its task or completion later finds no queue with its serial
    // and returns.
    m_peers.erase(peer);
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
