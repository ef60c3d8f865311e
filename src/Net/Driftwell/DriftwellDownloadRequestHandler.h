/*
 * Declares the queue between callers who want a copy of the file and the download that produces
 * it. AddRequestImpl queues until CompleteImpl delivers the outcome; both end in HandleRequest,
 * which does the copy and posts the answer.
 */
#pragma once

#include "IO/IOService.h"
#include "Net/Driftwell/IDriftwellDownloadRequestHandler.h"

#include <deque>
#include <string>
#include <utility>

namespace Tavrin {
namespace Net {
namespace Driftwell {

class IDriftwellDiskFile;

class DriftwellDownloadRequestHandler : public IDriftwellDownloadRequestHandler
{
public:
    // The disk file and the media type are the file's and outlive the handler.
    DriftwellDownloadRequestHandler(IO::io_service& service, IDriftwellDiskFile* diskFile,
                                    const std::string* mediaType, const std::string& logCategory,
                                    const std::string& logPrefix);

    std::size_t GetWaitingCount() const { return m_waiting.size(); }

private:
    void CompleteImpl(const boost::system::error_code& result) override;
    void AddRequestImpl(const boost::filesystem::path& destination, const RequestHandler& handler) override;
    void HandleRequest(const boost::filesystem::path& destination, const RequestHandler& handler);

    IO::io_service& m_service;
    IDriftwellDiskFile* const m_diskFile;
    // Read only after a successful copy, so the string may still be filled in after construction.
    const std::string* const m_mediaType;
    const std::string m_logCategory;
    const std::wstring m_logPrefix;
    // Goes from false to true at the first CompleteImpl and never back.
    bool m_completed;
    boost::system::error_code m_result;
    // Grows only while m_completed is false, and is answered in order of arrival.
    std::deque<std::pair<boost::filesystem::path, RequestHandler>> m_waiting;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
