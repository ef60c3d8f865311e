// A program that the fatal-error tests start and watch die.
//
//   CrashChild <log folder> <event>
//
// Logs into <log folder> at Debug, installs the fatal-error handlers and then makes
// the event happen. Exits with 3 when the event did not end it. The functions that
// fail have external names so that the stack traces can name them.
//
// "log-after-teardown" instead logs from an at-exit handler that runs after the
// logger's own teardown, through code that logs in the ordinary way, and exits 0.

#include "Utility/Fatal/AssertionHandler.h"
#include "IO/IOThread.h"
#include "Utility/Configuration/JsonConfigurationLoader.h"
#include "Utility/Fatal/FatalErrorHandlers.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Logging/Logger.h"
#include "Utility/Logging/LoggingService.h"

#include <boost/asio/io_service.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include <signal.h>

__attribute__((noinline, no_sanitize_address, no_sanitize_undefined)) void CrashChildDereferenceNull(int* volatile pointer)
{
    *pointer = 1;
}

__attribute__((noinline)) int CrashChildRecurse(int depth)
{
    volatile char frame[512];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    // Never true, but the compiler cannot know it.
    if (depth < 0)
        return frame[0];
    return CrashChildRecurse(depth + 1) + frame[depth % sizeof frame];
}

// Where the allocation goes: an unused allocation may be left out by the compiler,
// and this one must fail.
void* volatile g_allocation = nullptr;

__attribute__((noinline)) void CrashChildFailAllocation()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The address and thread sanitizers' operator new reports a failed allocation
    // itself and never calls the new-handler: call it as operator new would.
    std::get_new_handler()();
#else
    g_allocation = ::operator new(std::numeric_limits<std::size_t>::max() / 2);
#endif
}

std::string g_lateLogFolder;

void LogAfterTeardown()
{
    using namespace Tavrin::Utility;
    if (Logger::Instance() != nullptr)
        std::_Exit(4);
    // A malformed configuration file: the loader logs its failure at Error.
    const boost::filesystem::path file = boost::filesystem::path(g_lateLogFolder).parent_path() / "late.json";
    std::ofstream(file.string()) << "{";
    JsonConfigurationLoader().LoadJsonConfigurationFile(file);
    LogAt{LogLevel::Fatal}("written nowhere");
}

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string event = argv[2];
    if (event == "log-after-teardown")
    {
        // At-exit handlers run in reverse order of registration: this one after the
        // logger's, which its first use registers.
        g_lateLogFolder = argv[1];
        std::atexit(&LogAfterTeardown);
        Tavrin::Utility::LogAt{Tavrin::Utility::LogLevel::Info}("the logger exists now");
        return 0;
    }
    Tavrin::Utility::LoggingService::Instance()->Configure(Tavrin::Utility::LoggingModeConfigured,
                                                          Tavrin::Utility::LogLevel::Debug, argv[1], "CrashChild",
                                                          1 << 20, 2);
    Tavrin::Utility::InstallFatalErrorHandlers();

    if (event == "null-dereference")
        CrashChildDereferenceNull(nullptr);
    else if (event == "stack-overflow")
        return CrashChildRecurse(argc);
    else if (event == "stack-overflow-on-io-thread")
    {
        boost::asio::io_service service;
        service.post([argc] { static_cast<void>(CrashChildRecurse(argc)); });
        const boost::shared_ptr<Tavrin::IO::IOThread> thread = boost::make_shared<Tavrin::IO::IOThread>(service);
        thread->Start();
        thread->Join();
    }
    else if (event == "SIGBUS")
        ::raise(SIGBUS);
    else if (event == "SIGILL")
        ::raise(SIGILL);
    else if (event == "SIGFPE")
        ::raise(SIGFPE);
    else if (event == "SIGSYS")
        ::raise(SIGSYS);
    else if (event == "uncaught-exception")
        throw std::runtime_error("nobody catches this");
    else if (event == "terminate")
        std::terminate();
    else if (event == "unexpected")
    {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        std::unexpected();
#pragma GCC diagnostic pop
    }
    else if (event == "allocation-failure")
        CrashChildFailAllocation();
    else if (event == "assertion")
        TAVRIN_ASSERT(argc == 0);
    else if (event == "assertion-with-message")
        TAVRIN_ASSERT_MESSAGE(argc == 0, "the child was given arguments");
    else if (event == "install-twice")
    {
        // A second call puts the assertion handler back and installs nothing else.
        Tavrin::Core::SetAssertionHandler(nullptr);
        Tavrin::Utility::InstallFatalErrorHandlers();
        return Tavrin::Core::GetAssertionHandler() == &Tavrin::Utility::AssertionFailed ? 0 : 1;
    }
    return 3;
}
