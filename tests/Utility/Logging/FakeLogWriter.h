#pragma once

#include "Utility/Logging/ILogProducer.h"
#include "Utility/Logging/ILogWriter.h"
#include "Utility/Logging/LogProducerInternal.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/make_shared.hpp>

#include <cerrno>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

// Keeps the lines it is given; throws like a full disk while `failing` is set.
class FakeLogWriter : public Utility::ILogWriter
{
public:
    void Log(const std::string& line) override
    {
        if (failing)
            Utility::ThrowFilesystemException(TAVRIN_SOURCE_LOCATION,
                                              boost::system::error_code(ENOSPC, boost::system::system_category()),
                                              "fake.log");
        lines.push_back(line);
    }

    bool failing = false;
    std::vector<std::string> lines;
};

// A producer whose writer is a FakeLogWriter (or whose writer cannot be made).
class ProducerWithFakeWriter : public Utility::LogProducerInternal
{
public:
    boost::shared_ptr<FakeLogWriter> writer = boost::make_shared<FakeLogWriter>();
    bool creationFails = false;
    int creations = 0;

private:
    boost::shared_ptr<Utility::ILogWriter> CreateWriter(const std::string&, const std::string&, std::uint64_t,
                                                        std::int32_t) override
    {
        ++creations;
        if (creationFails)
            Utility::ThrowFilesystemException(TAVRIN_SOURCE_LOCATION,
                                              boost::system::error_code(EACCES, boost::system::system_category()),
                                              "/nowhere");
        return writer;
    }
};

// Keeps the lines the Logger hands over, with their levels.
class RecordingProducer : public Utility::ILogProducer
{
public:
    bool IsEnabled(Utility::LogLevel level) override { return static_cast<int>(level) <= enabledLevel; }
    void Log(Utility::LogLevel level, const std::wstring&) override { levels.push_back(level); lines.push_back("(wide)"); }
    void Log(Utility::LogLevel level, const std::string& line) override
    {
        levels.push_back(level);
        lines.push_back(line);
    }

    int enabledLevel = 4;
    std::vector<Utility::LogLevel> levels;
    std::vector<std::string> lines;
};

} // namespace Testing
} // namespace Tavrin
