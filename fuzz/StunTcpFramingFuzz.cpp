// STUN over a TCP or TLS stream, from the received bytes: the first byte chooses the
// size of the reads the stream gives (1 to 256 bytes), the rest is the stream. The
// bytes go through the raw TCP/TLS transport alone and through the transport with a
// TCP router and a STUN handler on top; nothing may read outside the buffer, loop
// without end or throw, and both must see the same messages and the same failure.

#include "StunTcpFramingDriver.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Tavrin::Net::Stun::Testing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t chunk = std::size_t(data[0]) + 1;
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::string> alone = FeedTransport(stream, chunk);
    const std::vector<std::string> routed = FeedRouter(stream, chunk);
    if (alone.size() != routed.size())
        std::abort();
    for (std::size_t i = 0; i < alone.size(); ++i)
    {
        // The router's failure line is the transport's without the byte count.
        const std::string& line = alone[i];
        const std::string expected = line.compare(0, 8, "failure ") == 0 ? line.substr(0, line.rfind(' ')) : line;
        if (routed[i] != expected)
            std::abort();
    }
    return 0;
}
