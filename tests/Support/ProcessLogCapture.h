#pragma once

// The lines that the process-wide Logger writes, for tests of components that log
// through it. The first use configures logging for the rest of the test process
// (level Debug) into a temporary folder, which goes when the process ends; Lines()
// reads back what the running test has written so far, in order, without the line
// prefixes. Lines of earlier tests (or earlier runs of the same test, under
// --gtest_repeat) are not seen: each test starts where the files stood at its start.
//
// A test process that aborts (an exception that escaped a handler is logged at Fatal,
// then the process ends) would otherwise die without a word, its reason in a log
// file nobody reads: on SIGABRT the Fatal lines that the running test logged go to
// standard error, each with its continuation lines, before the process ends.

#include "Support/TemporaryDirectory.h"
#include "Utility/Logging/LogLevel.h"
#include "Utility/Logging/Logger.h"
#include "Utility/Logging/LoggingService.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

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
    // How many lines so far hold text, and also the second text when one is given.
    std::size_t CountContaining(const std::string& text, const std::string& also = std::string()) const
    {
        std::size_t count = 0;
        for (const std::string& line : Lines())
            count += line.find(text) != std::string::npos && line.find(also) != std::string::npos ? 1 : 0;
        return count;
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
        AbortReport& report = Report();
        report.fileCount = 0;
        for (boost::filesystem::directory_iterator it(m_folder.Path()), end; it != end; ++it)
        {
            const std::uintmax_t size = boost::filesystem::file_size(it->path());
            m_testStart[it->path().string()] = size;
            const std::string name = it->path().filename().string();
            if (report.fileCount < AbortReport::MaxFiles && name.size() < sizeof report.files[0].name)
            {
                std::strcpy(report.files[report.fileCount].name, name.c_str());
                report.files[report.fileCount].start = static_cast<off_t>(size);
                ++report.fileCount;
            }
        }
    }

    // What the abort handler reads: made beforehand, so that it allocates nothing.
    struct AbortReport
    {
        static constexpr int MaxFiles = 8;
        struct File
        {
            char name[NAME_MAX + 1];
            off_t start;
        };
        char folder[PATH_MAX] = {};
        File files[MaxFiles] = {};
        int fileCount = 0;
    };

    static AbortReport& Report()
    {
        static AbortReport report;
        return report;
    }

    static void InstallAbortHandler(const std::string& folder)
    {
        AbortReport& report = Report();
        std::strncpy(report.folder, folder.c_str(), sizeof report.folder - 1);
        struct sigaction action{};
        action.sa_handler = &OnAbort;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGABRT, &action, nullptr);
    }

    static void OnAbort(int)
    {
        const AbortReport& report = Report();
        if (DIR* folder = ::opendir(report.folder))
        {
            static const char heading[] = "\nFatal lines of the test before the process aborted:\n";
            bool headed = false;
            while (const dirent* entry = ::readdir(folder))
            {
                if (entry->d_name[0] == '.')
                    continue;
                char path[PATH_MAX + NAME_MAX + 2] = {};
                std::strcat(std::strcat(std::strcpy(path, report.folder), "/"), entry->d_name);
                const int file = ::open(path, O_RDONLY | O_CLOEXEC);
                if (file < 0)
                    continue;
                for (int i = 0; i < report.fileCount; ++i)
                {
                    if (std::strcmp(report.files[i].name, entry->d_name) == 0)
                        ::lseek(file, report.files[i].start, SEEK_SET);
                }
                if (!headed)
                    WriteAll(STDERR_FILENO, heading, sizeof heading - 1);
                headed = true;
                CopyFatalLines(file, STDERR_FILENO);
                ::close(file);
            }
            ::closedir(folder);
        }
        // Blocked while this runs, so it ends the process once the handler returns.
        ::raise(SIGABRT);
    }

    // Copies the lines that begin "[F" and the continuation lines after them (those
    // that do not begin with "[").
    static void CopyFatalLines(int from, int to)
    {
        char in[4096];
        char out[4096];
        std::size_t used = 0;
        const auto put = [&](char c) {
            if (used == sizeof out)
            {
                WriteAll(to, out, used);
                used = 0;
            }
            out[used++] = c;
        };
        std::size_t column = 0;
        bool opened = false; // the line began with '[', not yet told apart
        bool shown = false;
        ssize_t n;
        while ((n = ::read(from, in, sizeof in)) > 0)
        {
            for (ssize_t i = 0; i < n; ++i)
            {
                const char c = in[i];
                if (column == 0 && c == '[')
                    opened = true;
                else if (column == 1 && opened)
                {
                    opened = false;
                    shown = c == 'F';
                    if (shown)
                        put('[');
                }
                if (!opened && shown)
                    put(c);
                column = c == '\n' ? 0 : column + 1;
            }
        }
        WriteAll(to, out, used);
    }

    static void WriteAll(int to, const char* data, std::size_t size)
    {
        while (size > 0)
        {
            const ssize_t written = ::write(to, data, size);
            if (written <= 0)
                return;
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }

    ProcessLogCapture()
    {
        // The listener list owns the listener; it lives as long as this capture.
        testing::UnitTest::GetInstance()->listeners().Append(new TestStartListener(*this));
        Utility::LoggingService::Instance()->Configure(Utility::LoggingModeConfigured, Utility::LogLevel::Debug,
                                                      m_folder.String(), "Test", 64 * 1024 * 1024, 2);
        // The first level test makes the producer open its file.
        Utility::Logger::Instance()->IsEnabled(Utility::LogLevel::Debug);
        InstallAbortHandler(m_folder.String());
    }

    Testing::TemporaryDirectory m_folder;
    std::map<std::string, std::uintmax_t> m_testStart;
};

} // namespace Testing
} // namespace Tavrin
