#pragma once

#include "Endpoint/PeerToPeer/PeerToPeerSchemaForward.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Text/StringTypes.h"

#include <boost/range/any_range.hpp>

#include <cstddef>
#include <cstdint>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// One inner transport of the multiple-connection transport: its name, its number in
// the multiple-connection channel (0 to 7, the same on both sides) and its own
// information as opaque bytes. A copyable value; from the wire it requires a
// transport name and an index below 8, else throws SerializationException.
class PeerToPeerTransportMultipleConnectionConnectionRecord
{
public:
    // Copies the information; checks nothing.
    PeerToPeerTransportMultipleConnectionConnectionRecord(const Utility::Utf8String& transportName, std::int32_t index,
                                                          Utility::ConstBufferDescriptor transportInfo);
    explicit PeerToPeerTransportMultipleConnectionConnectionRecord(
        const ProtoBuf::PeerToPeer_MultipleConnection_Connection& message);

    // The largest index plus one.
    static constexpr std::int32_t MaxConnections() { return 8; }

    const Utility::Utf8String& GetTransportName() const { return m_transportName; }
    std::int32_t GetIndex() const { return m_index; }
    const Utility::SimpleBuffer& GetTransportInfo() const { return m_transportInfo; }

    // Clears the message and writes the name, the index and the information into it.
    void ToProtocolBuffer(ProtoBuf::PeerToPeer_MultipleConnection_Connection& message) const;

private:
    Utility::Utf8String m_transportName;
    std::int32_t m_index;
    Utility::SimpleBuffer m_transportInfo;
};

typedef boost::any_range<const PeerToPeerTransportMultipleConnectionConnectionRecord, boost::forward_traversal_tag,
                         const PeerToPeerTransportMultipleConnectionConnectionRecord&, std::ptrdiff_t>
    PeerToPeerTransportMultipleConnectionConnectionRecordRange;

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
