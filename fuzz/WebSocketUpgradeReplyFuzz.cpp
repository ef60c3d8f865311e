// A WebSocket opening reply as the connector reads it from the connection: the input
// is split at each line feed (kept) and fed line by line. Nothing may crash; success
// needs the 101 status line and its blank line among the kept lines, and an error is
// always one of the two the connector reports.

#include "Net/WebSocket/WebSocketUpgradeReply.h"

#include "Net/Http/ErrorCategoryHttpStatus.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Tavrin::Net::WebSocketUpgradeReply reply("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    std::size_t start = 0;
    while (start < text.size() && !reply.IsComplete())
    {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        reply.HandleLine(text.substr(start, end - start));
        start = end;
    }
    const boost::system::error_code error = reply.GetError();
    if (reply.Succeeded())
    {
        if (error || reply.GetHeaderLines().empty() || reply.GetHeaderLines().front().compare(0, 5, "HTTP/") != 0)
            std::abort();
    }
    else if (error.category() != Tavrin::Net::ErrorCategoryHttpStatus::MakeErrorCode(404).category() && error.value() != EBADMSG)
        std::abort();
    return 0;
}
