#pragma once

// The lines that the process-wide Logger writes, for tests of components that log
// through it. The first use configures logging for the rest of the test process
// (level Debug) into a temporary folder, which goes when the process ends; Lines()
// reads back what the running test has written so far, in order, without the line
// prefixes. Lines of earlier tests (or earlier runs of the same test, under
// --gtest_repeat) are not seen: each test starts where the files stood at its start.

#include "Support/TemporaryDirectory.h"
#include "Utility/Logging/LogLevel.h"
#include "Utility/Logging/Logger.h"
#include "Utility/Logging/LoggingService.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

class ProcessLogCapture
{
public:
    static ProcessLogCapture& Instance()
    {
        static ProcessLogCapture capture;
        return capture;
    }

    // Every line written so far, each without its "[<level><time> <thread>] " prefix
    // but with the level letter in front: "I [IOThread] Started".
    std::vector<std::string> Lines() const
    {
        std::vector<boost::filesystem::path> files;
        for (boost::filesystem::directory_iterator it(m_folder.Path()), end; it != end; ++it)
            files.push_back(it->path());
        std::sort(files.begin(), files.end());
        std::vector<std::string> lines;
        for (const boost::filesystem::path& file : files)
        {
            std::ifstream in(file.string());
            const auto start = m_testStart.find(file.string());
            if (start != m_testStart.end())
                in.seekg(static_cast<std::streamoff>(start->second));
            std::string line;
            while (std::getline(in, line))
            {
                const std::string::size_type end = line.find("] ");
                if (line.size() > 1 && line[0] == '[' && end != std::string::npos)
                    lines.push_back(line.substr(1, 1) + " " + line.substr(end + 2));
                else if (!lines.empty())
                    lines.back() += "\n" + line;
            }
        }
        return lines;
    }

    // How many lines so far are exactly text.
    std::size_t Count(const std::string& text) const
    {
        const std::vector<std::string> lines = Lines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
    }

private:
    // Marks where the files stand when each test starts.
    class TestStartListener : public testing::EmptyTestEventListener
    {
    public:
        explicit TestStartListener(ProcessLogCapture& capture) : m_capture(capture) {}
        void OnTestStart(const testing::TestInfo&) override { m_capture.MarkTestStart(); }

    private:
        ProcessLogCapture& m_capture;
    };

    void MarkTestStart()
    {
        m_testStart.clear();
        for (boost::filesystem::directory_iterator it(m_folder.Path()), end; it != end; ++it)
            m_testStart[it->path().string()] = boost::filesystem::file_size(it->path());
    }

    ProcessLogCapture()
    {
        // The listener list owns the listener; it lives as long as this capture.
        testing::UnitTest::GetInstance()->listeners().Append(new TestStartListener(*this));
        Utility::LoggingService::Instance()->Configure(Utility::LoggingModeConfigured, Utility::LogLevel::Debug,
                                                      m_folder.String(), "Test", 64 * 1024 * 1024, 2);
        // The first level test makes the producer open its file.
        Utility::Logger::Instance()->IsEnabled(Utility::LogLevel::Debug);
    }

    Testing::TemporaryDirectory m_folder;
    std::map<std::string, std::uintmax_t> m_testStart;
};

} // namespace Testing
} // namespace Tavrin
