#include "Utility/Application/ApplicationInfo.h"

#include "Platform/ExecutablePath.h"
#include "Platform/ProcessArguments.h"
#include "Utility/Text/StringConversion.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/filesystem/path.hpp>

#include <libgen.h>
#include <unistd.h>

namespace Tavrin {
namespace Utility {

namespace {

std::string ExecutablePathOfThisProcess()
{
    std::uint32_t size = 0;
    Platform::GetExecutablePath(nullptr, &size);
    if (size == 0)
        return std::string();
    std::vector<char> buffer(size);
    if (Platform::GetExecutablePath(buffer.data(), &size) != 0)
        return std::string();
    return std::string(buffer.data());
}

std::vector<std::string> ArgumentsOfThisProcess()
{
    std::vector<std::string> arguments;
    int* argc = Platform::GetArgc();
    char*** argv = Platform::GetArgv();
    if (argc == nullptr || argv == nullptr || *argv == nullptr)
        return arguments;
    // A program may take arguments out of the vector before this runs (test
    // frameworks do); the vector then ends at its first null.
    for (int i = 1; i < *argc && (*argv)[i] != nullptr; ++i)
        arguments.emplace_back((*argv)[i]);
    return arguments;
}

std::string DirectoryOf(const std::string& path)
{
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    std::string directory = ::dirname(copy.data());
    if (directory.size() >= 2 && directory.compare(directory.size() - 2, 2, "/.") == 0)
        directory.erase(directory.size() - 2);
    return directory;
}

// Arguments and paths are bytes on Linux and need not be UTF-8: such a text keeps its
// ASCII and shows U+FFFD for each other byte rather than making the record fail.
std::wstring Widen(const std::string& text)
{
    try
    {
        return MultiByteToWide(text);
    }
    catch (const StringConversionException&)
    {
        std::wstring wide;
        for (unsigned char c : text)
            wide.push_back(c < 0x80 ? static_cast<wchar_t>(c) : L'\xFFFD');
        return wide;
    }
}

std::string WorkingDirectory()
{
    char buffer[1024];
    return ::getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) : std::string();
}

} // namespace

ApplicationInfo::ApplicationInfo() : ApplicationInfo(ExecutablePathOfThisProcess(), ArgumentsOfThisProcess()) {}

ApplicationInfo::ApplicationInfo(const std::string& executablePath, const std::vector<std::string>& arguments)
{
    const std::string name = boost::filesystem::path(executablePath).filename().string();
    const std::string directory = DirectoryOf(executablePath);
    std::string commandLine;
    for (const std::string& argument : arguments)
    {
        if (!commandLine.empty())
            commandLine.push_back(' ');
        commandLine += argument;
    }
    m_executableName = Widen(name);
    m_executableDirectory = Widen(directory);
    m_executablePath = Widen((boost::filesystem::path(directory) / name).string());
    m_workingDirectory = Widen(WorkingDirectory());
    m_commandLine = Widen(commandLine);
    m_processId = ::getpid();
}

} // namespace Utility
} // namespace Tavrin
