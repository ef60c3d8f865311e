#pragma once

#include "IO/IOService.h"
#include "Net/Driftwell/DownloadFileMetadata.h"
#include "Net/Driftwell/IDriftwellFile.h"
#include "Net/Driftwell/IDriftwellFileSet.h"
#include "Net/Driftwell/IDriftwellPeerConnector.h"
#include "Net/Driftwell/IDriftwellPersistence.h"
#include "Net/Driftwell/IDriftwellUriMapper.h"
#include "Net/Driftwell/IFileMetadataDownloader.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>

#include <map>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
class IHttpClient;
namespace Driftwell {

// One record per file URI in work: its file, or the requests waiting for its
// metadata. A stored file is restored from the store at once; another is recorded
// when its metadata arrives, and refused (FileMetaDataStatus 7) when the metadata
// names another file URL than the one asked for, since the store and the peers key
// the file by that URL. A record goes when its file reports its end or when the
// file cannot be had; every request waiting in it is then answered, posted, with the
// failure's code (else EIO). Nothing here throws out of a completion. Stop answers
// the requests still waiting for metadata with ECANCELED, and so every later
// download; peers still reach stored files.
class DriftwellFileSet : public IDriftwellFileSet, public boost::enable_shared_from_this<DriftwellFileSet>
{
public:
    // What makes the file object of a record; the set's own makes DriftwellFile.
    typedef boost::function<IDriftwellFilePtr(const DownloadFileMetadataPtr&, const boost::filesystem::path&)>
        FileMaker;

    static boost::shared_ptr<DriftwellFileSet> Create(IO::io_service& service,
                                                      const IDriftwellPersistencePtr& persistence,
                                                      const IDriftwellUriMapperPtr& mapper,
                                                      const IDriftwellPeerConnectorPtr& connector,
                                                      const boost::shared_ptr<IHttpClient>& httpClient,
                                                      const std::string& peerId);
    static boost::shared_ptr<DriftwellFileSet> Create(IO::io_service& service,
                                                      const IDriftwellPersistencePtr& persistence,
                                                      const IDriftwellUriMapperPtr& mapper,
                                                      const IFileMetadataDownloaderPtr& metadataDownloader,
                                                      const std::string& peerId, const FileMaker& makeFile);

private:
    struct PendingRequest
    {
        boost::filesystem::path destination;
        DownloadHandler handler;
    };
    struct FileRecord
    {
        IDriftwellFilePtr file;
        std::vector<PendingRequest> pending;
    };

    DriftwellFileSet(IO::io_service& service, const IDriftwellPersistencePtr& persistence,
                     const IDriftwellUriMapperPtr& mapper, const IFileMetadataDownloaderPtr& metadataDownloader,
                     const std::string& peerId, const FileMaker& makeFile);

    bool IsStoppedImpl() override;
    void StopImpl() override;
    void AsyncDownloadFileImpl(const HttpUri& fileUri, const boost::filesystem::path& destination,
                               const DownloadHandler& handler) override;
    std::string GetPeerIdImpl() const override;
    bool HasFileImpl(const HttpUri& fileUri) override;
    void AddPeerImpl(const HttpUri& fileUri, const std::string& peer,
                     const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream) override;

    void OnMetadataDownloaded(const boost::system::error_code& error, const DownloadFileMetadataPtr& metadata,
                              const HttpUri& fileUri);
    void OnFileFinished(const std::string& key, const boost::weak_ptr<IDriftwellFile>& finished);

    // With the mutex held: the file of what the store holds for the URI, started.
    IDriftwellFilePtr RestoreFile(const HttpUri& fileUri);
    // With the mutex held: hands the record its file and the waiting requests to it.
    static void SetFile(FileRecord& record, const IDriftwellFilePtr& file);
    // With the mutex held: answers every waiting request of the key's record with the
    // error, posted, and forgets the record.
    void FailRecord(const std::string& key, const boost::system::error_code& error);
    void Post(const DownloadHandler& handler, const boost::system::error_code& error);

    IO::io_service& m_service;
    const IDriftwellPersistencePtr m_persistence;
    const IDriftwellUriMapperPtr m_mapper;
    const IFileMetadataDownloaderPtr m_metadataDownloader;
    const std::string m_peerId;
    const FileMaker m_makeFile;
    Utility::HierarchicalMutex m_mutex;
    std::map<std::string, FileRecord> m_files;
    bool m_stopped;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
