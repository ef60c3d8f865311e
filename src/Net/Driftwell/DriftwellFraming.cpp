/*
 * Computes the size limits of peer frames and converts between a message and its length-prefixed
 * bytes. EncodeFrame and DecodeFrameLength must agree on the byte order, and a receiver checks the
 * decoded length against MaximumFrameLength before it allocates.
 */
#include "Net/Driftwell/DriftwellFraming.h"

#include "Net/Driftwell/GeneratedFiles/Driftwell.pb.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace Tavrin {
namespace Net {
namespace Driftwell {

std::uint64_t MaximumBlockLength(std::uint64_t configuredBlockLength)
{
    return std::max(configuredBlockLength, MinimumBlockBound);
}

std::uint64_t MaximumFrameLength(std::uint64_t configuredBlockLength, std::uint64_t pieceCount)
{
    // One bit per piece, rounded up: 9 pieces give 1 + 1 = 2 bytes.
    const std::uint64_t bitmapBytes = pieceCount / 8 + (pieceCount % 8 != 0 ? 1 : 0);
    // The parser takes at most 2 GiB - 1 bytes at once.
    const std::uint64_t parserLimit = 0x7fffffff;
    // With 16 KiB blocks and 1000 pieces this is max(1048576, 125) + 64 = 1048640.
    return std::min(std::max(MaximumBlockLength(configuredBlockLength), bitmapBytes) + FrameFieldAllowance,
                    parserLimit);
}

boost::shared_ptr<Utility::SimpleBuffer> EncodeFrame(const ProtoBuf::Message& message)
{
    // ByteSizeLong also fixes the cached sizes that the serialiser below relies on.
    const std::size_t length = message.ByteSizeLong();
    const boost::shared_ptr<Utility::SimpleBuffer> frame =
        boost::make_shared<Utility::SimpleBuffer>(FrameHeaderLength + length);
    std::uint8_t* data = frame->GetData();
    // A length of 300 is written as 00 00 01 2C.
    data[0] = static_cast<std::uint8_t>(length >> 24);
    data[1] = static_cast<std::uint8_t>(length >> 16);
    data[2] = static_cast<std::uint8_t>(length >> 8);
    data[3] = static_cast<std::uint8_t>(length);
    message.SerializeWithCachedSizesToArray(data + FrameHeaderLength);
    return frame;
}

std::uint32_t DecodeFrameLength(const std::uint8_t* data)
{
    // Each byte is widened first, as a byte of 0x80 or more shifted by 24 would not fit a signed
    // int.
    return (std::uint32_t(data[0]) << 24) | (std::uint32_t(data[1]) << 16) | (std::uint32_t(data[2]) << 8) |
           std::uint32_t(data[3]);
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
