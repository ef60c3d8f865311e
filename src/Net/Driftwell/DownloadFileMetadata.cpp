/*
 * Holds the description of a downloadable file and derives two values from it: the digest length,
 * fixed at construction, and the piece count, worked out on each call.
 */
#include "Net/Driftwell/DownloadFileMetadata.h"

#include "Utility/Crypto/HashAlgorithmFactory.h"

#include <memory>

namespace Tavrin {
namespace Net {
namespace Driftwell {
// Nothing is checked here. The piece hashes are shared with the caller, not copied, so later
// changes to that buffer show through.
DownloadFileMetadata::DownloadFileMetadata(const std::wstring& fileName, const Utility::Utf8String& mediaType,
                                           std::uint64_t fileLength, const boost::posix_time::ptime& modificationDate,
                                           Utility::HashAlgorithmType hashType, std::uint64_t pieceLength,
                                           const boost::shared_ptr<Utility::SimpleBuffer>& pieceHashes,
                                           const HttpUri& fileUrl, const boost::optional<HttpUri>& trackerUrl)
    : m_fileName(fileName)
    , m_mediaType(mediaType)
    , m_fileLength(fileLength)
    , m_modificationDate(modificationDate)
    , m_hashType(hashType)
    , m_pieceLength(pieceLength)
    , m_hashLength(HashLengthOf(hashType))
    , m_pieceHashes(pieceHashes)
    , m_fileUrl(fileUrl)
    , m_trackerUrl(trackerUrl)
{
}

std::uint64_t DownloadFileMetadata::GetPieceCount() const
{
    return CountPieces(m_fileLength, m_pieceLength);
}

std::uint64_t CountPieces(std::uint64_t length, std::uint64_t pieceLength)
{
    // For length 10 and piece length 4 this is 2 + 1 = 3. Adding pieceLength - 1 before dividing
    // could wrap around for lengths near the 64-bit limit.
    return length / pieceLength + (length % pieceLength != 0 ? 1 : 0);
}

std::uint64_t HashLengthOf(Utility::HashAlgorithmType type)
{
    const std::unique_ptr<Utility::IHashAlgorithm> algorithm = Utility::HashAlgorithmFactory::Instance()->Create(type);
    return algorithm ? algorithm->GetHashLength() : 0;
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
