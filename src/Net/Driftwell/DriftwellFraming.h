#pragma once

// The frames of the peer wire: a 4-byte big-endian length N and N bytes of one
// Message. N = 0 is an empty message.

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>

namespace Tavrin {
namespace Utility {
class SimpleBuffer;
}
namespace Net {
namespace Driftwell {

namespace ProtoBuf {
class Message;
}

const std::size_t FrameHeaderLength = 4;

// The wire announces lengths up to 4 GiB - 1, and a receiver allocates what the
// length says. The largest frames the system takes are a Block of the configured
// block length and a PieceBitmap of the file's piece count; each carries a few
// fields beside its bytes, which this allowance covers (a Block's other fields take
// at most 35 bytes, a PieceBitmap's at most 20).
const std::uint64_t FrameFieldAllowance = 64;
// Blocks of up to this length are always taken, whatever the configured length.
const std::uint64_t MinimumBlockBound = 1024 * 1024;

// The longest block a peer may ask for or send: max(block length, 1 MiB).
std::uint64_t MaximumBlockLength(std::uint64_t configuredBlockLength);

// The longest frame body a receiver accepts for a file of pieceCount pieces: the
// longer of a Block frame of the longest block length and a PieceBitmap frame of the
// piece count, each with the field allowance.
std::uint64_t MaximumFrameLength(std::uint64_t configuredBlockLength, std::uint64_t pieceCount);

// The whole frame of message: header and body in one buffer.
boost::shared_ptr<Utility::SimpleBuffer> EncodeFrame(const ProtoBuf::Message& message);

// The big-endian frame length at data (4 bytes).
std::uint32_t DecodeFrameLength(const std::uint8_t* data);

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
