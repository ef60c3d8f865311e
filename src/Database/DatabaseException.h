#pragma once

#include "Utility/Exceptions/DiagnosticText.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/exception/info.hpp>

#include <string>

namespace Tavrin {
namespace Database {

// The SQL text of the statement that failed; attached only when the engine has one.
typedef boost::error_info<struct TagErrorSqlStatement_, std::string> TagErrorSqlStatement;

// Printed in an exception's diagnostic text as "\nSQL: " + the text + "\n".
std::string to_string(const TagErrorSqlStatement& info);

// Every failure of the database layer. It carries no fields: what went wrong is in
// the attached infos (TagErrorCode in the "sqlite" category for engine results,
// TagErrorSqlStatement, TagErrorPath for an open, TagErrorMessage and the row
// counts for an unexpected changed-row count).
class DatabaseException : public Utility::TracedException
{
public:
    explicit DatabaseException(const Core::SourceLocation& location);
};

} // namespace Database
} // namespace Tavrin
