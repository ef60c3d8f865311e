#pragma once

#include "Utility/Logging/LogLevel.h"

#include <boost/noncopyable.hpp>

#include <string>

namespace Tavrin {
namespace Utility {

// Receives the Logger's finished lines. Until logging is configured the lines are
// held in memory; afterwards each line that passes the configured level is written.
class ILogProducer : private boost::noncopyable
{
public:
    virtual ~ILogProducer() = default;

    // Whether a line of this level would be written. Before logging is configured
    // every level passes; this test is also what makes the producer configure itself.
    virtual bool IsEnabled(LogLevel level) = 0;

    // Queues or writes one finished line (no line end). Never configures the producer.
    virtual void Log(LogLevel level, const std::wstring& line) = 0;
    virtual void Log(LogLevel level, const std::string& line) = 0;
};

} // namespace Utility
} // namespace Tavrin
