#pragma once

#include "Net/Driftwell/IDriftwellPieceDownloader.h"

#include <boost/noncopyable.hpp>

#include <cstddef>
#include <string>

namespace Tavrin {
namespace Net {
namespace Driftwell {

// Makes one piece downloader per piece download, of the kind asked for; keeps
// nothing of what it makes.
class IDriftwellPieceDownloaderFactory : private boost::noncopyable
{
public:
    virtual ~IDriftwellPieceDownloaderFactory() = default;

    std::size_t GetPieceCount() const { return GetPieceCountImpl(); }
    bool HasPeer(const std::string& peer) const { return HasPeerImpl(peer); }
    IDriftwellPieceDownloaderPtr CreateHttpPieceDownloader(std::size_t piece)
    {
        return CreateHttpPieceDownloaderImpl(piece);
    }
    IDriftwellPieceDownloaderPtr CreatePeerPieceDownloader(std::size_t piece, const std::string& peer)
    {
        return CreatePeerPieceDownloaderImpl(piece, peer);
    }

private:
    virtual std::size_t GetPieceCountImpl() const = 0;
    virtual bool HasPeerImpl(const std::string& peer) const = 0;
    virtual IDriftwellPieceDownloaderPtr CreateHttpPieceDownloaderImpl(std::size_t piece) = 0;
    virtual IDriftwellPieceDownloaderPtr CreatePeerPieceDownloaderImpl(std::size_t piece, const std::string& peer) = 0;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
