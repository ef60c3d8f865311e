#pragma once

#include "Net/Driftwell/DownloadFileMetadata.h"
#include "Net/Driftwell/IDriftwellPieceBitmap.h"

#include <boost/filesystem/path.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Driftwell {

// What the download service keeps across restarts for each file, keyed by the text
// of the file's URL (HttpUri::ToString): its metadata, where it is assembled on the
// local disk and which pieces are held. Every operation runs synchronously; failures
// of the store throw (Database::DatabaseException for the encrypted SQLite store).
// May be called from several threads; each call stands alone.
class IDriftwellPersistence : private boost::noncopyable
{
public:
    virtual ~IDriftwellPersistence() = default;

    // Whether a record exists for the URL.
    bool Exists(const HttpUri& fileUrl) { return ExistsImpl(fileUrl); }
    // Stores a new record with no piece held and a new local file path. A record of
    // the same URL already present throws and stays as it was.
    void Add(const HttpUri& fileUrl, const DownloadFileMetadataPtr& metadata) { AddImpl(fileUrl, metadata); }
    // Removes the record, when there is one.
    void Remove(const HttpUri& fileUrl) { RemoveImpl(fileUrl); }
    // The stored metadata; without a record the empty text does not parse and
    // throws SerializationException.
    DownloadFileMetadataPtr GetMetadata(const HttpUri& fileUrl) { return GetMetadataImpl(fileUrl); }
    // The local file; empty without a record.
    boost::filesystem::path GetFilePath(const HttpUri& fileUrl) { return GetFilePathImpl(fileUrl); }
    // One bit per piece of the stored count; empty without a record.
    PieceBitset GetPieceBitmap(const HttpUri& fileUrl) { return GetPieceBitmapImpl(fileUrl); }
    // Replaces the whole held-piece bitmap of the record; without a record it throws.
    void UpdatePieceBitmap(const HttpUri& fileUrl, const PieceBitset& held) { UpdatePieceBitmapImpl(fileUrl, held); }

protected:
    virtual bool ExistsImpl(const HttpUri& fileUrl) = 0;
    virtual void AddImpl(const HttpUri& fileUrl, const DownloadFileMetadataPtr& metadata) = 0;
    virtual void RemoveImpl(const HttpUri& fileUrl) = 0;
    virtual DownloadFileMetadataPtr GetMetadataImpl(const HttpUri& fileUrl) = 0;
    virtual boost::filesystem::path GetFilePathImpl(const HttpUri& fileUrl) = 0;
    virtual PieceBitset GetPieceBitmapImpl(const HttpUri& fileUrl) = 0;
    virtual void UpdatePieceBitmapImpl(const HttpUri& fileUrl, const PieceBitset& held) = 0;
};

typedef boost::shared_ptr<IDriftwellPersistence> IDriftwellPersistencePtr;

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
