/*
 * Works out the offset, length and digest of a file's pieces from the sizes given at construction;
 * pieces count from 0, and an index is not checked against the piece count.
 */
#include "Net/Driftwell/DriftwellPieceInfo.h"

#include "Net/Driftwell/DownloadFileMetadata.h"

namespace Tavrin {
namespace Net {
namespace Driftwell {

// With pieces of 1000 bytes, a file of 2500 has a last piece of 500; a file of 2000 leaves no
// remainder, so its last piece is a full 1000.
DriftwellPieceInfo::DriftwellPieceInfo(std::uint64_t fileSize, std::uint64_t pieceSize, std::uint64_t hashSize,
                                       const Utility::ConstBufferDescriptor& hashes)
    : m_fileSize(fileSize)
    , m_pieceSize(pieceSize)
    , m_lastPieceLength(fileSize % pieceSize != 0 ? fileSize % pieceSize : pieceSize)
    , m_pieceCount(CountPieces(fileSize, pieceSize))
    , m_hashSize(hashSize)
    , m_hashes(hashes.data, hashes.size)
{
}

std::uint64_t DriftwellPieceInfo::GetFileSizeImpl() const
{
    return m_fileSize;
}

std::uint64_t DriftwellPieceInfo::GetPieceSizeImpl() const
{
    return m_pieceSize;
}

std::uint64_t DriftwellPieceInfo::GetPieceCountImpl() const
{
    return m_pieceCount;
}

std::uint64_t DriftwellPieceInfo::GetPieceOffsetImpl(std::uint64_t piece) const
{
    return piece * m_pieceSize;
}

std::uint64_t DriftwellPieceInfo::GetPieceLengthImpl(std::uint64_t piece) const
{
    return piece + 1 == m_pieceCount ? m_lastPieceLength : m_pieceSize;
}

std::uint64_t DriftwellPieceInfo::GetHashSizeImpl() const
{
    return m_hashSize;
}

Utility::ConstBufferDescriptor DriftwellPieceInfo::GetPieceHashImpl(std::uint64_t piece) const
{
    // Digests lie back to back: with a hash size of 20, piece 3 starts at byte 60. The result
    // points into m_hashes and must not outlive this object.
    return Utility::ConstBufferDescriptor(m_hashes.GetData() + piece * m_hashSize, static_cast<std::size_t>(m_hashSize));
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
