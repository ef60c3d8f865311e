#pragma once

#include "Net/Http/HttpUri.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Crypto/HashAlgorithmType.h"
#include "Utility/Text/StringTypes.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/optional/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {
namespace Driftwell {

// The description of one downloadable file: its name, media type, length and
// modification date, how it is cut into pieces with the expected digest of each,
// where the whole file can be fetched over HTTP, and the tracker of its peers when
// it has one. A value record; the reader of its JSON form
// (JsonSerializationDownloadFileMetadata.h) is what validates outside input.
class DownloadFileMetadata
{
public:
    // The longest piece the reader accepts. Every piece of a file in work lives in a
    // piece-sized buffer, several at once, so the length a server sends is bounded.
    static constexpr std::uint64_t MaxPieceLength = 64 * 1024 * 1024;

    // The hash length is the digest length of the hash type (0 for a type the hash
    // factory does not make).
    DownloadFileMetadata(const std::wstring& fileName, const Utility::Utf8String& mediaType, std::uint64_t fileLength,
                         const boost::posix_time::ptime& modificationDate, Utility::HashAlgorithmType hashType,
                         std::uint64_t pieceLength, const boost::shared_ptr<Utility::SimpleBuffer>& pieceHashes,
                         const HttpUri& fileUrl, const boost::optional<HttpUri>& trackerUrl);

    const std::wstring& GetFileName() const { return m_fileName; }
    const Utility::Utf8String& GetMediaType() const { return m_mediaType; }
    std::uint64_t GetFileLength() const { return m_fileLength; }
    // Taken as UTC.
    const boost::posix_time::ptime& GetModificationDate() const { return m_modificationDate; }
    Utility::HashAlgorithmType GetHashType() const { return m_hashType; }
    std::uint64_t GetPieceLength() const { return m_pieceLength; }
    std::uint64_t GetHashLength() const { return m_hashLength; }
    // The digests of all pieces in piece order, GetHashLength() bytes each.
    const boost::shared_ptr<Utility::SimpleBuffer>& GetPieceHashes() const { return m_pieceHashes; }
    const HttpUri& GetFileUrl() const { return m_fileUrl; }
    const boost::optional<HttpUri>& GetTrackerUrl() const { return m_trackerUrl; }

    // ceil(file length / piece length); 0 for an empty file.
    std::uint64_t GetPieceCount() const;

private:
    std::wstring m_fileName;
    Utility::Utf8String m_mediaType;
    std::uint64_t m_fileLength;
    boost::posix_time::ptime m_modificationDate;
    Utility::HashAlgorithmType m_hashType;
    std::uint64_t m_pieceLength;
    std::uint64_t m_hashLength;
    boost::shared_ptr<Utility::SimpleBuffer> m_pieceHashes;
    HttpUri m_fileUrl;
    boost::optional<HttpUri> m_trackerUrl;
};

typedef boost::shared_ptr<DownloadFileMetadata> DownloadFileMetadataPtr;

// ceil(length / pieceLength) without overflow; pieceLength must not be 0.
std::uint64_t CountPieces(std::uint64_t length, std::uint64_t pieceLength);

// The digest length in bytes of a hash made by the hash factory for the type
// (SHA-1 20, SHA-256 32, MD5 16); 0 for a type it does not make.
std::uint64_t HashLengthOf(Utility::HashAlgorithmType type);

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
