/*
 * Connects the parts that transfer one file: events raised by the mediator land in handlers here,
 * which pass them to the coordinator, the block requester, the tracker client, the initiator and
 * the request handlers. With a tracker client, the coordinator starts only after a peer list has
 * come and, if a peer connects, after a short wait for a bitmap; without one it starts at once.
 * When the download ends, the coordinator and requester pointers are dropped, so handlers test
 * them for null. Without a coordinator the engine only serves the file it already has.
 */
#include "Net/Driftwell/DriftwellEngine.h"

#include "IO/ActorQueueProxy.h"
#include "IO/IManagedTimerFactory.h"
#include "Net/Driftwell/IDriftwellBlockRequestHandler.h"
#include "Net/Driftwell/IDriftwellBlockRequester.h"
#include "Net/Driftwell/IDriftwellDiskFile.h"
#include "Net/Driftwell/IDriftwellDownloadCoordinator.h"
#include "Net/Driftwell/IDriftwellDownloadRequestHandler.h"
#include "Net/Driftwell/IDriftwellEventMediator.h"
#include "Net/Driftwell/IDriftwellPeerConnectionInitiator.h"
#include "Net/Driftwell/IDriftwellPeerManager.h"
#include "Net/Driftwell/IDriftwellPieceInfo.h"
#include "Net/Driftwell/IDriftwellProtocol.h"
#include "Net/Driftwell/IDriftwellTrackerClient.h"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>

namespace Tavrin {
namespace Net {
namespace Driftwell {

// The longest the start is held back for a bitmap once a first peer has been added.
const Chrono::steady_clock::duration DriftwellEngine::PeerBitmapWait = boost::chrono::seconds(2);

// The tracker client, initiator, block requester and coordinator may be null; the other pointers
// are used unchecked. The subscriptions capture this, so the mediator must raise no event once the
// engine is gone.
DriftwellEngine::DriftwellEngine(IO::io_service& service, IO::IManagedTimerFactory* timerFactory,
                                 const IO::ActorQueueProxy* proxy, const IDriftwellPieceInfo* pieceInfo,
                                 IDriftwellEventMediator* mediator, IDriftwellDiskFile* diskFile,
                                 IDriftwellDownloadRequestHandler* requestHandler, IDriftwellPeerManager* peerManager,
                                 IDriftwellBlockRequestHandler* blockRequestHandler,
                                 IDriftwellTrackerClient* trackerClient, IDriftwellPeerConnectionInitiator* initiator,
                                 IDriftwellBlockRequester* blockRequester, IDriftwellDownloadCoordinator* coordinator,
                                 const std::string& ownPeerId)
    : m_service(service)
    , m_bitmapWait(timerFactory->CreateTimer(service))
    , m_proxy(proxy)
    , m_pieceInfo(pieceInfo)
    , m_diskFile(diskFile)
    , m_requestHandler(requestHandler)
    , m_peerManager(peerManager)
    , m_blockRequestHandler(blockRequestHandler)
    , m_trackerClient(trackerClient)
    , m_initiator(initiator)
    , m_blockRequester(blockRequester)
    , m_coordinator(coordinator)
    , m_ownPeerId(ownPeerId)
    , m_started(false)
    , m_stopped(false)
    , m_bitmapWaitArmed(false)
    , m_awaitedPeerOutcomes(0)
    , m_alive(boost::make_shared<bool>(true))
{
    typedef const std::string& Peer;
    mediator->SubscribePieceDownloaded([this](std::size_t piece, std::uint64_t length) { OnPieceDownloaded(piece, length); });
    mediator->SubscribeHttpBytesDownloaded([this](std::uint64_t n) {
        if (m_trackerClient)
            m_trackerClient->AddHttpBytesDownloaded(n);
    });
    mediator->SubscribePeerBytesDownloaded([this](std::uint64_t n) {
        if (m_trackerClient)
            m_trackerClient->AddPeerBytesDownloaded(n);
    });
    mediator->SubscribePeerBytesUploaded([this](std::uint64_t n) {
        if (m_trackerClient)
            m_trackerClient->AddPeerBytesUploaded(n);
    });
    mediator->SubscribeDownloadCompleted([this] { OnDownloadCompleted(); });
    mediator->SubscribeDownloadFailed([this](const boost::system::error_code& error) { OnDownloadFailed(error); });
    mediator->SubscribeTrackerPeersReceived([this](const std::vector<std::string>& peers) { OnTrackerPeersReceived(peers); });
    mediator->SubscribePeerConnectFailed([this](Peer peer) { OnPeerConnectFailed(peer); });
    mediator->SubscribePeerAdded([this](Peer peer) { OnPeerAdded(peer); });
    mediator->SubscribePeerRemoved([this](Peer peer) { OnPeerRemoved(peer); });
    mediator->SubscribePeerChoked([this](Peer peer) {
        if (m_blockRequester)
            m_blockRequester->PeerChoked(peer);
    });
    mediator->SubscribePieceBitmapReceived([this](Peer peer, const PieceBitset& bitmap) { OnPieceBitmapReceived(peer, bitmap); });
    // The index comes from the peer, so it is checked first: of 10 pieces, 9 is passed on and 10
    // is dropped.
    mediator->SubscribeHavePieceReceived([this](Peer peer, std::size_t piece) {
        if (piece < m_pieceInfo->GetPieceCount() && m_coordinator)
            m_coordinator->PeerHavePieceReceived(peer, piece);
    });
    mediator->SubscribeWantBlockReceived([this](Peer peer, std::size_t piece, std::uint64_t offset, std::uint64_t length) {
        if (IsValidBlock(piece, offset, length))
            m_blockRequestHandler->HandleWantBlock(peer, piece, offset, length);
    });
    mediator->SubscribeCancelBlockReceived([this](Peer peer, std::size_t piece, std::uint64_t offset, std::uint64_t length) {
        if (IsValidBlock(piece, offset, length))
            m_blockRequestHandler->HandleCancelBlock(peer, piece, offset, length);
    });
    // Data for a range outside the piece is dropped here, as is a block that arrives after
    // ForgetDownload cleared the requester.
    mediator->SubscribeBlockReceived([this](Peer peer, std::size_t piece, std::uint64_t offset, std::uint64_t length,
                                            Utility::ConstBufferDescriptor data) {
        if (IsValidBlock(piece, offset, length) && m_blockRequester)
            m_blockRequester->BlockReceived(peer, piece, offset, length, data);
    });
    mediator->SubscribeMessageReceived([this](Peer peer, const ProtoBuf::Message& message) { OnMessageReceived(peer, message); });
    mediator->SubscribePeerFailed([this](Peer peer) { OnPeerFailed(peer); });
}

DriftwellEngine::~DriftwellEngine()
{
    // A wait whose handler is already queued can still run after this; it then finds m_alive
    // expired and does not touch the engine.
    IO::CancelTimerQuietly(*m_bitmapWait);
}

bool DriftwellEngine::IsStartedImpl() const
{
    return m_started;
}

bool DriftwellEngine::IsStoppedImpl() const
{
    return m_stopped;
}

void DriftwellEngine::StartDownloadingImpl(const boost::function<void()>& completion)
{
    // Set before the tracker client starts, because IsWaitingToStart needs it when the first peer
    // list arrives.
    m_started = true;
    m_completion = completion;
    // Without a coordinator there is nothing to fetch, so copy requests can be answered from the
    // disk file right away.
    if (!m_coordinator)
        m_requestHandler->Complete(boost::system::error_code());
    // With a tracker client the coordinator is left alone here; the peer list, connect failures, a
    // bitmap or the timer start it later.
    if (m_trackerClient)
        m_trackerClient->Start();
    else if (m_coordinator)
        m_coordinator->Start();
}

void DriftwellEngine::StopDownloadingImpl()
{
    // Set before the coordinator stops: a failure reported from then on leaves the tracker client
    // and the completion to this method, and IsWaitingToStart stays false.
    m_stopped = true;
    IO::CancelTimerQuietly(*m_bitmapWait);
    // A coordinator that never started is neither stopped nor forgotten; m_stopped alone keeps it
    // from starting later.
    if (m_coordinator && m_coordinator->IsStarted())
    {
        m_coordinator->Stop();
        ForgetDownload();
    }
    if (m_trackerClient)
        m_trackerClient->Stop();
    PostCompletion();
}

void DriftwellEngine::AddPeerImpl(const std::string& peer,
                                  const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream)
{
    m_peerManager->AddPeer(peer, stream, PeerStreamOrigin::Responded);
}

void DriftwellEngine::DownloadFileImpl(const boost::filesystem::path& destination, const RequestHandler& handler)
{
    m_requestHandler->AddRequest(destination, handler);
}

void DriftwellEngine::OnPieceDownloaded(std::size_t piece, std::uint64_t length)
{
    m_blockRequestHandler->AnnouncePiece(piece);
    if (m_trackerClient)
        m_trackerClient->PieceCompleted(length);
}

void DriftwellEngine::OnDownloadCompleted()
{
    IO::CancelTimerQuietly(*m_bitmapWait);
    // Done early, so that events raised by the steps below no longer reach the coordinator or the
    // requester.
    ForgetDownload();
    if (m_initiator)
    {
        m_initiator->Stop();
        m_initiator = nullptr;
    }
    m_diskFile->Close();
    // The ids are gathered first, so that no peer is removed while the protocols are being walked.
    // Peers that hold the whole file need nothing from us: of 10 pieces, a peer with 10 is dropped
    // and one with 9 stays.
    std::vector<std::string> whole;
    for (const IDriftwellProtocolPtr& protocol : m_peerManager->GetProtocols())
        if (protocol->GetPeerPieceBitmap().count() == m_pieceInfo->GetPieceCount())
            whole.push_back(protocol->GetPeerId());
    for (const std::string& peer : whole)
        m_peerManager->RemovePeer(peer);
    // Must come before Complete, which copies the file for the waiting requests at once.
    m_diskFile->OpenForReading();
    m_requestHandler->Complete(boost::system::error_code());
    // While peers remain the file is still served; OnPeerFailed then posts the completion when the
    // last one fails.
    if (m_peerManager->GetProtocols().empty())
        PostCompletion();
}

void DriftwellEngine::OnDownloadFailed(const boost::system::error_code& error)
{
    IO::CancelTimerQuietly(*m_bitmapWait);
    if (m_coordinator)
        m_coordinator->Stop();
    ForgetDownload();
    m_diskFile->Close();
    m_requestHandler->Complete(error);
    // A download that failed by itself has ended too: the file set must learn of it, so
    // that it lets the file go and the next request starts afresh instead of getting
    // this error until the process restarts. Our own stop has posted it already.
    if (!m_stopped)
    {
        if (m_trackerClient)
            m_trackerClient->Stop();
        PostCompletion();
    }
}

void DriftwellEngine::OnTrackerPeersReceived(const std::vector<std::string>& listed)
{
    // The tracker's list can include ourselves. A list with only our own id counts as empty, and
    // the download starts without waiting.
    std::vector<std::string> peers;
    std::copy_if(listed.begin(), listed.end(), std::back_inserter(peers),
                 [this](const std::string& peer) { return peer != m_ownPeerId; });
    if (peers.empty())
    {
        if (IsWaitingToStart())
            StartCoordinator();
        return;
    }
    if (m_initiator)
        m_initiator->SetPeers(peers);
    // Only a list that finds no count or bitmap wait under way sets the count, so later lists do
    // not restart it. With 3 peers, three failed connects bring it to 0 and start the coordinator,
    // while one success switches to the bitmap wait.
    if (m_awaitedPeerOutcomes == 0 && !m_bitmapWaitArmed && IsWaitingToStart())
        m_awaitedPeerOutcomes = peers.size();
}

void DriftwellEngine::OnPeerConnectFailed(const std::string&)
{
    // The zero test also keeps the count from being taken below zero by failures that are not
    // being waited for.
    if (!IsWaitingToStart() || m_awaitedPeerOutcomes == 0)
        return;
    if (--m_awaitedPeerOutcomes == 0)
        StartCoordinator();
}

void DriftwellEngine::OnPeerAdded(const std::string& peer)
{
    if (m_initiator)
        m_initiator->PeerConnected(peer);
    // Peers choke us until told otherwise and know nothing of what we hold: say both,
    // or no peer would ever serve another.
    if (const IDriftwellProtocolPtr protocol = m_peerManager->GetProtocol(peer))
        protocol->SendUnchoke();
    m_blockRequestHandler->SendPieceBitmap(peer);
    // Only the first peer arms the timer; later ones do not prolong the wait. Clearing the count
    // keeps further connect failures from starting the coordinator before the bitmap is in.
    if (IsWaitingToStart() && !m_bitmapWaitArmed)
    {
        // The peer's own bitmap comes next; the first pieces would all go to HTTP if
        // the download started before it.
        m_awaitedPeerOutcomes = 0;
        m_bitmapWaitArmed = true;
        m_bitmapWait->ExpiresFromNow(PeerBitmapWait);
        // The handler holds only a weak pointer, so it can tell that the engine is gone without
        // keeping anything alive.
        const boost::weak_ptr<bool> alive(m_alive);
        m_bitmapWait->AsyncWait(m_proxy->Wrap([this, alive](const boost::system::error_code& error) {
            if (alive.lock())
                HandleBitmapWait(error);
        }));
    }
}

void DriftwellEngine::OnPeerRemoved(const std::string& peer)
{
    if (m_initiator)
        m_initiator->PeerDisconnected(peer);
    // The peer's stream went with its record, also when a new stream took its place:
    // the WantBlocks it carried are never answered, and a Block being written to it
    // never completes.
    if (m_blockRequester)
        m_blockRequester->PeerFailed(peer);
    m_blockRequestHandler->PeerRemoved(peer);
}

void DriftwellEngine::OnPieceBitmapReceived(const std::string& peer, const PieceBitset& bitmap)
{
    // A bitmap longer than the piece count is ignored, and a shorter one is filled up with missing
    // pieces: for 10 pieces, 8 bits become 10 with the last two false, and 12 bits are dropped.
    const std::size_t count = static_cast<std::size_t>(m_pieceInfo->GetPieceCount());
    if (bitmap.size() > count)
        return;
    PieceBitset widened(bitmap);
    widened.resize(count, false);
    if (m_coordinator)
        m_coordinator->PeerPieceBitmapReceived(peer, widened);
    // The first acceptable bitmap ends the wait, whichever peer sent it. The coordinator was given
    // it just above, so it knows of those pieces when it starts.
    if (IsWaitingToStart() && m_bitmapWaitArmed)
        StartCoordinator();
}

void DriftwellEngine::OnMessageReceived(const std::string& peer, const ProtoBuf::Message& message)
{
    // The peer may have been removed before its message is handled, so the lookup is made only for
    // a known one.
    if (m_peerManager->HasPeer(peer))
        m_peerManager->GetProtocol(peer)->Receive(message);
}

void DriftwellEngine::OnPeerFailed(const std::string& peer)
{
    if (m_blockRequester)
        m_blockRequester->PeerFailed(peer);
    if (m_initiator)
        m_initiator->PeerDisconnected(peer);
    m_peerManager->RemovePeer(peer);
    // While a coordinator is set, the download is not over and can go on without peers, so losing
    // the last one ends the engine's work only when there is nothing left to fetch.
    if (m_peerManager->GetProtocols().empty() && !m_coordinator)
        PostCompletion();
}

bool DriftwellEngine::IsValidBlock(std::size_t piece, std::uint64_t offset, std::uint64_t length) const
{
    // Checked first, so that GetPieceLength is asked only about pieces that exist.
    if (piece >= m_pieceInfo->GetPieceCount())
        return false;
    const std::uint64_t pieceLength = m_pieceInfo->GetPieceLength(piece);
    // Written as a subtraction because offset + length could wrap around for huge values. In a
    // piece of 100 bytes, offset 90 with length 10 passes and with length 11 fails; an empty block
    // at offset 100 passes.
    return offset <= pieceLength && length <= pieceLength - offset;
}

bool DriftwellEngine::IsWaitingToStart() const
{
    // Peers of a file whose download was never started, or was stopped, are served
    // without starting one.
    return m_started && !m_stopped && m_coordinator != nullptr && !m_coordinator->IsStarted();
}

void DriftwellEngine::StartCoordinator()
{
    // The start may come from a bitmap while the timer is still running, and the wait has no
    // further use then.
    IO::CancelTimerQuietly(*m_bitmapWait);
    m_coordinator->Start();
}

void DriftwellEngine::HandleBitmapWait(const boost::system::error_code& error)
{
    // A cancelled wait arrives with an error and does nothing. One that expired just as a bitmap
    // started the coordinator is stopped by the second test, so there is no second start.
    if (!error && IsWaitingToStart())
        StartCoordinator();
}

void DriftwellEngine::ForgetDownload()
{
    // The pointers are only cleared, not deleted. A null coordinator also makes IsWaitingToStart
    // false for good, so this engine does not download again.
    m_coordinator = nullptr;
    m_blockRequester = nullptr;
}

void DriftwellEngine::PostCompletion()
{
    // The swap empties the member, so however many paths end here, one start posts its completion
    // at most once; a call before any start posts nothing.
    boost::function<void()> completion;
    completion.swap(m_completion);
    if (completion)
        boost::asio::post(m_service, completion);
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
