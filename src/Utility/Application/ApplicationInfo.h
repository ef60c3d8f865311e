#pragma once

#include "Utility/Lifetime/Singleton.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tavrin {
namespace Utility {

// The process-wide record of the running executable, filled once at first use.
class ApplicationInfo
    : public Singleton<ApplicationInfo, CreationPolicyNew<ApplicationInfo>, LifetimePolicyAtExit<ApplicationInfo>>
{
public:
    // The record of an executable at the given path started with the given arguments
    // (the program name left out), the current working folder and this process's id.
    ApplicationInfo(const std::string& executablePath, const std::vector<std::string>& arguments);

    // The executable's folder joined with its name.
    const std::wstring& GetExecutablePath() const { return m_executablePath; }
    const std::wstring& GetExecutableDirectory() const { return m_executableDirectory; }
    // The last component of the executable's path ("." for a path ending in "/").
    const std::wstring& GetExecutableName() const { return m_executableName; }
    // The current folder when the record was made; empty when it could not be read.
    const std::wstring& GetWorkingDirectory() const { return m_workingDirectory; }
    // The arguments after the program name, separated by single blanks.
    const std::wstring& GetCommandLine() const { return m_commandLine; }
    std::int64_t GetProcessId() const { return m_processId; }

private:
    friend struct CreationPolicyNew<ApplicationInfo>;
    ApplicationInfo();

    std::wstring m_executablePath;
    std::wstring m_executableDirectory;
    std::wstring m_executableName;
    std::wstring m_workingDirectory;
    std::wstring m_commandLine;
    std::int64_t m_processId;
};

} // namespace Utility
} // namespace Tavrin
