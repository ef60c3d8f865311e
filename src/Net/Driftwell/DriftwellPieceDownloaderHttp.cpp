/*
 * Downloads one piece of a file with a single ranged GET and copies the body, chunk by chunk, into
 * the caller's piece buffer. AsyncDownloadPieceImpl starts the request and a timer together; the
 * reply, the timeout and a cancel then compete, and the first of them takes the handler through
 * End, so that the others find it empty and do nothing. The copying runs on the transfer's thread
 * and the callbacks go through the proxy, so the sink's mutex guards what both sides touch. Once
 * there is a reply, its status and the sink's byte counts decide the result.
 */
#include "Net/Driftwell/DriftwellPieceDownloaderHttp.h"

#include "IO/ActorQueueProxy.h"
#include "IO/IManagedTimerFactory.h"
#include "Net/Driftwell/IDriftwellEventMediator.h"
#include "Net/Driftwell/IDriftwellPieceInfo.h"
#include "Net/Http/ErrorCategoryHttpStatus.h"
#include "Net/Http/HttpRequest.h"
#include "Net/Http/HttpUri.h"
#include "Net/Http/IHttpClient.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>

namespace Tavrin {
namespace Net {
namespace Driftwell {

namespace {

boost::system::error_code Generic(boost::system::errc::errc_t code)
{
    return boost::system::errc::make_error_code(code);
}

} // namespace

// What the transfer's I/O thread shares with the file's queue: the piece buffer while
// the download is pending, and what the body brought. The sink writes only while
// attached; the queue detaches it when the download ends, so that a buffer handed
// on to the next piece is never written by a transfer still running.
class DriftwellPieceDownloaderHttp::BodySink
{
public:
    // A chunk is added to received before it is judged, so received includes the chunk that ended
    // the transfer, while copied holds only bytes that reached the buffer.
    struct Outcome
    {
        std::uint64_t received = 0; // body bytes of the reply
        std::uint64_t copied = 0;   // bytes of the piece put into the buffer
        bool overlong = false;      // a 206 body longer than the piece
    };

    BodySink(const boost::shared_ptr<Utility::SimpleBuffer>& buffer, std::uint64_t pieceOffset,
             std::uint64_t pieceLength)
        : m_mutex(TAVRIN_SOURCE_LOCATION, 0), m_buffer(buffer), m_pieceOffset(pieceOffset), m_pieceLength(pieceLength)
    {
    }

    // On the transfer's I/O thread: false ends the transfer.
    bool Take(std::uint32_t status, const char* data, std::size_t size)
    {
        // Held during the copy as well: Detach has to wait for a chunk being written, so no write
        // is under way once it returns.
        Threading::ScopedLock lock(m_mutex);
        // No buffer means detached. The chunk is neither copied nor counted, and the transfer
        // ends.
        if (!m_buffer)
            return false;
        const std::uint64_t start = m_outcome.received;
        m_outcome.received += size;
        if (status == 206)
        {
            // Checked on the new total before the copy, so the write below ends within the first
            // m_pieceLength bytes of the buffer, which must be at least that large.
            if (m_outcome.received > m_pieceLength)
            {
                m_outcome.overlong = true;
                return false;
            }
            std::memcpy(m_buffer->GetData() + start, data, size);
            m_outcome.copied = m_outcome.received;
            return true;
        }
        // The body is the whole file, so positions in it are file offsets. With a piece at 1000 of
        // length 500, a chunk of 300 bytes at 900 gives from 1000 and to 1200: 200 bytes go from
        // data + 100 to the start of the buffer. The next chunk, 400 bytes at 1200, is clipped to
        // 1500, brings copied to 500 and ends the transfer. A chunk wholly before the piece gives
        // from >= to and is skipped.
        if (status == 200)
        {
            // The part of this chunk that lies inside the piece.
            const std::uint64_t end = start + size;
            const std::uint64_t from = std::max(start, m_pieceOffset);
            const std::uint64_t to = std::min(end, m_pieceOffset + m_pieceLength);
            if (from < to)
            {
                std::memcpy(m_buffer->GetData() + (from - m_pieceOffset), data + (from - start),
                            static_cast<std::size_t>(to - from));
                m_outcome.copied += to - from;
            }
            // The rest of the file is of no use here.
            return m_outcome.copied < m_pieceLength;
        }
        // The body of any other status is counted and dropped; the buffer stays untouched.
        return m_outcome.received <= MaxErrorBodySize;
    }

    // On the file's queue: the buffer is no longer written; what came so far.
    Outcome Detach()
    {
        // May be called more than once: a later call finds the buffer already released and returns
        // the same counts.
        Threading::ScopedLock lock(m_mutex);
        m_buffer.reset();
        return m_outcome;
    }

private:
    Utility::HierarchicalMutex m_mutex;
    boost::shared_ptr<Utility::SimpleBuffer> m_buffer;
    const std::uint64_t m_pieceOffset;
    const std::uint64_t m_pieceLength;
    Outcome m_outcome;
};

// The constructor is private, so downloaders come into being under a shared_ptr, which
// shared_from_this needs in the start and cancel paths.
boost::shared_ptr<DriftwellPieceDownloaderHttp> DriftwellPieceDownloaderHttp::Create(
    IO::io_service& service, IO::IManagedTimerFactory* timerFactory, const IO::ActorQueueProxy* proxy,
    IDriftwellEventMediator* mediator, const IDriftwellPieceInfo* pieceInfo, IHttpClient* httpClient,
    const HttpUri* fileUrl, std::size_t piece)
{
    return boost::shared_ptr<DriftwellPieceDownloaderHttp>(
        new DriftwellPieceDownloaderHttp(service, timerFactory, proxy, mediator, pieceInfo, httpClient, fileUrl, piece));
}

DriftwellPieceDownloaderHttp::DriftwellPieceDownloaderHttp(IO::io_service& service,
                                                           IO::IManagedTimerFactory* timerFactory,
                                                           const IO::ActorQueueProxy* proxy,
                                                           IDriftwellEventMediator* mediator,
                                                           const IDriftwellPieceInfo* pieceInfo,
                                                           IHttpClient* httpClient, const HttpUri* fileUrl,
                                                           std::size_t piece)
    : m_timer(timerFactory->CreateTimer(service))
    , m_proxy(proxy)
    , m_mediator(mediator)
    , m_httpClient(httpClient)
    , m_fileUrl(fileUrl)
    , m_pieceLength(pieceInfo->GetPieceLength(piece))
    , m_pieceOffset(pieceInfo->GetPieceOffset(piece))
    , m_started(false)
{
}

// The request's callback shares the sink and can outlive the downloader, so the buffer must be
// taken from it here. A handler still pending is dropped without being called.
DriftwellPieceDownloaderHttp::~DriftwellPieceDownloaderHttp()
{
    IO::CancelTimerQuietly(*m_timer);
    if (m_sink)
        m_sink->Detach();
}

std::string DriftwellPieceDownloaderHttp::GetSourceImpl() const
{
    return m_fileUrl->ToString();
}

std::uint64_t DriftwellPieceDownloaderHttp::GetPieceLengthImpl() const
{
    return m_pieceLength;
}

// Stays true after the download has ended; nothing sets it back.
bool DriftwellPieceDownloaderHttp::IsStartedImpl() const
{
    return m_started;
}

void DriftwellPieceDownloaderHttp::AsyncDownloadPieceImpl(const boost::shared_ptr<Utility::SimpleBuffer>& buffer,
                                                          Chrono::steady_clock::duration timeout,
                                                          CompletionHandler handler)
{
    // The handler and the sink are in place before the request goes out, because the callbacks
    // rely on both.
    m_started = true;
    m_handler = handler;
    m_sink = boost::make_shared<BodySink>(buffer, m_pieceOffset, m_pieceLength);
    HttpRequest request(HttpMethod::GET, *m_fileUrl);
    request.SetRangeStart(m_pieceOffset);
    // The end of an HTTP range is inclusive: offset 1000 and length 500 ask for bytes 1000 to
    // 1499.
    request.SetRangeEnd(m_pieceOffset + m_pieceLength - 1);
    // The range must count bytes of the file, not of an encoding of it.
    request.SetCompression(false);
    // The callback captures the sink and not this, since a chunk may arrive on the I/O thread
    // after the downloader is gone.
    const boost::shared_ptr<BodySink> sink = m_sink;
    request.SetBodySink([sink](std::uint32_t status, const char* data, std::size_t size) {
        return sink->Take(status, data, size);
    });
    const boost::weak_ptr<DriftwellPieceDownloaderHttp> self(shared_from_this());
    m_httpClient->AsyncRequest(
        request, Utility::MakeWeakMethod(self, m_proxy->Wrap(boost::bind(&DriftwellPieceDownloaderHttp::HandleResponse,
                                                                         boost::placeholders::_1,
                                                                         boost::placeholders::_2,
                                                                         boost::placeholders::_3))));
    // Set once for the whole transfer; arriving chunks do not extend it.
    m_timer->ExpiresFromNow(timeout);
    m_timer->AsyncWait(Utility::MakeWeakMethod(
        self, m_proxy->Wrap(boost::bind(&DriftwellPieceDownloaderHttp::HandleTimeout, boost::placeholders::_1,
                                        boost::placeholders::_2))));
}

void DriftwellPieceDownloaderHttp::CancelImpl()
{
    // Emptying the handler first is what makes a later reply or timeout harmless. The timer is
    // left to run, and HandleTimeout then finds nothing to do.
    const CompletionHandler handler = End();
    if (!handler)
        return;
    // Posted instead of called, so that the caller's completion code does not run inside its own
    // call to cancel.
    m_proxy->Post(Utility::MakeWeakMethod(boost::weak_ptr<DriftwellPieceDownloaderHttp>(shared_from_this()),
                                          boost::bind(&DriftwellPieceDownloaderHttp::Call, boost::placeholders::_1,
                                                      handler, Generic(boost::system::errc::operation_canceled))));
}

void DriftwellPieceDownloaderHttp::HandleResponse(const boost::system::error_code& error,
                                                  const HttpResponsePtr& response)
{
    IO::CancelTimerQuietly(*m_timer);
    // The download has already timed out or been cancelled; the late reply is dropped and its
    // bytes are not reported to the mediator.
    if (!m_handler)
        return;
    // Detached before the counts are read, so that they are final. End detaches again, which
    // changes nothing.
    const BodySink::Outcome outcome = m_sink->Detach();
    const CompletionHandler handler = End();
    if (!response)
        return handler(error);
    // The client's error is not consulted with a reply: the sink ending the transfer
    // on purpose is one.
    m_mediator->RaiseHttpBytesDownloaded(outcome.received);
    // For a piece of 500 bytes, a 200 reply cut off after 612 received bytes succeeds if all 500
    // of the piece were copied; a 206 reply with 480 bytes gives result_out_of_range.
    const std::uint32_t status = response->GetStatusCode();
    if (status == 200)
        return handler(outcome.copied == m_pieceLength ? boost::system::error_code()
                                                       : Generic(boost::system::errc::result_out_of_range));
    if (status == 206)
        return handler(!outcome.overlong && outcome.received == m_pieceLength
                           ? boost::system::error_code()
                           : Generic(boost::system::errc::result_out_of_range));
    handler(ErrorCategoryHttpStatus::MakeErrorCode(static_cast<int>(status)));
}

void DriftwellPieceDownloaderHttp::HandleTimeout(const boost::system::error_code& error)
{
    // A cancelled timer arrives with an error. One that had expired before it could be cancelled
    // arrives without, and then the empty handler stops it.
    if (error || !m_handler)
        return;
    // End detaches the sink before the handler runs, so the handler may pass the buffer on at
    // once.
    End()(Generic(boost::system::errc::timed_out));
}

IDriftwellPieceDownloader::CompletionHandler DriftwellPieceDownloaderHttp::End()
{
    // There is no sink when a cancel comes before the start.
    if (m_sink)
        m_sink->Detach();
    CompletionHandler handler;
    // The swap leaves m_handler empty, so one start leads to at most one completion, whatever the
    // handler itself does to this downloader.
    handler.swap(m_handler);
    return handler;
}

// A member only so that CancelImpl can bind the posted handler to a weak pointer to the
// downloader.
void DriftwellPieceDownloaderHttp::Call(const CompletionHandler& handler, const boost::system::error_code& error)
{
    handler(error);
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
