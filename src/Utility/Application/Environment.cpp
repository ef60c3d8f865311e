/*
 * Writes a variable into the process environment through setenv and turns a failure into an
 * exception.
 */
#include "Utility/Application/Environment.h"

#include "Utility/Text/StringConversion.h"
#include "Utility/Exceptions/TracedException.h"

#include <cerrno>
#include <cstdlib>

namespace Tavrin {
namespace Utility {

void Environment::SetVariable(const std::string& name, const std::wstring& value)
{
    const std::string text = WideToMultiByte(value);
    // setenv copies both strings, so the local text may go away on return.
    if (::setenv(name.c_str(), text.c_str(), 1) == -1)
        ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, boost::system::error_code(errno, boost::system::system_category()));
}

} // namespace Utility
} // namespace Tavrin
