#pragma once

#include "Net/Http/HttpResponse.h"
#include "Net/Http/HttpUri.h"
#include "Net/Http/IFileDownloader.h"
#include "Net/Http/IHttpClient.h"

#include <boost/enable_shared_from_this.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {

// Downloads one HTTP(S) resource through an HTTP client. A transfer that breaks is
// resumed with range requests into numbered part files (target_0, target_1, ...)
// when the server announced byte ranges, and the whole download is repeated at most
// twice otherwise. The download goes to a temporary file beside the target
// (target + ".download"), renamed over the target on success: a failed download
// leaves an existing target as it was. One download per object.
class HttpFileDownloader : public IFileDownloader, public boost::enable_shared_from_this<HttpFileDownloader>
{
public:
    // rangeResume false: a broken transfer is never retried.
    static boost::shared_ptr<HttpFileDownloader> Create(const IHttpClientPtr& client, const HttpUriPtr& uri,
                                                        bool rangeResume);

    HttpFileDownloader(const IHttpClientPtr& client, const HttpUriPtr& uri, bool rangeResume);

    void AsyncDownload(const boost::filesystem::path& filePath, const DownloadHandler& handler) override;
    bool IsDownloading() const override;

    // Part n of a target: the target's text followed by "_" and n.
    static boost::filesystem::path PartPath(const boost::filesystem::path& target, std::uint64_t index);

private:
    void IssueWholeFileRequest();
    void IssueRangeRequest(const boost::filesystem::path& part);
    void OnWholeFileComplete(const boost::system::error_code& error, const HttpResponsePtr& response);
    void OnRangeComplete(const boost::system::error_code& error, const HttpResponsePtr& response);
    // Issues the next range request; false when the range retries are used up.
    bool RangeStep();
    // Whether the reply is a 206 whose range starts where the request asked.
    bool IsExpectedPartialContent(const HttpResponsePtr& response) const;
    void Complete(const std::string& contentType);
    void CompleteFromWholePart(const std::string& contentType);
    void Fail(const boost::system::error_code& error);
    boost::system::error_code Merge();
    boost::system::error_code Publish();
    std::uint64_t FileSize(const boost::filesystem::path& path);
    void RemoveFile(const boost::filesystem::path& path);
    void LogInfo(const std::string& text);
    void LogError(const std::string& text);
    void LogError(const boost::system::error_code& error, const std::string& text);
    std::string Prefix() const;

    IHttpClientPtr m_client;
    HttpUriPtr m_uri;
    boost::filesystem::path m_targetPath;
    boost::filesystem::path m_temporaryPath;
    bool m_rangeResume;
    bool m_rangeMode;
    std::uint64_t m_rangeRetries;
    std::uint64_t m_regularRetries;
    std::uint64_t m_partIndex;
    std::uint64_t m_bytesHeld;
    DownloadHandler m_handler;
};

} // namespace Net
} // namespace Tavrin
