#pragma once

#include "Net/Driftwell/IDriftwellMessageReceiver.h"
#include "Net/Driftwell/IDriftwellMessageSender.h"
#include "Net/Driftwell/IDriftwellProtocol.h"

#include <boost/enable_shared_from_this.hpp>

namespace Tavrin {
namespace Net {
namespace Driftwell {

class IDriftwellEventMediator;

// The protocol of one peer of a file of pieceCount pieces. A peer bitmap is at most
// the file's size: a PieceBitmap longer than the piece count, or a HavePiece at or
// past it, fails the peer rather than making the protocol hold up to 512 MiB for a
// number the peer chose. Bits of a received bitmap above its length are cleared.
class DriftwellProtocol : public IDriftwellProtocol, public boost::enable_shared_from_this<DriftwellProtocol>
{
public:
    DriftwellProtocol(const std::string& peer, IDriftwellEventMediator& mediator,
                      const IDriftwellMessageReceiverPtr& receiver, const IDriftwellMessageSenderPtr& sender,
                      const std::string& logCategory, const std::string& logPrefix, std::size_t pieceCount);
    ~DriftwellProtocol() override;

private:
    std::string GetPeerIdImpl() const override;
    bool IsPeerChokingImpl() const override;
    bool IsChokingImpl() const override;
    void SendChokeImpl() override;
    void SendUnchokeImpl() override;
    bool IsInterestedImpl() const override;
    bool IsPeerInterestedImpl() const override;
    void SendInterestedImpl() override;
    void SendNotInterestedImpl() override;
    void SendPieceBitmapImpl(const PieceBitset& bitmap) override;
    void SendHavePieceImpl(std::size_t piece) override;
    const PieceBitset& GetPeerPieceBitmapImpl() const override;
    void SendBlockImpl(std::size_t piece, std::uint64_t offset, std::uint64_t length,
                       Utility::ConstBufferDescriptor data, std::size_t dataOffset,
                       const SendHandler& handler) override;
    void SendWantBlockImpl(std::size_t piece, std::uint64_t offset, std::uint64_t length) override;
    void SendCancelBlockImpl(std::size_t piece, std::uint64_t offset, std::uint64_t length) override;
    void ReceiveImpl(const ProtoBuf::Message& message) override;

    void SendChokeValue(bool choke);
    void SendInterestValue(bool interested);
    void SendBlockRequest(int command, std::size_t piece, std::uint64_t offset, std::uint64_t length);
    void ReceivePieceBitmap(const ProtoBuf::Message& message);
    void ReceiveHavePiece(const ProtoBuf::Message& message);
    void ReceiveBlockRequest(const ProtoBuf::Message& message);
    void ReceiveBlock(const ProtoBuf::Message& message);
    void Refuse(const std::string& text);

    const std::string m_peer;
    IDriftwellEventMediator& m_mediator;
    const IDriftwellMessageReceiverPtr m_receiver;
    const IDriftwellMessageSenderPtr m_sender;
    const std::string m_logCategory;
    const std::string m_logPrefix;
    const std::size_t m_pieceCount;
    bool m_peerChoking;
    bool m_choking;
    bool m_interested;
    bool m_peerInterested;
    PieceBitset m_peerBitmap;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
