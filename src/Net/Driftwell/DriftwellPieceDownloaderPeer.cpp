/*
 * Fetches one piece from one peer by splitting it into blocks, requesting them together and
 * counting the answers down. BlockCompleted takes each answer, and Complete ends the piece on the
 * last success, the first error or a cancel. A handler in m_handler marks the piece as pending;
 * Complete takes it out first, so later answers are ignored.
 */
#include "Net/Driftwell/DriftwellPieceDownloaderPeer.h"

#include "IO/ActorQueueProxy.h"
#include "Net/Driftwell/IDriftwellBlockRequester.h"
#include "Utility/Lifetime/WeakMethod.h"

#include <boost/bind/bind.hpp>

#include <algorithm>

namespace Tavrin {
namespace Net {
namespace Driftwell {

boost::shared_ptr<DriftwellPieceDownloaderPeer> DriftwellPieceDownloaderPeer::Create(
    const IO::ActorQueueProxy* proxy, IDriftwellBlockRequester* blockRequester, const std::string& peer,
    std::size_t piece, std::uint64_t blockLength)
{
    return boost::shared_ptr<DriftwellPieceDownloaderPeer>(
        new DriftwellPieceDownloaderPeer(proxy, blockRequester, peer, piece, blockLength));
}

// The block loops advance by m_blockLength, so it is raised to at least 1; with 0 they would never
// end.
DriftwellPieceDownloaderPeer::DriftwellPieceDownloaderPeer(const IO::ActorQueueProxy* proxy,
                                                           IDriftwellBlockRequester* blockRequester,
                                                           const std::string& peer, std::size_t piece,
                                                           std::uint64_t blockLength)
    : m_proxy(proxy)
    , m_blockRequester(blockRequester)
    , m_peer(peer)
    , m_piece(piece)
    , m_blockLength(std::max<std::uint64_t>(blockLength, 1))
    , m_started(false)
    , m_outstanding(0)
{
}

std::string DriftwellPieceDownloaderPeer::GetSourceImpl() const
{
    return "Peer " + m_peer;
}

std::uint64_t DriftwellPieceDownloaderPeer::GetPieceLengthImpl() const
{
    return m_blockRequester->GetPieceLength(m_piece);
}

bool DriftwellPieceDownloaderPeer::IsStartedImpl() const
{
    return m_started;
}

void DriftwellPieceDownloaderPeer::AsyncDownloadPieceImpl(const boost::shared_ptr<Utility::SimpleBuffer>& buffer,
                                                          Chrono::steady_clock::duration timeout,
                                                          CompletionHandler handler)
{
    m_started = true;
    m_buffer = buffer;
    m_handler = handler;
    // Complete finds the peer missing too, so it sends no cancels and just posts the error.
    if (!m_blockRequester->HasPeer(m_peer))
        return Complete(boost::system::errc::make_error_code(boost::system::errc::connection_reset));
    const std::uint64_t length = GetPieceLength();
    const boost::weak_ptr<DriftwellPieceDownloaderPeer> self(shared_from_this());
    std::uint32_t blocks = 0;
    // A piece of 40000 bytes with blocks of 16384 gives offsets 0, 16384 and 32768; the last block
    // is cut to 7232 bytes.
    for (std::uint64_t offset = 0; offset < length; offset += m_blockLength)
    {
        m_blockRequester->RequestBlock(
            m_peer, m_piece, offset, std::min(length - offset, m_blockLength), buffer, offset, timeout,
            Utility::MakeWeakMethod(self, &DriftwellPieceDownloaderPeer::BlockCompleted));
        ++blocks;
    }
    m_outstanding = blocks;
}

void DriftwellPieceDownloaderPeer::CancelImpl()
{
    if (m_handler)
        Complete(boost::system::errc::make_error_code(boost::system::errc::operation_canceled));
}

void DriftwellPieceDownloaderPeer::BlockCompleted(const boost::system::error_code& error)
{
    if (!m_handler)
        return; // the piece has ended; a late block changes nothing
    // With three blocks the count goes 2, 1, 0 and the piece succeeds at 0; an error ends it at
    // whatever count it has reached.
    --m_outstanding;
    if (!error && m_outstanding != 0)
        return;
    Complete(error);
}

void DriftwellPieceDownloaderPeer::Complete(const boost::system::error_code& error)
{
    // Taken before the cancels below, so that an answer arriving because of them finds the piece
    // ended.
    CompletionHandler handler;
    handler.swap(m_handler);
    m_outstanding = 0;
    // Only a count of open blocks is kept, not which ones they are, so each block of the piece is
    // cancelled, finished ones included. Offsets and lengths must be computed as in the request
    // loop to name the same blocks.
    if (error && m_started && m_blockRequester->HasPeer(m_peer))
    {
        const std::uint64_t length = GetPieceLength();
        for (std::uint64_t offset = 0; offset < length; offset += m_blockLength)
            m_blockRequester->CancelBlock(m_peer, m_piece, offset, std::min(length - offset, m_blockLength));
    }
    // Posted because Complete can run inside the start or the cancel call, where the caller does
    // not expect its handler yet.
    if (handler)
        m_proxy->Post(Utility::MakeWeakMethod(boost::weak_ptr<DriftwellPieceDownloaderPeer>(shared_from_this()),
                                              boost::bind(&DriftwellPieceDownloaderPeer::Call,
                                                          boost::placeholders::_1, handler, error)));
}

void DriftwellPieceDownloaderPeer::Call(const CompletionHandler& handler, const boost::system::error_code& error)
{
    handler(error);
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
