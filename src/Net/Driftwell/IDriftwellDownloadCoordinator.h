#pragma once

#include "Net/Driftwell/IDriftwellPieceBitmap.h"

#include <boost/noncopyable.hpp>

#include <cstddef>
#include <string>

namespace Tavrin {
namespace Net {
namespace Driftwell {

// Fetches the missing pieces of one file, verifies and stores each, and ends the
// download once: download completed or download failed, raised on the file's
// mediator from a work item of its own. Runs on the file's actor queue.
class IDriftwellDownloadCoordinator : private boost::noncopyable
{
public:
    virtual ~IDriftwellDownloadCoordinator() = default;

    bool IsStarted() const { return IsStartedImpl(); }
    void Start() { StartImpl(); }
    // Ends a running download as cancelled (ECANCELED); nothing once finished.
    void Stop() { StopImpl(); }
    bool HasPeer(const std::string& peer) const { return HasPeerImpl(peer); }
    std::size_t GetPieceCount() const { return GetPieceCountImpl(); }
    // The bitmap has exactly the file's piece count.
    void PeerPieceBitmapReceived(const std::string& peer, const PieceBitset& bitmap)
    {
        PeerPieceBitmapReceivedImpl(peer, bitmap);
    }
    // The piece is below the piece count.
    void PeerHavePieceReceived(const std::string& peer, std::size_t piece) { PeerHavePieceReceivedImpl(peer, piece); }

private:
    virtual bool IsStartedImpl() const = 0;
    virtual void StartImpl() = 0;
    virtual void StopImpl() = 0;
    virtual bool HasPeerImpl(const std::string& peer) const = 0;
    virtual std::size_t GetPieceCountImpl() const = 0;
    virtual void PeerPieceBitmapReceivedImpl(const std::string& peer, const PieceBitset& bitmap) = 0;
    virtual void PeerHavePieceReceivedImpl(const std::string& peer, std::size_t piece) = 0;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
