#pragma once

#include "Net/Driftwell/IDriftwellPieceInfo.h"
#include "Utility/Buffers/SimpleBuffer.h"

namespace Tavrin {
namespace Net {
namespace Driftwell {

// The piece geometry of a file's metadata, with its own copy of the piece digests.
class DriftwellPieceInfo : public IDriftwellPieceInfo
{
public:
    // pieceSize must not be 0 (the metadata's reader refuses it). The hashes are
    // copied: piece count * hash size bytes.
    DriftwellPieceInfo(std::uint64_t fileSize, std::uint64_t pieceSize, std::uint64_t hashSize,
                       const Utility::ConstBufferDescriptor& hashes);

protected:
    std::uint64_t GetFileSizeImpl() const override;
    std::uint64_t GetPieceSizeImpl() const override;
    std::uint64_t GetPieceCountImpl() const override;
    std::uint64_t GetPieceOffsetImpl(std::uint64_t piece) const override;
    std::uint64_t GetPieceLengthImpl(std::uint64_t piece) const override;
    std::uint64_t GetHashSizeImpl() const override;
    Utility::ConstBufferDescriptor GetPieceHashImpl(std::uint64_t piece) const override;

private:
    std::uint64_t m_fileSize;
    std::uint64_t m_pieceSize;
    // The piece size when the file is a whole number of pieces (an empty file too).
    std::uint64_t m_lastPieceLength;
    std::uint64_t m_pieceCount;
    std::uint64_t m_hashSize;
    Utility::SimpleBuffer m_hashes;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
