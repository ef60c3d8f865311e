#pragma once

// The JSON form of DownloadFileMetadata, as file servers send it and the download
// store keeps it: one object with "fileName", "mediaType", "fileLength",
// "modificationDate" (basic ISO text, 20150701T130509), "hashType" ("SHA-1",
// "SHA-256" or "MD5"), "pieceLength", "pieceHashes" (standard Base64 of the
// concatenated digests), "fileUrl" and, when the file has a tracker, "trackerUrl".

#include "Json/JsonSerializationTraits.h"
#include "Net/Driftwell/DownloadFileMetadata.h"

#include <json/value.h>

namespace Tavrin {
namespace Net {
namespace Driftwell {

// Reads and validates the object; the first failure ends it, and nothing partial is
// returned. A value that is not an object throws SerializationException. A refused
// member throws FormatException with TagErrorCode in "FileMetaDataStatus" (1 to 8),
// a piece length above MaxPieceLength with EOVERFLOW in the generic category. Other
// failures pass as their own code threw them: jsoncpp's exception for a member it
// cannot convert (a negative "fileLength"), FormatException without a code for
// "pieceHashes" that are not Base64, StringConversionException for a "fileName"
// that is not UTF-8.
DownloadFileMetadata DeserializeFileMetadata(const ::Json::Value& value);

// The object that DeserializeFileMetadata reads back to the same record.
::Json::Value SerializeFileMetadata(const DownloadFileMetadata& metadata);

} // namespace Driftwell
} // namespace Net

namespace Json {

template <>
struct JsonSerializationTraits<Net::Driftwell::DownloadFileMetadata>
{
    static Net::Driftwell::DownloadFileMetadata Deserialize(const ::Json::Value& value)
    {
        return Net::Driftwell::DeserializeFileMetadata(value);
    }
    static ::Json::Value Serialize(const Net::Driftwell::DownloadFileMetadata& metadata)
    {
        return Net::Driftwell::SerializeFileMetadata(metadata);
    }
};

} // namespace Json
} // namespace Tavrin
