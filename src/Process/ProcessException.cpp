/*
 * Builds and throws the launch failure, with the error number wrapped as a system category code
 * and the program's path attached for the catcher to read.
 */
#include "Process/ProcessException.h"

#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Process {

ProcessException::ProcessException(const Core::SourceLocation& location) : Utility::TracedException(location) {}

void ThrowProcessException(const Core::SourceLocation& location, int errorNumber, const boost::filesystem::path& path)
{
    // The number comes from the caller because posix_spawn returns its error rather than setting
    // errno.
    throw ProcessException(location) << Core::TagErrorCode(
                                            boost::system::error_code(errorNumber, boost::system::system_category()))
                                     << Utility::TagErrorPath(path);
}

} // namespace Process
} // namespace Tavrin
