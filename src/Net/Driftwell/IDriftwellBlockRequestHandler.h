#pragma once

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {
namespace Driftwell {

// The serving side of the peer wire for one file: queues each peer's block requests
// and answers them one at a time, in arrival order, from the disk file. Refusals and
// failures are logged, never returned. Used on the file's actor queue only.
class IDriftwellBlockRequestHandler : private boost::noncopyable
{
public:
    virtual ~IDriftwellBlockRequestHandler() = default;

    std::size_t GetPieceCount() const { return GetPieceCountImpl(); }
    std::uint64_t GetPieceLength(std::size_t piece) const { return GetPieceLengthImpl(piece); }
    // HavePiece to every connected peer.
    void AnnouncePiece(std::size_t piece) { AnnouncePieceImpl(piece); }
    // This endpoint's held pieces to a peer the peer manager knows.
    void SendPieceBitmap(const std::string& peer) { SendPieceBitmapImpl(peer); }
    // A block that lies inside its piece (the caller checks that).
    void HandleWantBlock(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length)
    {
        HandleWantBlockImpl(peer, piece, offset, length);
    }
    // Drops every pending request of the peer equal to this one; one being served is
    // sent in full.
    void HandleCancelBlock(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length)
    {
        HandleCancelBlockImpl(peer, piece, offset, length);
    }
    // The peer's stream is gone: its requests go with it, and the completion of a Block
    // still being written to it changes nothing; a stream that takes its place starts
    // with none.
    void PeerRemoved(const std::string& peer) { PeerRemovedImpl(peer); }

private:
    virtual std::size_t GetPieceCountImpl() const = 0;
    virtual std::uint64_t GetPieceLengthImpl(std::size_t piece) const = 0;
    virtual void AnnouncePieceImpl(std::size_t piece) = 0;
    virtual void SendPieceBitmapImpl(const std::string& peer) = 0;
    virtual void HandleWantBlockImpl(const std::string& peer, std::size_t piece, std::uint64_t offset,
                                     std::uint64_t length) = 0;
    virtual void HandleCancelBlockImpl(const std::string& peer, std::size_t piece, std::uint64_t offset,
                                       std::uint64_t length) = 0;
    virtual void PeerRemovedImpl(const std::string& peer) = 0;
};

typedef boost::shared_ptr<IDriftwellBlockRequestHandler> IDriftwellBlockRequestHandlerPtr;

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
