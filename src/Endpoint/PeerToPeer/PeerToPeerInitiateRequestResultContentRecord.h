#pragma once

#include "Endpoint/PeerToPeer/PeerToPeerContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerSchemaForward.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionId.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/ISerializable.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Text/StringTypes.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// The content of "initiate:1" and of the result that answers it: the application and
// its own opaque description of the session, the session id and the offered
// contents. From the wire it requires, in this order, an application name, a 16-byte
// session id, contents that each obey the content's own rules, and at least one
// content (else SerializationException); the application content may be empty.
class PeerToPeerInitiateRequestResultContentRecord : public Utility::ISerializable
{
public:
    // Serialises the application content at once; checks nothing.
    PeerToPeerInitiateRequestResultContentRecord(const Utility::Utf8String& applicationName,
                                                 const Utility::ISerializable& applicationContent,
                                                 const PeerToPeerSessionId& sessionId,
                                                 const PeerToPeerContentRecordRange& contents);
    explicit PeerToPeerInitiateRequestResultContentRecord(Utility::ConstBufferDescriptor bytes);
    ~PeerToPeerInitiateRequestResultContentRecord() override;

    PeerToPeerInitiateRequestResultContentRecord(const PeerToPeerInitiateRequestResultContentRecord&) = delete;
    PeerToPeerInitiateRequestResultContentRecord& operator=(const PeerToPeerInitiateRequestResultContentRecord&) =
        delete;

    const Utility::Utf8String& GetApplicationName() const { return m_applicationName; }
    const Utility::SimpleBuffer& GetApplicationContent() const { return m_applicationContent; }
    const PeerToPeerSessionId& GetSessionId() const { return m_sessionId; }
    // In message order.
    PeerToPeerContentRecordRange GetContents() const;

    std::size_t GetSerializedSize() const override;

protected:
    void SerializeImpl(void* destination, std::size_t size) const override;

private:
    Utility::Utf8String m_applicationName;
    Utility::SimpleBuffer m_applicationContent;
    PeerToPeerSessionId m_sessionId;
    std::vector<PeerToPeerContentRecord> m_contents;
    std::unique_ptr<ProtoBuf::PeerToPeer_InitiateRequestResultContent> m_message;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
