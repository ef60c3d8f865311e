#pragma once

#include "Endpoint/PeerToPeer/PeerToPeerSchemaForward.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Text/StringTypes.h"

#include <boost/range/any_range.hpp>

#include <cstddef>

namespace Tavrin {
namespace Utility {
class ISerializable;
}
namespace Endpoint {
namespace PeerToPeer {

// One content a session offers, with the transport that carries it and that
// transport's information as opaque bytes. A copyable value inside an initiate
// content; from the wire it requires a name, a format and a transport name
// (parameters and transport information may be empty), else throws
// SerializationException.
class PeerToPeerContentRecord
{
public:
    // Serialises the parameters and the transport information at once; checks nothing.
    PeerToPeerContentRecord(const Utility::Utf8String& name, const Utility::Utf8String& format,
                            const Utility::ISerializable& parameters, const Utility::Utf8String& transportName,
                            const Utility::ISerializable& transportInfo);
    explicit PeerToPeerContentRecord(const ProtoBuf::PeerToPeer_Content& message);

    const Utility::Utf8String& GetName() const { return m_name; }
    const Utility::Utf8String& GetFormat() const { return m_format; }
    const Utility::SimpleBuffer& GetParameters() const { return m_parameters; }
    const Utility::Utf8String& GetTransportName() const { return m_transportName; }
    const Utility::SimpleBuffer& GetTransportInfo() const { return m_transportInfo; }

    // Clears the message and writes all five fields into it.
    void ToProtocolBuffer(ProtoBuf::PeerToPeer_Content& message) const;

private:
    Utility::Utf8String m_name;
    Utility::Utf8String m_format;
    Utility::SimpleBuffer m_parameters;
    Utility::Utf8String m_transportName;
    Utility::SimpleBuffer m_transportInfo;
};

typedef boost::any_range<const PeerToPeerContentRecord, boost::forward_traversal_tag, const PeerToPeerContentRecord&,
                         std::ptrdiff_t>
    PeerToPeerContentRecordRange;

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
