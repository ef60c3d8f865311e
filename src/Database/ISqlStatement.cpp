/*
 * Builds and throws the exception for a refused row count, attaching the count and its bounds as
 * error infos and registering the printers that put them into its diagnostic text.
 */
#include "Database/ISqlStatement.h"

#include "Database/DatabaseException.h"
#include "Utility/Exceptions/ErrorInfoTags.h"

namespace Tavrin {
namespace Database {

namespace {

// The tag structs are never defined here; they only make three distinct types over int, so that
// one count does not replace another in the same exception.
typedef boost::error_info<struct TagMinimumRowCount_, int> TagMinimumRowCount;
typedef boost::error_info<struct TagMaximumRowCount_, int> TagMaximumRowCount;
typedef boost::error_info<struct TagActualRowCount_, int> TagActualRowCount;

std::string to_string(const TagMinimumRowCount& info)
{
    return "\nMinimum row count: " + std::to_string(info.value()) + "\n";
}

std::string to_string(const TagMaximumRowCount& info)
{
    return "\nMaximum row count: " + std::to_string(info.value()) + "\n";
}

std::string to_string(const TagActualRowCount& info)
{
    return "\nActual row count: " + std::to_string(info.value()) + "\n";
}

void RegisterRowCountPrinters()
{
    // The comma chain runs once, on the first call, and yields true; later calls skip it.
    static const bool registered =
        (Core::RegisterErrorInfoPrinter(Core::ErrorInfoRankRowCountActual, &Core::AppendErrorInfo<TagActualRowCount>),
         Core::RegisterErrorInfoPrinter(Core::ErrorInfoRankRowCountMaximum,
                                          &Core::AppendErrorInfo<TagMaximumRowCount>),
         Core::RegisterErrorInfoPrinter(Core::ErrorInfoRankRowCountMinimum,
                                          &Core::AppendErrorInfo<TagMinimumRowCount>),
         true);
    (void)registered;
}

} // namespace

void ISqlStatement::ThrowUnexpectedRowCount(int actual, int minimum, const boost::optional<int>& maximum) const
{
    RegisterRowCountPrinters();
    DatabaseException exception(TAVRIN_SOURCE_LOCATION);
    exception << Utility::TagErrorMessage("SQL statement executed successfully but returned unexpected row count");
    const std::string sql = GetSql();
    if (!sql.empty())
        exception << TagErrorSqlStatement(sql);
    exception << TagMinimumRowCount(minimum);
    // No maximum means no upper bound: AtLeastOne with 0 changed rows attaches minimum 1 and
    // actual 0, but no maximum.
    if (maximum)
        exception << TagMaximumRowCount(*maximum);
    exception << TagActualRowCount(actual);
    throw exception;
}

} // namespace Database
} // namespace Tavrin
