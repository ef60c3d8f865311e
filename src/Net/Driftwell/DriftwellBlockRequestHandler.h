#pragma once

#include "Net/Driftwell/IDriftwellBlockRequestHandler.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/system/error_code.hpp>
#include <boost/tuple/tuple.hpp>

#include <deque>
#include <map>

namespace Tavrin {
namespace IO {
class ActorQueueProxy;
}
namespace Net {
namespace Driftwell {

class IDriftwellDiskFile;
class IDriftwellPeerManager;
class IDriftwellPieceBitmap;
class IDriftwellPieceInfo;

// piece, offset, length; written "(12,16384,8192)" in log lines.
typedef boost::tuple<std::size_t, std::uint64_t, std::uint64_t> BlockRequest;

std::string FormatBlockRequest(const BlockRequest& request);

// A peer may queue requests faster than they are served, and a request of any
// length makes the handler allocate that length to read the block. So a peer keeps
// at most MaximumPendingRequests waiting, and a request longer than the longest
// block a receiver takes is refused; both are dropped with an Error line. A disk
// read that fails (the file cut short or removed behind our back) drops that request
// with an Error line, and the peer's next request is served.
class DriftwellBlockRequestHandler : public IDriftwellBlockRequestHandler,
                                     public boost::enable_shared_from_this<DriftwellBlockRequestHandler>
{
public:
    static constexpr std::size_t MaximumPendingRequests = 65536;

    // The pointers are the file's and outlive the handler. maximumBlockLength: the
    // longest block served (MaximumBlockLength of the configured block length).
    static boost::shared_ptr<DriftwellBlockRequestHandler> Create(
        const IO::ActorQueueProxy* proxy, const IDriftwellPieceInfo* pieceInfo, IDriftwellDiskFile* diskFile,
        const IDriftwellPieceBitmap* pieceBitmap, IDriftwellPeerManager* peerManager, const std::string& logCategory,
        const std::string& logPrefix, std::uint64_t maximumBlockLength);
    ~DriftwellBlockRequestHandler() override;

    // Requests of the peer waiting or being served; 0 for a peer without a queue.
    std::size_t GetQueuedCount(const std::string& peer) const;

private:
    struct PeerRequestQueue
    {
        // Tells this queue from one the peer had before it was removed, whose work
        // items and Block completions may still come.
        std::uint64_t serial = 0;
        bool busy = false;
        BlockRequest current;
        std::deque<BlockRequest> pending;
    };

    DriftwellBlockRequestHandler(const IO::ActorQueueProxy* proxy, const IDriftwellPieceInfo* pieceInfo,
                                 IDriftwellDiskFile* diskFile, const IDriftwellPieceBitmap* pieceBitmap,
                                 IDriftwellPeerManager* peerManager, const std::string& logCategory,
                                 const std::string& logPrefix, std::uint64_t maximumBlockLength);

    std::size_t GetPieceCountImpl() const override;
    std::uint64_t GetPieceLengthImpl(std::size_t piece) const override;
    void AnnouncePieceImpl(std::size_t piece) override;
    void SendPieceBitmapImpl(const std::string& peer) override;
    void HandleWantBlockImpl(const std::string& peer, std::size_t piece, std::uint64_t offset,
                             std::uint64_t length) override;
    void HandleCancelBlockImpl(const std::string& peer, std::size_t piece, std::uint64_t offset,
                               std::uint64_t length) override;
    void PeerRemovedImpl(const std::string& peer) override;

    PeerRequestQueue& QueueOf(const std::string& peer);
    // The peer's queue if it is the one of that serial; null otherwise.
    PeerRequestQueue* FindQueue(const std::string& peer, std::uint64_t serial);
    void ProcessNextRequest(const std::string& peer, PeerRequestQueue& state);
    void ServeBlock(const std::string& peer, std::uint64_t serial, const BlockRequest& request);
    void ServeBlockCompleted(const boost::system::error_code& error, const std::string& peer, std::uint64_t serial);
    // Ends the peer's current request and starts its next one.
    void Served(const std::string& peer);

    const IO::ActorQueueProxy* const m_proxy;
    const IDriftwellPieceInfo* const m_pieceInfo;
    IDriftwellDiskFile* const m_diskFile;
    const IDriftwellPieceBitmap* const m_pieceBitmap;
    IDriftwellPeerManager* const m_peerManager;
    const std::string m_logCategory;
    const std::string m_logPrefix;
    const std::uint64_t m_maximumBlockLength;
    std::map<std::string, PeerRequestQueue> m_peers;
    std::uint64_t m_lastSerial;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
