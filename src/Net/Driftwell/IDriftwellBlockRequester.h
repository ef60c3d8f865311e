#pragma once

#include "IO/Chrono.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin {
namespace Utility {
class SimpleBuffer;
}
namespace Net {
namespace Driftwell {

// The requesting side of the peer wire for one file: asks a peer for one block,
// remembers where its bytes go and completes the request once. Used on the file's
// actor queue only.
class IDriftwellBlockRequester : private boost::noncopyable
{
public:
    typedef boost::function<void(const boost::system::error_code&)> RequestHandler;

    virtual ~IDriftwellBlockRequester() = default;

    std::size_t GetPieceCount() const { return GetPieceCountImpl(); }
    std::uint64_t GetPieceLength(std::size_t piece) const { return GetPieceLengthImpl(piece); }
    bool HasPeer(const std::string& peer) const { return HasPeerImpl(peer); }
    bool IsBlockRequested(const std::string& peer, std::size_t piece, std::uint64_t offset,
                          std::uint64_t length) const
    {
        return IsBlockRequestedImpl(peer, piece, offset, length);
    }

    // Sends WantBlock to the peer (which the peer manager must know) and waits for the
    // Block. The handler runs once on the file's actor queue, never inside a call of
    // this requester: with success once the bytes are in buffer from bufferOffset
    // (which must have room for length bytes), ETIMEDOUT after timeout, ECANCELED
    // after CancelBlock, EBUSY when the peer chokes this side, ECONNRESET when the
    // peer fails (all in the generic category). A request for a key that is already
    // outstanding sends nothing and completes with ECANCELED; the first stays. A
    // handler is never called once the requester is gone.
    void RequestBlock(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length,
                      const boost::shared_ptr<Utility::SimpleBuffer>& buffer, std::uint64_t bufferOffset,
                      Chrono::steady_clock::duration timeout, const RequestHandler& handler)
    {
        RequestBlockImpl(peer, piece, offset, length, buffer, bufferOffset, timeout, handler);
    }
    // Withdraws an outstanding request: sends CancelBlock; nothing once it completed.
    void CancelBlock(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length)
    {
        CancelBlockImpl(peer, piece, offset, length);
    }
    // A Block of the peer: completes the request of exactly that key, if outstanding.
    // data holds length bytes.
    void BlockReceived(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length,
                       Utility::ConstBufferDescriptor data)
    {
        BlockReceivedImpl(peer, piece, offset, length, data);
    }
    // Fails every request of the peer with EBUSY, in key order.
    void PeerChoked(const std::string& peer) { PeerChokedImpl(peer); }
    // Fails every request of the peer with ECONNRESET, in key order.
    void PeerFailed(const std::string& peer) { PeerFailedImpl(peer); }

private:
    virtual std::size_t GetPieceCountImpl() const = 0;
    virtual std::uint64_t GetPieceLengthImpl(std::size_t piece) const = 0;
    virtual bool HasPeerImpl(const std::string& peer) const = 0;
    virtual bool IsBlockRequestedImpl(const std::string& peer, std::size_t piece, std::uint64_t offset,
                                      std::uint64_t length) const = 0;
    virtual void RequestBlockImpl(const std::string& peer, std::size_t piece, std::uint64_t offset,
                                  std::uint64_t length, const boost::shared_ptr<Utility::SimpleBuffer>& buffer,
                                  std::uint64_t bufferOffset, Chrono::steady_clock::duration timeout,
                                  const RequestHandler& handler) = 0;
    virtual void CancelBlockImpl(const std::string& peer, std::size_t piece, std::uint64_t offset,
                                 std::uint64_t length) = 0;
    virtual void BlockReceivedImpl(const std::string& peer, std::size_t piece, std::uint64_t offset,
                                   std::uint64_t length, Utility::ConstBufferDescriptor data) = 0;
    virtual void PeerChokedImpl(const std::string& peer) = 0;
    virtual void PeerFailedImpl(const std::string& peer) = 0;
};

typedef boost::shared_ptr<IDriftwellBlockRequester> IDriftwellBlockRequesterPtr;

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
