#pragma once

#include "Net/Driftwell/IDriftwellPieceBitmap.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Driftwell {

namespace ProtoBuf {
class Message;
}

// The synchronous hub of one file's parts: a part raises an event instead of calling
// the parts that must react, and the download engine subscribes one handler per event
// that routes it. Raising an event calls every subscriber of it at once, on the
// raiser's stack, in subscription order; an exception of a subscriber passes out of
// the raise and the later subscribers are not called. Arguments by reference reach
// the subscribers as the raiser's objects. Subscriptions are made while the file is
// being built and are never taken back; the lists must not change during a raise.
// One file's actor queue uses it; no lock.
class IDriftwellEventMediator : private boost::noncopyable
{
public:
    typedef boost::function<void(std::size_t, std::uint64_t)> PieceDownloadedHandler;
    typedef boost::function<void(std::uint64_t)> HttpBytesDownloadedHandler;
    typedef boost::function<void(std::uint64_t)> PeerBytesDownloadedHandler;
    typedef boost::function<void(std::uint64_t)> PeerBytesUploadedHandler;
    typedef boost::function<void()> DownloadCompletedHandler;
    typedef boost::function<void(const boost::system::error_code&)> DownloadFailedHandler;
    typedef boost::function<void(const std::vector<std::string>&)> TrackerPeersReceivedHandler;
    typedef boost::function<void(const std::string&)> PeerConnectFailedHandler;
    typedef boost::function<void(const std::string&)> PeerAddedHandler;
    typedef boost::function<void(const std::string&)> PeerRemovedHandler;
    typedef boost::function<void(const std::string&)> PeerChokedHandler;
    typedef boost::function<void(const std::string&)> PeerUnchokedHandler;
    typedef boost::function<void(const std::string&)> PeerInterestedHandler;
    typedef boost::function<void(const std::string&)> PeerNotInterestedHandler;
    typedef boost::function<void(const std::string&, const PieceBitset&)> PieceBitmapReceivedHandler;
    typedef boost::function<void(const std::string&, std::size_t)> HavePieceReceivedHandler;
    typedef boost::function<void(const std::string&, std::size_t, std::uint64_t, std::uint64_t)> WantBlockReceivedHandler;
    typedef boost::function<void(const std::string&, std::size_t, std::uint64_t, std::uint64_t)> CancelBlockReceivedHandler;
    typedef boost::function<void(const std::string&, std::size_t, std::uint64_t, std::uint64_t, Utility::ConstBufferDescriptor)> BlockReceivedHandler;
    typedef boost::function<void(const std::string&, const ProtoBuf::Message&)> MessageReceivedHandler;
    typedef boost::function<void(const std::string&)> PeerFailedHandler;

    virtual ~IDriftwellEventMediator() = default;

    // A piece was verified, written and recorded.
    void RaisePieceDownloaded(std::size_t piece, std::uint64_t length) { RaisePieceDownloadedImpl(piece, length); }
    // Bytes fetched from the file server.
    void RaiseHttpBytesDownloaded(std::uint64_t count) { RaiseHttpBytesDownloadedImpl(count); }
    // The length of a valid Block a peer sent.
    void RaisePeerBytesDownloaded(std::uint64_t count) { RaisePeerBytesDownloadedImpl(count); }
    // The length of a Block handed to a peer's sender.
    void RaisePeerBytesUploaded(std::uint64_t count) { RaisePeerBytesUploadedImpl(count); }
    // Every piece is held.
    void RaiseDownloadCompleted() { RaiseDownloadCompletedImpl(); }
    // The download ended without every piece (cancellation included).
    void RaiseDownloadFailed(const boost::system::error_code& error) { RaiseDownloadFailedImpl(error); }
    // The peers a tracker listed; empty after a failed request.
    void RaiseTrackerPeersReceived(const std::vector<std::string>& peers) { RaiseTrackerPeersReceivedImpl(peers); }
    // A connection attempt to a peer failed.
    void RaisePeerConnectFailed(const std::string& peer) { RaisePeerConnectFailedImpl(peer); }
    // The peer manager added a peer's connection.
    void RaisePeerAdded(const std::string& peer) { RaisePeerAddedImpl(peer); }
    // The peer manager removed a known peer.
    void RaisePeerRemoved(const std::string& peer) { RaisePeerRemovedImpl(peer); }
    // The peer's choke flag went to true.
    void RaisePeerChoked(const std::string& peer) { RaisePeerChokedImpl(peer); }
    // The peer's choke flag went to false.
    void RaisePeerUnchoked(const std::string& peer) { RaisePeerUnchokedImpl(peer); }
    // The peer's interested flag went to true.
    void RaisePeerInterested(const std::string& peer) { RaisePeerInterestedImpl(peer); }
    // The peer's interested flag went to false.
    void RaisePeerNotInterested(const std::string& peer) { RaisePeerNotInterestedImpl(peer); }
    // A valid PieceBitmap.
    void RaisePieceBitmapReceived(const std::string& peer, const PieceBitset& pieces) { RaisePieceBitmapReceivedImpl(peer, pieces); }
    // A valid HavePiece.
    void RaiseHavePieceReceived(const std::string& peer, std::size_t piece) { RaiseHavePieceReceivedImpl(peer, piece); }
    // A valid WantBlock.
    void RaiseWantBlockReceived(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length) { RaiseWantBlockReceivedImpl(peer, piece, offset, length); }
    // A valid CancelBlock.
    void RaiseCancelBlockReceived(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length) { RaiseCancelBlockReceivedImpl(peer, piece, offset, length); }
    // A valid Block; the view is valid during the call only.
    void RaiseBlockReceived(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length, Utility::ConstBufferDescriptor data) { RaiseBlockReceivedImpl(peer, piece, offset, length, data); }
    // A frame read and parsed.
    void RaiseMessageReceived(const std::string& peer, const ProtoBuf::Message& message) { RaiseMessageReceivedImpl(peer, message); }
    // A peer's stream broke or it sent something corrupt or invalid.
    void RaisePeerFailed(const std::string& peer) { RaisePeerFailedImpl(peer); }

    void SubscribePieceDownloaded(const PieceDownloadedHandler& handler) { SubscribePieceDownloadedImpl(handler); }
    void SubscribeHttpBytesDownloaded(const HttpBytesDownloadedHandler& handler) { SubscribeHttpBytesDownloadedImpl(handler); }
    void SubscribePeerBytesDownloaded(const PeerBytesDownloadedHandler& handler) { SubscribePeerBytesDownloadedImpl(handler); }
    void SubscribePeerBytesUploaded(const PeerBytesUploadedHandler& handler) { SubscribePeerBytesUploadedImpl(handler); }
    void SubscribeDownloadCompleted(const DownloadCompletedHandler& handler) { SubscribeDownloadCompletedImpl(handler); }
    void SubscribeDownloadFailed(const DownloadFailedHandler& handler) { SubscribeDownloadFailedImpl(handler); }
    void SubscribeTrackerPeersReceived(const TrackerPeersReceivedHandler& handler) { SubscribeTrackerPeersReceivedImpl(handler); }
    void SubscribePeerConnectFailed(const PeerConnectFailedHandler& handler) { SubscribePeerConnectFailedImpl(handler); }
    void SubscribePeerAdded(const PeerAddedHandler& handler) { SubscribePeerAddedImpl(handler); }
    void SubscribePeerRemoved(const PeerRemovedHandler& handler) { SubscribePeerRemovedImpl(handler); }
    void SubscribePeerChoked(const PeerChokedHandler& handler) { SubscribePeerChokedImpl(handler); }
    void SubscribePeerUnchoked(const PeerUnchokedHandler& handler) { SubscribePeerUnchokedImpl(handler); }
    void SubscribePeerInterested(const PeerInterestedHandler& handler) { SubscribePeerInterestedImpl(handler); }
    void SubscribePeerNotInterested(const PeerNotInterestedHandler& handler) { SubscribePeerNotInterestedImpl(handler); }
    void SubscribePieceBitmapReceived(const PieceBitmapReceivedHandler& handler) { SubscribePieceBitmapReceivedImpl(handler); }
    void SubscribeHavePieceReceived(const HavePieceReceivedHandler& handler) { SubscribeHavePieceReceivedImpl(handler); }
    void SubscribeWantBlockReceived(const WantBlockReceivedHandler& handler) { SubscribeWantBlockReceivedImpl(handler); }
    void SubscribeCancelBlockReceived(const CancelBlockReceivedHandler& handler) { SubscribeCancelBlockReceivedImpl(handler); }
    void SubscribeBlockReceived(const BlockReceivedHandler& handler) { SubscribeBlockReceivedImpl(handler); }
    void SubscribeMessageReceived(const MessageReceivedHandler& handler) { SubscribeMessageReceivedImpl(handler); }
    void SubscribePeerFailed(const PeerFailedHandler& handler) { SubscribePeerFailedImpl(handler); }

private:
    virtual void RaisePieceDownloadedImpl(std::size_t piece, std::uint64_t length) = 0;
    virtual void RaiseHttpBytesDownloadedImpl(std::uint64_t count) = 0;
    virtual void RaisePeerBytesDownloadedImpl(std::uint64_t count) = 0;
    virtual void RaisePeerBytesUploadedImpl(std::uint64_t count) = 0;
    virtual void RaiseDownloadCompletedImpl() = 0;
    virtual void RaiseDownloadFailedImpl(const boost::system::error_code& error) = 0;
    virtual void RaiseTrackerPeersReceivedImpl(const std::vector<std::string>& peers) = 0;
    virtual void RaisePeerConnectFailedImpl(const std::string& peer) = 0;
    virtual void RaisePeerAddedImpl(const std::string& peer) = 0;
    virtual void RaisePeerRemovedImpl(const std::string& peer) = 0;
    virtual void RaisePeerChokedImpl(const std::string& peer) = 0;
    virtual void RaisePeerUnchokedImpl(const std::string& peer) = 0;
    virtual void RaisePeerInterestedImpl(const std::string& peer) = 0;
    virtual void RaisePeerNotInterestedImpl(const std::string& peer) = 0;
    virtual void RaisePieceBitmapReceivedImpl(const std::string& peer, const PieceBitset& pieces) = 0;
    virtual void RaiseHavePieceReceivedImpl(const std::string& peer, std::size_t piece) = 0;
    virtual void RaiseWantBlockReceivedImpl(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length) = 0;
    virtual void RaiseCancelBlockReceivedImpl(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length) = 0;
    virtual void RaiseBlockReceivedImpl(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length, Utility::ConstBufferDescriptor data) = 0;
    virtual void RaiseMessageReceivedImpl(const std::string& peer, const ProtoBuf::Message& message) = 0;
    virtual void RaisePeerFailedImpl(const std::string& peer) = 0;
    virtual void SubscribePieceDownloadedImpl(const PieceDownloadedHandler& handler) = 0;
    virtual void SubscribeHttpBytesDownloadedImpl(const HttpBytesDownloadedHandler& handler) = 0;
    virtual void SubscribePeerBytesDownloadedImpl(const PeerBytesDownloadedHandler& handler) = 0;
    virtual void SubscribePeerBytesUploadedImpl(const PeerBytesUploadedHandler& handler) = 0;
    virtual void SubscribeDownloadCompletedImpl(const DownloadCompletedHandler& handler) = 0;
    virtual void SubscribeDownloadFailedImpl(const DownloadFailedHandler& handler) = 0;
    virtual void SubscribeTrackerPeersReceivedImpl(const TrackerPeersReceivedHandler& handler) = 0;
    virtual void SubscribePeerConnectFailedImpl(const PeerConnectFailedHandler& handler) = 0;
    virtual void SubscribePeerAddedImpl(const PeerAddedHandler& handler) = 0;
    virtual void SubscribePeerRemovedImpl(const PeerRemovedHandler& handler) = 0;
    virtual void SubscribePeerChokedImpl(const PeerChokedHandler& handler) = 0;
    virtual void SubscribePeerUnchokedImpl(const PeerUnchokedHandler& handler) = 0;
    virtual void SubscribePeerInterestedImpl(const PeerInterestedHandler& handler) = 0;
    virtual void SubscribePeerNotInterestedImpl(const PeerNotInterestedHandler& handler) = 0;
    virtual void SubscribePieceBitmapReceivedImpl(const PieceBitmapReceivedHandler& handler) = 0;
    virtual void SubscribeHavePieceReceivedImpl(const HavePieceReceivedHandler& handler) = 0;
    virtual void SubscribeWantBlockReceivedImpl(const WantBlockReceivedHandler& handler) = 0;
    virtual void SubscribeCancelBlockReceivedImpl(const CancelBlockReceivedHandler& handler) = 0;
    virtual void SubscribeBlockReceivedImpl(const BlockReceivedHandler& handler) = 0;
    virtual void SubscribeMessageReceivedImpl(const MessageReceivedHandler& handler) = 0;
    virtual void SubscribePeerFailedImpl(const PeerFailedHandler& handler) = 0;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
