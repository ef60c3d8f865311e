#pragma once

#include "Utility/Lifetime/Singleton.h"

#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {
namespace Driftwell {

// Why a file's metadata was refused on reading; Success is never raised.
enum class FileMetadataStatus
{
    Success = 0,
    EmptyFileName = 1,
    EmptyDateTime = 2,
    InvalidDateTime = 3,
    InvalidHashType = 4,
    ZeroPieceLength = 5,
    InvalidPieceHashes = 6,
    InvalidFileUrl = 7,
    InvalidTrackerUrl = 8,
};

// The codes of FileMetadataStatus as error codes in the category "FileMetaDataStatus";
// they travel as TagErrorCode on the FormatException of the metadata reader.
class ErrorCategoryFileMetadataStatus
    : public boost::system::error_category,
      public Utility::Singleton<ErrorCategoryFileMetadataStatus,
                                Utility::CreationPolicyNew<ErrorCategoryFileMetadataStatus>,
                                Utility::LifetimePolicyAtExit<ErrorCategoryFileMetadataStatus>>
{
public:
    ~ErrorCategoryFileMetadataStatus() override;

    const char* name() const noexcept override;
    // The code's text, or "unknown error" for a value outside FileMetadataStatus.
    std::string message(int value) const override;
    // The same value in this category.
    boost::system::error_condition default_error_condition(int value) const noexcept override;

    static boost::system::error_code MakeErrorCode(FileMetadataStatus status);

private:
    friend struct Utility::CreationPolicyNew<ErrorCategoryFileMetadataStatus>;
    ErrorCategoryFileMetadataStatus() = default;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
