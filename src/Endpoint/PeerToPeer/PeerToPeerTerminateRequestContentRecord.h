#pragma once

#include "Endpoint/PeerToPeer/PeerToPeerSchemaForward.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionId.h"
#include "Endpoint/PeerToPeer/PeerToPeerTerminationReason.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/ISerializable.h"

#include <cstddef>
#include <memory>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// The content of "terminate:1": the session and why its sender ends it. From the wire
// it requires a 16-byte session id (else SerializationException); a reason that is
// absent or none of the known ones reads as Success.
class PeerToPeerTerminateRequestContentRecord : public Utility::ISerializable
{
public:
    PeerToPeerTerminateRequestContentRecord(const PeerToPeerSessionId& sessionId, PeerToPeerTerminationReason reason);
    explicit PeerToPeerTerminateRequestContentRecord(Utility::ConstBufferDescriptor bytes);
    ~PeerToPeerTerminateRequestContentRecord() override;

    PeerToPeerTerminateRequestContentRecord(const PeerToPeerTerminateRequestContentRecord&) = delete;
    PeerToPeerTerminateRequestContentRecord& operator=(const PeerToPeerTerminateRequestContentRecord&) = delete;

    const PeerToPeerSessionId& GetSessionId() const { return m_sessionId; }
    PeerToPeerTerminationReason GetReason() const { return m_reason; }

    std::size_t GetSerializedSize() const override;

protected:
    void SerializeImpl(void* destination, std::size_t size) const override;

private:
    PeerToPeerSessionId m_sessionId;
    PeerToPeerTerminationReason m_reason;
    std::unique_ptr<ProtoBuf::PeerToPeer_TerminateRequestContent> m_message;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
