// The six signalling records that travel as bytes, on arbitrary input: the first byte
// chooses the record, the rest is what arrived. A record either refuses the bytes with
// SerializationException or reads them; what it read writes out, and what it wrote
// reads back into a record that writes the same bytes again.
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTerminateRequestContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoEdgeRelayRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoIceRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoMultipleConnectionRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoRequestContentRecord.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Exceptions/TracedException.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace Tavrin;
using namespace Tavrin::Endpoint::PeerToPeer;

template <typename Record>
void ReadWriteRead(Utility::ConstBufferDescriptor bytes)
{
    Utility::SimpleBuffer written;
    try
    {
        const Record record{bytes};
        written = Utility::SerializeToBuffer(record);
    }
    catch (const Utility::SerializationException&)
    {
        return;
    }
    // What we wrote is ours: it must read again, and write the same.
    const Record again{Utility::ConstBufferDescriptor(written)};
    const Utility::SimpleBuffer rewritten = Utility::SerializeToBuffer(again);
    if (rewritten.GetSize() != written.GetSize() ||
        (written.GetSize() != 0 && std::memcmp(rewritten.GetData(), written.GetData(), written.GetSize()) != 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // An exact-size copy, so that a read past the input is seen.
    const std::vector<std::uint8_t> bytes(data + 1, data + size);
    const Utility::ConstBufferDescriptor view(bytes.data(), bytes.size());
    switch (data[0] % 6)
    {
    case 0:
        ReadWriteRead<PeerToPeerInitiateRequestResultContentRecord>(view);
        break;
    case 1:
        ReadWriteRead<PeerToPeerTransportInfoRequestContentRecord>(view);
        break;
    case 2:
        ReadWriteRead<PeerToPeerTerminateRequestContentRecord>(view);
        break;
    case 3:
        ReadWriteRead<PeerToPeerTransportInfoEdgeRelayRecord>(view);
        break;
    case 4:
        ReadWriteRead<PeerToPeerTransportInfoIceRecord>(view);
        break;
    default:
        ReadWriteRead<PeerToPeerTransportInfoMultipleConnectionRecord>(view);
        break;
    }
    return 0;
}
