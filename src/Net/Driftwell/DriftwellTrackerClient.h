/*
 * Declares the client that keeps a tracker informed about one file's download. Calls arriving
 * through the interface update a single TrackerRequest, Send turns it into a request, and the
 * reply and timer handlers keep the reports coming. Three flags outside that request record what
 * has been asked for and whether a reply is due.
 */
#pragma once

#include "IO/IManagedTimer.h"
#include "IO/IOService.h"
#include "Net/Driftwell/DriftwellTrackerMessages.h"
#include "Net/Driftwell/IDriftwellTrackerClient.h"
#include "Net/Http/HttpResponse.h"
#include "IO/Chrono.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <string>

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

// Instances live in a shared_ptr, because the asynchronous handlers are bound to a weak pointer
// taken from shared_from_this.
class DriftwellTrackerClient : public IDriftwellTrackerClient,
                               public boost::enable_shared_from_this<DriftwellTrackerClient>
{
public:
    // The pointers are the file's and outlive the client. An update interval below
    // one second counts as one second (a tracker cannot make the client spin).
    static boost::shared_ptr<DriftwellTrackerClient> Create(IO::io_service& service,
                                                            IO::IManagedTimerFactory* timerFactory,
                                                            const IO::ActorQueueProxy* proxy,
                                                            IDriftwellEventMediator* mediator,
                                                            const IDriftwellPieceInfo* pieceInfo,
                                                            IHttpClient* httpClient, const HttpUri* trackerUrl,
                                                            const std::string& peerId,
                                                            Chrono::steady_clock::duration updateInterval,
                                                            std::uint64_t bytesRemaining,
                                                            const std::string& logCategory,
                                                            const std::string& logPrefix);
    ~DriftwellTrackerClient() override;

    // The configured interval until a tracker's answer is accepted, then the answered one; never
    // below one second.
    Chrono::steady_clock::duration GetUpdateInterval() const { return m_updateInterval; }

    // The interval of a tracker's answer in whole seconds: at least one second, and
    // the longest duration there is when the seconds do not fit in nanoseconds.
    static Chrono::steady_clock::duration IntervalFromSeconds(std::uint64_t seconds);

private:
    // Private so that Create is the way to obtain a client and a shared_ptr owns it from the
    // start.
    DriftwellTrackerClient(IO::io_service& service, IO::IManagedTimerFactory* timerFactory,
                           const IO::ActorQueueProxy* proxy, IDriftwellEventMediator* mediator,
                           const IDriftwellPieceInfo* pieceInfo, IHttpClient* httpClient, const HttpUri* trackerUrl,
                           const std::string& peerId, Chrono::steady_clock::duration updateInterval,
                           std::uint64_t bytesRemaining, const std::string& logCategory,
                           const std::string& logPrefix);

    std::uint64_t GetFileSizeImpl() const override;
    std::uint64_t GetPieceSizeImpl() const override;
    std::uint64_t GetBytesRemainingImpl() const override;
    bool IsStartedImpl() const override;
    bool IsStoppedImpl() const override;
    void StartImpl() override;
    void StopImpl() override;
    void PieceCompletedImpl(std::uint64_t pieceLength) override;
    void AddHttpBytesDownloadedImpl(std::uint64_t count) override;
    void AddPeerBytesDownloadedImpl(std::uint64_t count) override;
    void AddPeerBytesUploadedImpl(std::uint64_t count) override;
    void SetPeerCountImpl(unsigned int count) override;

    // Sends the current m_request unless a request is out or the stopped report has gone, then
    // clears its event flags.
    void Send();
    // Ends the request, takes over a valid answer, arms the timer for the next report and passes
    // the peers on.
    void HandleReply(const boost::system::error_code& error, const HttpResponsePtr& response);
    void HandleTimer(const boost::system::error_code& error);
    // StopImpl sets both flags and Send clears the one in m_request. Both set means the stop still
    // waits to be sent; only m_stopped set means it has been sent, whether or not the request
    // succeeded.
    bool IsStopReported() const { return m_stopped && !m_request.stopped; }

    // One timer serves all reports; Send cancels it and HandleReply arms it again.
    const IO::IManagedTimerPtr m_timer;
    const IO::ActorQueueProxy* const m_proxy;
    IDriftwellEventMediator* const m_mediator;
    const IDriftwellPieceInfo* const m_pieceInfo;
    IHttpClient* const m_httpClient;
    const HttpUri* const m_trackerUrl;
    const std::string m_logCategory;
    const std::string m_logPrefix;
    Chrono::steady_clock::duration m_updateInterval;
    // The next report in the making. Its counters build up over the client's life, while its
    // started, stopped and completed flags last only until sent.
    TrackerRequest m_request;
    // Never reset, unlike the flag of the same name in m_request; it lets the last completed piece
    // trigger a report.
    bool m_started;
    bool m_stopped;
    // True from a sent request until its reply is handled.
    bool m_inFlight;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
