#include "Process/ProcessFactoryUnix.h"

#include "Platform/ExecVector.h"
#include "Process/ProcessException.h"
#include "Process/ProcessUnix.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Text/StringConversion.h"

#include <boost/system/error_code.hpp>

#include <signal.h>
#include <spawn.h>

extern char** environ;

namespace Tavrin {
namespace Process {
namespace {

// posix_spawn's settings for one launch: close every inherited descriptor above 2,
// unblock every signal and give every signal its default action (an ignored
// SIGPIPE, say, must not leak into the new program), and a new session on demand.
class SpawnSettings
{
public:
    explicit SpawnSettings(bool newSession)
    {
        m_error = ::posix_spawn_file_actions_init(&m_actions);
        if (m_error != 0)
            return;
        m_haveActions = true;
        m_error = ::posix_spawnattr_init(&m_attributes);
        if (m_error != 0)
            return;
        m_haveAttributes = true;

        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (newSession)
            flags |= POSIX_SPAWN_SETSID;
        const int errors[] = {
            ::posix_spawn_file_actions_addclosefrom_np(&m_actions, 3),
            ::posix_spawnattr_setsigmask(&m_attributes, &none),
            ::posix_spawnattr_setsigdefault(&m_attributes, &all),
            ::posix_spawnattr_setflags(&m_attributes, flags),
        };
        for (int error : errors)
        {
            if (error != 0 && m_error == 0)
                m_error = error;
        }
    }

    ~SpawnSettings()
    {
        if (m_haveAttributes)
            ::posix_spawnattr_destroy(&m_attributes);
        if (m_haveActions)
            ::posix_spawn_file_actions_destroy(&m_actions);
    }

    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    // An errno value, 0 when the settings are complete.
    int GetError() const { return m_error; }
    const posix_spawn_file_actions_t* GetActions() const { return &m_actions; }
    const posix_spawnattr_t* GetAttributes() const { return &m_attributes; }

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
    bool m_haveActions = false;
    bool m_haveAttributes = false;
    int m_error = 0;
};

// The parent's environment with the given variables set over it, as "name=value".
std::vector<std::string> BuildEnvironment(const EnvironmentVariableList& variables)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        entries.emplace_back(*entry);
    for (const auto& variable : variables)
    {
        const std::string prefix = variable.first + "=";
        std::string entry = prefix + Utility::WideToMultiByte(variable.second);
        bool replaced = false;
        for (std::string& existing : entries)
        {
            if (existing.compare(0, prefix.size(), prefix) == 0)
            {
                existing = entry;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace

ProcessFactoryUnix::ProcessFactoryUnix(const std::string& logPrefix) : m_logPrefix(logPrefix) {}

ProcessFactoryUnix::~ProcessFactoryUnix() = default;

IProcessPtr ProcessFactoryUnix::CreateProcessImpl(const boost::filesystem::path& path,
                                                  const std::vector<std::wstring>& args,
                                                  const EnvironmentVariableList& environment,
                                                  const ExitHandler& exitHandler, bool newSession)
{
    if (const Utility::LogAt log{Utility::LogLevel::Debug})
        log(m_logPrefix + "Launching Process:" + path.string());

    // Everything the child needs is made here, before it exists: it runs none of
    // our code (a conversion that fails throws to the caller, and no child is made).
    std::vector<std::string> argumentTexts;
    argumentTexts.reserve(args.size() + 1);
    argumentTexts.push_back(path.string());
    for (const std::wstring& arg : args)
        argumentTexts.push_back(Utility::WideToMultiByte(arg));
    std::vector<char*> argv = Platform::ExecVector(argumentTexts);

    std::vector<std::string> environmentTexts;
    std::vector<char*> envp;
    if (!environment.empty())
    {
        environmentTexts = BuildEnvironment(environment);
        envp = Platform::ExecVector(environmentTexts);
    }

    pid_t pid = -1;
    const SpawnSettings settings(newSession);
    int error = settings.GetError();
    if (error == 0)
    {
        // posix_spawn returns only once the new image runs, or with the errno of
        // the failure (the child it made for that is reaped by then).
        error = ::posix_spawn(&pid, path.c_str(), settings.GetActions(), settings.GetAttributes(), argv.data(),
                              envp.empty() ? environ : envp.data());
    }
    if (error != 0)
    {
        if (const Utility::LogAt log{Utility::LogLevel::Error})
            log(boost::system::error_code(error, boost::system::system_category()),
                m_logPrefix + "Failed to launch " + path.string());
        ThrowProcessException(TAVRIN_SOURCE_LOCATION, error, path);
    }

    if (const Utility::LogAt log{Utility::LogLevel::Debug})
        log(m_logPrefix + "Launched " + path.string() + "(" + std::to_string(pid) + ")");
    return ProcessUnix::Create(pid, exitHandler);
}

} // namespace Process
} // namespace Tavrin
