/*
 * Keeps a map from file URI to record and moves a record from waiting requests to a running file.
 * A download request joins an existing record or makes one, which gets its file at once from the
 * store, or later, after OnMetadataDownloaded has written the fetched metadata there; both ways
 * pass through RestoreFile and SetFile. Failures caught on the way end in FailRecord, which posts
 * the error to the waiting handlers. The map and the stop flag are used with m_mutex held, and
 * OnFileFinished drops a record when its file ends.
 */
#include "Net/Driftwell/DriftwellFileSet.h"

#include "IO/Channels/IManagedStreamChannel.h"
#include "Net/Driftwell/DriftwellFile.h"
#include "Net/Driftwell/ErrorCategoryFileMetadataStatus.h"
#include "Net/Driftwell/FileMetadataDownloader.h"
#include "Net/Http/HttpUri.h"
#include "Utility/Exceptions/BaseException.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Driftwell {

namespace {

const char* const LogPrefix = "[DriftwellFileSet] ";

// Falls back to EIO when the exception carries no code or carries one of value 0. Without the
// second test a caught failure could reach a handler as success.
boost::system::error_code CodeOf(const std::exception& e)
{
    if (Core::HasErrorCode(e) && Core::GetErrorCode(e))
        return Core::GetErrorCode(e);
    return boost::system::errc::make_error_code(boost::system::errc::io_error);
}

// Shared by the check on fetched metadata and the one on stored metadata, so a requester sees the
// same code either way.
boost::system::error_code OtherFileUrl()
{
    return ErrorCategoryFileMetadataStatus::MakeErrorCode(FileMetadataStatus::InvalidFileUrl);
}

} // namespace

boost::shared_ptr<DriftwellFileSet> DriftwellFileSet::Create(IO::io_service& service,
                                                             const IDriftwellPersistencePtr& persistence,
                                                             const IDriftwellUriMapperPtr& mapper,
                                                             const IDriftwellPeerConnectorPtr& connector,
                                                             const boost::shared_ptr<IHttpClient>& httpClient,
                                                             const std::string& peerId)
{
    // The lambda holds the service by reference, so the io_service must outlive the set; the
    // pointers and the peer ID are copied into it.
    return Create(service, persistence, mapper, FileMetadataDownloader::Create(httpClient), peerId,
                  [&service, persistence, connector, httpClient, peerId](const DownloadFileMetadataPtr& metadata,
                                                                         const boost::filesystem::path& path) {
                      return IDriftwellFilePtr(DriftwellFile::Create(service, metadata, path, persistence, connector,
                                                                     httpClient, peerId));
                  });
}

boost::shared_ptr<DriftwellFileSet> DriftwellFileSet::Create(IO::io_service& service,
                                                             const IDriftwellPersistencePtr& persistence,
                                                             const IDriftwellUriMapperPtr& mapper,
                                                             const IFileMetadataDownloaderPtr& metadataDownloader,
                                                             const std::string& peerId, const FileMaker& makeFile)
{
    // The constructor is private, which rules out make_shared here. The set must be owned by a
    // shared_ptr, since its callbacks are built with shared_from_this.
    return boost::shared_ptr<DriftwellFileSet>(
        new DriftwellFileSet(service, persistence, mapper, metadataDownloader, peerId, makeFile));
}

DriftwellFileSet::DriftwellFileSet(IO::io_service& service, const IDriftwellPersistencePtr& persistence,
                                   const IDriftwellUriMapperPtr& mapper,
                                   const IFileMetadataDownloaderPtr& metadataDownloader, const std::string& peerId,
                                   const FileMaker& makeFile)
    : m_service(service)
    , m_persistence(persistence)
    , m_mapper(mapper)
    , m_metadataDownloader(metadataDownloader)
    , m_peerId(peerId)
    , m_makeFile(makeFile)
    , m_mutex(TAVRIN_SOURCE_LOCATION, NetLockLevel(10000))
    , m_stopped(false)
{
}

bool DriftwellFileSet::IsStoppedImpl()
{
    Threading::ScopedLock lock(m_mutex);
    return m_stopped;
}

// Works once; a second call returns at the flag. The flag is set under the same mutex that
// AsyncDownloadFileImpl takes, so a request is either in the map before this loop or refused
// afterwards.
void DriftwellFileSet::StopImpl()
{
    Threading::ScopedLock lock(m_mutex);
    if (m_stopped)
        return;
    m_stopped = true;
    // Requests waiting for metadata are answered now: no file will be made for them.
    for (auto entry = m_files.begin(); entry != m_files.end();)
    {
        if (entry->second.file)
        {
            // The record stays in the map with its stopped file, so AddPeerImpl still finds that
            // file.
            entry->second.file->StopDownloading();
            ++entry;
            continue;
        }
        for (const PendingRequest& request : entry->second.pending)
            Post(request.handler, boost::system::errc::make_error_code(boost::system::errc::operation_canceled));
        // erase returns the next entry, which is why the loop header does not advance the iterator
        // itself.
        entry = m_files.erase(entry);
    }
}

std::string DriftwellFileSet::GetPeerIdImpl() const
{
    return m_peerId;
}

// Asks the store and not m_files: a file whose metadata is still on its way does not count merely
// because it has a record, and stopping the set does not change the answer.
bool DriftwellFileSet::HasFileImpl(const HttpUri& fileUri)
{
    Threading::ScopedLock lock(m_mutex);
    try
    {
        return m_persistence->Exists(fileUri);
    }
    catch (const std::exception& e)
    {
        // A store that cannot answer holds nothing we could serve.
        Utility::LogAt{Utility::LogLevel::Error}(e, LogPrefix + std::string("Store lookup failed for ") +
                                                        fileUri.ToString());
        return false;
    }
}

// Only the first request for a URI starts any work. If three requests arrive before the metadata
// does, the first makes the record and starts the fetch, the other two are appended to pending,
// and SetFile later hands all three to the file in that order.
void DriftwellFileSet::AsyncDownloadFileImpl(const HttpUri& fileUri, const boost::filesystem::path& destination,
                                             const DownloadHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_stopped)
        return Post(handler, boost::system::errc::make_error_code(boost::system::errc::operation_canceled));
    const std::string key = fileUri.ToString();
    const auto found = m_files.find(key);
    if (found != m_files.end())
    {
        FileRecord& record = found->second;
        if (record.file)
            record.file->DownloadFile(destination, handler);
        else
            record.pending.push_back(PendingRequest{destination, handler});
        return;
    }
    // The request goes into the record before anything that may throw, so that FailRecord in the
    // handler below finds it and answers it.
    m_files[key].pending.push_back(PendingRequest{destination, handler});
    try
    {
        if (m_persistence->Exists(fileUri))
        {
            SetFile(m_files[key], RestoreFile(fileUri));
            return;
        }
        // The mapped URI serves only to fetch the metadata. The callback is bound to the URI as it
        // was asked for, because the record and the store go by that one. The weak pointer keeps a
        // running fetch from holding the set alive.
        m_metadataDownloader->DownloadFileMetadata(
            boost::make_shared<HttpUri>(m_mapper->MapUri(fileUri)),
            Utility::MakeWeakMethod(boost::weak_ptr<DriftwellFileSet>(shared_from_this()),
                                    boost::bind(&DriftwellFileSet::OnMetadataDownloaded, boost::placeholders::_1,
                                                boost::placeholders::_2, boost::placeholders::_3, fileUri)));
    }
    catch (const std::exception& e)
    {
        Utility::LogAt{Utility::LogLevel::Error}(e, LogPrefix + std::string("Unable to download ") + key);
        FailRecord(key, CodeOf(e));
    }
}

void DriftwellFileSet::OnMetadataDownloaded(const boost::system::error_code& error,
                                            const DownloadFileMetadataPtr& metadata, const HttpUri& fileUri)
{
    Threading::ScopedLock lock(m_mutex);
    const std::string key = fileUri.ToString();
    const auto found = m_files.find(key);
    // The record may be gone, for instance because StopImpl has already answered its requests;
    // answering here again would call a handler twice.
    if (found == m_files.end())
        return;
    // A completion without an error but also without metadata counts as a failure and is reported
    // as EIO.
    if (error || !metadata)
        return FailRecord(key, error ? error : boost::system::errc::make_error_code(boost::system::errc::io_error));
    // Once the set is stopped, arriving metadata is no longer written to the store.
    if (m_stopped)
        return;
    // Compared as exact strings and before Add, so metadata that names another URL never enters
    // the store under this key.
    if (metadata->GetFileUrl().ToString() != key)
    {
        Utility::LogAt{Utility::LogLevel::Error}(LogPrefix + std::string("The metadata of ") + key +
                                                 " names another file: " + metadata->GetFileUrl().ToString());
        return FailRecord(key, OtherFileUrl());
    }
    try
    {
        // Add has to come first: RestoreFile reads the metadata and the file path back from the
        // store.
        m_persistence->Add(fileUri, metadata);
        SetFile(found->second, RestoreFile(fileUri));
    }
    catch (const std::exception& e)
    {
        Utility::LogAt{Utility::LogLevel::Error}(e, LogPrefix + std::string("Unable to record ") + key);
        FailRecord(key, CodeOf(e));
    }
}

// The stop flag is not consulted here. A peer for a URI without a running file causes that file to
// be restored from the store; metadata is never fetched for a peer.
void DriftwellFileSet::AddPeerImpl(const HttpUri& fileUri, const std::string& peer,
                                   const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream)
{
    Threading::ScopedLock lock(m_mutex);
    const std::string key = fileUri.ToString();
    const auto found = m_files.find(key);
    if (found != m_files.end() && found->second.file)
        return found->second.file->AddPeer(peer, stream);
    try
    {
        // RestoreFile runs before m_files[key] creates an entry, so a refusal by the store adds no
        // empty record.
        const IDriftwellFilePtr file = RestoreFile(fileUri);
        // Requests already waiting in the record are served by this file too, before the peer is
        // added.
        SetFile(m_files[key], file);
        file->AddPeer(peer, stream);
    }
    catch (const std::exception& e)
    {
        Utility::LogAt{Utility::LogLevel::Error}(e, LogPrefix + std::string("Unable to serve ") + key + " to " + peer);
        // No file has taken the connection over successfully, so it is ended here; a null stream
        // is tolerated.
        if (stream)
            stream->Abort();
        // A record waiting for its metadata keeps waiting; one made here goes.
        const auto made = m_files.find(key);
        if (made != m_files.end() && !made->second.file && made->second.pending.empty())
            m_files.erase(made);
    }
}

void DriftwellFileSet::OnFileFinished(const std::string& key, const boost::weak_ptr<IDriftwellFile>& finished)
{
    // Declared outside the locked block so that the file outlives its record and is released only
    // after the mutex is.
    IDriftwellFilePtr file;
    {
        Threading::ScopedLock lock(m_mutex);
        const auto found = m_files.find(key);
        // A late callback of an earlier file of the same URI leaves the current one.
        if (found == m_files.end() || !found->second.file || found->second.file != finished.lock())
            return;
        file = found->second.file;
        m_files.erase(found);
    }
    // Called without the mutex, unlike the calls in StopImpl; the record is already gone, so a new
    // request for the URI can start a fresh file meanwhile.
    file->StopDownloading();
}

// Throws instead of returning null, so callers need a try block around it. The file is started
// here but not yet in the map; the caller puts it there with SetFile under the same lock.
IDriftwellFilePtr DriftwellFileSet::RestoreFile(const HttpUri& fileUri)
{
    const std::string key = fileUri.ToString();
    const DownloadFileMetadataPtr metadata = m_persistence->GetMetadata(fileUri);
    if (!metadata || metadata->GetFileUrl().ToString() != key)
    {
        // Its bitmap and its peers would go by another key: nothing would ever be held.
        Utility::FormatException refused(TAVRIN_SOURCE_LOCATION);
        refused << Core::TagErrorCode(OtherFileUrl());
        throw refused;
    }
    const IDriftwellFilePtr file = m_makeFile(metadata, m_persistence->GetFilePath(fileUri));
    // The callback carries the key by value and the file only weakly: a strong pointer would let a
    // file that keeps its callback own itself.
    file->StartDownloading(Utility::MakeWeakMethod(
        boost::weak_ptr<DriftwellFileSet>(shared_from_this()),
        boost::bind(&DriftwellFileSet::OnFileFinished, boost::placeholders::_1, key,
                    boost::weak_ptr<IDriftwellFile>(file))));
    return file;
}

void DriftwellFileSet::SetFile(FileRecord& record, const IDriftwellFilePtr& file)
{
    record.file = file;
    for (const PendingRequest& request : record.pending)
        file->DownloadFile(request.destination, request.handler);
    // Cleared so that a later FailRecord on this record cannot answer the same requests a second
    // time.
    record.pending.clear();
}

void DriftwellFileSet::FailRecord(const std::string& key, const boost::system::error_code& error)
{
    const auto found = m_files.find(key);
    if (found == m_files.end())
        return;
    for (const PendingRequest& request : found->second.pending)
        Post(request.handler, error);
    m_files.erase(found);
}

// post never runs the handler inside this call, so callers may hold m_mutex, and a handler may
// call back into the set. Handler and error are copied into the task; the string argument is empty
// on failure.
void DriftwellFileSet::Post(const DownloadHandler& handler, const boost::system::error_code& error)
{
    boost::asio::post(m_service, [handler, error] { handler(error, std::string()); });
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
