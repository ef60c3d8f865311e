// The WebSocket frame reader on arbitrary bytes: it never reads outside what it is
// given, and feeding the same input in chunks of every size gives the same messages,
// control frames and violation as feeding it whole, and no close frame passes with a
// code that may not be sent or a reason that is not UTF-8. The first byte picks the role
// (bit 0: server, so frames must be masked) and a limit on the data bytes taken per
// call (bits 1-3; 0 means none).

#include "Net/WebSocket/WebSocketFrameReader.h"
#include "Utility/Text/StringConversion.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

using Tavrin::Net::WebSocketFrameReader;

const std::size_t MaxInput = 1024;

bool IsCloseCodeAllowedOnTheWire(int code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

std::string Feed(const std::vector<std::uint8_t>& input, std::size_t chunk, bool server, std::size_t limit)
{
    std::vector<std::uint8_t> bytes(input);
    WebSocketFrameReader reader(server);
    std::string log;
    std::string message;
    std::size_t position = 0;
    std::size_t available = 0;
    while (true)
    {
        const WebSocketFrameReader::Event event = reader.Next(bytes.data() + position, available - position, limit);
        if (event.consumed > available - position)
            std::abort();
        position += event.consumed;
        switch (event.type)
        {
        case WebSocketFrameReader::NeedMoreData:
            if (position != available)
                std::abort();
            if (available == bytes.size())
                return log + "|end";
            available = std::min(bytes.size(), available + chunk);
            break;
        case WebSocketFrameReader::DataBlocked:
            std::abort(); // the limit is never 0 here
        case WebSocketFrameReader::FrameHeader:
            log += "|h" + std::to_string(event.opcode) + ":" + std::to_string(event.payloadLength);
            break;
        case WebSocketFrameReader::DataPayload:
            if (event.size > limit || event.data != bytes.data() + position - event.consumed)
                std::abort();
            message.append(reinterpret_cast<const char*>(event.data), event.size);
            if (event.messageEnd)
            {
                log += "|m" + message;
                message.clear();
            }
            break;
        case WebSocketFrameReader::ControlFrame:
            if (event.size > WebSocketFrameReader::MaxControlPayload)
                std::abort();
            // No close frame passes with a code that may not be sent or a reason that is not UTF-8.
            if (event.hasCloseCode &&
                (!IsCloseCodeAllowedOnTheWire(event.closeCode) ||
                 !Tavrin::Utility::IsWellFormedUtf8(event.closeReason.data(), event.closeReason.size())))
                std::abort();
            log += "|c" + std::to_string(event.opcode) + ":" +
                   std::string(reinterpret_cast<const char*>(event.data), event.size);
            break;
        case WebSocketFrameReader::Violation:
            if (event.closeCode != 1002 && event.closeCode != 1003 && event.closeCode != 1007)
                std::abort();
            return log + "|v" + std::to_string(event.closeCode) + event.closeReason;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool server = (data[0] & 1) != 0;
    const std::size_t limitBits = (data[0] >> 1) & 7;
    const std::size_t limit = limitBits == 0 ? std::numeric_limits<std::size_t>::max() : limitBits;
    const std::vector<std::uint8_t> input(data + 1, data + std::min(size, MaxInput + 1));
    const std::string whole = Feed(input, input.size() + 1, server, limit);
    for (std::size_t chunk = 1; chunk <= input.size(); ++chunk)
        if (Feed(input, chunk, server, limit) != whole)
            std::abort();
    return 0;
}
