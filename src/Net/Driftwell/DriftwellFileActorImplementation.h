#pragma once

#include "IO/IOService.h"
#include "IO/ManagedTimerFactory.h"
#include "Net/Driftwell/DownloadFileMetadata.h"
#include "Net/Driftwell/DriftwellBlockRequestHandler.h"
#include "Net/Driftwell/DriftwellBlockRequester.h"
#include "Net/Driftwell/DriftwellDiskFile.h"
#include "Net/Driftwell/DriftwellDownloadCoordinator.h"
#include "Net/Driftwell/DriftwellDownloadRequestHandler.h"
#include "Net/Driftwell/DriftwellEngine.h"
#include "Net/Driftwell/DriftwellEventMediator.h"
#include "Net/Driftwell/DriftwellPeerConnectionInitiator.h"
#include "Net/Driftwell/DriftwellPeerManager.h"
#include "Net/Driftwell/DriftwellPieceBitmapPersistent.h"
#include "Net/Driftwell/DriftwellPieceDownloaderFactory.h"
#include "Net/Driftwell/DriftwellPieceInfo.h"
#include "Net/Driftwell/DriftwellProtocolFactory.h"
#include "Net/Driftwell/DriftwellTrackerClient.h"
#include "Net/Driftwell/IDriftwellFile.h"
#include "Net/Driftwell/IDriftwellPeerConnector.h"
#include "Net/Driftwell/IDriftwellPersistence.h"
#include "Utility/Crypto/IHashAlgorithm.h"

#include <memory>
#include <string>

namespace Tavrin {
namespace IO {
class ActorQueueProxy;
}
namespace Net {
class IHttpClient;
namespace Driftwell {

// Everything one file consists of, built in a fixed order and wired by plain pointers.
// Construction checks every piece the store marks held against its hash first (so it
// runs on the file's queue, never under a caller's lock) and opens the file on disk:
// read-only when whole, for writing when pieces are missing (created when none is
// held or when the file is gone). Its operations run on the file's actor queue.
class DriftwellFileActorImplementation : public IDriftwellFile
{
public:
    DriftwellFileActorImplementation(IO::io_service& service, const boost::shared_ptr<IO::ActorQueueProxy>& proxy,
                                     const DownloadFileMetadataPtr& metadata, const boost::filesystem::path& path,
                                     const boost::shared_ptr<IHttpClient>& httpClient,
                                     const IDriftwellPersistencePtr& persistence,
                                     const IDriftwellPeerConnectorPtr& connector, const std::string& peerId,
                                     const std::string& logCategory);
    ~DriftwellFileActorImplementation() override;

    const IDriftwellPieceBitmap& GetPieceBitmap() const { return m_bitmap; }
    const IDriftwellDiskFile& GetDiskFile() const { return m_disk; }

private:
    bool IsStartedImpl() const override;
    void StartDownloadingImpl(const boost::function<void()>& finished) override;
    bool IsStoppedImpl() const override;
    void StopDownloadingImpl() override;
    void AddPeerImpl(const std::string& peer,
                     const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream) override;
    void DownloadFileImpl(const boost::filesystem::path& destination, const RequestHandler& handler) override;

    std::string PrefixOf(const std::string& className) const;
    void OpenAndVerify();
    std::uint64_t BytesRemaining() const;

    const boost::shared_ptr<IO::ActorQueueProxy> m_proxy;
    const DownloadFileMetadataPtr m_metadata;
    const std::unique_ptr<Utility::IHashAlgorithm> m_hash;
    IO::ManagedTimerFactory m_timers;
    const boost::shared_ptr<IHttpClient> m_httpClient;
    DriftwellPieceInfo m_info;
    DriftwellEventMediator m_mediator;
    DriftwellProtocolFactory m_protocolFactory;
    DriftwellDiskFile m_disk;
    const IDriftwellPersistencePtr m_persistence;
    const IDriftwellPeerConnectorPtr m_connector;
    DriftwellPieceBitmapPersistent m_bitmap;
    DriftwellDownloadRequestHandler m_requests;
    DriftwellPeerManager m_peers;
    const std::string m_peerId;
    const std::string m_logCategory;
    const std::string m_fileName;
    const std::string m_logPrefix;
    boost::shared_ptr<DriftwellTrackerClient> m_tracker;
    boost::shared_ptr<DriftwellPeerConnectionInitiator> m_initiator;
    std::unique_ptr<DriftwellPieceDownloaderFactory> m_downloaderFactory;
    boost::shared_ptr<DriftwellBlockRequestHandler> m_serving;
    boost::shared_ptr<DriftwellBlockRequester> m_requester;
    boost::shared_ptr<DriftwellDownloadCoordinator> m_coordinator;
    std::unique_ptr<DriftwellEngine> m_engine;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
