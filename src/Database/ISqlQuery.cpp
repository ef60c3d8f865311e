#include "Database/ISqlQuery.h"

#include "Database/ISqlCommand.h"

#include <boost/date_time/posix_time/ptime.hpp>

namespace Tavrin {
namespace Database {

void ISqlQuery::Execute()
{
    LogStatement(*this);
    DoExecute();
}

// Out of line: the header only declares ptime.
boost::posix_time::ptime ISqlQuery::GetDateTime(int column)
{
    return DoGetDateTime(column);
}

boost::optional<boost::posix_time::ptime> ISqlQuery::GetOptionalDateTime(int column)
{
    return DoGetOptionalDateTime(column);
}

} // namespace Database
} // namespace Tavrin
