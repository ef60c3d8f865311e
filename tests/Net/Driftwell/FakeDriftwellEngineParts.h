/*
 * Each fake keeps a reference to a journal that the test owns, so one journal handed to several
 * fakes shows the order of calls across them, and it must outlive them all. The fakes only record:
 * completion handlers are dropped without a call, and nothing here drives an engine onward.
 * Queries answer with fixed values, save for the coordinator's started flag. A few calls leave no
 * journal line, so a missing line does not prove that a call was not made.
 */
#pragma once

// The parts a download engine drives, each writing what it is asked into one journal
// of lines ("coordinator start", "tracker stop", "initiator peers a b", ...).

#include "Net/Driftwell/IDriftwellBlockRequestHandler.h"
#include "Net/Driftwell/IDriftwellBlockRequester.h"
#include "Net/Driftwell/IDriftwellDownloadCoordinator.h"
#include "Net/Driftwell/IDriftwellDownloadRequestHandler.h"
#include "Net/Driftwell/IDriftwellPeerConnectionInitiator.h"
#include "Net/Driftwell/IDriftwellTrackerClient.h"

#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

typedef std::vector<std::string> Journal;

// Shared by the serving and the requester fakes, so a change of format alters the lines of both.
// Piece 1, offset 8192 and length 4096 read "1 8192 4096".
inline std::string BlockText(std::size_t piece, std::uint64_t offset, std::uint64_t length)
{
    return std::to_string(piece) + " " + std::to_string(offset) + " " + std::to_string(length);
}

// The started flag is public, so a test can set what IsStarted answers before the engine asks. A
// stop writes its line but leaves the flag alone: after a start it stays true until the test
// clears it.
class FakeDriftwellCoordinator : public Net::Driftwell::IDriftwellDownloadCoordinator
{
public:
    explicit FakeDriftwellCoordinator(Journal& journal) : m_journal(journal) {}
    bool started = false;

private:
    bool IsStartedImpl() const override { return started; }
    void StartImpl() override
    {
        started = true;
        m_journal.push_back("coordinator start");
    }
    void StopImpl() override { m_journal.push_back("coordinator stop"); }
    bool HasPeerImpl(const std::string&) const override { return false; }
    std::size_t GetPieceCountImpl() const override { return 0; }
    void PeerPieceBitmapReceivedImpl(const std::string& peer, const Net::Driftwell::PieceBitset& bitmap) override
    {
        std::string bits;
        // Piece 0 is written first, so a bitmap of four pieces with 0 and 2 set reads "1010". An
        // empty bitmap leaves a line that ends in the space after the peer's name.
        for (std::size_t i = 0; i < bitmap.size(); ++i)
            bits += bitmap.test(i) ? '1' : '0';
        m_journal.push_back("coordinator bitmap " + peer + " " + bits);
    }
    void PeerHavePieceReceivedImpl(const std::string& peer, std::size_t piece) override
    {
        m_journal.push_back("coordinator have " + peer + " " + std::to_string(piece));
    }
    Journal& m_journal;
};

// IsStarted and IsStopped stay false whatever was called, so a start or a stop shows only as a
// journal line.
class FakeDriftwellTracker : public Net::Driftwell::IDriftwellTrackerClient
{
public:
    explicit FakeDriftwellTracker(Journal& journal) : m_journal(journal) {}

    // Every peer count asked for, in order.
    std::vector<unsigned int> peerCounts;

private:
    std::uint64_t GetFileSizeImpl() const override { return 0; }
    std::uint64_t GetPieceSizeImpl() const override { return 0; }
    std::uint64_t GetBytesRemainingImpl() const override { return 0; }
    bool IsStartedImpl() const override { return false; }
    bool IsStoppedImpl() const override { return false; }
    void StartImpl() override { m_journal.push_back("tracker start"); }
    void StopImpl() override { m_journal.push_back("tracker stop"); }
    void PieceCompletedImpl(std::uint64_t n) override { m_journal.push_back("tracker piece " + std::to_string(n)); }
    void AddHttpBytesDownloadedImpl(std::uint64_t n) override { m_journal.push_back("tracker http " + std::to_string(n)); }
    void AddPeerBytesDownloadedImpl(std::uint64_t n) override { m_journal.push_back("tracker down " + std::to_string(n)); }
    void AddPeerBytesUploadedImpl(std::uint64_t n) override { m_journal.push_back("tracker up " + std::to_string(n)); }
    // The count goes to peerCounts and not to the journal, so its place among the other calls is
    // not recorded.
    void SetPeerCountImpl(unsigned int count) override { peerCounts.push_back(count); }
    Journal& m_journal;
};

class FakeDriftwellInitiator : public Net::Driftwell::IDriftwellPeerConnectionInitiator
{
public:
    explicit FakeDriftwellInitiator(Journal& journal) : m_journal(journal) {}

private:
    // Peers a and b give "initiator peers a b", in the order handed over and with duplicates kept.
    // An empty list gives the bare "initiator peers".
    void SetPeersImpl(const std::vector<std::string>& peers) override
    {
        std::string line = "initiator peers";
        for (const std::string& peer : peers)
            line += " " + peer;
        m_journal.push_back(line);
    }
    void PeerConnectedImpl(const std::string& peer) override { m_journal.push_back("initiator connected " + peer); }
    void PeerDisconnectedImpl(const std::string& peer) override
    {
        m_journal.push_back("initiator disconnected " + peer);
    }
    void StopImpl() override { m_journal.push_back("initiator stop"); }
    Journal& m_journal;
};

class FakeDriftwellRequests : public Net::Driftwell::IDriftwellDownloadRequestHandler
{
public:
    explicit FakeDriftwellRequests(Journal& journal) : m_journal(journal) {}

private:
    // Only the number is written, not the category: success reads "requests complete 0", and codes
    // of equal value from two categories read alike.
    void CompleteImpl(const boost::system::error_code& result) override
    {
        m_journal.push_back("requests complete " + std::to_string(result.value()));
    }
    // The handler is dropped, so a request added here is never answered, not even by a later
    // Complete. A test can check only that the request arrived with its destination.
    void AddRequestImpl(const boost::filesystem::path& destination, const RequestHandler&) override
    {
        m_journal.push_back("requests add " + destination.string());
    }
    Journal& m_journal;
};

// Wants and cancels are recorded without a check against the piece count and length, which are
// both zero, so any range reaches the journal. A removed peer reads "unserve all a", while a
// single cancel reads "unserve a 1 0 16".
class FakeDriftwellServing : public Net::Driftwell::IDriftwellBlockRequestHandler
{
public:
    explicit FakeDriftwellServing(Journal& journal) : m_journal(journal) {}

private:
    std::size_t GetPieceCountImpl() const override { return 0; }
    std::uint64_t GetPieceLengthImpl(std::size_t) const override { return 0; }
    void AnnouncePieceImpl(std::size_t piece) override { m_journal.push_back("announce " + std::to_string(piece)); }
    void SendPieceBitmapImpl(const std::string& peer) override { m_journal.push_back("our bitmap to " + peer); }
    void HandleWantBlockImpl(const std::string& peer, std::size_t piece, std::uint64_t offset,
                             std::uint64_t length) override
    {
        m_journal.push_back("serve " + peer + " " + BlockText(piece, offset, length));
    }
    void HandleCancelBlockImpl(const std::string& peer, std::size_t piece, std::uint64_t offset,
                               std::uint64_t length) override
    {
        m_journal.push_back("unserve " + peer + " " + BlockText(piece, offset, length));
    }
    void PeerRemovedImpl(const std::string& peer) override { m_journal.push_back("unserve all " + peer); }
    Journal& m_journal;
};

class FakeDriftwellRequester : public Net::Driftwell::IDriftwellBlockRequester
{
public:
    explicit FakeDriftwellRequester(Journal& journal) : m_journal(journal) {}

private:
    std::size_t GetPieceCountImpl() const override { return 0; }
    std::uint64_t GetPieceLengthImpl(std::size_t) const override { return 0; }
    // Knows every peer, where the coordinator fake knows none, and with IsBlockRequested false for
    // every block the answers do not depend on earlier requests or cancels.
    bool HasPeerImpl(const std::string&) const override { return true; }
    bool IsBlockRequestedImpl(const std::string&, std::size_t, std::uint64_t, std::uint64_t) const override
    {
        return false;
    }
    // Neither recorded nor answered: the handler is dropped and the buffer is left untouched, so a
    // block asked for here gets no result.
    void RequestBlockImpl(const std::string&, std::size_t, std::uint64_t, std::uint64_t,
                          const boost::shared_ptr<Utility::SimpleBuffer>&, std::uint64_t,
                          Chrono::steady_clock::duration, const RequestHandler&) override
    {
    }
    void CancelBlockImpl(const std::string&, std::size_t, std::uint64_t, std::uint64_t) override {}
    // The data itself is ignored. The length written is the argument's, not the size of the
    // descriptor.
    void BlockReceivedImpl(const std::string& peer, std::size_t piece, std::uint64_t offset, std::uint64_t length,
                           Utility::ConstBufferDescriptor) override
    {
        m_journal.push_back("block " + peer + " " + BlockText(piece, offset, length));
    }
    void PeerChokedImpl(const std::string& peer) override { m_journal.push_back("requester choked " + peer); }
    void PeerFailedImpl(const std::string& peer) override { m_journal.push_back("requester failed " + peer); }
    Journal& m_journal;
};

} // namespace Testing
} // namespace Tavrin
