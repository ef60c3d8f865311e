/*
 * Runs a data-changing statement through the engine's DoExecute, then holds the returned row count
 * against the caller's expectation, whose bounds go into the exception when the count is refused.
 */
#include "Database/ISqlCommand.h"

#include "Utility/Logging/LogAt.h"

namespace Tavrin {
namespace Database {

void LogStatement(const ISqlStatement& statement)
{
    if (const Utility::LogAt log{Utility::LogLevel::Debug})
        log("[SqlCommand] " + statement.GetSql());
}

void CheckRowCount(const ISqlStatement& statement, ExpectedRowCount expected, int changed)
{
    switch (expected)
    {
    case ExpectedRowCount::Any:
        if (changed < 0)
            statement.ThrowUnexpectedRowCount(changed, 0, boost::none);
        break;
    case ExpectedRowCount::ExactlyOne:
        if (changed != 1)
            statement.ThrowUnexpectedRowCount(changed, 1, 1);
        break;
    case ExpectedRowCount::AtMostOne:
        // A negative count wraps to a large unsigned value: -1 becomes 4294967295 and is refused
        // just as 2 is.
        if (static_cast<unsigned>(changed) >= 2u)
            statement.ThrowUnexpectedRowCount(changed, 0, 1);
        break;
    case ExpectedRowCount::AtLeastOne:
        if (changed <= 0)
            statement.ThrowUnexpectedRowCount(changed, 1, boost::none);
        break;
    }
}

int ISqlCommand::Execute(ExpectedRowCount expected)
{
    // Logged before the run, so a statement that throws has already been written at Debug.
    LogStatement(*this);
    const int changed = DoExecute();
    CheckRowCount(*this, expected, changed);
    return changed;
}

} // namespace Database
} // namespace Tavrin
