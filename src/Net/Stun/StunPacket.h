#pragma once

#include "Utility/Buffers/ConstBufferDescriptor.h"

#include <cstddef>

namespace Tavrin {
namespace Net {
namespace Stun {

// 20 + the header's length when the bytes at offset start with a STUN header (top
// type bits 0, the magic cookie, a length that is a multiple of 4), else 0. Does
// not compare the result with available: the stream framing asks how much to read.
std::size_t GetStunMessageLength(const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
                                 std::size_t available);

// 0 when the bytes at offset are not an acceptable STUN message; otherwise how many
// of them form the message that was checked. Every attribute must lie inside the
// header's length; the walk ends after FINGERPRINT, and after MESSAGE-INTEGRITY at
// anything but FINGERPRINT, and the result then ends there too: build the message
// from exactly that many bytes, so that what follows is never read or taken as
// covered by the integrity. With requireFingerprint a FINGERPRINT must be present
// and match. Never fails; never reads outside the buffer.
std::size_t IsStunPacket(const Utility::ConstBufferDescriptor& buffer, std::size_t offset, std::size_t available,
                         bool requireFingerprint);

} // namespace Stun
} // namespace Net
} // namespace Tavrin
