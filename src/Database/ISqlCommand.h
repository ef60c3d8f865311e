#pragma once

#include "Database/ExpectedRowCount.h"
#include "Database/ISqlStatement.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Database {

// A statement that changes data and yields no rows.
class ISqlCommand : public virtual ISqlStatement
{
public:
    // Runs the statement once (writing "[SqlCommand] " and the SQL text at Debug) and
    // returns the number of rows it changed. A count that `expected` does not accept
    // throws DatabaseException after the statement has run: its changes stay.
    int Execute(ExpectedRowCount expected);

protected:
    virtual int DoExecute() = 0;
};

typedef boost::shared_ptr<ISqlCommand> ISqlCommandPtr;

// Throws through ThrowUnexpectedRowCount when `expected` does not accept `changed`.
void CheckRowCount(const ISqlStatement& statement, ExpectedRowCount expected, int changed);

// Writes "[SqlCommand] " and the statement's SQL text at Debug, building the text only
// when Debug is written.
void LogStatement(const ISqlStatement& statement);

} // namespace Database
} // namespace Tavrin
