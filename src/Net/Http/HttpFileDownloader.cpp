/*
 * Fetches a resource with one whole-file request and, when that breaks off after a 200 reply,
 * carries on from one completion handler to the next. OnWholeFileComplete chooses between
 * finishing, repeating the request and entering range mode; from then on OnRangeComplete and
 * RangeStep alternate, with m_bytesHeld as the next offset and m_partIndex as the part being
 * written. Complete, CompleteFromWholePart and Fail settle the files on disk before the caller's
 * handler runs. AsyncDownload must come first, since it sets the paths and the handler that the
 * later steps read.
 */
#include "Net/Http/HttpFileDownloader.h"

#include "Net/Http/ErrorCategoryHttpStatus.h"
#include "Net/Http/HttpRequest.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Exceptions/BaseException.h"
#include "Utility/Files/BinaryFileFactory.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Text/UrlForLog.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <string>

namespace Tavrin {
namespace Net {

using Utility::LogLevel;
using Utility::LogAt;

namespace {

const std::size_t MergeBufferSize = 1048576;
// Counts repeats, not requests: the first whole-file request and 2 repeats make at most three.
const std::uint64_t MaxRegularRetries = 2;
// Counts range attempts that delivered nothing, over the whole download: progress in between does
// not reset the count.
const std::uint64_t MaxRangeRetries = 2;

boost::system::error_code Success()
{
    return boost::system::error_code(0, boost::system::system_category());
}

bool AnnouncesByteRanges(const HttpResponsePtr& response)
{
    const HttpHeaderMap& headers = response->GetHeaders();
    const HttpHeaderMap::const_iterator it = headers.find("Accept-Ranges");
    if (it == headers.end())
        return false;
    const Utility::CaseInsensitiveLess less;
    // Neither string sorting before the other means they are equal without regard to case: "Bytes"
    // matches, "none" does not.
    return !less(it->second, "bytes") && !less("bytes", it->second);
}

} // namespace

boost::shared_ptr<HttpFileDownloader> HttpFileDownloader::Create(const IHttpClientPtr& client, const HttpUriPtr& uri,
                                                                 bool rangeResume)
{
    return boost::make_shared<HttpFileDownloader>(client, uri, rangeResume);
}

HttpFileDownloader::HttpFileDownloader(const IHttpClientPtr& client, const HttpUriPtr& uri, bool rangeResume)
    : m_client(client)
    , m_uri(uri)
    , m_rangeResume(rangeResume)
    , m_rangeMode(false)
    , m_rangeRetries(0)
    , m_regularRetries(0)
    , m_partIndex(0)
    , m_bytesHeld(0)
{
}

boost::filesystem::path HttpFileDownloader::PartPath(const boost::filesystem::path& target, std::uint64_t index)
{
    // The index is appended to the text of the path, not joined as a child, so parts lie beside
    // the target: "a.zip" gives "a.zip_0".
    return boost::filesystem::path(target.wstring() + L"_" + std::to_wstring(index));
}

void HttpFileDownloader::AsyncDownload(const boost::filesystem::path& filePath, const DownloadHandler& handler)
{
    m_targetPath = filePath;
    // Being in the target's directory lets Publish work by a plain rename, which would fail across
    // file systems.
    m_temporaryPath = boost::filesystem::path(filePath.wstring() + L".download");
    m_handler = handler;
    IssueWholeFileRequest();
}

bool HttpFileDownloader::IsDownloading() const
{
    return !m_targetPath.empty();
}

void HttpFileDownloader::IssueWholeFileRequest()
{
    // The handler's copy of self keeps this object alive until the request completes, even if the
    // caller drops its pointer. It requires that a shared_ptr already owns the object, as Create
    // arranges.
    const boost::shared_ptr<HttpFileDownloader> self = shared_from_this();
    HttpRequest request(HttpMethod::GET, *m_uri);
    request.SetResponseFilePath(m_temporaryPath.string());
    m_client->AsyncRequest(request, [self](const boost::system::error_code& error, const HttpResponsePtr& response) {
        self->OnWholeFileComplete(error, response);
    });
}

void HttpFileDownloader::IssueRangeRequest(const boost::filesystem::path& part)
{
    const boost::shared_ptr<HttpFileDownloader> self = shared_from_this();
    HttpRequest request(HttpMethod::GET, *m_uri);
    request.SetResponseFilePath(part.string());
    // The range starts at the first byte not yet held and has no end: with 1000 bytes held it asks
    // for "1000-".
    request.SetRangeStart(m_bytesHeld);
    // A range of an encoded reply would count bytes of the encoding, not of the file.
    request.SetCompression(false);
    m_client->AsyncRequest(request, [self](const boost::system::error_code& error, const HttpResponsePtr& response) {
        self->OnRangeComplete(error, response);
    });
}

// Retries are considered only for a transfer that broke after a 200 reply arrived. A missing reply
// or another status fails at once, whatever m_rangeResume says.
void HttpFileDownloader::OnWholeFileComplete(const boost::system::error_code& error, const HttpResponsePtr& response)
{
    if (!error)
    {
        if (response && response->GetStatusCode() == 200)
            Complete(response->GetContentType());
        else
            Fail(ErrorCategoryHttpStatus::MakeErrorCode(response ? static_cast<int>(response->GetStatusCode()) : 0));
        return;
    }
    if (!response)
        return Fail(error);
    if (response->GetStatusCode() != 200)
        return Fail(ErrorCategoryHttpStatus::MakeErrorCode(static_cast<int>(response->GetStatusCode())));
    if (!m_rangeResume)
        return Fail(error);
    // Ranges are taken up only on the first break. Once a whole-file repeat has been issued, later
    // breaks lead to further repeats, even if that reply announces byte ranges.
    if (m_regularRetries == 0 && AnnouncesByteRanges(response))
    {
        if (!RangeStep())
            Fail(error);
        return;
    }
    if (m_regularRetries < MaxRegularRetries)
    {
        ++m_regularRetries;
        IssueWholeFileRequest();
        return;
    }
    LogError("Execeeded number of regular retries (" + std::to_string(m_regularRetries) + "); giving up");
    Fail(error);
}

// Books what the last attempt delivered, then asks for the rest. Example: the temporary file holds
// 1000 bytes, so part 0 is requested from 1000; it breaks after 300 bytes, so m_bytesHeld becomes
// 1300 and part 1 is requested from there. The bookkeeping must precede IssueRangeRequest, which
// takes its offset from m_bytesHeld.
bool HttpFileDownloader::RangeStep()
{
    boost::filesystem::path part = PartPath(m_targetPath, m_partIndex);
    if (m_rangeMode)
    {
        const std::uint64_t size = FileSize(part);
        if (size > 0)
        {
            m_bytesHeld += size;
            ++m_partIndex;
            part = PartPath(m_targetPath, m_partIndex);
        }
        else
        {
            if (m_rangeRetries >= MaxRangeRetries)
            {
                LogError("Exceeded number of range retries (" + std::to_string(m_rangeRetries) + "); giving up");
                return false;
            }
            // Nothing arrived, so the index and the offset stay: the same range is requested again
            // into the same part file.
            ++m_rangeRetries;
        }
    }
    else
    {
        // First entry into range mode: the temporary file is the prefix that the parts extend, and
        // this first range request does not count as a retry.
        m_bytesHeld = FileSize(m_temporaryPath);
        m_rangeMode = true;
    }
    LogInfo("Current size of file downloaded is " + std::to_string(m_bytesHeld) + " bytes");
    LogInfo("Range requesting the rest of the file in " + part.string());
    IssueRangeRequest(part);
    return true;
}

bool HttpFileDownloader::IsExpectedPartialContent(const HttpResponsePtr& response) const
{
    if (!response || response->GetStatusCode() != 206)
        return false;
    const HttpHeaderMap& headers = response->GetHeaders();
    const HttpHeaderMap::const_iterator it = headers.find("Content-Range");
    if (it == headers.end())
        return false;
    // "bytes <first>-<last>/<length>": the first byte must be the one we asked for.
    const std::string expected = "bytes " + std::to_string(m_bytesHeld) + "-";
    // The trailing "-" ends the number, so that an expected 100 does not match "bytes
    // 1000-1999/2000".
    return it->second.compare(0, expected.size(), expected) == 0;
}

void HttpFileDownloader::OnRangeComplete(const boost::system::error_code& error, const HttpResponsePtr& response)
{
    // This must be evaluated before RangeStep, which may advance m_bytesHeld and so change the
    // offset that the reply is compared with.
    const bool delivered = IsExpectedPartialContent(response);
    if (!error && delivered)
        return Complete(response->GetContentType());
    // A 200 means that the server ignored the range and sent the resource from its first byte.
    // Appending that part would repeat the bytes already held, so it replaces them instead.
    if (!error && response && response->GetStatusCode() == 200)
        return CompleteFromWholePart(response->GetContentType());
    // Only the bytes of the range we asked for are progress: any other body (an error
    // page, a range starting elsewhere, a whole resource that broke off) stays out of
    // the target and makes this an attempt that delivered nothing.
    if (!delivered)
        RemoveFile(PartPath(m_targetPath, m_partIndex));
    // After the removal above the part's size reads as 0, so RangeStep counts a retry. A delivered
    // range that broke off keeps its part and counts as progress if it is not empty.
    if (RangeStep())
        return;
    // The error reported depends on the last reply: a 404 is reported as that HTTP status even if
    // the transfer also broke, while a broken 200, or a broken 206 of the right range, reports the
    // transfer's own error.
    const std::uint32_t status = response ? response->GetStatusCode() : 0;
    if (status == 206 && !delivered)
        // Partial content, but not of the range that was asked for.
        Fail(boost::system::error_code(boost::system::errc::protocol_error, boost::system::generic_category()));
    else if (!error || (response && status != 200 && status != 206))
        Fail(ErrorCategoryHttpStatus::MakeErrorCode(static_cast<int>(status)));
    else
        Fail(error);
}

void HttpFileDownloader::Complete(const std::string& contentType)
{
    if (m_rangeMode)
    {
        // Merging comes before publishing, so the target is replaced only once the temporary file
        // is complete. If either step fails, Fail removes the temporary file and the remaining
        // parts.
        const boost::system::error_code merged = Merge();
        if (merged)
            return Fail(merged);
    }
    const boost::system::error_code published = Publish();
    if (published)
        return Fail(published);
    LogInfo("Successful download");
    // The call goes through a local copy, so the running function object stays intact even if
    // m_handler is assigned meanwhile.
    const DownloadHandler handler = m_handler;
    handler(Success(), contentType);
}

void HttpFileDownloader::CompleteFromWholePart(const std::string& contentType)
{
    // The whole resource arrived in the current part file, while the temporary file
    // holds only what the broken attempt delivered: the part becomes the download.
    LogInfo("Initial download was successful");
    boost::system::error_code error;
    boost::filesystem::rename(PartPath(m_targetPath, m_partIndex), m_temporaryPath, error);
    if (!error)
        error = Publish();
    if (error)
        return Fail(error);
    // The loop stops short of m_partIndex because that part has been renamed away; the earlier
    // ones hold fragments that are no longer needed.
    for (std::uint64_t n = 0; n < m_partIndex; ++n)
        RemoveFile(PartPath(m_targetPath, n));
    const DownloadHandler handler = m_handler;
    handler(Success(), contentType);
}

boost::system::error_code HttpFileDownloader::Publish()
{
    boost::system::error_code error;
    boost::filesystem::rename(m_temporaryPath, m_targetPath, error);
    return error;
}

void HttpFileDownloader::Fail(const boost::system::error_code& error)
{
    LogError(error, "File Download failure:");
    RemoveFile(m_temporaryPath);
    // Outside range mode no part was requested, so a file that happens to be named like one is
    // left alone. In range mode the current part is included, hence "<=".
    if (m_rangeMode)
    {
        for (std::uint64_t n = 0; n <= m_partIndex; ++n)
            RemoveFile(PartPath(m_targetPath, n));
    }
    const DownloadHandler handler = m_handler;
    handler(error, std::string());
}

boost::system::error_code HttpFileDownloader::Merge()
{
    try
    {
        const Utility::IBinaryFilePtr target = Utility::BinaryFileFactory::Instance()->OpenAlways(m_temporaryPath);
        // Writing starts at the end of the prefix, and the parts follow in index order, which is
        // the order of their offsets.
        target->Seek(target->GetLength());
        Utility::SimpleBuffer buffer(MergeBufferSize);
        for (std::uint64_t n = 0; n <= m_partIndex; ++n)
        {
            const boost::filesystem::path part = PartPath(m_targetPath, n);
            boost::system::error_code statusError;
            const boost::filesystem::file_status status = boost::filesystem::status(part, statusError);
            // A part without a file contributes no bytes and is skipped; opening it would
            // otherwise end the merge.
            if (status.type() == boost::filesystem::status_error || status.type() == boost::filesystem::file_not_found)
                continue;
            {
                // The inner scope releases the source before the part is removed, since Windows
                // can refuse to delete an open file.
                const Utility::IBinaryFilePtr source = Utility::BinaryFileFactory::Instance()->OpenReadOnly(part);
                unsigned long long remaining = source->GetLength();
                while (remaining > 0)
                {
                    // The minimum is taken in 64 bits before narrowing, so a large length is not
                    // cut off where size_t is smaller. A part of 2500000 bytes is copied as
                    // 1048576, 1048576 and 402848.
                    const std::size_t chunk =
                        static_cast<std::size_t>(std::min<unsigned long long>(remaining, MergeBufferSize));
                    source->Read(buffer, 0, chunk);
                    target->Write(buffer, 0, chunk);
                    remaining -= chunk;
                }
            }
            RemoveFile(part);
        }
    }
    catch (const std::exception& e)
    {
        // An exception that carries an error code keeps it for the handler; others become a
        // general I/O error.
        if (Core::HasErrorCode(e))
            return Core::GetErrorCode(e);
        return boost::system::error_code(boost::system::errc::io_error, boost::system::generic_category());
    }
    return Success();
}

// A failure counts as size 0, so RangeStep treats a missing part like an empty one: nothing was
// delivered.
std::uint64_t HttpFileDownloader::FileSize(const boost::filesystem::path& path)
{
    boost::system::error_code error;
    const std::uint64_t size = boost::filesystem::file_size(path, error);
    if (error)
    {
        LogError(error, "Failed to get filesize of " + path.string() + ":");
        return 0;
    }
    return size;
}

void HttpFileDownloader::RemoveFile(const boost::filesystem::path& path)
{
    LogInfo("About to remove file:" + path.string());
    boost::system::error_code error;
    boost::filesystem::remove(path, error);
    if (error)
        LogError(error, "Failed to remove file:" + path.string());
}

std::string HttpFileDownloader::Prefix() const
{
    return "[HttpFileDownloader] uri:" + Utility::UrlForLog(m_uri->ToString()) + " filePath:" + m_targetPath.string() + " ";
}

void HttpFileDownloader::LogInfo(const std::string& text)
{
    // The prefix is built inside the condition, so a disabled level costs no string work.
    if (const LogAt log{LogLevel::Info})
        log(Prefix() + text);
}

void HttpFileDownloader::LogError(const std::string& text)
{
    if (const LogAt log{LogLevel::Error})
        log(Prefix() + text);
}

void HttpFileDownloader::LogError(const boost::system::error_code& error, const std::string& text)
{
    if (const LogAt log{LogLevel::Error})
        log(error, Prefix() + text);
}

} // namespace Net
} // namespace Tavrin
