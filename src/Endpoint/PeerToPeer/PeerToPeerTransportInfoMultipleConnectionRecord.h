#pragma once

#include "Endpoint/PeerToPeer/PeerToPeerSchemaForward.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportMultipleConnectionConnectionRecord.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/ISerializable.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// The information of the multiple-connection transport: the largest segment payload
// the sender's channel handles, the sender's initial sequence number, and the inner
// transports whose information it sends. From the wire it requires, in this order, a
// segment size and an initial sequence other than 0 and connections that each obey
// the connection's own rules (else SerializationException); no connection at all is
// fine.
class PeerToPeerTransportInfoMultipleConnectionRecord : public Utility::ISerializable
{
public:
    PeerToPeerTransportInfoMultipleConnectionRecord(
        std::uint32_t maxSegmentSize, std::uint32_t initialSequence,
        const PeerToPeerTransportMultipleConnectionConnectionRecordRange& connections);
    explicit PeerToPeerTransportInfoMultipleConnectionRecord(Utility::ConstBufferDescriptor bytes);
    ~PeerToPeerTransportInfoMultipleConnectionRecord() override;

    PeerToPeerTransportInfoMultipleConnectionRecord(const PeerToPeerTransportInfoMultipleConnectionRecord&) = delete;
    PeerToPeerTransportInfoMultipleConnectionRecord& operator=(const PeerToPeerTransportInfoMultipleConnectionRecord&) =
        delete;

    std::uint32_t GetMaxSegmentSize() const { return m_maxSegmentSize; }
    std::uint32_t GetInitialSequence() const { return m_initialSequence; }
    PeerToPeerTransportMultipleConnectionConnectionRecordRange GetConnections() const;

    std::size_t GetSerializedSize() const override;

protected:
    void SerializeImpl(void* destination, std::size_t size) const override;

private:
    std::uint32_t m_maxSegmentSize;
    std::uint32_t m_initialSequence;
    std::vector<PeerToPeerTransportMultipleConnectionConnectionRecord> m_connections;
    std::unique_ptr<ProtoBuf::PeerToPeer_MultipleConnection_TransportInfo> m_message;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
