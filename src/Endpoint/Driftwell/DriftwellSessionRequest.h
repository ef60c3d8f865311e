#pragma once

#include "Net/Http/HttpUri.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/ISerializable.h"

#include <cstddef>
#include <string>

namespace Tavrin {
namespace Endpoint {
namespace Driftwell {

// The application content of a download session's initiate request: the file the
// initiator wants (its URI text) and the initiator's peer id, as the lite protobuf
// message SessionRequest. A record read from received bytes always holds a URI text
// that parses and a non-empty peer id.
class DriftwellSessionRequest : public Utility::ISerializable
{
public:
    // Larger contents are refused unread: a URI and a peer id take far less.
    static const std::size_t MaxSerializedSize = 16 * 1024;

    // Sets both fields, also when empty.
    DriftwellSessionRequest(const Net::HttpUri& fileUri, const std::string& peer);
    // Decodes and checks the bytes; throws SerializationException for bytes that are
    // no encoding of the message (or more than MaxSerializedSize), a file URI text
    // that does not parse, or an empty or absent peer id.
    explicit DriftwellSessionRequest(const Utility::ConstBufferDescriptor& bytes);

    Net::HttpUri GetFileUri() const;
    std::string GetPeer() const { return m_peer; }

    std::size_t GetSerializedSize() const override;

protected:
    // Throws SerializationException when size is less than GetSerializedSize().
    void SerializeImpl(void* destination, std::size_t size) const override;

private:
    std::string m_fileUri;
    std::string m_peer;
};

} // namespace Driftwell
} // namespace Endpoint
} // namespace Tavrin
