/*
 * Gives the reasons for refusing a file's metadata their category name, their texts and their
 * error codes.
 */
#include "Net/Driftwell/ErrorCategoryFileMetadataStatus.h"

namespace Tavrin {
namespace Net {
namespace Driftwell {
namespace {

// Indexed by the numeric value of FileMetadataStatus, so the order must follow the enum and a new
// status needs its text at the same position.
const char* const StatusMessages[] = {
    "Successful deserialization",
    "Empty File name",
    "Empty Date Time",
    "Invalid Date Time",
    "Invalid HashType string",
    "Piece Length is zero",
    "Invalid Hash pieces",
    "Invalid file url",
    "Invalid tracker url",
};

} // namespace

ErrorCategoryFileMetadataStatus::~ErrorCategoryFileMetadataStatus() = default;

const char* ErrorCategoryFileMetadataStatus::name() const noexcept
{
    return "FileMetaDataStatus";
}

std::string ErrorCategoryFileMetadataStatus::message(int value) const
{
    // Nine texts cover 0 to 8: 8 gives "Invalid tracker url", 9 and -1 give "unknown error".
    if (value < 0 || static_cast<std::size_t>(value) >= sizeof StatusMessages / sizeof StatusMessages[0])
        return "unknown error";
    return StatusMessages[value];
}

boost::system::error_condition ErrorCategoryFileMetadataStatus::default_error_condition(int value) const noexcept
{
    return boost::system::error_condition(value, *this);
}

boost::system::error_code ErrorCategoryFileMetadataStatus::MakeErrorCode(FileMetadataStatus status)
{
    // An error_code only refers to its category, so it is given the shared instance.
    return boost::system::error_code(static_cast<int>(status), *Instance());
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
