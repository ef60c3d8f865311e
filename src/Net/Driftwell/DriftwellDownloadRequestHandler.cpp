/*
 * Holds copy requests until the outcome of the download is known, then answers them by copying the
 * finished file to the path each one names. A request that comes after the outcome skips the queue
 * and is handled at once with the stored result. Answers are posted to the io_service, so a
 * handler does not run inside the call that settled its request.
 */
#include "Net/Driftwell/DriftwellDownloadRequestHandler.h"

#include "Net/Driftwell/IDriftwellDiskFile.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Text/StringConversion.h"

#include <boost/asio/post.hpp>

namespace Tavrin {
namespace Net {
namespace Driftwell {

DriftwellDownloadRequestHandler::DriftwellDownloadRequestHandler(IO::io_service& service,
                                                                 IDriftwellDiskFile* diskFile,
                                                                 const std::string* mediaType,
                                                                 const std::string& logCategory,
                                                                 const std::string& logPrefix)
    : m_service(service)
    , m_diskFile(diskFile)
    , m_mediaType(mediaType)
    , m_logCategory(logCategory)
    , m_logPrefix(Utility::Utf8ToWide(logPrefix))
    , m_completed(false)
{
}

void DriftwellDownloadRequestHandler::CompleteImpl(const boost::system::error_code& result)
{
    // Both fields are set before the queue is drained: HandleRequest reads m_result, and a request
    // added meanwhile must not be queued.
    m_result = result;
    m_completed = true;
    while (!m_waiting.empty())
    {
        // Copied out, because pop_front destroys the element while HandleRequest still needs both
        // halves.
        const std::pair<boost::filesystem::path, RequestHandler> request = m_waiting.front();
        m_waiting.pop_front();
        HandleRequest(request.first, request.second);
    }
}

void DriftwellDownloadRequestHandler::AddRequestImpl(const boost::filesystem::path& destination,
                                                     const RequestHandler& handler)
{
    if (!m_completed)
        m_waiting.emplace_back(destination, handler);
    else
        HandleRequest(destination, handler);
}

void DriftwellDownloadRequestHandler::HandleRequest(const boost::filesystem::path& destination,
                                                    const RequestHandler& handler)
{
    // A failed download skips the copy; otherwise CopyTo reports into the same variable. Either
    // way the handler gets one error, with an empty text instead of the media type.
    boost::system::error_code error = m_result;
    if (!error)
        m_diskFile->CopyTo(destination, error);
    std::string text;
    if (error)
        Utility::LogAt{Utility::LogLevel::Error}(error, m_logPrefix + L"Failed to copy file to " + Utility::Utf8ToWide(destination.string()));
    else
    {
        Utility::LogAt{Utility::LogLevel::Info}(m_logPrefix + L"Copied file to " + Utility::Utf8ToWide(destination.string()));
        text = *m_mediaType;
    }
    // The lambda owns copies, since the locals are gone when it runs.
    boost::asio::post(m_service, [handler, error, text] { handler(error, text); });
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
