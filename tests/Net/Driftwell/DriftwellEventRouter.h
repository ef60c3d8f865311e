#pragma once

// Routes a file's peer events as the download engine does, for the tests that run
// the peer wire's parts together before the engine exists: a message to its peer's
// protocol; want and cancel block, when the block lies inside its piece, to the
// serving handler; a block to the requester; a choke to the requester; a failure to
// the requester and then out of the peer table; a peer's removal (also when a new
// stream of it replaced the old) to the requester as a failure and to the serving
// handler.

#include "Net/Driftwell/IDriftwellBlockRequestHandler.h"
#include "Net/Driftwell/IDriftwellBlockRequester.h"
#include "Net/Driftwell/IDriftwellEventMediator.h"
#include "Net/Driftwell/IDriftwellPeerManager.h"
#include "Net/Driftwell/IDriftwellPieceInfo.h"

namespace Tavrin {
namespace Testing {

class DriftwellEventRouter
{
public:
    DriftwellEventRouter(Net::Driftwell::IDriftwellEventMediator& mediator,
                         Net::Driftwell::IDriftwellPeerManager& peers, const Net::Driftwell::IDriftwellPieceInfo& info)
        : m_peers(peers), m_info(info)
    {
        mediator.SubscribeMessageReceived([this](const std::string& peer, const Net::Driftwell::ProtoBuf::Message& m) {
            if (m_peers.HasPeer(peer))
                m_peers.GetProtocol(peer)->Receive(m);
        });
        mediator.SubscribeWantBlockReceived(
            [this](const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length) {
                if (handler && IsValid(piece, offset, length))
                    handler->HandleWantBlock(peer, piece, offset, length);
            });
        mediator.SubscribeCancelBlockReceived(
            [this](const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length) {
                if (handler && IsValid(piece, offset, length))
                    handler->HandleCancelBlock(peer, piece, offset, length);
            });
        mediator.SubscribeBlockReceived([this](const std::string& peer, std::size_t piece, std::uint64_t offset,
                                               std::uint64_t length, Utility::ConstBufferDescriptor data) {
            if (requester && IsValid(piece, offset, length))
                requester->BlockReceived(peer, piece, offset, length, data);
        });
        mediator.SubscribePeerChoked([this](const std::string& peer) {
            if (requester)
                requester->PeerChoked(peer);
        });
        mediator.SubscribePeerRemoved([this](const std::string& peer) {
            if (requester)
                requester->PeerFailed(peer);
            if (handler)
                handler->PeerRemoved(peer);
        });
        mediator.SubscribePeerFailed([this](const std::string& peer) {
            if (requester)
                requester->PeerFailed(peer);
            m_peers.RemovePeer(peer);
        });
    }

    Net::Driftwell::IDriftwellBlockRequestHandler* handler = nullptr;
    Net::Driftwell::IDriftwellBlockRequester* requester = nullptr;

private:
    // Inside the piece, without letting offset + length wrap.
    bool IsValid(std::size_t piece, std::uint64_t offset, std::uint64_t length) const
    {
        if (piece >= m_info.GetPieceCount())
            return false;
        const std::uint64_t pieceLength = m_info.GetPieceLength(piece);
        return offset <= pieceLength && length <= pieceLength - offset;
    }

    Net::Driftwell::IDriftwellPeerManager& m_peers;
    const Net::Driftwell::IDriftwellPieceInfo& m_info;
};

} // namespace Testing
} // namespace Tavrin
