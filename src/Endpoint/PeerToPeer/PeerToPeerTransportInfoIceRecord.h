#pragma once

#include "Endpoint/PeerToPeer/PeerToPeerSchemaForward.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportIceCandidateRecord.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/ISerializable.h"
#include "Utility/Text/StringTypes.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// The information of the ICE transport: the sender's short-term credentials, whether
// it has gathered all its candidates, and a batch of its candidates. From the wire it
// requires, in this order, a user name, a password and candidates that each obey the
// candidate's own rules (else SerializationException); no candidate at all is fine.
class PeerToPeerTransportInfoIceRecord : public Utility::ISerializable
{
public:
    PeerToPeerTransportInfoIceRecord(const Utility::Utf8String& userName, const Utility::Utf8String& password,
                                     bool candidatesComplete,
                                     const PeerToPeerTransportIceCandidateRecordRange& candidates);
    explicit PeerToPeerTransportInfoIceRecord(Utility::ConstBufferDescriptor bytes);
    ~PeerToPeerTransportInfoIceRecord() override;

    PeerToPeerTransportInfoIceRecord(const PeerToPeerTransportInfoIceRecord&) = delete;
    PeerToPeerTransportInfoIceRecord& operator=(const PeerToPeerTransportInfoIceRecord&) = delete;

    const Utility::Utf8String& GetUserName() const { return m_userName; }
    const Utility::Utf8String& GetPassword() const { return m_password; }
    bool GetCandidatesComplete() const { return m_candidatesComplete; }
    PeerToPeerTransportIceCandidateRecordRange GetCandidates() const;

    std::size_t GetSerializedSize() const override;

protected:
    void SerializeImpl(void* destination, std::size_t size) const override;

private:
    Utility::Utf8String m_userName;
    Utility::Utf8String m_password;
    bool m_candidatesComplete;
    std::vector<PeerToPeerTransportIceCandidateRecord> m_candidates;
    std::unique_ptr<ProtoBuf::PeerToPeer_Ice_TransportInfo> m_message;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
