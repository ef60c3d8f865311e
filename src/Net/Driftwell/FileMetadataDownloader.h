#pragma once

#include "Net/Driftwell/IFileMetadataDownloader.h"
#include "Net/Http/HttpResponse.h"

#include <boost/enable_shared_from_this.hpp>

namespace Tavrin {
namespace Net {
class IHttpClient;
namespace Driftwell {

// One GET of a file's metadata document per call; the reply must be a 200 of exactly
// "application/json" with a body that reads as a valid record. Every failure reaches
// the handler as a code: the transfer's, the status's ("http_status"), ENOTSUP for
// another content type, ENODATA for an empty body, the record reader's
// "FileMetaDataStatus" code, or EBADMSG for a body the reader refuses without one
// (a root that is no object, a member of the wrong type, Base64 that does not
// decode). No state besides the client: calls may overlap.
class FileMetadataDownloader : public IFileMetadataDownloader,
                               public boost::enable_shared_from_this<FileMetadataDownloader>
{
public:
    static boost::shared_ptr<FileMetadataDownloader> Create(const boost::shared_ptr<IHttpClient>& httpClient);

private:
    explicit FileMetadataDownloader(const boost::shared_ptr<IHttpClient>& httpClient);

    void DownloadFileMetadataImpl(const boost::shared_ptr<HttpUri>& url, const MetadataHandler& handler) override;
    void HandleResponse(const boost::system::error_code& error, const HttpResponsePtr& response,
                        const boost::shared_ptr<HttpUri>& url, const MetadataHandler& handler);

    const boost::shared_ptr<IHttpClient> m_httpClient;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
