#pragma once

// Peers without streams, for the requester's and the serving handler's tests: a
// protocol that writes down what it is asked to send (a Block's completion waits for
// the test), and a peer manager over a table of such protocols.

#include "Net/Driftwell/IDriftwellPeerManager.h"
#include "Net/Driftwell/IDriftwellProtocol.h"

#include <boost/make_shared.hpp>

#include <map>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

class FakeDriftwellProtocol : public Net::Driftwell::IDriftwellProtocol
{
public:
    explicit FakeDriftwellProtocol(const std::string& peer) : m_peer(peer) {}

    // "want 1 0 16", "cancel 1 0 16", "have 3", "bitmap 0110", "block 1 0 5 hello".
    std::vector<std::string> sent;
    // The completions of the Blocks sent, oldest first; the test calls them.
    std::vector<SendHandler> blockHandlers;
    // What the peer told us: whether it chokes us, and the pieces it holds.
    bool peerChoking = false;
    Net::Driftwell::PieceBitset peerBitmap;

    // Completes the oldest Block still waiting.
    void CompleteBlock(const boost::system::error_code& error = boost::system::error_code())
    {
        const SendHandler handler = blockHandlers.front();
        blockHandlers.erase(blockHandlers.begin());
        handler(error);
    }

private:
    static std::string Block(std::size_t i, std::uint64_t o, std::uint64_t l)
    {
        return std::to_string(i) + " " + std::to_string(o) + " " + std::to_string(l);
    }

    std::string GetPeerIdImpl() const override { return m_peer; }
    bool IsPeerChokingImpl() const override { return peerChoking; }
    bool IsChokingImpl() const override { return false; }
    void SendChokeImpl() override { sent.push_back("choke"); }
    void SendUnchokeImpl() override { sent.push_back("unchoke"); }
    bool IsInterestedImpl() const override { return true; }
    bool IsPeerInterestedImpl() const override { return true; }
    void SendInterestedImpl() override { sent.push_back("interested"); }
    void SendNotInterestedImpl() override { sent.push_back("not interested"); }
    void SendPieceBitmapImpl(const Net::Driftwell::PieceBitset& bitmap) override
    {
        std::string bits;
        for (std::size_t i = 0; i < bitmap.size(); ++i)
            bits += bitmap.test(i) ? '1' : '0';
        sent.push_back("bitmap " + bits);
    }
    void SendHavePieceImpl(std::size_t piece) override { sent.push_back("have " + std::to_string(piece)); }
    const Net::Driftwell::PieceBitset& GetPeerPieceBitmapImpl() const override { return peerBitmap; }
    void SendBlockImpl(std::size_t piece, std::uint64_t offset, std::uint64_t length,
                       Utility::ConstBufferDescriptor data, std::size_t dataOffset, const SendHandler& handler) override
    {
        sent.push_back("block " + Block(piece, offset, length) + " " +
                       std::string(reinterpret_cast<const char*>(data.data) + dataOffset, length));
        blockHandlers.push_back(handler);
    }
    void SendWantBlockImpl(std::size_t piece, std::uint64_t offset, std::uint64_t length) override
    {
        sent.push_back("want " + Block(piece, offset, length));
    }
    void SendCancelBlockImpl(std::size_t piece, std::uint64_t offset, std::uint64_t length) override
    {
        sent.push_back("cancel " + Block(piece, offset, length));
    }
    void ReceiveImpl(const Net::Driftwell::ProtoBuf::Message&) override {}

    const std::string m_peer;
};

class FakeDriftwellPeerManager : public Net::Driftwell::IDriftwellPeerManager
{
public:
    boost::shared_ptr<FakeDriftwellProtocol> Connect(const std::string& peer)
    {
        const boost::shared_ptr<FakeDriftwellProtocol> protocol = boost::make_shared<FakeDriftwellProtocol>(peer);
        m_peers[peer] = protocol;
        return protocol;
    }
    void Disconnect(const std::string& peer) { m_peers.erase(peer); }

    // Every AddPeer, as "a initiated" or "a responded"; each takes the peer's place.
    std::vector<std::string> added;

private:
    bool HasPeerImpl(const std::string& peer) const override { return m_peers.count(peer) != 0; }
    Net::Driftwell::IDriftwellProtocolPtr GetProtocolImpl(const std::string& peer) const override
    {
        const auto found = m_peers.find(peer);
        return found == m_peers.end() ? Net::Driftwell::IDriftwellProtocolPtr() : found->second;
    }
    void AddPeerImpl(const std::string& peer, const boost::shared_ptr<IO::Channels::IManagedStreamChannel>&,
                     Net::Driftwell::PeerStreamOrigin origin) override
    {
        added.push_back(peer + (origin == Net::Driftwell::PeerStreamOrigin::Initiated ? " initiated" : " responded"));
        Connect(peer);
    }
    void RemovePeerImpl(const std::string& peer) override { Disconnect(peer); }
    std::vector<Net::Driftwell::IDriftwellProtocolPtr> GetProtocolsImpl() const override
    {
        std::vector<Net::Driftwell::IDriftwellProtocolPtr> protocols;
        for (const auto& entry : m_peers)
            protocols.push_back(entry.second);
        return protocols;
    }

    std::map<std::string, boost::shared_ptr<FakeDriftwellProtocol>> m_peers;
};

} // namespace Testing
} // namespace Tavrin
