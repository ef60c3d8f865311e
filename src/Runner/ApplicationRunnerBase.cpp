/*
 * Takes a program from its arguments to its exit code. The constructor separates version switches
 * from the arguments kept for the application; Run then calls DoRun, which either prints the
 * version or creates the application and takes it through startup actions, Initialize,
 * RunApplication and shutdown actions. An exception on that path is logged and aborts the process.
 */
#include "Runner/ApplicationRunnerBase.h"

#include "Runner/VersionInformation.h"
#include "Utility/Application/ApplicationInfo.h"
#include "Utility/Fatal/FatalErrorHandlers.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Application/StartupActionRegistry.h"
#include "Utility/Text/StringConversion.h"

#include <strings.h>

#include <cstdlib>
#include <exception>
#include <iostream>

namespace Tavrin {
namespace Application {

namespace {

void RunActions(const Utility::StartupActionRegistry::ActionQueue& actions, IApplication& application)
{
    for (const Utility::StartupActionRegistry::Action& action : actions)
        action(application.GetName());
}

} // namespace

ApplicationRunnerBase::ApplicationRunnerBase(int argc, char** argv) : m_showVersion(false)
{
    Utility::InstallFatalErrorHandlers();
    for (int i = 1; i < argc; ++i)
    {
        if (IsVersionSwitch(argv[i]))
            m_showVersion = true;
        else
            m_args.push_back(argv[i]);
    }
}

ApplicationRunnerBase::~ApplicationRunnerBase() = default;

bool ApplicationRunnerBase::IsVersionSwitch(const char* argument)
{
    // -version and /VERSION match; --version does not, because only one leading character is
    // skipped, and it stays among the application's arguments. An empty argument fails the
    // first-character test before argument + 1 is read.
    return argument != nullptr && (argument[0] == '-' || argument[0] == '/') && strcasecmp(argument + 1, "version") == 0;
}

int ApplicationRunnerBase::Run()
{
    try
    {
        return DoRun();
    }
    catch (const std::exception& e)
    {
        Utility::LogAt{Utility::LogLevel::Fatal}(e, "Fatal exception encountered");
    }
    catch (...)
    {
        Utility::LogAt{Utility::LogLevel::Fatal}("Fatal exception encountered");
    }
    std::abort();
}

int ApplicationRunnerBase::DoRun()
{
    const std::string version = VersionInformation::Instance()->GetVersionText();
    if (m_showVersion)
    {
        std::wcout << Utility::MultiByteToWide(version) << std::endl;
        return 0;
    }

    if (const Utility::LogAt log{Utility::LogLevel::Info})
        log(L"\n\nApplication: " + Utility::ApplicationInfo::Instance()->GetExecutableName() + L" Version: " +
            Utility::MultiByteToWide(version));

    boost::shared_ptr<IApplication> application = CreateApplication();
    RunActions(Utility::StartupActionRegistry::Instance()->GetStartupActions(), *application);
    const boost::optional<int> initialized = application->Initialize(m_args);
    // An engaged result ends the run even when it is 0: the optional is tested, not its value.
    // Shutdown actions follow in both cases, but not after an exception.
    const int exitCode = initialized ? *initialized : application->RunApplication();
    RunActions(Utility::StartupActionRegistry::Instance()->GetShutdownActions(), *application);
    // Released only now because the shutdown actions are given the application's name.
    application.reset();
    return exitCode;
}

} // namespace Application
} // namespace Tavrin
