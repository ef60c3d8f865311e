/*
 * Fetches the missing pieces of a file, several at once, and stores each one after checking its
 * hash. StartImpl shuffles the missing pieces into m_pending and starts as many downloads as there
 * are buffers; from then on each PieceCompleted stores or requeues its piece and starts the next.
 * A piece comes from a random unchoked peer that has it, or over HTTP if there is none. Rounds
 * without any progress first switch the download to HTTP alone and then fail it. m_finished closes
 * the download, after which late completions are ignored and one result is posted to the mediator.
 */
#include "Net/Driftwell/DriftwellDownloadCoordinator.h"

#include "IO/ActorQueueProxy.h"
#include "Net/Driftwell/IDriftwellDiskFile.h"
#include "Net/Driftwell/IDriftwellEventMediator.h"
#include "Net/Driftwell/IDriftwellPeerManager.h"
#include "Net/Driftwell/IDriftwellPieceDownloaderFactory.h"
#include "Net/Driftwell/IDriftwellPieceInfo.h"
#include "Net/Driftwell/IDriftwellProtocol.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Crypto/IHashAlgorithm.h"
#include "Utility/Exceptions/BaseException.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Random/RandomSeed.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Driftwell {

namespace {

boost::system::error_code Generic(boost::system::errc::errc_t code)
{
    return boost::system::errc::make_error_code(code);
}

// Limits parallel downloads so that their buffers, one whole piece each, stay within
// MaxPieceBufferBytes. If that limit holds 4 pieces, a configured 10 becomes 4 and a configured 3
// stays 3. The result is at least 1, even for a configured 0 or a piece larger than the limit,
// since with no download running nothing would ever finish. A piece size of 0 skips the division.
std::uint32_t DownloadsAtOnce(std::uint32_t configured, std::uint64_t pieceSize)
{
    std::uint64_t most = pieceSize == 0 ? configured : DriftwellDownloadCoordinator::MaxPieceBufferBytes / pieceSize;
    most = std::max<std::uint64_t>(most, 1);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint32_t>(configured, 1), most));
}

// Whether the two bitmaps share a set bit, over the shorter of the two.
bool Overlap(const PieceBitset& a, const PieceBitset& b)
{
    // The sizes may differ, and testing a bit past the end is not allowed. An empty bitmap
    // overlaps with nothing.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a.test(i) && b.test(i))
            return true;
    return false;
}

// Gives the mediator the exception's own error code where it carries one, and io_error otherwise,
// so a failure is never reported with a success code for want of a better one.
boost::system::error_code AttachedCodeOrIo(const std::exception& e)
{
    return Core::HasErrorCode(e) ? Core::GetErrorCode(e) : Generic(boost::system::errc::io_error);
}

} // namespace

boost::shared_ptr<DriftwellDownloadCoordinator> DriftwellDownloadCoordinator::Create(
    const IO::ActorQueueProxy* proxy, const IDriftwellPieceInfo* pieceInfo, IDriftwellEventMediator* mediator,
    IDriftwellDiskFile* diskFile, IDriftwellPieceBitmap* pieceBitmap, IDriftwellPeerManager* peerManager,
    IDriftwellPieceDownloaderFactory* factory, Utility::IHashAlgorithm* hashAlgorithm, std::uint32_t maxPieceDownloads,
    Chrono::steady_clock::duration pieceTimeout, const std::string& logCategory, const std::string& logPrefix)
{
    return Create(proxy, pieceInfo, mediator, diskFile, pieceBitmap, peerManager, factory, hashAlgorithm,
                  maxPieceDownloads, pieceTimeout, logCategory, logPrefix,
                  static_cast<std::uint32_t>(Utility::MakeRandomSeed()));
}

// The seed feeds both the shuffle of the pieces and the choice among peers, so a caller that
// passes its own controls both.
boost::shared_ptr<DriftwellDownloadCoordinator> DriftwellDownloadCoordinator::Create(
    const IO::ActorQueueProxy* proxy, const IDriftwellPieceInfo* pieceInfo, IDriftwellEventMediator* mediator,
    IDriftwellDiskFile* diskFile, IDriftwellPieceBitmap* pieceBitmap, IDriftwellPeerManager* peerManager,
    IDriftwellPieceDownloaderFactory* factory, Utility::IHashAlgorithm* hashAlgorithm, std::uint32_t maxPieceDownloads,
    Chrono::steady_clock::duration pieceTimeout, const std::string& logCategory, const std::string& logPrefix,
    std::uint32_t seed)
{
    return boost::shared_ptr<DriftwellDownloadCoordinator>(new DriftwellDownloadCoordinator(
        proxy, pieceInfo, mediator, diskFile, pieceBitmap, peerManager, factory, hashAlgorithm, maxPieceDownloads,
        pieceTimeout, logCategory, logPrefix, seed));
}

// The piece size is read here to fix the number of downloads, so pieceInfo must already be able to
// give it. Piece timeouts below one second are raised to one second.
DriftwellDownloadCoordinator::DriftwellDownloadCoordinator(
    const IO::ActorQueueProxy* proxy, const IDriftwellPieceInfo* pieceInfo, IDriftwellEventMediator* mediator,
    IDriftwellDiskFile* diskFile, IDriftwellPieceBitmap* pieceBitmap, IDriftwellPeerManager* peerManager,
    IDriftwellPieceDownloaderFactory* factory, Utility::IHashAlgorithm* hashAlgorithm, std::uint32_t maxPieceDownloads,
    Chrono::steady_clock::duration pieceTimeout, const std::string& logCategory, const std::string& logPrefix,
    std::uint32_t seed)
    : m_proxy(proxy)
    , m_pieceInfo(pieceInfo)
    , m_mediator(mediator)
    , m_diskFile(diskFile)
    , m_pieceBitmap(pieceBitmap)
    , m_peerManager(peerManager)
    , m_factory(factory)
    , m_hashAlgorithm(hashAlgorithm)
    , m_maxPieceDownloads(DownloadsAtOnce(maxPieceDownloads, pieceInfo->GetPieceSize()))
    , m_pieceTimeout(std::max<Chrono::steady_clock::duration>(pieceTimeout, boost::chrono::seconds(1)))
    , m_logCategory(logCategory)
    , m_logPrefix(logPrefix)
    , m_random(seed)
    , m_started(false)
    , m_finished(false)
    , m_startingCount(0)
    , m_iterationCount(0)
    , m_iterationStartCount(0)
    , m_iteration(0)
    , m_httpOnly(false)
{
}

bool DriftwellDownloadCoordinator::IsStartedImpl() const
{
    return m_started;
}

// Meant to run once, after construction: starting a download may call shared_from_this(), which
// needs the shared_ptr made by Create. With nothing missing, the first StartSinglePieceDownload
// finishes the download straight away.
void DriftwellDownloadCoordinator::StartImpl()
{
    m_started = true;
    UpdatePeerInterest();
    const PieceBitset missing = m_pieceBitmap->GetMissingPieces();
    std::vector<std::size_t> pieces;
    for (std::size_t i = missing.find_first(); i != PieceBitset::npos; i = missing.find_next(i))
        pieces.push_back(i);
    m_startingCount = m_iterationCount = m_iterationStartCount = pieces.size();
    if (const Utility::LogAt log{m_logCategory, Utility::LogLevel::Info})
        log(m_logPrefix + "Iteration 0, Pieces to Download " + std::to_string(pieces.size()));
    // Shuffles by swapping each place with a random one at or after it, so every piece is still
    // listed once. For 4 pieces the draws are below 4, 3 and 2; the last place has nothing left to
    // swap with. The loop condition adds to p rather than subtracting from size(), which would
    // wrap around for an empty list.
    for (std::size_t p = 0; p + 1 < pieces.size(); ++p)
    {
        const std::uint32_t r = m_random.Next(static_cast<std::uint32_t>(pieces.size() - p));
        if (r != 0)
            std::swap(pieces[p], pieces[p + r]);
    }
    m_pending.assign(pieces.begin(), pieces.end());
    // These buffers are reused for the whole download, and each must hold a full piece, because
    // any piece may be put in it.
    while (m_buffers.size() < m_maxPieceDownloads)
        m_buffers.push_back(
            boost::make_shared<Utility::SimpleBuffer>(static_cast<std::size_t>(m_pieceInfo->GetPieceSize())));
    // The check of m_finished matters when no piece is missing: the first call completes the
    // download, and a second would post the completion again.
    for (std::uint32_t i = 0; i < m_maxPieceDownloads && !m_finished; ++i)
        StartSinglePieceDownload();
}

// Stopping ends in RaiseDownloadFailed with operation_canceled. After a success or a failure it
// does nothing, so no second result follows.
void DriftwellDownloadCoordinator::StopImpl()
{
    if (!m_finished)
        FailDownload(Generic(boost::system::errc::operation_canceled));
}

bool DriftwellDownloadCoordinator::HasPeerImpl(const std::string& peer) const
{
    return m_peerManager->HasPeer(peer);
}

std::size_t DriftwellDownloadCoordinator::GetPieceCountImpl() const
{
    return static_cast<std::size_t>(m_pieceInfo->GetPieceCount());
}

// The received bitmap is compared directly with the missing pieces, and the peer is told either
// way, so an earlier interest is withdrawn when it no longer holds.
void DriftwellDownloadCoordinator::PeerPieceBitmapReceivedImpl(const std::string& peer, const PieceBitset& bitmap)
{
    if (m_finished || !m_peerManager->HasPeer(peer))
        return;
    const IDriftwellProtocolPtr protocol = m_peerManager->GetProtocol(peer);
    if (Overlap(bitmap, m_pieceBitmap->GetMissingPieces()))
        protocol->SendInterested();
    else
        protocol->SendNotInterested();
}

void DriftwellDownloadCoordinator::PeerHavePieceReceivedImpl(const std::string& peer, std::size_t piece)
{
    if (m_finished || !m_peerManager->HasPeer(peer) || piece >= m_pieceBitmap->GetPieceCount())
        return;
    // One more piece can only add to the reasons for interest, so a piece already held changes
    // nothing and needs no message.
    if (!m_pieceBitmap->IsPieceHeld(piece))
        m_peerManager->GetProtocol(peer)->SendInterested();
}

// Works from the current bitmap, so after a piece is stored it must run once that piece is marked;
// a peer whose last useful piece has just come is then told we are no longer interested.
void DriftwellDownloadCoordinator::UpdatePeerInterest()
{
    const PieceBitset missing = m_pieceBitmap->GetMissingPieces();
    for (const IDriftwellProtocolPtr& protocol : m_peerManager->GetProtocols())
    {
        if (Overlap(protocol->GetPeerPieceBitmap(), missing))
            protocol->SendInterested();
        else
            protocol->SendNotInterested();
    }
}

// Fills one free download slot, or completes the download when nothing is left. It is called once
// per slot at the start and once after each completion that leaves the download running.
void DriftwellDownloadCoordinator::StartSinglePieceDownload()
{
    if (m_pending.empty())
    {
        // A piece still being fetched may fail and return to m_pending, so the download is
        // complete only when both are empty.
        if (!m_active.empty())
            return;
        Utility::LogAt{Utility::LogLevel::Info}(m_logPrefix + "Successful download");
        ResetDownloadState();
        m_finished = true;
        // Posted rather than called, so the mediator's listeners do not run in the middle of
        // StartImpl or PieceCompleted.
        m_proxy->Post(Utility::MakeWeakMethod(boost::weak_ptr<DriftwellDownloadCoordinator>(shared_from_this()),
                                              &DriftwellDownloadCoordinator::RaiseCompleted));
        return;
    }
    // Each running download holds one buffer, so an empty list means the limit on parallel
    // downloads has been reached.
    if (m_buffers.empty())
        return;
    const std::size_t piece = m_pending.front();
    std::vector<IDriftwellProtocolPtr> candidates;
    if (!m_httpOnly)
        for (const IDriftwellProtocolPtr& protocol : m_peerManager->GetProtocols())
        {
            // The size is compared first because the peer's bitmap may be shorter than the piece
            // number, and test() needs an index within it.
            const PieceBitset& held = protocol->GetPeerPieceBitmap();
            if (!protocol->IsPeerChoking() && piece < held.size() && held.test(piece))
                candidates.push_back(protocol);
        }
    IDriftwellPieceDownloaderPtr downloader;
    // A random pick spreads the pieces over the peers that have them. HTTP also serves when peers
    // are connected but are choking or lack this piece.
    if (!candidates.empty())
        downloader = m_factory->CreatePeerPieceDownloader(
            piece, candidates[m_random.Next(static_cast<std::uint32_t>(candidates.size()))]->GetPeerId());
    else
        downloader = m_factory->CreateHttpPieceDownloader(piece);
    // Registered before the download starts, because PieceCompleted ignores a piece it does not
    // find in m_active.
    m_active[piece] = downloader;
    m_pending.pop_front();
    const boost::shared_ptr<Utility::SimpleBuffer> buffer = m_buffers.back();
    m_buffers.pop_back();
    // The completion carries the buffer, which keeps it alive during the download and lets
    // PieceCompleted return it to m_buffers. The reference to the coordinator is weak, so a
    // running download does not prolong its life.
    downloader->AsyncDownloadPiece(
        buffer, m_pieceTimeout,
        Utility::MakeWeakMethod(boost::weak_ptr<DriftwellDownloadCoordinator>(shared_from_this()),
                                m_proxy->Wrap(boost::bind(&DriftwellDownloadCoordinator::PieceCompleted,
                                                          boost::placeholders::_1, boost::placeholders::_2, piece,
                                                          buffer))));
}

void DriftwellDownloadCoordinator::PieceCompleted(const boost::system::error_code& error, std::size_t piece,
                                                  const boost::shared_ptr<Utility::SimpleBuffer>& buffer)
{
    // Running downloads are not cancelled when the whole download ends, so their completions may
    // still come; they must not store anything or disturb the cleared state.
    if (m_finished)
        return;
    const auto found = m_active.find(piece);
    if (found == m_active.end())
        return;
    // Copied from the map because the entry is erased below while the piece length is still needed
    // for the mediator.
    const IDriftwellPieceDownloaderPtr downloader = found->second;
    const bool stored = StorePiece(error, piece, *buffer, *downloader);
    // StorePiece may have ended the download on a disk or bitmap error. The lists are then already
    // cleared, and going on would refill them and start another piece.
    if (m_finished)
        return;
    m_buffers.push_back(buffer);
    // Taken out before the remaining pieces are counted below; a requeued piece would otherwise
    // count twice, as active and as pending.
    m_active.erase(found);
    // A failed piece goes to the back, so the pieces still waiting get their turn before it is
    // retried.
    if (!stored)
        m_pending.push_back(piece);
    // An iteration lasts as many completions as pieces were left when it began. With 5 missing, 5
    // completions end iteration 0; if 3 were stored, 2 pieces remain and iteration 1 lasts 2
    // completions. Should both fail, 2 equals 2 and peers are given up for HTTP; should the next 2
    // fail as well, the download ends with timed_out.
    if (--m_iterationCount == 0)
    {
        ++m_iteration;
        m_iterationCount = m_active.size() + m_pending.size();
        // Progress counts from the iteration's own start: measured from the download's
        // start, one stored piece would let every later iteration fail for ever.
        if (m_iterationCount == m_iterationStartCount)
        {
            // Equal counts mean that no piece was stored during the iteration, so this return
            // skips no notice of a stored piece.
            if (m_httpOnly)
            {
                LogIteration();
                return FailDownload(Generic(boost::system::errc::timed_out));
            }
            // Stays set until the download ends, even if later iterations make progress.
            m_httpOnly = true;
        }
        m_iterationStartCount = m_iterationCount;
        if (m_iterationCount != 0)
            LogIteration();
    }
    if (stored)
    {
        // The bitmap already has the piece here, so peers are judged by what is still missing, and
        // the mediator hears of the piece before the download can be completed below.
        UpdatePeerInterest();
        m_mediator->RaisePieceDownloaded(piece, downloader->GetPieceLength());
    }
    StartSinglePieceDownload();
}

// Returns true only once the piece is verified, written, flushed and marked as held. A download
// error or wrong hash gives false and leaves the piece to be retried; a failed write or bitmap
// update also ends the whole download, since another source would not cure it.
bool DriftwellDownloadCoordinator::StorePiece(const boost::system::error_code& error, std::size_t piece,
                                              const Utility::SimpleBuffer& buffer,
                                              const IDriftwellPieceDownloader& downloader)
{
    if (error)
    {
        if (const Utility::LogAt log{m_logCategory, Utility::LogLevel::Error})
            log(error, m_logPrefix + "Failed to download piece " + std::to_string(piece) + " from " +
                           downloader.GetSource());
        return false;
    }
    // The downloader's length is used, not the buffer's: buffers have the full piece size, and
    // bytes beyond a shorter piece may be left from an earlier one.
    const std::size_t length = static_cast<std::size_t>(downloader.GetPieceLength());
    const Utility::SimpleBuffer digest = m_hashAlgorithm->Compute(buffer.GetData(), length);
    const Utility::ConstBufferDescriptor expected = m_pieceInfo->GetPieceHash(piece);
    // The sizes are compared first so that memcmp never reads past the shorter hash.
    if (expected.size != digest.GetSize() || std::memcmp(expected.data, digest.GetData(), digest.GetSize()) != 0)
    {
        if (const Utility::LogAt log{m_logCategory, Utility::LogLevel::Error})
            log(m_logPrefix + "Incorrect hash for piece " + std::to_string(piece) + " from " + downloader.GetSource());
        return false;
    }
    try
    {
        m_diskFile->Write(m_pieceInfo->GetPieceOffset(piece), Utility::ConstBufferDescriptor(buffer.GetData(), length),
                          0, length);
        // Flushed before the piece is marked, so the bitmap does not claim a piece whose write has
        // failed.
        m_diskFile->Flush();
    }
    catch (const Utility::FilesystemException& e)
    {
        Utility::LogAt{Utility::LogLevel::Error}(e, m_logPrefix + "File write failed");
        FailDownload(AttachedCodeOrIo(e));
        return false;
    }
    try
    {
        m_pieceBitmap->MarkPieceHeld(piece);
    }
    catch (const std::exception& e)
    {
        Utility::LogAt{Utility::LogLevel::Error}(e, m_logPrefix + "Couldn't update piece bitmap");
        FailDownload(AttachedCodeOrIo(e));
        return false;
    }
    return true;
}

void DriftwellDownloadCoordinator::LogIteration() const
{
    if (const Utility::LogAt log{m_logCategory, Utility::LogLevel::Info})
        log(m_logPrefix + "Iteration " + std::to_string(m_iteration) + ", Pieces to Download " +
            std::to_string(m_iterationCount));
}

// Callers make sure that m_finished is still false, which keeps the result to a single one. The
// error is bound by value and reaches the mediator in a later work item.
void DriftwellDownloadCoordinator::FailDownload(const boost::system::error_code& error)
{
    ResetDownloadState();
    m_finished = true;
    m_proxy->Post(Utility::MakeWeakMethod(boost::weak_ptr<DriftwellDownloadCoordinator>(shared_from_this()),
                                          boost::bind(&DriftwellDownloadCoordinator::RaiseFailed,
                                                      boost::placeholders::_1, error)));
}

// Shared by success and failure. Peers are told we want nothing more, and the piece buffers are
// released, except those that running downloads still hold. m_active is left as it is, as
// m_finished makes PieceCompleted return before looking at it.
void DriftwellDownloadCoordinator::ResetDownloadState()
{
    for (const IDriftwellProtocolPtr& protocol : m_peerManager->GetProtocols())
        protocol->SendNotInterested();
    m_pending.clear();
    m_buffers.clear();
    m_iteration = 0;
    m_httpOnly = false;
}

// A member of its own so that the posted call can go through the weak reference and lapse if the
// coordinator is gone by then.
void DriftwellDownloadCoordinator::RaiseCompleted()
{
    m_mediator->RaiseDownloadCompleted();
}

void DriftwellDownloadCoordinator::RaiseFailed(const boost::system::error_code& error)
{
    m_mediator->RaiseDownloadFailed(error);
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
