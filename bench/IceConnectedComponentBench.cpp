// Datagrams/s through the connected component's message side, between two ICE
// sockets of one assembled STUN agent over loopback UDP (one datagram written on one
// pair's component and read on the other's), against the STUN agent's own datagram
// operations on the same two transport ids in the same run. Goal: ratio >= 0.95.
// Also prints the keep-alive timer's operations per datagram (goal: none).

#include "IO/ManagedTimer.h"
#include "Net/Ice/IceAssembledStacks.h"
#include "Net/Ice/IceConnectedMediaComponent.h"
#include "Net/Stun/StunChannelApplicationData.h"
#include "Net/Stun/StunHalfRoute.h"
#include "Support/PairedRounds.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Tavrin;
using namespace Tavrin::Net;
using Stun::StunEndPoint;
using Stun::StunTransportId;

namespace {

// Sends 1000-byte datagrams from one loopback socket to the other in two ways, through the
// connected components and straight through the STUN agent, and compares the rates. Both ways go
// through the same closed loop in Run and share one io_context, one pair of sockets and one
// receive buffer, so they must run one after the other. The components get their timers from a
// counting factory, which adds the arm, asynchronous wait and cancel calls of both components to
// this one counter. main reads it before and after a component run and reports the difference.
std::atomic<std::size_t> TimerOperations(0);

// A ManagedTimer that counts every call that arms, waits on or cancels it.
class CountingTimer : public IO::IManagedTimer
{
public:
    explicit CountingTimer(IO::io_service& service) : m_timer(IO::ManagedTimer::Create(service)) {}

private:
    // The timer call is the argument, so it has finished before the counter rises, and a call that
    // throws is not counted. Its result passes through unchanged.
    std::size_t Count(std::size_t result)
    {
        ++TimerOperations;
        return result;
    }

    IO::io_service& GetIOServiceImpl() override { return m_timer->GetIOService(); }
    // Counted when the wait is started, not when its handler runs. AsyncWait has no result to hand
    // to Count, so the counter is raised here directly.
    void AsyncWaitImpl(const WaitHandler& handler) override
    {
        ++TimerOperations;
        m_timer->AsyncWait(handler);
    }
    void WaitImpl(boost::system::error_code& error) override { m_timer->Wait(error); }
    std::size_t CancelImpl(boost::system::error_code& error) override { return Count(m_timer->Cancel(error)); }
    std::size_t CancelOneImpl(boost::system::error_code& error) override { return Count(m_timer->CancelOne(error)); }
    std::size_t ExpiresAtImpl(const time_point& expiry, boost::system::error_code& error) override
    {
        return Count(m_timer->ExpiresAt(expiry, error));
    }
    std::size_t ExpiresFromNowImpl(const duration& delay, boost::system::error_code& error) override
    {
        return Count(m_timer->ExpiresFromNow(delay, error));
    }
    void WaitImpl(const Core::SourceLocation& location) override { m_timer->Wait(location); }
    std::size_t ExpiresAtImpl(const time_point& expiry) override { return Count(m_timer->ExpiresAt(expiry)); }
    std::size_t ExpiresFromNowImpl(const duration& delay) override { return Count(m_timer->ExpiresFromNow(delay)); }
    // The expiry getters only read the timer's state, so they leave the counter alone.
    time_point ExpiresAtImpl() const override { return m_timer->ExpiresAt(); }
    duration ExpiresFromNowImpl() const override { return m_timer->ExpiresFromNow(); }
    std::size_t CancelImpl() override { return Count(m_timer->Cancel()); }
    std::size_t CancelOneImpl() override { return Count(m_timer->CancelOne()); }

    IO::ManagedTimerPtr m_timer;
};

class CountingTimers : public IO::IManagedTimerFactory
{
    IO::IManagedTimerPtr CreateTimerImpl(IO::io_service& service) override
    {
        return boost::make_shared<CountingTimer>(service);
    }
};

// Two ICE sockets of one agent on loopback, each pair's application data routed
// to a connected component; the agent's service runs on the caller's thread.
struct ComponentBench
{
    // ab is the pair seen from a and ba the same pair seen from b, so what out writes arrives at
    // in. The receive buffer is larger than the datagram, so a 1200-byte arrival would show up as
    // a wrong size instead of being cut to fit.
    ComponentBench()
        : stacks(service), a(stacks.OpenIceSocket(Loopback())), b(stacks.OpenIceSocket(Loopback())), ab(a, b),
          ba(b, a), routeA(Route(a)), routeB(Route(b)), out(Component(ab, routeA)), in(Component(ba, routeB)),
          datagram(1000, 'd'), buffer(1500)
    {
    }

    static boost::asio::ip::address Loopback() { return boost::asio::ip::make_address("127.0.0.1"); }

    Stun::StunHalfRoutePtr Route(const StunEndPoint& local)
    {
        // As the ICE transport manager routes a host candidate's socket.
        return boost::make_shared<Stun::StunHalfRoute>(stacks.stacks.stunAgent, local,
                                                       Stun::StunRouteOptions{true, true});
    }

    // The route has to belong to the local end of id: ab goes with routeA, ba with routeB.
    Ice::IceConnectedMediaComponentPtr Component(const StunTransportId& id, const Stun::StunHalfRoutePtr& route)
    {
        return Ice::IceConnectedMediaComponent::Create(
            stacks.stacks.stunAgent,
            boost::make_shared<Stun::StunChannelApplicationData>(stacks.stacks.stunAgent, id, route), timers);
    }

    // count datagrams, one in flight at a time: the read is posted before the write.
    template <class Read, class Write>
    void Run(std::size_t count, Read read, Write write)
    {
        std::size_t done = 0;
        bool failed = false;
        while (done < count && !failed)
        {
            // Both handlers hold references to these locals, so the iteration may not end before
            // both have run; a late handler would write to variables that no longer exist.
            bool readDone = false;
            bool writeDone = false;
            // A read counts as good only if it brings the whole datagram: 999 bytes without an
            // error still fail the run.
            read([&](const boost::system::error_code& error, std::size_t n) {
                readDone = true;
                failed = failed || error || n != datagram.size();
            });
            write([&](const boost::system::error_code& error, std::size_t) {
                writeDone = true;
                failed = failed || error;
            });
            while (!readDone || !writeDone)
            {
                // An io_context that has run out of work stays stopped, and run_one would then
                // return at once without running anything. Restarting before each call lets work
                // posted since then run.
                service.restart();
                service.run_one();
            }
            ++done;
        }
        // Ending the process here keeps a failed run from being reported as a rate.
        if (failed)
        {
            std::printf("a datagram was lost or failed\n");
            std::exit(1);
        }
    }

    // Writes on out and reads on in. As in ThroughTheAgent, the IOHandler parameters convert Run's
    // closures to the same handler type, so both ways bear that conversion.
    void ThroughComponents(std::size_t count)
    {
        IO::Channels::IMessageChannel& writer = *out;
        IO::Channels::IMessageChannel& reader = *in;
        Run(
            count,
            [&](const IO::Channels::IOHandler& handler) {
                reader.async_read_message(boost::asio::buffer(buffer), handler);
            },
            [&](const IO::Channels::IOHandler& handler) {
                writer.async_write_message(boost::asio::buffer(datagram), handler);
            });
    }

    // Same direction as the components: received on ba, sent on ab, with the same datagram and
    // buffer. That leaves the component layer as the difference between the two rates.
    void ThroughTheAgent(std::size_t count)
    {
        const Stun::IStunAgentPtr& agent = stacks.stacks.stunAgent;
        Run(
            count,
            [&](const IO::Channels::IOHandler& handler) {
                agent->AsyncReceiveDatagram(ba, Utility::MutableBufferDescriptor(buffer.data(), buffer.size()),
                                            handler);
            },
            [&](const IO::Channels::IOHandler& handler) {
                agent->AsyncSendDatagram(ab, Utility::ConstBufferDescriptor(datagram.data(), datagram.size()),
                                         handler);
            });
    }

    // Members are built in this order, and the later ones use the earlier: the stacks need the
    // service, the routes need the stacks and end points, and the components need the timers, ids
    // and routes. Moving one above something it uses would read an unconstructed member. The
    // service is destroyed last, after everything that runs on it.
    boost::asio::io_context service;
    CountingTimers timers;
    Ice::Testing::IceAssembledStacks stacks;
    const StunEndPoint a;
    const StunEndPoint b;
    const StunTransportId ab;
    const StunTransportId ba;
    const Stun::StunHalfRoutePtr routeA;
    const Stun::StunHalfRoutePtr routeB;
    const Ice::IceConnectedMediaComponentPtr out;
    const Ice::IceConnectedMediaComponentPtr in;
    const std::string datagram;
    std::vector<char> buffer;
};

} // namespace

int main()
{
    ComponentBench bench;
    // The clock covers the whole loop, handler dispatch included: 200000 datagrams in 2 s give
    // 100000 datagrams/s.
    const auto timed = [](std::size_t count, void (ComponentBench::*through)(std::size_t), ComponentBench& bench) {
        const auto start = std::chrono::steady_clock::now();
        (bench.*through)(count);
        return double(count) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const std::size_t perRun = 200000;
    const double reference = timed(perRun, &ComponentBench::ThroughTheAgent, bench);
    // Taken after the reference run, so timer operations from setting up the components or from
    // the agent's own run stay out of the figure. A single operation during the component run
    // would print as 0.000005 per datagram.
    const std::size_t before = TimerOperations;
    const double ours = timed(perRun, &ComponentBench::ThroughComponents, bench);
    const std::size_t timerOperations = TimerOperations - before;
    std::printf("STUN agent's datagram operations: %.0f datagrams/s\n", reference);
    std::printf("connected component, message side: %.0f datagrams/s\n", ours);
    std::printf("keep-alive timer operations per datagram (goal: none): %.6f (%zu in %zu datagrams)\n",
                double(timerOperations) / perRun, timerOperations, perRun);

    // The component goes first and the agent second, matching the order in the printed label. The
    // two single runs above are printed for their absolute rates and do not enter this ratio.
    const Tavrin::Bench::PairedResult paired = Tavrin::Bench::MeasurePaired(
        [&bench](std::size_t count) { bench.ThroughComponents(count); },
        [&bench](std::size_t count) { bench.ThroughTheAgent(count); }, 15);
    Tavrin::Bench::PrintPaired("component / STUN agent, datagrams/s", paired, 0.95);
    return 0;
}
