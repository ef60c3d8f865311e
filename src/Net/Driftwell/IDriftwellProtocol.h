#pragma once

#include "Net/Driftwell/IDriftwellPieceBitmap.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {
namespace Driftwell {

namespace ProtoBuf {
class Message;
}

// The peer protocol of one connected peer: the choke and interest state of both
// sides and the peer's piece bitmap. It turns requests into messages for the peer's
// sender and every message the peer sends into events on the file's mediator. The
// four flags start true. Used on the file's actor queue only.
class IDriftwellProtocol : private boost::noncopyable
{
public:
    typedef boost::function<void(const boost::system::error_code&)> SendHandler;

    virtual ~IDriftwellProtocol() = default;

    std::string GetPeerId() const { return GetPeerIdImpl(); }
    // The last choke value the peer sent.
    bool IsPeerChoking() const { return IsPeerChokingImpl(); }
    // Whether this side chokes the peer.
    bool IsChoking() const { return IsChokingImpl(); }
    // Each sends only when it changes its flag.
    void SendChoke() { SendChokeImpl(); }
    void SendUnchoke() { SendUnchokeImpl(); }
    // Whether this side has told the peer it is interested.
    bool IsInterested() const { return IsInterestedImpl(); }
    // The last interested value the peer sent.
    bool IsPeerInterested() const { return IsPeerInterestedImpl(); }
    void SendInterested() { SendInterestedImpl(); }
    void SendNotInterested() { SendNotInterestedImpl(); }
    void SendPieceBitmap(const PieceBitset& bitmap) { SendPieceBitmapImpl(bitmap); }
    void SendHavePiece(std::size_t piece) { SendHavePieceImpl(piece); }
    // The pieces the peer has said it holds.
    const PieceBitset& GetPeerPieceBitmap() const { return GetPeerPieceBitmapImpl(); }
    // Sends the length bytes that start dataOffset bytes into data (copied before the
    // call returns); the handler gets the write's result. Raises peer bytes uploaded
    // at once, whatever the write's outcome.
    void SendBlock(std::size_t piece, std::uint64_t offset, std::uint64_t length, Utility::ConstBufferDescriptor data,
                   std::size_t dataOffset, const SendHandler& handler)
    {
        SendBlockImpl(piece, offset, length, data, dataOffset, handler);
    }
    void SendWantBlock(std::size_t piece, std::uint64_t offset, std::uint64_t length)
    {
        SendWantBlockImpl(piece, offset, length);
    }
    void SendCancelBlock(std::size_t piece, std::uint64_t offset, std::uint64_t length)
    {
        SendCancelBlockImpl(piece, offset, length);
    }
    // Applies one received message: its choke and interest values first, then its
    // command. An incomplete or invalid message raises peer failed.
    void Receive(const ProtoBuf::Message& message) { ReceiveImpl(message); }

private:
    virtual std::string GetPeerIdImpl() const = 0;
    virtual bool IsPeerChokingImpl() const = 0;
    virtual bool IsChokingImpl() const = 0;
    virtual void SendChokeImpl() = 0;
    virtual void SendUnchokeImpl() = 0;
    virtual bool IsInterestedImpl() const = 0;
    virtual bool IsPeerInterestedImpl() const = 0;
    virtual void SendInterestedImpl() = 0;
    virtual void SendNotInterestedImpl() = 0;
    virtual void SendPieceBitmapImpl(const PieceBitset& bitmap) = 0;
    virtual void SendHavePieceImpl(std::size_t piece) = 0;
    virtual const PieceBitset& GetPeerPieceBitmapImpl() const = 0;
    virtual void SendBlockImpl(std::size_t piece, std::uint64_t offset, std::uint64_t length,
                               Utility::ConstBufferDescriptor data, std::size_t dataOffset,
                               const SendHandler& handler) = 0;
    virtual void SendWantBlockImpl(std::size_t piece, std::uint64_t offset, std::uint64_t length) = 0;
    virtual void SendCancelBlockImpl(std::size_t piece, std::uint64_t offset, std::uint64_t length) = 0;
    virtual void ReceiveImpl(const ProtoBuf::Message& message) = 0;
};

typedef boost::shared_ptr<IDriftwellProtocol> IDriftwellProtocolPtr;

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
