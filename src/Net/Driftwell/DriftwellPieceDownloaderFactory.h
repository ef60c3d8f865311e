#pragma once

#include "IO/IOService.h"
#include "Net/Driftwell/IDriftwellPieceDownloaderFactory.h"

#include <cstdint>

namespace Tavrin {
namespace IO {
class ActorQueueProxy;
class IManagedTimerFactory;
} // namespace IO
namespace Net {
class HttpUri;
class IHttpClient;
namespace Driftwell {

class IDriftwellBlockRequester;
class IDriftwellEventMediator;
class IDriftwellPieceInfo;

// Peer downloaders over the file's block requester, HTTP downloaders over its HTTP
// client and file URL. Without a block requester only HTTP downloaders are made.
class DriftwellPieceDownloaderFactory : public IDriftwellPieceDownloaderFactory
{
public:
    // The pointers are the file's and outlive the factory and what it makes.
    DriftwellPieceDownloaderFactory(IO::io_service& service, IO::IManagedTimerFactory* timerFactory,
                                    const IO::ActorQueueProxy* proxy, IDriftwellEventMediator* mediator,
                                    const IDriftwellPieceInfo* pieceInfo, IDriftwellBlockRequester* blockRequester,
                                    IHttpClient* httpClient, const HttpUri* fileUrl, std::uint64_t blockLength);

private:
    std::size_t GetPieceCountImpl() const override;
    bool HasPeerImpl(const std::string& peer) const override;
    IDriftwellPieceDownloaderPtr CreateHttpPieceDownloaderImpl(std::size_t piece) override;
    IDriftwellPieceDownloaderPtr CreatePeerPieceDownloaderImpl(std::size_t piece, const std::string& peer) override;

    IO::io_service& m_service;
    IO::IManagedTimerFactory* const m_timerFactory;
    const IO::ActorQueueProxy* const m_proxy;
    IDriftwellEventMediator* const m_mediator;
    const IDriftwellPieceInfo* const m_pieceInfo;
    IDriftwellBlockRequester* const m_blockRequester;
    IHttpClient* const m_httpClient;
    const HttpUri* const m_fileUrl;
    const std::uint64_t m_blockLength;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
