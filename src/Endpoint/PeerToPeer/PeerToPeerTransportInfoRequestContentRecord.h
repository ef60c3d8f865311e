#pragma once

#include "Endpoint/PeerToPeer/PeerToPeerSchemaForward.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionId.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/ISerializable.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Text/StringTypes.h"

#include <cstddef>
#include <memory>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// The content of "transport-info:1": further information of the transport of one
// content of a session, named by the content's name. From the wire it requires, in
// this order, a 16-byte session id and a content name (else
// SerializationException); the information may be empty.
class PeerToPeerTransportInfoRequestContentRecord : public Utility::ISerializable
{
public:
    // Serialises the information at once; checks nothing.
    PeerToPeerTransportInfoRequestContentRecord(const PeerToPeerSessionId& sessionId,
                                                const Utility::Utf8String& contentName,
                                                const Utility::ISerializable& transportInfo);
    explicit PeerToPeerTransportInfoRequestContentRecord(Utility::ConstBufferDescriptor bytes);
    ~PeerToPeerTransportInfoRequestContentRecord() override;

    PeerToPeerTransportInfoRequestContentRecord(const PeerToPeerTransportInfoRequestContentRecord&) = delete;
    PeerToPeerTransportInfoRequestContentRecord& operator=(const PeerToPeerTransportInfoRequestContentRecord&) = delete;

    const PeerToPeerSessionId& GetSessionId() const { return m_sessionId; }
    const Utility::Utf8String& GetContentName() const { return m_contentName; }
    const Utility::SimpleBuffer& GetTransportInfo() const { return m_transportInfo; }

    std::size_t GetSerializedSize() const override;

protected:
    void SerializeImpl(void* destination, std::size_t size) const override;

private:
    PeerToPeerSessionId m_sessionId;
    Utility::Utf8String m_contentName;
    Utility::SimpleBuffer m_transportInfo;
    std::unique_ptr<ProtoBuf::PeerToPeer_TransportInfoRequestContent> m_message;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
