/*
 * Fetches a file's metadata record by an HTTP GET and hands the caller either the record or an
 * error code. HandleResponse tests the reply in steps, from transport and status to content type
 * and body, and stops at the first failure. ReadRecord then turns the body into a record and its
 * exceptions into codes. Each failure is logged with the url before the handler is called.
 */
#include "Net/Driftwell/FileMetadataDownloader.h"

#include "Json/JsonText.h"
#include "Net/Driftwell/JsonSerializationDownloadFileMetadata.h"
#include "Net/Http/ErrorCategoryHttpStatus.h"
#include "Net/Http/HttpRequest.h"
#include "Net/Http/HttpUri.h"
#include "Net/Http/IHttpClient.h"
#include "Utility/Exceptions/BaseException.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Driftwell {

namespace {

boost::system::error_code Generic(boost::system::errc::errc_t value)
{
    return boost::system::errc::make_error_code(value);
}

// The record, or why the body is none: the reader's own code where it attached one,
// else EBADMSG. The reader's failures come as several exception types, and none of
// them may leave this completion.
boost::system::error_code ReadRecord(const std::string& body, DownloadFileMetadataPtr& record)
{
    ::Json::Value value(::Json::objectValue);
    try
    {
        value = Json::StringToJson(body);
    }
    catch (const Utility::SerializationException&)
    {
        // Text that is no JSON reads as an empty object, which the record reader refuses.
        value = ::Json::Value(::Json::objectValue);
    }
    try
    {
        // The record is assigned only after the reader has succeeded, so on a failure the caller's
        // pointer stays as it was.
        record = boost::make_shared<DownloadFileMetadata>(DeserializeFileMetadata(value));
        return boost::system::error_code();
    }
    catch (const std::exception& e)
    {
        // The second test matters: an attached code of value zero would look like success to the
        // caller while no record was set. Such a case falls through to bad_message.
        if (Core::HasErrorCode(e) && Core::GetErrorCode(e))
            return Core::GetErrorCode(e);
    }
    return Generic(boost::system::errc::bad_message);
}

} // namespace

boost::shared_ptr<FileMetadataDownloader> FileMetadataDownloader::Create(const boost::shared_ptr<IHttpClient>& httpClient)
{
    // The object must be owned by a shared_ptr, as DownloadFileMetadataImpl calls
    // shared_from_this.
    return boost::shared_ptr<FileMetadataDownloader>(new FileMetadataDownloader(httpClient));
}

FileMetadataDownloader::FileMetadataDownloader(const boost::shared_ptr<IHttpClient>& httpClient)
    : m_httpClient(httpClient)
{
}

// The url is dereferenced at once and must not be null. It is also bound into the completion with
// the handler, which keeps both until the reply comes.
void FileMetadataDownloader::DownloadFileMetadataImpl(const boost::shared_ptr<HttpUri>& url,
                                                      const MetadataHandler& handler)
{
    // Only a weak pointer to the downloader goes into the completion, so a pending request does
    // not keep the downloader alive.
    m_httpClient->AsyncRequest(
        HttpRequest(HttpMethod::GET, *url),
        Utility::MakeWeakMethod(boost::weak_ptr<FileMetadataDownloader>(shared_from_this()),
                                boost::bind(&FileMetadataDownloader::HandleResponse, boost::placeholders::_1,
                                            boost::placeholders::_2, boost::placeholders::_3, url, handler)));
}

// Every path calls the handler once and returns. A failure comes with a non-zero code and a null
// record, a success with a zero code and the record.
void FileMetadataDownloader::HandleResponse(const boost::system::error_code& error, const HttpResponsePtr& response,
                                            const boost::shared_ptr<HttpUri>& url, const MetadataHandler& handler)
{
    const std::string text = url->ToString();
    const Utility::LogAt log{Utility::LogLevel::Error};
    if (error || !response)
    {
        // A client that reports neither a code nor a reply still gets an answer.
        const boost::system::error_code failure = error ? error : Generic(boost::system::errc::io_error);
        log(failure, "Failed to download meta-data file at url=" + text + " : ");
        return handler(failure, DownloadFileMetadataPtr());
    }
    // Only 200 is accepted, so other 2xx replies fail too. The status itself becomes the code: a
    // 404 reaches the handler as 404 in the HTTP status category.
    if (response->GetStatusCode() != 200)
    {
        const boost::system::error_code status =
            ErrorCategoryHttpStatus::MakeErrorCode(static_cast<int>(response->GetStatusCode()));
        log(status, "Failed to download meta-data file due to HttpStatus error from url=" + text + ":");
        return handler(status, DownloadFileMetadataPtr());
    }
    // The reply keeps parameters apart from the media type; either must be as sent.
    if (response->GetContentType() != "application/json" || !response->GetContentTypeParameters().empty())
    {
        // Joined again for the log only: "application/json" with the parameters "charset=utf-8" is
        // refused and shown as "application/json; charset=utf-8".
        const std::string type = response->GetContentTypeParameters().empty()
                                     ? response->GetContentType()
                                     : response->GetContentType() + "; " + response->GetContentTypeParameters();
        log("ContentType(" + type + ") from url=" + text + " is not supported for download meta-data file");
        return handler(Generic(boost::system::errc::not_supported), DownloadFileMetadataPtr());
    }
    // An empty body gets a code of its own, so the caller can tell it from a body that could not
    // be read.
    if (response->GetContent().empty())
    {
        log("Content is empty from url=" + text);
        return handler(Generic(boost::system::errc::no_message_available), DownloadFileMetadataPtr());
    }
    DownloadFileMetadataPtr record;
    // This code may come from the metadata reader, such as one for an empty file name, or be the
    // general bad_message.
    const boost::system::error_code failure = ReadRecord(response->GetContent(), record);
    if (failure)
    {
        log(failure, "Failed to deserialize json file from url=" + text + " : ");
        return handler(failure, DownloadFileMetadataPtr());
    }
    handler(boost::system::error_code(), record);
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
