#pragma once

#include "Utility/Exceptions/TracedException.h"

#include <boost/filesystem/path.hpp>

namespace Tavrin {
namespace Process {

// A child program could not be launched. Carries TagErrorCode (the errno of the
// failure, system category) and TagErrorPath (the program's path).
class ProcessException : public Utility::TracedException
{
public:
    explicit ProcessException(const Core::SourceLocation& location);
};

[[noreturn]] void ThrowProcessException(const Core::SourceLocation& location, int errorNumber,
                                        const boost::filesystem::path& path);

} // namespace Process
} // namespace Tavrin
