#pragma once

#include "IO/Chrono.h"
#include "Net/Driftwell/IDriftwellDownloadCoordinator.h"
#include "Net/Driftwell/IDriftwellPieceDownloader.h"
#include "Utility/Random/RandomUnsignedGenerator.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace Tavrin {
namespace IO {
class ActorQueueProxy;
}
namespace Utility {
class IHashAlgorithm;
class SimpleBuffer;
} // namespace Utility
namespace Net {
namespace Driftwell {

class IDriftwellDiskFile;
class IDriftwellEventMediator;
class IDriftwellPeerManager;
class IDriftwellPieceDownloaderFactory;
class IDriftwellPieceInfo;

// Iterations over a shuffled queue of the missing pieces: a piece that fails goes to
// the back and is tried again. An iteration in which no piece was stored switches to
// the HTTP source alone; another one after that ends the download with ETIMEDOUT.
// Pieces go to a peer that holds them and does not choke us, else to HTTP.
class DriftwellDownloadCoordinator : public IDriftwellDownloadCoordinator,
                                     public boost::enable_shared_from_this<DriftwellDownloadCoordinator>
{
public:
    // The piece buffers of the downloads at once stay within this.
    static const std::uint64_t MaxPieceBufferBytes = 256u * 1024 * 1024;

    // The pointers are the file's and outlive the coordinator. Piece downloads at once
    // are maxPieceDownloads, at least 1 and at most what MaxPieceBufferBytes holds of
    // the file's pieces (but 1 at least); the time-out is at least one second.
    static boost::shared_ptr<DriftwellDownloadCoordinator> Create(
        const IO::ActorQueueProxy* proxy, const IDriftwellPieceInfo* pieceInfo, IDriftwellEventMediator* mediator,
        IDriftwellDiskFile* diskFile, IDriftwellPieceBitmap* pieceBitmap, IDriftwellPeerManager* peerManager,
        IDriftwellPieceDownloaderFactory* factory, Utility::IHashAlgorithm* hashAlgorithm,
        std::uint32_t maxPieceDownloads, Chrono::steady_clock::duration pieceTimeout, const std::string& logCategory,
        const std::string& logPrefix);
    // The same with the generator of the shuffle and the peer choice seeded.
    static boost::shared_ptr<DriftwellDownloadCoordinator> Create(
        const IO::ActorQueueProxy* proxy, const IDriftwellPieceInfo* pieceInfo, IDriftwellEventMediator* mediator,
        IDriftwellDiskFile* diskFile, IDriftwellPieceBitmap* pieceBitmap, IDriftwellPeerManager* peerManager,
        IDriftwellPieceDownloaderFactory* factory, Utility::IHashAlgorithm* hashAlgorithm,
        std::uint32_t maxPieceDownloads, Chrono::steady_clock::duration pieceTimeout, const std::string& logCategory,
        const std::string& logPrefix, std::uint32_t seed);

    std::uint32_t GetMaxPieceDownloads() const { return m_maxPieceDownloads; }
    std::size_t GetActiveCount() const { return m_active.size(); }
    std::size_t GetBufferCount() const { return m_buffers.size(); }
    bool IsHttpOnly() const { return m_httpOnly; }
    bool IsFinished() const { return m_finished; }

private:
    DriftwellDownloadCoordinator(const IO::ActorQueueProxy* proxy, const IDriftwellPieceInfo* pieceInfo,
                                 IDriftwellEventMediator* mediator, IDriftwellDiskFile* diskFile,
                                 IDriftwellPieceBitmap* pieceBitmap, IDriftwellPeerManager* peerManager,
                                 IDriftwellPieceDownloaderFactory* factory, Utility::IHashAlgorithm* hashAlgorithm,
                                 std::uint32_t maxPieceDownloads, Chrono::steady_clock::duration pieceTimeout,
                                 const std::string& logCategory, const std::string& logPrefix, std::uint32_t seed);

    bool IsStartedImpl() const override;
    void StartImpl() override;
    void StopImpl() override;
    bool HasPeerImpl(const std::string& peer) const override;
    std::size_t GetPieceCountImpl() const override;
    void PeerPieceBitmapReceivedImpl(const std::string& peer, const PieceBitset& bitmap) override;
    void PeerHavePieceReceivedImpl(const std::string& peer, std::size_t piece) override;

    void UpdatePeerInterest();
    void StartSinglePieceDownload();
    void PieceCompleted(const boost::system::error_code& error, std::size_t piece,
                        const boost::shared_ptr<Utility::SimpleBuffer>& buffer);
    bool StorePiece(const boost::system::error_code& error, std::size_t piece, const Utility::SimpleBuffer& buffer,
                    const IDriftwellPieceDownloader& downloader);
    void LogIteration() const;
    void FailDownload(const boost::system::error_code& error);
    void ResetDownloadState();
    void RaiseCompleted();
    void RaiseFailed(const boost::system::error_code& error);

    const IO::ActorQueueProxy* const m_proxy;
    const IDriftwellPieceInfo* const m_pieceInfo;
    IDriftwellEventMediator* const m_mediator;
    IDriftwellDiskFile* const m_diskFile;
    IDriftwellPieceBitmap* const m_pieceBitmap;
    IDriftwellPeerManager* const m_peerManager;
    IDriftwellPieceDownloaderFactory* const m_factory;
    Utility::IHashAlgorithm* const m_hashAlgorithm;
    const std::uint32_t m_maxPieceDownloads;
    const Chrono::steady_clock::duration m_pieceTimeout;
    const std::string m_logCategory;
    const std::string m_logPrefix;
    Utility::RandomNumberGenerator m_random;
    bool m_started;
    bool m_finished;
    std::deque<std::size_t> m_pending;
    std::map<std::size_t, IDriftwellPieceDownloaderPtr> m_active;
    std::deque<boost::shared_ptr<Utility::SimpleBuffer>> m_buffers;
    std::uint64_t m_startingCount;
    // Pieces left to settle in this iteration, and pieces to fetch when it began.
    std::uint64_t m_iterationCount;
    std::uint64_t m_iterationStartCount;
    std::uint32_t m_iteration;
    bool m_httpOnly;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
