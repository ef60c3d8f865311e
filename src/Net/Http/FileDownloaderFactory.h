#pragma once

#include "Net/Http/IFileDownloaderFactory.h"
#include "Net/Http/IHttpFileDownloadManager.h"

namespace Tavrin {
namespace Net {

// The endpoint's whole-file downloaders: kinds 0 and 1 are HTTP downloads that resume
// an interrupted transfer by range requests, each over a client of its own; other
// kinds have none. It keeps the endpoint's download manager for as long as it lives.
class FileDownloaderFactory : public IFileDownloaderFactory
{
public:
    explicit FileDownloaderFactory(const IHttpFileDownloadManagerPtr& downloadManager);

    // Empty for a kind without a downloader.
    IFileDownloaderPtr Create(const HttpUri& uri, std::uint32_t kind) override;

private:
    const IHttpFileDownloadManagerPtr m_downloadManager;
};

} // namespace Net
} // namespace Tavrin
