// The session request reader on arbitrary bytes: a record with a URI that parses and
// a peer, or SerializationException; an accepted record written and read again is
// the same.
#include "Endpoint/Driftwell/DriftwellSessionRequest.h"
#include "Utility/Exceptions/TracedException.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Tavrin::Endpoint::Driftwell::DriftwellSessionRequest;
    std::string written;
    std::string uri;
    std::string peer;
    try
    {
        const DriftwellSessionRequest record(Tavrin::Utility::ConstBufferDescriptor(data, size));
        uri = record.GetFileUri().ToString();
        peer = record.GetPeer();
        if (peer.empty())
            std::abort();
        written.resize(record.GetSerializedSize());
        record.Serialize(Tavrin::Utility::MutableBufferDescriptor(&written[0], written.size()), 0, written.size());
    }
    catch (const Tavrin::Utility::SerializationException&)
    {
        return 0;
    }
    const DriftwellSessionRequest again(Tavrin::Utility::ConstBufferDescriptor(written.data(), written.size()));
    if (again.GetPeer() != peer || again.GetFileUri().ToString() != uri)
        std::abort();
    return 0;
}
