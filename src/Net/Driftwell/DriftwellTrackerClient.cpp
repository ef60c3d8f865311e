/*
 * Reports one peer's transfer state to a tracker over HTTP and hands the peer ids of its answers
 * to the mediator. Start, Stop and the last completed piece ask for a report at once through Send;
 * otherwise a timer armed after a reply sends the next one. One request at most is out at a time,
 * so events raised meanwhile wait as flags in m_request for a later report. The cycle ends once
 * the stopped report has been sent: Send then returns early and HandleReply arms no timer.
 */
#include "Net/Driftwell/DriftwellTrackerClient.h"

#include "IO/ActorQueueProxy.h"
#include "IO/IManagedTimerFactory.h"
#include "Json/JsonText.h"
#include "Net/Driftwell/IDriftwellEventMediator.h"
#include "Net/Driftwell/IDriftwellPieceInfo.h"
#include "Net/Http/ErrorCategoryHttpStatus.h"
#include "Net/Http/HttpRequest.h"
#include "Net/Http/HttpUri.h"
#include "Net/Http/IHttpClient.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"

#include <boost/bind/bind.hpp>

#include <limits>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Driftwell {

namespace {

// The floor for both the configured interval and the one a tracker answers with.
const Chrono::steady_clock::duration ShortestInterval = boost::chrono::seconds(1);

Chrono::steady_clock::duration AtLeastShortest(Chrono::steady_clock::duration interval)
{
    return interval < ShortestInterval ? ShortestInterval : interval;
}

} // namespace

boost::shared_ptr<DriftwellTrackerClient> DriftwellTrackerClient::Create(
    IO::io_service& service, IO::IManagedTimerFactory* timerFactory, const IO::ActorQueueProxy* proxy,
    IDriftwellEventMediator* mediator, const IDriftwellPieceInfo* pieceInfo, IHttpClient* httpClient,
    const HttpUri* trackerUrl, const std::string& peerId, Chrono::steady_clock::duration updateInterval,
    std::uint64_t bytesRemaining, const std::string& logCategory, const std::string& logPrefix)
{
    // A shared_ptr must own the client before the first Send, which calls shared_from_this; that
    // is also why the constructor sends nothing.
    return boost::shared_ptr<DriftwellTrackerClient>(
        new DriftwellTrackerClient(service, timerFactory, proxy, mediator, pieceInfo, httpClient, trackerUrl, peerId,
                                   updateInterval, bytesRemaining, logCategory, logPrefix));
}

DriftwellTrackerClient::DriftwellTrackerClient(IO::io_service& service, IO::IManagedTimerFactory* timerFactory,
                                               const IO::ActorQueueProxy* proxy, IDriftwellEventMediator* mediator,
                                               const IDriftwellPieceInfo* pieceInfo, IHttpClient* httpClient,
                                               const HttpUri* trackerUrl, const std::string& peerId,
                                               Chrono::steady_clock::duration updateInterval,
                                               std::uint64_t bytesRemaining, const std::string& logCategory,
                                               const std::string& logPrefix)
    : m_timer(timerFactory->CreateTimer(service))
    , m_proxy(proxy)
    , m_mediator(mediator)
    , m_pieceInfo(pieceInfo)
    , m_httpClient(httpClient)
    , m_trackerUrl(trackerUrl)
    , m_logCategory(logCategory)
    , m_logPrefix(logPrefix)
    , m_updateInterval(AtLeastShortest(updateInterval))
    , m_started(false)
    , m_stopped(false)
    , m_inFlight(false)
{
    // The byte counters, the peer count and the event flags start from the zero and false defaults
    // of TrackerRequest.
    m_request.peerId = peerId;
    m_request.bytesRemaining = bytesRemaining;
}

DriftwellTrackerClient::~DriftwellTrackerClient()
{
    // Only the timer is cancelled. A request still out was given no more than a weak pointer to
    // the client.
    IO::CancelTimerQuietly(*m_timer);
}

Chrono::steady_clock::duration DriftwellTrackerClient::IntervalFromSeconds(std::uint64_t seconds)
{
    typedef Chrono::steady_clock::duration::rep Rep;
    const std::uint64_t perSecond = 1000000000u;
    const std::uint64_t most = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
    // The limit is tested by division because the product itself could wrap. With a signed 64-bit
    // count, 9223372036 seconds still converts, and 9223372037 gives the maximum duration.
    if (seconds > most / perSecond)
        return Chrono::steady_clock::duration(std::numeric_limits<Rep>::max());
    // 30 becomes 30000000000 ns, while 0 is raised to one second.
    return AtLeastShortest(Chrono::steady_clock::duration(static_cast<Rep>(seconds * perSecond)));
}

std::uint64_t DriftwellTrackerClient::GetFileSizeImpl() const
{
    return m_pieceInfo->GetFileSize();
}

std::uint64_t DriftwellTrackerClient::GetPieceSizeImpl() const
{
    return m_pieceInfo->GetPieceSize();
}

std::uint64_t DriftwellTrackerClient::GetBytesRemainingImpl() const
{
    return m_request.bytesRemaining;
}

bool DriftwellTrackerClient::IsStartedImpl() const
{
    return m_started;
}

bool DriftwellTrackerClient::IsStoppedImpl() const
{
    return m_stopped;
}

// If a request is already out, Send returns at once and the started flag stays set for the next
// report.
void DriftwellTrackerClient::StartImpl()
{
    m_started = true;
    m_request.started = true;
    Send();
}

void DriftwellTrackerClient::StopImpl()
{
    // One stopped report per client: a second stop would report it again.
    if (m_stopped)
        return;
    // m_stopped stays set for good, while the flag in m_request lasts until a report carries it.
    // If a request is out now, HandleReply finds that flag still set and arms the timer with no
    // delay, so the stopped report follows directly.
    m_stopped = true;
    m_request.stopped = true;
    Send();
}

// Counts down to the completed event, which is raised once. With 100 bytes remaining, a piece of
// 40 leaves 60; a further piece of 70 is cut to 60, reaches zero and sets the flag.
void DriftwellTrackerClient::PieceCompletedImpl(std::uint64_t pieceLength)
{
    if (m_request.bytesRemaining == 0)
        return; // completed already (or never had anything to fetch)
    // A length beyond what remains would wrap the count round to a huge remainder.
    m_request.bytesRemaining -= pieceLength < m_request.bytesRemaining ? pieceLength : m_request.bytesRemaining;
    if (m_request.bytesRemaining != 0)
        return;
    m_request.completed = true;
    // Before Start the flag just stays set and goes out with the first report. After Stop no extra
    // report is asked for.
    if (m_started && !m_stopped)
        Send();
}

void DriftwellTrackerClient::AddHttpBytesDownloadedImpl(std::uint64_t count)
{
    // A running total: Send does not reset it, so a report carries the sum so far and a lost
    // report loses no bytes. The two peer counters work the same way.
    m_request.downloadedHttpBytes += count;
}

void DriftwellTrackerClient::AddPeerBytesDownloadedImpl(std::uint64_t count)
{
    m_request.downloadedPeerBytes += count;
}

void DriftwellTrackerClient::AddPeerBytesUploadedImpl(std::uint64_t count)
{
    m_request.uploadedPeerBytes += count;
}

void DriftwellTrackerClient::SetPeerCountImpl(unsigned int count)
{
    // Replaces the last count and sends nothing; the next report picks it up.
    m_request.peerCount = count;
}

void DriftwellTrackerClient::Send()
{
    // A call refused because a request is out loses nothing, as its event flag stays in m_request.
    // After the stopped report nothing more may be sent.
    if (m_inFlight || IsStopReported())
        return;
    // A report sent ahead of time replaces the scheduled one; HandleReply arms the timer anew.
    IO::CancelTimerQuietly(*m_timer);
    HttpRequest request(HttpMethod::POST, *m_trackerUrl);
    request.SetContentType("application/json");
    request.SetContent(Json::JsonToString(SerializeTrackerRequest(m_request)));
    // The completion gets a weak pointer, so a pending request does not keep the client alive, and
    // it is wrapped by the proxy like the timer's.
    m_httpClient->AsyncRequest(
        request, Utility::MakeWeakMethod(boost::weak_ptr<DriftwellTrackerClient>(shared_from_this()),
                                         m_proxy->Wrap(boost::bind(&DriftwellTrackerClient::HandleReply,
                                                                   boost::placeholders::_1, boost::placeholders::_2,
                                                                   boost::placeholders::_3))));
    // Set only after AsyncRequest has returned: if that call throws, the client is not left marked
    // as waiting for a reply, and the event flags below are still set.
    m_inFlight = true;
    // Cleared when sent, not when answered: a failed report does not repeat them.
    m_request.started = false;
    m_request.stopped = false;
    m_request.completed = false;
}

void DriftwellTrackerClient::HandleReply(const boost::system::error_code& error, const HttpResponsePtr& response)
{
    // Cleared first, or the next Send would return without sending.
    m_inFlight = false;
    // Stays empty on every failure below, and the mediator is still told at the end.
    std::vector<std::string> peers;
    if (error)
        Utility::LogAt{m_logCategory, Utility::LogLevel::Error}(error, m_logPrefix + " Tracker request failed");
    if (response)
    {
        // Any status but 200 is a failure, other 2xx codes included. It is logged even when an
        // error came too, but a body is read only without an error.
        if (response->GetStatusCode() != 200)
            Utility::LogAt{m_logCategory, Utility::LogLevel::Error}(
                ErrorCategoryHttpStatus::MakeErrorCode(static_cast<int>(response->GetStatusCode())),
                m_logPrefix + " Tracker request failed");
        else if (!error)
        {
            try
            {
                // Parsing finishes before either value is taken over, so a refused answer changes
                // neither the peers nor the current interval.
                const TrackerResponse answer = DeserializeTrackerResponse(Json::StringToJson(response->GetContent()));
                peers = answer.peers;
                m_updateInterval = IntervalFromSeconds(answer.updateInterval);
            }
            catch (const Utility::SerializationException& e)
            {
                Utility::LogAt{m_logCategory, Utility::LogLevel::Error}(e, m_logPrefix + "Error in tracker response");
            }
        }
    }
    if (!IsStopReported())
    {
        // Send cleared these flags when it sent the report, so one that is set now was raised
        // while that request was out and should go without delay. Otherwise an answered "PT30S"
        // means a wait of 30 seconds.
        m_timer->ExpiresFromNow(m_request.completed || m_request.stopped ? Chrono::steady_clock::duration::zero()
                                                                         : m_updateInterval);
        m_timer->AsyncWait(Utility::MakeWeakMethod(
            boost::weak_ptr<DriftwellTrackerClient>(shared_from_this()),
            m_proxy->Wrap(boost::bind(&DriftwellTrackerClient::HandleTimer, boost::placeholders::_1,
                                      boost::placeholders::_2))));
    }
    // Raised last, when the client's state is settled: a Stop called from within it finds no
    // request out, and its Send cancels the timer just armed.
    m_mediator->RaiseTrackerPeersReceived(peers);
}

void DriftwellTrackerClient::HandleTimer(const boost::system::error_code& error)
{
    // A wait that ends with an error sends nothing.
    if (!error)
        Send();
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
