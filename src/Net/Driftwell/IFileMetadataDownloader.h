#pragma once

#include "Net/Driftwell/DownloadFileMetadata.h"

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {
class HttpUri;
namespace Driftwell {

// Fetches the metadata document of a file.
class IFileMetadataDownloader : private boost::noncopyable
{
public:
    typedef boost::function<void(const boost::system::error_code&, const DownloadFileMetadataPtr&)> MetadataHandler;

    virtual ~IFileMetadataDownloader() = default;

    // The handler is called once, never inline, on the thread that delivers the HTTP
    // reply: with a zero code and the record, or with a non-zero code and an empty
    // pointer. It is not called when the downloader is gone by then.
    void DownloadFileMetadata(const boost::shared_ptr<HttpUri>& url, const MetadataHandler& handler)
    {
        DownloadFileMetadataImpl(url, MetadataHandler(handler));
    }

private:
    virtual void DownloadFileMetadataImpl(const boost::shared_ptr<HttpUri>& url, const MetadataHandler& handler) = 0;
};

typedef boost::shared_ptr<IFileMetadataDownloader> IFileMetadataDownloaderPtr;

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
