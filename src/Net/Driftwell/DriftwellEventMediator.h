/*
 * Declares the in-process event hub through which the parts of one download talk without knowing
 * each other. Each event is a triple: a raise method, a subscribe method and a vector of handlers
 * with the matching signature. A subscription feeds the vector and a raise reads it, and no event
 * touches the vector of another. The parts should subscribe before the first raise that matters to
 * them, because past events are not replayed.
 */
#pragma once

#include "Net/Driftwell/IDriftwellEventMediator.h"

namespace Tavrin {
namespace Net {
namespace Driftwell {

// The mediator of one file: one list of subscribers per event, which only grows.
// An empty subscriber makes its event's raise throw boost::bad_function_call.
class DriftwellEventMediator : public IDriftwellEventMediator
{
public:
    // Starts with empty lists, so an event raised before anyone subscribed is a loop over nothing
    // and not an error.
    DriftwellEventMediator();
    // Releases the stored handlers and whatever they own. A handler that holds a shared pointer
    // keeps its target alive up to this point, and one that led back to the mediator's owner would
    // form a cycle.
    ~DriftwellEventMediator() override;

private:
    // The overrides are private, so callers that hold this class reach them through the base
    // interface, whose virtual calls land here. A new event needs its raise, its subscribe and its
    // vector added together.
    void RaisePieceDownloadedImpl(std::size_t piece, std::uint64_t length) override;
    void RaiseHttpBytesDownloadedImpl(std::uint64_t count) override;
    void RaisePeerBytesDownloadedImpl(std::uint64_t count) override;
    void RaisePeerBytesUploadedImpl(std::uint64_t count) override;
    void RaiseDownloadCompletedImpl() override;
    void RaiseDownloadFailedImpl(const boost::system::error_code& error) override;
    void RaiseTrackerPeersReceivedImpl(const std::vector<std::string>& peers) override;
    void RaisePeerConnectFailedImpl(const std::string& peer) override;
    void RaisePeerAddedImpl(const std::string& peer) override;
    void RaisePeerRemovedImpl(const std::string& peer) override;
    void RaisePeerChokedImpl(const std::string& peer) override;
    void RaisePeerUnchokedImpl(const std::string& peer) override;
    void RaisePeerInterestedImpl(const std::string& peer) override;
    void RaisePeerNotInterestedImpl(const std::string& peer) override;
    void RaisePieceBitmapReceivedImpl(const std::string& peer, const PieceBitset& pieces) override;
    void RaiseHavePieceReceivedImpl(const std::string& peer, std::size_t piece) override;
    void RaiseWantBlockReceivedImpl(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length) override;
    void RaiseCancelBlockReceivedImpl(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length) override;
    void RaiseBlockReceivedImpl(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length, Utility::ConstBufferDescriptor data) override;
    void RaiseMessageReceivedImpl(const std::string& peer, const ProtoBuf::Message& message) override;
    void RaisePeerFailedImpl(const std::string& peer) override;
    // Subscribing returns no token and has no counterpart that removes a handler, so a subscriber
    // with a shorter life than the mediator has to guard its handler itself, for example with a
    // weak pointer.
    void SubscribePieceDownloadedImpl(const PieceDownloadedHandler& handler) override;
    void SubscribeHttpBytesDownloadedImpl(const HttpBytesDownloadedHandler& handler) override;
    void SubscribePeerBytesDownloadedImpl(const PeerBytesDownloadedHandler& handler) override;
    void SubscribePeerBytesUploadedImpl(const PeerBytesUploadedHandler& handler) override;
    void SubscribeDownloadCompletedImpl(const DownloadCompletedHandler& handler) override;
    void SubscribeDownloadFailedImpl(const DownloadFailedHandler& handler) override;
    void SubscribeTrackerPeersReceivedImpl(const TrackerPeersReceivedHandler& handler) override;
    void SubscribePeerConnectFailedImpl(const PeerConnectFailedHandler& handler) override;
    void SubscribePeerAddedImpl(const PeerAddedHandler& handler) override;
    void SubscribePeerRemovedImpl(const PeerRemovedHandler& handler) override;
    void SubscribePeerChokedImpl(const PeerChokedHandler& handler) override;
    void SubscribePeerUnchokedImpl(const PeerUnchokedHandler& handler) override;
    void SubscribePeerInterestedImpl(const PeerInterestedHandler& handler) override;
    void SubscribePeerNotInterestedImpl(const PeerNotInterestedHandler& handler) override;
    void SubscribePieceBitmapReceivedImpl(const PieceBitmapReceivedHandler& handler) override;
    void SubscribeHavePieceReceivedImpl(const HavePieceReceivedHandler& handler) override;
    void SubscribeWantBlockReceivedImpl(const WantBlockReceivedHandler& handler) override;
    void SubscribeCancelBlockReceivedImpl(const CancelBlockReceivedHandler& handler) override;
    void SubscribeBlockReceivedImpl(const BlockReceivedHandler& handler) override;
    void SubscribeMessageReceivedImpl(const MessageReceivedHandler& handler) override;
    void SubscribePeerFailedImpl(const PeerFailedHandler& handler) override;

    // A vector's order is the order of calls. Duplicates are kept: a handler subscribed twice runs
    // twice for one raise, so a byte count of 100 would be added as 200.
    std::vector<PieceDownloadedHandler> m_pieceDownloaded;
    std::vector<HttpBytesDownloadedHandler> m_httpBytesDownloaded;
    std::vector<PeerBytesDownloadedHandler> m_peerBytesDownloaded;
    std::vector<PeerBytesUploadedHandler> m_peerBytesUploaded;
    std::vector<DownloadCompletedHandler> m_downloadCompleted;
    std::vector<DownloadFailedHandler> m_downloadFailed;
    std::vector<TrackerPeersReceivedHandler> m_trackerPeersReceived;
    std::vector<PeerConnectFailedHandler> m_peerConnectFailed;
    std::vector<PeerAddedHandler> m_peerAdded;
    std::vector<PeerRemovedHandler> m_peerRemoved;
    std::vector<PeerChokedHandler> m_peerChoked;
    std::vector<PeerUnchokedHandler> m_peerUnchoked;
    std::vector<PeerInterestedHandler> m_peerInterested;
    std::vector<PeerNotInterestedHandler> m_peerNotInterested;
    // The handlers from here to the block events take the peer's name first, so that one
    // subscription serves all peers of the file.
    std::vector<PieceBitmapReceivedHandler> m_pieceBitmapReceived;
    std::vector<HavePieceReceivedHandler> m_havePieceReceived;
    std::vector<WantBlockReceivedHandler> m_wantBlockReceived;
    std::vector<CancelBlockReceivedHandler> m_cancelBlockReceived;
    std::vector<BlockReceivedHandler> m_blockReceived;
    std::vector<MessageReceivedHandler> m_messageReceived;
    std::vector<PeerFailedHandler> m_peerFailed;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
