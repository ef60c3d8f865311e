#include "Utility/Fatal/UnixSignalHandler.h"

#include "Utility/Logging/LogAt.h"
#include "Utility/Logging/Logger.h"
#include "Utility/Exceptions/StackTraceGenerator.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace Tavrin {
namespace Utility {
namespace {

// In this order.
const int CrashSignals[] = {SIGILL, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

struct NamedSignal
{
    int number;
    const char* name;
};

// By name: the numbers differ between platforms (SIGBUS is 7 here, SIGSYS 31).
const NamedSignal SignalNames[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},   {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"},     {SIGFPE, "SIGFPE"},     {SIGKILL, "SIGKILL"},
    {SIGBUS, "SIGBUS"},   {SIGSEGV, "SIGSEGV"},     {SIGSYS, "SIGSYS"},     {SIGPIPE, "SIGPIPE"},
    {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},     {SIGURG, "SIGURG"},     {SIGSTOP, "SIGSTOP"},
    {SIGTSTP, "SIGTSTP"}, {SIGCONT, "SIGCONT"},     {SIGCHLD, "SIGCHLD"},   {SIGTTIN, "SIGTTIN"},
    {SIGTTOU, "SIGTTOU"}, {SIGIO, "SIGIO"},         {SIGXCPU, "SIGXCPU"},   {SIGXFSZ, "SIGXFSZ"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"}, {SIGUSR1, "SIGUSR1"},
    {SIGUSR2, "SIGUSR2"},
};

// Room for the logger and the stack trace; the pages are committed only when used.
constexpr std::size_t AlternateStackSize = 512 * 1024;

// If the fault struck while this thread held the logger's lock or was inside the
// allocator, the handler would wait forever for that lock: SIGALRM ends the
// process then instead of leaving it hung.
constexpr unsigned WatchdogSeconds = 10;

// One thread's alternate signal stack, with a guard page below it.
class AlternateStack
{
public:
    AlternateStack()
    {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* mapping = ::mmap(nullptr, AlternateStackSize + page, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapping == MAP_FAILED)
            return;
        ::mprotect(mapping, page, PROT_NONE);
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(mapping) + page;
        stack.ss_size = AlternateStackSize;
        stack.ss_flags = 0;
        if (::sigaltstack(&stack, nullptr) != 0)
        {
            ::munmap(mapping, AlternateStackSize + page);
            return;
        }
        m_mapping = mapping;
        m_mappingSize = AlternateStackSize + page;
    }

    ~AlternateStack()
    {
        if (m_mapping == nullptr)
            return;
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        ::sigaltstack(&disable, nullptr);
        ::munmap(m_mapping, m_mappingSize);
    }

    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;

private:
    void* m_mapping = nullptr;
    std::size_t m_mappingSize = 0;
};

void SetCrashSignalActions(void (*handler)(int), int flags)
{
    for (int signalNumber : CrashSignals)
    {
        struct sigaction action{};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = flags;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

} // namespace

UnixSignalHandler::UnixSignalHandler()
{
    Logger::Instance();
    // The first trace loads the unwinder and the symbol tables; better now than
    // inside a crash.
    StackTraceGenerator::Instance()->Generate()->ToString();
    PrepareCurrentThread();
    SetCrashSignalActions(&UnixSignalHandler::HandleSignal, SA_ONSTACK);
}

UnixSignalHandler::~UnixSignalHandler() = default;

void UnixSignalHandler::PrepareCurrentThread()
{
    static thread_local AlternateStack stack;
    static_cast<void>(stack);
}

std::string UnixSignalHandler::GetSignalName(int signalNumber)
{
    for (const NamedSignal& named : SignalNames)
    {
        if (named.number == signalNumber)
            return named.name;
    }
    return "Unknown";
}

std::string UnixSignalHandler::FormatSignalMessage(int signalNumber, const std::string& stackTrace)
{
    return "Unix signal #" + std::to_string(signalNumber) + "(" + GetSignalName(signalNumber) + ")\n" +
           "\nStack Trace:\n" + stackTrace;
}

void UnixSignalHandler::HandleSignal(int signalNumber)
{
    // A second fault, in here or on another thread, ends the process at once.
    SetCrashSignalActions(SIG_DFL, 0);

    struct sigaction alarmAction{};
    alarmAction.sa_handler = SIG_DFL;
    sigemptyset(&alarmAction.sa_mask);
    ::sigaction(SIGALRM, &alarmAction, nullptr);
    ::alarm(WatchdogSeconds);

    try
    {
        if (const LogAt log{LogLevel::Fatal})
            log(FormatSignalMessage(signalNumber, StackTraceGenerator::Instance()->Generate()->ToString()));
    }
    catch (...)
    {
    }
    // The signal stays blocked until we return; then it is delivered with the
    // default action and ends the process as the fault would have.
    ::raise(signalNumber);
}

} // namespace Utility
} // namespace Tavrin
