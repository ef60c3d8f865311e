/*
 * Builds an HTTP downloader for each accepted request, over a new client so that downloads do not
 * share one.
 */
#include "Net/Http/FileDownloaderFactory.h"

#include "Net/Http/HttpClient.h"
#include "Net/Http/HttpFileDownloader.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {

FileDownloaderFactory::FileDownloaderFactory(const IHttpFileDownloadManagerPtr& downloadManager)
    : m_downloadManager(downloadManager)
{
}

IFileDownloaderPtr FileDownloaderFactory::Create(const HttpUri& uri, std::uint32_t kind)
{
    if (kind > 1)
        return IFileDownloaderPtr();
    // The URI is copied, so the caller's own may go afterwards.
    return HttpFileDownloader::Create(HttpClient::Create(), boost::make_shared<HttpUri>(uri), true);
}

} // namespace Net
} // namespace Tavrin
