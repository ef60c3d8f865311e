// STUN and ChannelData on a TCP or TLS stream to a TURN server, from the received
// bytes: the first byte chooses the size of the reads the stream gives (1 to 256
// bytes), the rest is the stream. The bytes go through the TURN-over-TCP transport
// alone and through the transport with a TCP router, a STUN handler and an
// application-data reader on top; nothing may read outside the buffer, loop without
// end or throw, and the router may hand its reader only whole ChannelData frames.

#include "Net/Turn/TurnTcpFramingDriver.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Tavrin::Net::Turn::Testing;

namespace {

// The bytes of the ChannelData frames that the transport delivered whole, in order.
std::size_t WholeChannelDataBytes(const std::vector<std::string>& lines)
{
    std::size_t bytes = 0;
    for (const std::string& line : lines)
        if (line.compare(0, 5, "data ") == 0)
            bytes += std::stoul(line.substr(5));
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t chunk = std::size_t(data[0]) + 1;
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::string> alone = FeedTurnTransport(stream, chunk);
    const std::vector<std::string> routed = FeedTurnRouter(stream, chunk);
    // The same stream read in single bytes frames the same way.
    if (FeedTurnTransport(stream, 1) != alone)
        std::abort();
    // routed: the handler's lines, then "data <n> <hash>", "reader ...", "consumed ...".
    if (routed.size() < 3)
        std::abort();
    const std::string& reader = routed[routed.size() - 3];
    if (std::stoul(reader.substr(5)) != WholeChannelDataBytes(alone))
        std::abort();
    return 0;
}
