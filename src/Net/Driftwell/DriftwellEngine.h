#pragma once

#include "IO/Chrono.h"
#include "IO/IManagedTimer.h"
#include "IO/IOService.h"
#include "Net/Driftwell/IDriftwellEngine.h"
#include "Net/Driftwell/IDriftwellPieceBitmap.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tavrin {
namespace IO {
class ActorQueueProxy;
class IManagedTimerFactory;
} // namespace IO
namespace Net {
namespace Driftwell {

namespace ProtoBuf {
class Message;
}
class IDriftwellBlockRequestHandler;
class IDriftwellBlockRequester;
class IDriftwellDiskFile;
class IDriftwellDownloadCoordinator;
class IDriftwellDownloadRequestHandler;
class IDriftwellEventMediator;
class IDriftwellPeerConnectionInitiator;
class IDriftwellPeerManager;
class IDriftwellPieceInfo;
class IDriftwellTrackerClient;

// Every added peer is unchoked and sent our piece bitmap, so that peers serve each
// other. With a tracker the download starts at the first of: an empty tracker answer;
// the first piece bitmap a peer sends; PeerBitmapWait after the first peer came; the
// failure of as many connection attempts as the tracker listed peers. Messages that
// name a piece, block or bitmap outside the file are dropped.
class DriftwellEngine : public IDriftwellEngine
{
public:
    // How long the download waits, from the first peer's arrival, for a piece bitmap
    // before it starts without one.
    static const Chrono::steady_clock::duration PeerBitmapWait;

    // The pointers are the file's and outlive the engine; the last four may be null.
    // Our own peer id is never counted among the tracker's peers.
    DriftwellEngine(IO::io_service& service, IO::IManagedTimerFactory* timerFactory, const IO::ActorQueueProxy* proxy,
                    const IDriftwellPieceInfo* pieceInfo, IDriftwellEventMediator* mediator,
                    IDriftwellDiskFile* diskFile, IDriftwellDownloadRequestHandler* requestHandler,
                    IDriftwellPeerManager* peerManager, IDriftwellBlockRequestHandler* blockRequestHandler,
                    IDriftwellTrackerClient* trackerClient, IDriftwellPeerConnectionInitiator* initiator,
                    IDriftwellBlockRequester* blockRequester, IDriftwellDownloadCoordinator* coordinator,
                    const std::string& ownPeerId);
    ~DriftwellEngine() override;

private:
    bool IsStartedImpl() const override;
    bool IsStoppedImpl() const override;
    void StartDownloadingImpl(const boost::function<void()>& completion) override;
    void StopDownloadingImpl() override;
    void AddPeerImpl(const std::string& peer,
                     const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream) override;
    void DownloadFileImpl(const boost::filesystem::path& destination, const RequestHandler& handler) override;

    void OnPieceDownloaded(std::size_t piece, std::uint64_t length);
    void OnDownloadCompleted();
    void OnDownloadFailed(const boost::system::error_code& error);
    void OnTrackerPeersReceived(const std::vector<std::string>& peers);
    void OnPeerConnectFailed(const std::string& peer);
    void OnPeerAdded(const std::string& peer);
    void OnPeerRemoved(const std::string& peer);
    void OnPieceBitmapReceived(const std::string& peer, const PieceBitset& bitmap);
    void OnMessageReceived(const std::string& peer, const ProtoBuf::Message& message);
    void OnPeerFailed(const std::string& peer);
    bool IsValidBlock(std::size_t piece, std::uint64_t offset, std::uint64_t length) const;
    bool IsWaitingToStart() const;
    void StartCoordinator();
    void HandleBitmapWait(const boost::system::error_code& error);
    void ForgetDownload();
    void PostCompletion();

    IO::io_service& m_service;
    const IO::IManagedTimerPtr m_bitmapWait;
    const IO::ActorQueueProxy* const m_proxy;
    const IDriftwellPieceInfo* const m_pieceInfo;
    IDriftwellDiskFile* const m_diskFile;
    IDriftwellDownloadRequestHandler* const m_requestHandler;
    IDriftwellPeerManager* const m_peerManager;
    IDriftwellBlockRequestHandler* const m_blockRequestHandler;
    IDriftwellTrackerClient* const m_trackerClient;
    IDriftwellPeerConnectionInitiator* m_initiator;
    IDriftwellBlockRequester* m_blockRequester;
    IDriftwellDownloadCoordinator* m_coordinator;
    const std::string m_ownPeerId;
    boost::function<void()> m_completion;
    bool m_started;
    bool m_stopped;
    bool m_bitmapWaitArmed;
    std::uint64_t m_awaitedPeerOutcomes;
    // Whether this engine is still alive, for the bitmap wait's completion.
    boost::shared_ptr<bool> m_alive;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
