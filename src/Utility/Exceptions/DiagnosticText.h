#pragma once

// The diagnostic text of the system's exceptions. boost.exception prints error
// infos in an order of its own; this text has a fixed order instead:
//   <file>(<line>): Throw in function <function>\n
//   Dynamic exception type: <most-derived class>\n
//   then the printed form of each attached info, by rank (ErrorInfoRank).
// Built-in ranks cover the tags of this library; a library with tags of its own
// (the database layer) registers a printer for each at its rank.

#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>

#include <exception>
#include <string>

namespace Tavrin {
namespace Core {

enum ErrorInfoRank
{
    ErrorInfoRankExceptionType = 100, // boost's original type of a copied exception
    ErrorInfoRankErrorCode = 200,
    ErrorInfoRankSqlStatement = 300,
    ErrorInfoRankRowCountActual = 310,
    ErrorInfoRankRowCountMaximum = 320,
    ErrorInfoRankRowCountMinimum = 330,
    ErrorInfoRankMessage = 400,
    ErrorInfoRankPath = 500,
    ErrorInfoRankStackTrace = 600,
    ErrorInfoRankNestedException = 700,
};

// Appends the printed form of one info when the exception carries it.
typedef void (*ErrorInfoPrinter)(const boost::exception& exception, std::string& text);

// Adds a printer at a rank (printers of equal rank print in registration order).
// Registering the same printer again does nothing. Thread-safe.
void RegisterErrorInfoPrinter(int rank, ErrorInfoPrinter printer);

// A printer for any boost::error_info: its to_string() form when the tag has one
// (found by argument-dependent lookup), else boost's "[tag] = value\n".
template <class ErrorInfo>
void AppendErrorInfo(const boost::exception& exception, std::string& text)
{
    if (const typename ErrorInfo::value_type* value = boost::get_error_info<ErrorInfo>(exception))
    {
        using boost::to_string;
        text += to_string(ErrorInfo(*value));
    }
}

// The text described above. With withWhat a line "std::exception::what: " + what()
// follows the type line, as in boost's text of a nested exception.
std::string BuildDiagnosticText(const boost::exception& exception, bool withWhat);

} // namespace Core
} // namespace Tavrin
