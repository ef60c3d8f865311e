#pragma once

#include "Endpoint/PeerToPeer/PeerToPeerSchemaForward.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/ISerializable.h"
#include "Utility/Text/StringTypes.h"

#include <cstddef>
#include <memory>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// The information of the edge relay transport: the relay id (the initiator's, which
// the responder adopts) and the text of the sender's relay URI. From the wire it only
// requires bytes that parse; either field may be empty.
class PeerToPeerTransportInfoEdgeRelayRecord : public Utility::ISerializable
{
public:
    PeerToPeerTransportInfoEdgeRelayRecord(const Utility::Utf8String& relayId, const Utility::Utf8String& relayUri);
    explicit PeerToPeerTransportInfoEdgeRelayRecord(Utility::ConstBufferDescriptor bytes);
    ~PeerToPeerTransportInfoEdgeRelayRecord() override;

    PeerToPeerTransportInfoEdgeRelayRecord(const PeerToPeerTransportInfoEdgeRelayRecord&) = delete;
    PeerToPeerTransportInfoEdgeRelayRecord& operator=(const PeerToPeerTransportInfoEdgeRelayRecord&) = delete;

    const Utility::Utf8String& GetRelayId() const { return m_relayId; }
    const Utility::Utf8String& GetRelayUri() const { return m_relayUri; }

    std::size_t GetSerializedSize() const override;

protected:
    void SerializeImpl(void* destination, std::size_t size) const override;

private:
    Utility::Utf8String m_relayId;
    Utility::Utf8String m_relayUri;
    std::unique_ptr<ProtoBuf::PeerToPeer_EdgeRelay_TransportInfo> m_message;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
