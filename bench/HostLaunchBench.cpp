// From launching the remote-control host to its "started" report: a loopback session
// listens, the host stand-in is launched through StartRemoteControlHostProcess, it
// connects and sends its session request, and the session reports "started". The
// reference, in the same run: the same stand-in started with a bare posix_spawn
// against a plain listening socket, from which its 10-byte frame is read with
// blocking reads. The ratio launch / reference is printed at the end (goal <= 1.2).

#include "IO/IOServiceSingleton.h"
#include "Support/BenchIOThreads.h"
#include "Support/RunCollector.h"
#include "Tavrin.Corvath/RemoteControl/HostLoopbackSession.h"
#include "Tavrin.Corvath/RemoteControl/RemoteControlHostLaunch.h"
#include "Tavrin.Corvath/RemoteControl/Session.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable. Passing it to posix_spawn gives the
// child the current environment, including the script set with putenv.
extern char** environ;

namespace {

// putenv keeps the pointer it is given instead of copying the text, so the string must live as
// long as the environment uses it; a literal does.
const char* const kScript = "TAVRIN_TEST_HOST_SCRIPT=loopback,request,drain";

// A session description with an id and nothing else: field 1, "bench".
Tavrin::EndpointApplication::Session BenchSession()
{
    // The literal is split because a hex escape takes in all the hex digits that follow: joined
    // up, the "be" of "bench" would become part of \x05. The size passed on is 7 bytes, two of
    // header and five of text, without the terminating zero.
    static const char bytes[] = "\x0a\x05" "bench";
    return Tavrin::EndpointApplication::Session(Tavrin::Utility::ConstBufferDescriptor(bytes, sizeof bytes - 1));
}

// Timing starts before the session is built, just as the reference starts before its socket is
// created, so both include setting up the listener. The report callback sets a flag under the
// mutex, and this thread waits on it.
void LaunchToStarted(benchmark::State& state)
{
    Tavrin::Bench::BenchIOThreads::Start();
    ::putenv(const_cast<char*>(kScript));
    for (auto _ : state)
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false;
        const auto begin = std::chrono::steady_clock::now();
        // Declared after the mutex, the condition variable and the flag, so it is destroyed before
        // the objects its callback refers to.
        Tavrin::RemoteControl::HostLoopbackSession session(
            BenchSession(), "agent-guid", "agent-password", [] {},
            [&](const std::string& path, bool) {
                if (path.find("/started/") == std::string::npos)
                    return;
                std::lock_guard<std::mutex> lock(mutex);
                started = true;
                changed.notify_all();
            });
        // The session has to be started first, because the port it returns is one of the host's
        // launch parameters.
        const unsigned short port = session.Start();
        Tavrin::Process::IProcessPtr host = Tavrin::RemoteControl::StartRemoteControlHostProcess(
            REMOTE_CONTROL_HOST, Tavrin::RemoteControl::RemoteControlHostLaunchParameters(1, BenchSession(), "", port),
            Tavrin::Process::ExitHandler());
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate covers a report that arrives before the wait begins as well as
            // spurious wakeups. After 10 seconds without a report the benchmark is marked as
            // failed and the loop ends.
            if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return started; }))
            {
                state.SkipWithError("no \"started\" report");
                break;
            }
        }
        // Set before the session is stopped and the process handle is released, so teardown is not
        // part of the manual time.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        session.Stop();
        host.reset();
    }
}

// A stream socket may deliver a frame in pieces: if 4 of 10 bytes come first, the next call asks
// for 6 at offset 4. A closed connection (0) and an error (negative) both throw, so a normal
// return means the buffer is full.
void ReadExactly(int fd, char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::recv(fd, buffer + done, size - done, 0);
        if (n <= 0)
            throw std::runtime_error("the stand-in's frame did not arrive");
        done += static_cast<std::size_t>(n);
    }
}

// The listener is ready before the spawn, so the child's connection can queue in the backlog even
// if it arrives before accept4 is called.
void BareSpawnToFrame(benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto begin = std::chrono::steady_clock::now();
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at zero, which makes bind choose a free one. getsockname then writes
        // the real address back into the same structure, and the child is told that port.
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            state.SkipWithError("no listening socket");
            break;
        }
        const std::string port = std::to_string(ntohs(address.sin_port));
        std::string arguments[] = {REMOTE_CONTROL_HOST, "--ip",   "127.0.0.1", "--port",         "1",
                                   "--session",         "bench",  "--type",    "shared",         "--loopbackPort",
                                   port};
        // Eleven arguments and the null pointer that ends the list. The entries point into the
        // strings above, which must stay alive until posix_spawn returns. Adding an argument means
        // changing 12, 11 and the index of the terminator.
        char* argv[12];
        for (int i = 0; i < 11; ++i)
            argv[i] = &arguments[i][0];
        argv[11] = nullptr;
        pid_t pid = 0;
        if (::posix_spawn(&pid, REMOTE_CONTROL_HOST, nullptr, nullptr, argv, environ) != 0)
        {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        char frame[10];
        ReadExactly(connection, frame, sizeof frame);
        // The time is taken once the whole frame has been read. Closing the sockets and waiting
        // for the child come afterwards and are not counted.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        ::close(connection);
        ::close(listener);
        // The child is reaped in each completed iteration, so finished processes do not pile up
        // over the 200 runs.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

// Manual time makes the library use the values given to SetIterationTime. Both this setting and
// the iteration count appear in the run names that main searches for.
BENCHMARK(LaunchToStarted)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BareSpawnToFrame)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Without this, writing to a connection whose other end has closed would kill the process
    // instead of returning an error.
    std::signal(SIGPIPE, SIG_IGN);
    ::putenv(const_cast<char*>(kScript));
    benchmark::Initialize(&argc, argv);
    Tavrin::Bench::RunCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const Tavrin::Bench::RunResult* launch = collector.Find("LaunchToStarted/iterations:200/manual_time");
    const Tavrin::Bench::RunResult* bare = collector.Find("BareSpawnToFrame/iterations:200/manual_time");
    // Needs both results and a non-zero divisor. The times are in nanoseconds, so dividing by 1000
    // prints microseconds; 2400 us against 2000 us would give 1.20, just at the goal.
    if (launch != nullptr && bare != nullptr && bare->nanosecondsPerIteration > 0)
        std::printf("\nlaunch to \"started\" %.0f us, bare spawn to frame %.0f us, ratio %.2f (goal <= 1.2)\n",
                    launch->nanosecondsPerIteration / 1000, bare->nanosecondsPerIteration / 1000,
                    launch->nanosecondsPerIteration / bare->nanosecondsPerIteration);
    Tavrin::Bench::BenchIOThreads::Stop();
    benchmark::Shutdown();
    return 0;
}
