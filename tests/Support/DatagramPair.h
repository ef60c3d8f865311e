#pragma once

// Two message channels joined in process, as a datagram path between two peers:
// what end 0 writes arrives at end 1 and the other way round. Each direction has
// its own path: a delay on the runtime clock (so a manual clock drives delivery),
// shares of loss, duplication and reordering drawn from a seeded generator (the
// same seed gives the same fates), and a largest datagram, beyond which the path
// drops what it is given (as a router does with a datagram that may not be
// fragmented). Scripted fates override the draws for the n-th datagram written by
// an end (counting from 0), and the n-th read of an end can be made to fail.
//
//   DatagramPair pair(service, 7);
//   pair.SetPath(0, DatagramPair::Path{boost::chrono::milliseconds(1)});
//   pair.Script(0, 3, DatagramPair::Fate::Drop);      // end 0's fourth datagram
//   auto stream = ErsatzTcpStreamChannel::Create(pair.End(0), 1500);
//
// A datagram that arrives while no read waits is queued (without bound: tests keep
// their volumes small). One that does not fit the waiting read's buffer is
// consumed and fails that read with message_size, as IMessageChannel says. Every
// completion is posted. Abort fails the waiting read with operation_aborted, and
// every later operation of that end with the same. Used on one I/O service; the
// test runs it on its own thread.

#include "IO/Channels/IMessageChannel.h"
#include "IO/ManagedTimer.h"
#include "IO/RuntimeClock.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/chrono/duration.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>

namespace Tavrin {
namespace Testing {

class DatagramPair
{
public:
    typedef IO::RuntimeClock::duration duration;

    struct Path
    {
        duration delay = duration::zero();
        double loss = 0.0;
        double duplication = 0.0;
        double reordering = 0.0;
        // The extra delay of a reordered datagram, so that later ones overtake it.
        duration reorderingDelay = boost::chrono::milliseconds(3);
        std::size_t largestDatagram = std::numeric_limits<std::size_t>::max();
    };

    enum class Fate
    {
        Deliver,
        Drop,
        Duplicate,
        Reorder,
        // The write completes with the scripted error and nothing goes out.
        FailWrite,
    };

    // What happened to the datagrams written by one end.
    struct Counts
    {
        std::uint64_t written = 0;
        std::uint64_t delivered = 0; // handed to the other end, duplicates included
        std::uint64_t lost = 0;      // drawn or scripted losses
        std::uint64_t tooLarge = 0;  // over the path's largest datagram
        std::uint64_t failedWrites = 0;
        std::uint64_t failedReads = 0; // scripted read failures of this end
        std::uint64_t truncatedReads = 0;
        std::uint64_t aborts = 0;
    };

    // Sees every datagram an end writes, before its fate (a test's wire tap).
    typedef std::function<void(int from, const std::string& datagram)> Tap;

    DatagramPair(IO::io_service& service, std::uint32_t seed)
        : m_state(boost::make_shared<State>(service, seed))
    {
        for (int i = 0; i < 2; ++i)
            m_state->ends[i] = boost::make_shared<EndChannel>(m_state, i);
    }

    ~DatagramPair()
    {
        // The ends may outlive the pair inside the streams; they then find no state.
        for (int i = 0; i < 2; ++i)
            m_state->ends[i]->Detach();
    }

    IO::Channels::IMessageChannelPtr End(int end) const { return m_state->ends[end]; }

    void SetPath(int from, const Path& path) { m_state->paths[from] = path; }
    void Script(int from, std::uint64_t n, Fate fate,
                const boost::system::error_code& error = boost::asio::error::network_unreachable)
    {
        m_state->fates[from][n] = ScriptedFate{fate, error};
    }
    // The n-th read completion of the end (counting from 0) fails with error.
    void ScriptReadFailure(int end, std::uint64_t n, const boost::system::error_code& error)
    {
        m_state->readFailures[end][n] = error;
    }
    void SetTap(const Tap& tap) { m_state->tap = tap; }
    // Hands bytes to the end as if its peer had sent them, at once.
    void Inject(int to, const std::string& datagram) { m_state->Arrive(to, datagram); }

    const Counts& GetCounts(int from) const { return m_state->counts[from]; }
    // Datagrams in flight (timers pending) or queued at a reader.
    std::size_t InFlight() const
    {
        return m_state->inFlight + m_state->inbox[0].size() + m_state->inbox[1].size();
    }

private:
    struct ScriptedFate
    {
        Fate fate;
        boost::system::error_code error;
    };

    class EndChannel;

    struct State : boost::enable_shared_from_this<State>
    {
        State(IO::io_service& s, std::uint32_t seed) : service(s), random(seed) {}

        double Draw() { return std::uniform_real_distribution<double>(0.0, 1.0)(random); }

        Fate DrawFate(int from)
        {
            // Three draws per datagram whatever the shares, so that changing one share
            // leaves the other fates of a seed where they were.
            const Path& path = paths[from];
            const double lossDraw = Draw(), duplicationDraw = Draw(), reorderingDraw = Draw();
            if (lossDraw < path.loss)
                return Fate::Drop;
            if (duplicationDraw < path.duplication)
                return Fate::Duplicate;
            if (reorderingDraw < path.reordering)
                return Fate::Reorder;
            return Fate::Deliver;
        }

        // The datagram's fate; false when the write itself fails with *error.
        bool Send(int from, const std::string& datagram, boost::system::error_code& error)
        {
            const std::uint64_t n = counts[from].written++;
            if (tap)
                tap(from, datagram);
            Fate fate = DrawFate(from);
            const auto scripted = fates[from].find(n);
            if (scripted != fates[from].end())
            {
                fate = scripted->second.fate;
                error = scripted->second.error;
            }
            if (fate == Fate::FailWrite)
            {
                ++counts[from].failedWrites;
                return false;
            }
            const Path& path = paths[from];
            if (datagram.size() > path.largestDatagram)
                ++counts[from].tooLarge;
            else if (fate == Fate::Drop)
                ++counts[from].lost;
            else
            {
                const int to = 1 - from;
                const duration delay = path.delay + (fate == Fate::Reorder ? path.reorderingDelay : duration::zero());
                Deliver(from, to, datagram, delay);
                if (fate == Fate::Duplicate)
                    Deliver(from, to, datagram, delay);
            }
            return true;
        }

        void Deliver(int from, int to, const std::string& datagram, const duration& delay);
        void Arrive(int to, const std::string& datagram);
        // Delivers the delayed datagrams to the end that are due by now, in order.
        void ArriveDue(int to);

        IO::io_service& service;
        std::mt19937 random;
        Path paths[2];
        std::map<std::uint64_t, ScriptedFate> fates[2];
        std::map<std::uint64_t, boost::system::error_code> readFailures[2];
        Counts counts[2];
        std::deque<std::string> inbox[2];
        // Delayed datagrams on their way to each end, by due time; equal times keep
        // the order of sending.
        std::multimap<IO::RuntimeClock::time_point, std::string> delayed[2];
        std::size_t inFlight = 0;
        Tap tap;
        boost::shared_ptr<EndChannel> ends[2];
    };

    class EndChannel : public IO::Channels::IMessageChannel
    {
    public:
        EndChannel(const boost::shared_ptr<State>& state, int index)
            : IMessageChannel(std::string("[DatagramPairEnd ") + (index == 0 ? "ENDZERO0" : "ENDONE11") + "] ")
            , m_service(state->service)
            , m_state(state)
            , m_index(index)
        {
        }

        void Detach() { m_state.reset(); }

        // A datagram has arrived at this end's inbox.
        void Pump()
        {
            const boost::shared_ptr<State> state = m_state.lock();
            if (!state || !m_readHandler || state->inbox[m_index].empty())
                return;
            const std::string datagram = state->inbox[m_index].front();
            state->inbox[m_index].pop_front();
            if (datagram.size() > m_readBuffer.size())
            {
                ++state->counts[m_index].truncatedReads;
                return CompleteRead(*state, boost::asio::error::message_size, 0);
            }
            std::memcpy(m_readBuffer.data(), datagram.data(), datagram.size());
            CompleteRead(*state, boost::system::error_code(), datagram.size());
        }

    private:
        IO::io_service& GetIOServiceImpl() override { return m_service; }
        int GetLockLevelImpl() override { return 3; }
        std::size_t GetMaxMessageSizeImpl() override { return 65507; }

        void AsyncReadMessageImpl(const boost::asio::mutable_buffer& buffer,
                                  const IO::Channels::IOHandler& handler) override
        {
            if (m_aborted || m_readHandler)
            {
                const boost::system::error_code error =
                    m_aborted ? boost::asio::error::operation_aborted : boost::asio::error::already_started;
                m_service.post([handler, error]() { handler(error, 0); });
                return;
            }
            m_readBuffer = buffer;
            m_readHandler = handler;
            Pump();
        }

        void AsyncWriteMessageImpl(const boost::asio::const_buffer& buffer,
                                   const IO::Channels::IOHandler& handler) override
        {
            const boost::shared_ptr<State> state = m_state.lock();
            boost::system::error_code error;
            if (m_aborted)
                error = boost::asio::error::operation_aborted;
            else if (state &&
                     !state->Send(m_index, std::string(static_cast<const char*>(buffer.data()), buffer.size()), error))
                ; // the scripted error stands
            else
                error = boost::system::error_code();
            const std::size_t n = error ? 0 : buffer.size();
            m_service.post([handler, error, n]() { handler(error, n); });
        }

        void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override
        {
            m_service.post([handler]() { handler(boost::system::error_code()); });
        }

        void CloseImpl() override { AbortImpl(); }

        void AbortImpl() override
        {
            if (const boost::shared_ptr<State> state = m_state.lock())
                ++state->counts[m_index].aborts;
            m_aborted = true;
            if (m_readHandler)
            {
                IO::Channels::IOHandler handler;
                handler.swap(m_readHandler);
                m_service.post([handler]() { handler(boost::asio::error::operation_aborted, 0); });
            }
        }

        void CompleteRead(State& state, const boost::system::error_code& result, std::size_t n)
        {
            boost::system::error_code error = result;
            std::size_t bytes = n;
            const std::uint64_t k = m_reads++;
            const auto failure = state.readFailures[m_index].find(k);
            if (failure != state.readFailures[m_index].end())
            {
                ++state.counts[m_index].failedReads;
                error = failure->second;
                bytes = 0;
            }
            IO::Channels::IOHandler handler;
            handler.swap(m_readHandler);
            m_service.post([handler, error, bytes]() { handler(error, bytes); });
        }

        IO::io_service& m_service;
        boost::weak_ptr<State> m_state;
        const int m_index;
        bool m_aborted = false;
        std::uint64_t m_reads = 0;
        boost::asio::mutable_buffer m_readBuffer;
        IO::Channels::IOHandler m_readHandler;
    };

    const boost::shared_ptr<State> m_state;
};

inline void DatagramPair::State::Deliver(int from, int to, const std::string& datagram, const duration& delay)
{
    ++counts[from].delivered;
    ++inFlight;
    const boost::weak_ptr<State> self = shared_from_this();
    if (delay == duration::zero())
    {
        service.post([self, to, datagram]() {
            if (const boost::shared_ptr<State> state = self.lock())
            {
                --state->inFlight;
                state->Arrive(to, datagram);
            }
        });
        return;
    }
    // Timers due at the same moment fire in no fixed order, so the datagram waits in
    // its direction's queue, in order of its due time and then of sending, and each
    // timer delivers whatever is due by then: only a reordered fate's extra delay
    // lets later datagrams overtake. The timer's own wait keeps it alive; the pair's
    // state is held weakly.
    delayed[to].emplace(IO::RuntimeClock::Add(IO::RuntimeClock::now(), delay), datagram);
    const IO::ManagedTimerPtr timer = IO::ManagedTimer::Create(service);
    timer->ExpiresFromNow(delay);
    timer->AsyncWait([self, to, timer](const boost::system::error_code&) {
        if (const boost::shared_ptr<State> state = self.lock())
            state->ArriveDue(to);
    });
}

inline void DatagramPair::State::ArriveDue(int to)
{
    const IO::RuntimeClock::time_point now = IO::RuntimeClock::now();
    while (!delayed[to].empty() && delayed[to].begin()->first <= now)
    {
        const std::string datagram = delayed[to].begin()->second;
        delayed[to].erase(delayed[to].begin());
        --inFlight;
        Arrive(to, datagram);
    }
}

inline void DatagramPair::State::Arrive(int to, const std::string& datagram)
{
    inbox[to].push_back(datagram);
    ends[to]->Pump();
}

} // namespace Testing
} // namespace Tavrin
