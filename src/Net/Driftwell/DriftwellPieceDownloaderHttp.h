#pragma once

#include "IO/IManagedTimer.h"
#include "IO/IOService.h"
#include "Net/Driftwell/IDriftwellPieceDownloader.h"
#include "Net/Http/HttpResponse.h"

#include <boost/enable_shared_from_this.hpp>

#include <cstddef>

namespace Tavrin {
namespace IO {
class ActorQueueProxy;
class IManagedTimerFactory;
} // namespace IO
namespace Net {
class HttpUri;
class IHttpClient;
namespace Driftwell {

class IDriftwellEventMediator;
class IDriftwellPieceInfo;

// One piece by one HTTP range request for its bytes, uncompressed. The reply's body
// is not kept: it streams into the piece buffer as it comes. A server that ignores
// the range and sends the whole file is cut off once the piece is in; a 206 body
// longer than the piece is cut off at once; a download that timed out or was
// cancelled ends its transfer at the next chunk and never writes into the buffer
// again. Outcomes: zero, ETIMEDOUT, ECANCELED, ERANGE (a 206 body not exactly the
// piece, or a 200 body that ends before the piece), the status in "http_status" for
// any other status, or the client's error when no reply came.
class DriftwellPieceDownloaderHttp : public IDriftwellPieceDownloader,
                                     public boost::enable_shared_from_this<DriftwellPieceDownloaderHttp>
{
public:
    // The most bytes of an error page (a status other than 200 and 206) that are read
    // and counted; the transfer ends there.
    static const std::uint64_t MaxErrorBodySize = 1024 * 1024;

    // The pointers are the file's and outlive the downloader.
    static boost::shared_ptr<DriftwellPieceDownloaderHttp> Create(IO::io_service& service,
                                                                  IO::IManagedTimerFactory* timerFactory,
                                                                  const IO::ActorQueueProxy* proxy,
                                                                  IDriftwellEventMediator* mediator,
                                                                  const IDriftwellPieceInfo* pieceInfo,
                                                                  IHttpClient* httpClient, const HttpUri* fileUrl,
                                                                  std::size_t piece);
    ~DriftwellPieceDownloaderHttp() override;

private:
    class BodySink;

    DriftwellPieceDownloaderHttp(IO::io_service& service, IO::IManagedTimerFactory* timerFactory,
                                 const IO::ActorQueueProxy* proxy, IDriftwellEventMediator* mediator,
                                 const IDriftwellPieceInfo* pieceInfo, IHttpClient* httpClient,
                                 const HttpUri* fileUrl, std::size_t piece);

    std::string GetSourceImpl() const override;
    std::uint64_t GetPieceLengthImpl() const override;
    bool IsStartedImpl() const override;
    void AsyncDownloadPieceImpl(const boost::shared_ptr<Utility::SimpleBuffer>& buffer,
                                Chrono::steady_clock::duration timeout, CompletionHandler handler) override;
    void CancelImpl() override;

    void HandleResponse(const boost::system::error_code& error, const HttpResponsePtr& response);
    void HandleTimeout(const boost::system::error_code& error);
    // Takes the pending handler and detaches the sink from the buffer.
    CompletionHandler End();
    void Call(const CompletionHandler& handler, const boost::system::error_code& error);

    const IO::IManagedTimerPtr m_timer;
    const IO::ActorQueueProxy* const m_proxy;
    IDriftwellEventMediator* const m_mediator;
    IHttpClient* const m_httpClient;
    const HttpUri* const m_fileUrl;
    const std::uint64_t m_pieceLength;
    const std::uint64_t m_pieceOffset;
    bool m_started;
    boost::shared_ptr<BodySink> m_sink;
    CompletionHandler m_handler;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
