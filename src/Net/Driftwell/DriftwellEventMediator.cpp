/*
 * Passes Driftwell's download and peer events from whoever raises them to whoever subscribed, as
 * plain calls. A subscription appends its handler to the event's vector; a raise walks that vector
 * front to back on the caller's stack and returns after the last handler. Nothing is queued,
 * locked or remembered, so raises and subscriptions from several threads need outside ordering,
 * and a late subscriber hears nothing of earlier events. A handler must not subscribe to the event
 * it is being called for, since growing the vector invalidates the loop's iterators.
 */
#include "Net/Driftwell/DriftwellEventMediator.h"

namespace Tavrin {
namespace Net {
namespace Driftwell {

DriftwellEventMediator::DriftwellEventMediator() = default;

DriftwellEventMediator::~DriftwellEventMediator() = default;

// An exception from one handler leaves the loop at once, so the handlers subscribed after it miss
// this event and the raiser gets the exception.
void DriftwellEventMediator::RaisePieceDownloadedImpl(std::size_t piece, std::uint64_t length)
{
    for (const PieceDownloadedHandler& handler : m_pieceDownloaded)
        handler(piece, length);
}

void DriftwellEventMediator::SubscribePieceDownloadedImpl(const PieceDownloadedHandler& handler)
{
    // The vector keeps its own copy of the handler, with everything bound into it, until the
    // mediator goes. A raw pointer bound into a handler must therefore stay valid for as long as
    // this event can be raised.
    m_pieceDownloaded.push_back(handler);
}

// The count is handed on as given. No total is kept here, so a subscriber that wants one has to
// add the counts up itself.
void DriftwellEventMediator::RaiseHttpBytesDownloadedImpl(std::uint64_t count)
{
    for (const HttpBytesDownloadedHandler& handler : m_httpBytesDownloaded)
        handler(count);
}

void DriftwellEventMediator::SubscribeHttpBytesDownloadedImpl(const HttpBytesDownloadedHandler& handler)
{
    m_httpBytesDownloaded.push_back(handler);
}

void DriftwellEventMediator::RaisePeerBytesDownloadedImpl(std::uint64_t count)
{
    for (const PeerBytesDownloadedHandler& handler : m_peerBytesDownloaded)
        handler(count);
}

void DriftwellEventMediator::SubscribePeerBytesDownloadedImpl(const PeerBytesDownloadedHandler& handler)
{
    m_peerBytesDownloaded.push_back(handler);
}

void DriftwellEventMediator::RaisePeerBytesUploadedImpl(std::uint64_t count)
{
    for (const PeerBytesUploadedHandler& handler : m_peerBytesUploaded)
        handler(count);
}

void DriftwellEventMediator::SubscribePeerBytesUploadedImpl(const PeerBytesUploadedHandler& handler)
{
    m_peerBytesUploaded.push_back(handler);
}

void DriftwellEventMediator::RaiseDownloadCompletedImpl()
{
    // Order of subscription is order of call: with A subscribed before B, A has finished its work
    // before B learns that the download completed.
    for (const DownloadCompletedHandler& handler : m_downloadCompleted)
        handler();
}

void DriftwellEventMediator::SubscribeDownloadCompletedImpl(const DownloadCompletedHandler& handler)
{
    m_downloadCompleted.push_back(handler);
}

// The code is forwarded without a look at its value, and raising a failure does not keep a
// completion from being raised as well; the raiser has to pick one.
void DriftwellEventMediator::RaiseDownloadFailedImpl(const boost::system::error_code& error)
{
    for (const DownloadFailedHandler& handler : m_downloadFailed)
        handler(error);
}

void DriftwellEventMediator::SubscribeDownloadFailedImpl(const DownloadFailedHandler& handler)
{
    m_downloadFailed.push_back(handler);
}

// All subscribers see the caller's own list by reference, and an empty list is delivered like any
// other. A handler that needs the peers after it returns must copy them.
void DriftwellEventMediator::RaiseTrackerPeersReceivedImpl(const std::vector<std::string>& peers)
{
    for (const TrackerPeersReceivedHandler& handler : m_trackerPeersReceived)
        handler(peers);
}

void DriftwellEventMediator::SubscribeTrackerPeersReceivedImpl(const TrackerPeersReceivedHandler& handler)
{
    m_trackerPeersReceived.push_back(handler);
}

void DriftwellEventMediator::RaisePeerConnectFailedImpl(const std::string& peer)
{
    for (const PeerConnectFailedHandler& handler : m_peerConnectFailed)
        handler(peer);
}

void DriftwellEventMediator::SubscribePeerConnectFailedImpl(const PeerConnectFailedHandler& handler)
{
    m_peerConnectFailed.push_back(handler);
}

void DriftwellEventMediator::RaisePeerAddedImpl(const std::string& peer)
{
    for (const PeerAddedHandler& handler : m_peerAdded)
        handler(peer);
}

void DriftwellEventMediator::SubscribePeerAddedImpl(const PeerAddedHandler& handler)
{
    m_peerAdded.push_back(handler);
}

// The name is a reference into the caller's data. It has to outlive the whole loop, even when an
// early handler drops the record of the peer, because later handlers still read it.
void DriftwellEventMediator::RaisePeerRemovedImpl(const std::string& peer)
{
    for (const PeerRemovedHandler& handler : m_peerRemoved)
        handler(peer);
}

void DriftwellEventMediator::SubscribePeerRemovedImpl(const PeerRemovedHandler& handler)
{
    m_peerRemoved.push_back(handler);
}

// Choking is passed on as an event and not stored as a state, so a subscriber that must know later
// whether a peer is choked has to record it.
void DriftwellEventMediator::RaisePeerChokedImpl(const std::string& peer)
{
    for (const PeerChokedHandler& handler : m_peerChoked)
        handler(peer);
}

void DriftwellEventMediator::SubscribePeerChokedImpl(const PeerChokedHandler& handler)
{
    m_peerChoked.push_back(handler);
}

void DriftwellEventMediator::RaisePeerUnchokedImpl(const std::string& peer)
{
    for (const PeerUnchokedHandler& handler : m_peerUnchoked)
        handler(peer);
}

void DriftwellEventMediator::SubscribePeerUnchokedImpl(const PeerUnchokedHandler& handler)
{
    m_peerUnchoked.push_back(handler);
}

void DriftwellEventMediator::RaisePeerInterestedImpl(const std::string& peer)
{
    for (const PeerInterestedHandler& handler : m_peerInterested)
        handler(peer);
}

void DriftwellEventMediator::SubscribePeerInterestedImpl(const PeerInterestedHandler& handler)
{
    m_peerInterested.push_back(handler);
}

void DriftwellEventMediator::RaisePeerNotInterestedImpl(const std::string& peer)
{
    for (const PeerNotInterestedHandler& handler : m_peerNotInterested)
        handler(peer);
}

void DriftwellEventMediator::SubscribePeerNotInterestedImpl(const PeerNotInterestedHandler& handler)
{
    m_peerNotInterested.push_back(handler);
}

// The bitmap's size is not compared with the file's piece count on this way through, so
// subscribers get whatever the raiser passed.
void DriftwellEventMediator::RaisePieceBitmapReceivedImpl(const std::string& peer, const PieceBitset& pieces)
{
    for (const PieceBitmapReceivedHandler& handler : m_pieceBitmapReceived)
        handler(peer, pieces);
}

void DriftwellEventMediator::SubscribePieceBitmapReceivedImpl(const PieceBitmapReceivedHandler& handler)
{
    m_pieceBitmapReceived.push_back(handler);
}

void DriftwellEventMediator::RaiseHavePieceReceivedImpl(const std::string& peer, std::size_t piece)
{
    for (const HavePieceReceivedHandler& handler : m_havePieceReceived)
        handler(peer, piece);
}

void DriftwellEventMediator::SubscribeHavePieceReceivedImpl(const HavePieceReceivedHandler& handler)
{
    m_havePieceReceived.push_back(handler);
}

// Piece, offset and length go on unchecked. Range checks against the file belong on either side of
// this call.
void DriftwellEventMediator::RaiseWantBlockReceivedImpl(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length)
{
    for (const WantBlockReceivedHandler& handler : m_wantBlockReceived)
        handler(peer, piece, offset, length);
}

void DriftwellEventMediator::SubscribeWantBlockReceivedImpl(const WantBlockReceivedHandler& handler)
{
    m_wantBlockReceived.push_back(handler);
}

void DriftwellEventMediator::RaiseCancelBlockReceivedImpl(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length)
{
    for (const CancelBlockReceivedHandler& handler : m_cancelBlockReceived)
        handler(peer, piece, offset, length);
}

void DriftwellEventMediator::SubscribeCancelBlockReceivedImpl(const CancelBlockReceivedHandler& handler)
{
    m_cancelBlockReceived.push_back(handler);
}

// The descriptor arrives by value, and the same one is handed to each subscriber in turn. The
// bytes are neither copied nor kept here, so their memory is the raiser's to hold until the loop
// ends.
void DriftwellEventMediator::RaiseBlockReceivedImpl(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length, Utility::ConstBufferDescriptor data)
{
    for (const BlockReceivedHandler& handler : m_blockReceived)
        handler(peer, piece, offset, length, data);
}

void DriftwellEventMediator::SubscribeBlockReceivedImpl(const BlockReceivedHandler& handler)
{
    m_blockReceived.push_back(handler);
}

// The message travels as a reference to its base class, which keeps the concrete object whole;
// telling the kinds of message apart is left to the subscribers.
void DriftwellEventMediator::RaiseMessageReceivedImpl(const std::string& peer, const ProtoBuf::Message& message)
{
    for (const MessageReceivedHandler& handler : m_messageReceived)
        handler(peer, message);
}

void DriftwellEventMediator::SubscribeMessageReceivedImpl(const MessageReceivedHandler& handler)
{
    m_messageReceived.push_back(handler);
}

// Raising this event raises no other: a peer's removal or a failed connection attempt reaches its
// own subscribers through a separate call.
void DriftwellEventMediator::RaisePeerFailedImpl(const std::string& peer)
{
    for (const PeerFailedHandler& handler : m_peerFailed)
        handler(peer);
}

void DriftwellEventMediator::SubscribePeerFailedImpl(const PeerFailedHandler& handler)
{
    m_peerFailed.push_back(handler);
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
