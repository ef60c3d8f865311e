// RFC 4571 frames of ICE over TCP, from the received bytes: the first byte chooses
// the size of the reads the stream gives (1 to 256 bytes), the rest is the stream.
// The bytes go through the ICE-TCP transport; nothing may read outside the buffer,
// loop without end or throw, the same stream read in single bytes must frame the
// same way, and the rest of the input, sent as application data, must come out in
// chunks that never pass for a fingerprinted STUN message.

#include "Net/Ice/IceTcpFramingDriver.h"
#include "Net/Ice/StunTransportProtocolIceTcpTls.h"
#include "Net/Stun/StunPacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice::Testing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t chunk = std::size_t(data[0]) + 1;
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::string> lines = FeedIceTcp(stream, chunk);
    if (FeedIceTcp(stream, 1) != lines)
        std::abort();
    for (const std::string& line : lines)
        if (line == "wrong endpoints" || line.find("outside the buffer") != std::string::npos)
            std::abort();

    Tavrin::Utility::ConstBufferDescriptor rest(stream.data(), stream.size());
    while (rest.size != 0)
    {
        const std::size_t taken = Ice::StunTransportProtocolIceTcpTls::GetApplicationDataChunkSize(rest);
        if (taken > Ice::StunTransportProtocolIceTcpTls::MaxPayloadSize || taken > rest.size ||
            Stun::IsStunPacket(rest, 0, taken, true) != 0)
            std::abort();
        // A chunk of 0 bytes leaves the caller nothing to send: the first bytes are
        // always a whole lookalike of at least 20 bytes, so it cannot happen.
        if (taken == 0)
            std::abort();
        rest = Tavrin::Utility::ConstBufferDescriptor(rest.data + taken, rest.size - taken);
    }
    return 0;
}
