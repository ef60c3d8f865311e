/*
 * Makes the downloader for a single piece, over HTTP or from a peer, out of collaborators given
 * once at construction. The block requester may be null; the factory then reports no peers and
 * answers a request for a peer download with an HTTP one.
 */
#include "Net/Driftwell/DriftwellPieceDownloaderFactory.h"

#include "Net/Driftwell/DriftwellPieceDownloaderHttp.h"
#include "Net/Driftwell/DriftwellPieceDownloaderPeer.h"
#include "Net/Driftwell/IDriftwellBlockRequester.h"
#include "Net/Driftwell/IDriftwellPieceInfo.h"

namespace Tavrin {
namespace Net {
namespace Driftwell {

// The pointers are kept without ownership and handed on to the downloaders, so what they point to
// must outlive the factory.
DriftwellPieceDownloaderFactory::DriftwellPieceDownloaderFactory(
    IO::io_service& service, IO::IManagedTimerFactory* timerFactory, const IO::ActorQueueProxy* proxy,
    IDriftwellEventMediator* mediator, const IDriftwellPieceInfo* pieceInfo, IDriftwellBlockRequester* blockRequester,
    IHttpClient* httpClient, const HttpUri* fileUrl, std::uint64_t blockLength)
    : m_service(service)
    , m_timerFactory(timerFactory)
    , m_proxy(proxy)
    , m_mediator(mediator)
    , m_pieceInfo(pieceInfo)
    , m_blockRequester(blockRequester)
    , m_httpClient(httpClient)
    , m_fileUrl(fileUrl)
    , m_blockLength(blockLength)
{
}

std::size_t DriftwellPieceDownloaderFactory::GetPieceCountImpl() const
{
    return static_cast<std::size_t>(m_pieceInfo->GetPieceCount());
}

bool DriftwellPieceDownloaderFactory::HasPeerImpl(const std::string& peer) const
{
    // The null test comes first, so without a requester the answer is false and nothing is
    // dereferenced.
    return m_blockRequester != nullptr && m_blockRequester->HasPeer(peer);
}

IDriftwellPieceDownloaderPtr DriftwellPieceDownloaderFactory::CreateHttpPieceDownloaderImpl(std::size_t piece)
{
    return DriftwellPieceDownloaderHttp::Create(m_service, m_timerFactory, m_proxy, m_mediator, m_pieceInfo,
                                                m_httpClient, m_fileUrl, piece);
}

IDriftwellPieceDownloaderPtr DriftwellPieceDownloaderFactory::CreatePeerPieceDownloaderImpl(std::size_t piece,
                                                                                           const std::string& peer)
{
    // The fallback drops the peer id but keeps the piece, so the caller still gets a downloader
    // for the piece it asked for.
    if (m_blockRequester == nullptr)
        return CreateHttpPieceDownloaderImpl(piece);
    return DriftwellPieceDownloaderPeer::Create(m_proxy, m_blockRequester, peer, piece, m_blockLength);
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
