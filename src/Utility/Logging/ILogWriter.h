#pragma once

#include "Utility/Text/StringTypes.h"

#include <boost/noncopyable.hpp>

namespace Tavrin {
namespace Utility {

// Puts finished log lines somewhere durable. Used under the producer's lock only.
class ILogWriter : private boost::noncopyable
{
public:
    virtual ~ILogWriter() = default;

    // Writes one line (UTF-8) and its line end; throws FilesystemException when the
    // line could not be written whole.
    virtual void Log(const Utf8String& line) = 0;
};

} // namespace Utility
} // namespace Tavrin
