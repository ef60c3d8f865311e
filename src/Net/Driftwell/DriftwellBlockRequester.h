/*
 * Declares the table of outstanding block requests and the operations that fill and empty it. An
 * entry lives from RequestBlockImpl until a block, a cancellation, a timeout or trouble with the
 * peer ends it, and it is removed before its handler runs. The table has no lock, so calls must
 * come from the work queue behind m_proxy, where timeouts and posted completions run as well.
 */
#pragma once

#include "IO/IManagedTimer.h"
#include "IO/IOService.h"
#include "Net/Driftwell/IDriftwellBlockRequester.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/tuple/tuple.hpp>
#include <boost/tuple/tuple_comparison.hpp>

#include <map>

namespace Tavrin {
namespace IO {
class ActorQueueProxy;
class IManagedTimerFactory;
} // namespace IO
namespace Net {
namespace Driftwell {

class IDriftwellPeerManager;
class IDriftwellPieceInfo;

// One key per request: peer, piece, offset, length, ordered in that order.
typedef boost::tuple<std::string, std::size_t, std::uint64_t, std::uint64_t> BlockRequestKey;

// The constructor is private so that Create is the way in: a weak reference to the object is taken
// for each timer and posted completion, which needs a shared_ptr owner.
class DriftwellBlockRequester : public IDriftwellBlockRequester,
                                public boost::enable_shared_from_this<DriftwellBlockRequester>
{
public:
    // The pointers are the file's and outlive the requester.
    static boost::shared_ptr<DriftwellBlockRequester> Create(IO::io_service& service,
                                                             IO::IManagedTimerFactory* timerFactory,
                                                             const IO::ActorQueueProxy* proxy,
                                                             const IDriftwellPieceInfo* pieceInfo,
                                                             IDriftwellPeerManager* peerManager,
                                                             const std::string& logCategory,
                                                             const std::string& logPrefix);
    // Completions already posted are dropped too, as they hold the requester only weakly.
    ~DriftwellBlockRequester() override;

    // Counts requests whose outcome is still open; one whose completion is posted but has not yet
    // run is no longer included.
    std::size_t GetOutstandingCount() const { return m_requests.size(); }

private:
    struct PendingBlockRequest
    {
        // Shared, so the memory is still there when the block comes, even if the caller has let go
        // of it.
        boost::shared_ptr<Utility::SimpleBuffer> buffer;
        // Where the block starts within the buffer, which is independent of its offset within the
        // piece.
        std::uint64_t bufferOffset;
        // May be empty; Complete checks before calling.
        RequestHandler handler;
        // One timer per request, so each keeps its own timeout and can be cancelled alone.
        IO::IManagedTimerPtr timer;
    };

    DriftwellBlockRequester(IO::io_service& service, IO::IManagedTimerFactory* timerFactory,
                            const IO::ActorQueueProxy* proxy, const IDriftwellPieceInfo* pieceInfo,
                            IDriftwellPeerManager* peerManager, const std::string& logCategory,
                            const std::string& logPrefix);

    std::size_t GetPieceCountImpl() const override;
    std::uint64_t GetPieceLengthImpl(std::size_t piece) const override;
    bool HasPeerImpl(const std::string& peer) const override;
    bool IsBlockRequestedImpl(const std::string& peer, std::size_t piece, std::uint64_t offset,
                              std::uint64_t length) const override;
    void RequestBlockImpl(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length,
                          const boost::shared_ptr<Utility::SimpleBuffer>& buffer, std::uint64_t bufferOffset,
                          Chrono::steady_clock::duration timeout, const RequestHandler& handler) override;
    void CancelBlockImpl(const std::string& peer, std::size_t piece, std::uint64_t offset,
                         std::uint64_t length) override;
    void BlockReceivedImpl(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length,
                           Utility::ConstBufferDescriptor data) override;
    void PeerChokedImpl(const std::string& peer) override;
    void PeerFailedImpl(const std::string& peer) override;

    void HandleRequestTimeout(const boost::system::error_code& error, const BlockRequestKey& key);
    // Ends each request of one peer with the same error and leaves other peers' requests alone.
    void FailPeerRequests(const std::string& peer, const boost::system::error_code& error);
    // Runs handler(error) as a later work item of the file's queue, while this lives.
    void PostCompletion(const RequestHandler& handler, const boost::system::error_code& error);
    // Calls the handler on the spot, so it is meant for code that already runs in a work item of
    // its own.
    void Complete(const RequestHandler& handler, const boost::system::error_code& error);

    IO::io_service& m_service;
    IO::IManagedTimerFactory* const m_timerFactory;
    const IO::ActorQueueProxy* const m_proxy;
    const IDriftwellPieceInfo* const m_pieceInfo;
    IDriftwellPeerManager* const m_peerManager;
    const std::string m_logCategory;
    const std::string m_logPrefix;
    // FailPeerRequests relies on the ordering: a hashed table, or a key that did not begin with
    // the peer, would scatter a peer's requests.
    std::map<BlockRequestKey, PendingBlockRequest> m_requests;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
