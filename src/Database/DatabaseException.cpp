#include "Database/DatabaseException.h"

namespace Tavrin {
namespace Database {

std::string to_string(const TagErrorSqlStatement& info)
{
    return "\nSQL: " + info.value() + "\n";
}

// The diagnostic text prints the tags it was told of: this layer's own join it here.
DatabaseException::DatabaseException(const Core::SourceLocation& location) : Utility::TracedException(location)
{
    static const bool registered =
        (Core::RegisterErrorInfoPrinter(Core::ErrorInfoRankSqlStatement, &Core::AppendErrorInfo<TagErrorSqlStatement>),
         true);
    (void)registered;
}

} // namespace Database
} // namespace Tavrin
