/*
 * Converts file metadata between its JSON object and the DownloadFileMetadata record. Reading
 * takes the members one after another and stops at the first bad one by throwing; the record is
 * built only once the checks have passed. The helpers attach a status code to the exception, which
 * tells the caller what was refused. Writing uses the same member names and text forms, so the two
 * directions must change together.
 */
#include "Net/Driftwell/JsonSerializationDownloadFileMetadata.h"

#include "Net/Driftwell/ErrorCategoryFileMetadataStatus.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Text/Base64.h"
#include "Utility/Text/StringConversion.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <cerrno>
#include <limits>

namespace Tavrin {
namespace Net {
namespace Driftwell {
namespace {

// The caller passes its own location, so the exception points at the check that failed and not at
// this helper.
[[noreturn]] void Refuse(const Core::SourceLocation& location, FileMetadataStatus status)
{
    Utility::ThrowFormatException(location, ErrorCategoryFileMetadataStatus::MakeErrorCode(status));
}

// Any failure of the date-time reading is a refused date: boost.date_time throws
// several unrelated types, and a special value ("not-a-date-time") could not be
// written back.
boost::posix_time::ptime ReadDateTime(const std::string& text)
{
    boost::posix_time::ptime date;
    try
    {
        date = boost::posix_time::from_iso_string(text);
    }
    catch (...)
    {
        Refuse(TAVRIN_SOURCE_LOCATION, FileMetadataStatus::InvalidDateTime);
    }
    if (date.is_special())
        Refuse(TAVRIN_SOURCE_LOCATION, FileMetadataStatus::InvalidDateTime);
    return date;
}

// The URL's own FormatException, with the status attached.
HttpUri ReadUrl(const std::string& text, FileMetadataStatus status)
{
    try
    {
        return *HttpUri::Parse(text);
    }
    catch (Utility::FormatException& e)
    {
        // The exception is caught by reference and rethrown with a bare throw, so the caller gets
        // the same object with the status added.
        e << Core::TagErrorCode(ErrorCategoryFileMetadataStatus::MakeErrorCode(status));
        throw;
    }
}

} // namespace

DownloadFileMetadata DeserializeFileMetadata(const ::Json::Value& value)
{
    // jsoncpp looks up members of a null value as if it were an empty object, so without this test
    // a JSON null would be reported as an empty file name.
    if (!value.isObject())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);

    const std::string fileName = value["fileName"].asString();
    if (fileName.empty())
        Refuse(TAVRIN_SOURCE_LOCATION, FileMetadataStatus::EmptyFileName);

    // A missing member reads as null, which jsoncpp converts to an empty string or 0; both are
    // accepted here, while an empty name is refused above.
    const std::string mediaType = value["mediaType"].asString();
    const std::uint64_t fileLength = value["fileLength"].asUInt64();

    const std::string dateText = value["modificationDate"].asString();
    if (dateText.empty())
        Refuse(TAVRIN_SOURCE_LOCATION, FileMetadataStatus::EmptyDateTime);
    const boost::posix_time::ptime modificationDate = ReadDateTime(dateText);

    const boost::optional<Utility::HashAlgorithmType> hashType =
        Utility::ParseHashAlgorithmType(value["hashType"].asString());
    if (!hashType)
        Refuse(TAVRIN_SOURCE_LOCATION, FileMetadataStatus::InvalidHashType);

    const std::uint64_t pieceLength = value["pieceLength"].asUInt64();
    if (pieceLength == 0)
        Refuse(TAVRIN_SOURCE_LOCATION, FileMetadataStatus::ZeroPieceLength);
    if (pieceLength > DownloadFileMetadata::MaxPieceLength)
        Utility::ThrowFormatException(TAVRIN_SOURCE_LOCATION,
                                      boost::system::error_code(EOVERFLOW, boost::system::generic_category()));

    const boost::shared_ptr<Utility::SimpleBuffer> pieceHashes =
        boost::make_shared<Utility::SimpleBuffer>(Utility::Base64Decode(value["pieceHashes"].asString()));
    // A count and digest length whose product passes 2^64 cannot match any buffer;
    // computed modulo 2^64 it could match a short one.
    const std::uint64_t pieceCount = CountPieces(fileLength, pieceLength);
    const std::uint64_t hashLength = HashLengthOf(*hashType);
    // The zero test comes first because the next operand divides by the digest length. With 3
    // pieces of 20 bytes the buffer must hold exactly 60. With 2^59 + 1 pieces of 32 bytes the
    // product would wrap to 32, but the count exceeds the quotient 2^59 - 1 and is refused before
    // the multiplication.
    if (hashLength == 0 || pieceCount > std::numeric_limits<std::uint64_t>::max() / hashLength ||
        pieceCount * hashLength != pieceHashes->GetSize())
        Refuse(TAVRIN_SOURCE_LOCATION, FileMetadataStatus::InvalidPieceHashes);

    const HttpUri fileUrl = ReadUrl(value["fileUrl"].asString(), FileMetadataStatus::InvalidFileUrl);
    boost::optional<HttpUri> trackerUrl;
    const std::string trackerText = value["trackerUrl"].asString();
    if (!trackerText.empty())
        trackerUrl = ReadUrl(trackerText, FileMetadataStatus::InvalidTrackerUrl);

    // The name is converted last, so bad UTF-8 in it surfaces only when the other members have
    // passed.
    return DownloadFileMetadata(Utility::MultiByteToWide(fileName), mediaType, fileLength, modificationDate,
                                *hashType, pieceLength, pieceHashes, fileUrl, trackerUrl);
}

::Json::Value SerializeFileMetadata(const DownloadFileMetadata& metadata)
{
    ::Json::Value value(::Json::objectValue);
    value["fileName"] = Utility::WideToMultiByte(metadata.GetFileName());
    value["mediaType"] = metadata.GetMediaType();
    value["fileLength"] = static_cast<::Json::UInt64>(metadata.GetFileLength());
    value["hashType"] = Utility::HashAlgorithmTypeToString(metadata.GetHashType()).value_or(std::string());
    value["modificationDate"] = boost::posix_time::to_iso_string(metadata.GetModificationDate());
    value["pieceLength"] = static_cast<::Json::UInt64>(metadata.GetPieceLength());
    value["pieceHashes"] = metadata.GetPieceHashes() ? Utility::Base64Encode(*metadata.GetPieceHashes()) : std::string();
    value["fileUrl"] = metadata.GetFileUrl().ToString();
    // Left out when unset, which reads back as no tracker.
    if (metadata.GetTrackerUrl())
        value["trackerUrl"] = metadata.GetTrackerUrl()->ToString();
    return value;
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
