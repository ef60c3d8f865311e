#pragma once

// A connection in memory: two stream-channel ends joined by a bounded buffer each
// way, with the failures of a real connection. An end's shut-down makes the other
// read end of stream after the bytes before it; close() does that and makes the
// other's writes fail with ECONNRESET; abort() resets both ways at once (the other
// end's reads and writes fail with ECONNRESET, unread bytes are lost). Either
// direction can swallow what is written (a connection that went silent). Every
// completion is posted to the service and holds its end.
//
// Faults, shared by any number of pipes, counts their read, write and shut-down
// operations and makes the one numbered failAt fail with ECONNRESET, resetting its
// pipe, as a connection that breaks under that operation.

#include "IO/Channels/IStreamChannel.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

namespace Tavrin {
namespace Testing {

struct PipeFaults
{
    std::atomic<long> operations{0};
    long failAt = -1;
};

class StreamPipe
{
public:
    class End;
    typedef boost::shared_ptr<End> EndPtr;

    // Ends 0 and 1 of a new pipe holding up to capacity bytes each way.
    static std::pair<EndPtr, EndPtr> Create(IO::io_service& service, std::size_t capacity,
                                            const boost::shared_ptr<PipeFaults>& faults = {})
    {
        const boost::shared_ptr<State> state = boost::make_shared<State>(service, capacity, faults);
        return std::make_pair(boost::make_shared<End>(state, 0), boost::make_shared<End>(state, 1));
    }

private:
    struct Direction
    {
        std::deque<std::uint8_t> bytes;
        bool shutdown = false;   // the writer shut down: end of stream after the bytes
        bool readerGone = false; // the reader closed: writes fail
        bool swallows = false;
        std::uint64_t written = 0; // bytes the writer has handed in, swallowed ones too
        // The reader's and the writer's waiting operation, if any.
        boost::asio::mutable_buffer readBuffer;
        IO::Channels::IOHandler readHandler;
        boost::asio::const_buffer writeBuffer;
        IO::Channels::IOHandler writeHandler;
    };

    struct State
    {
        State(IO::io_service& s, std::size_t c, const boost::shared_ptr<PipeFaults>& f)
            : service(s), capacity(c), faults(f)
        {
        }
        std::mutex mutex;
        IO::io_service& service;
        const std::size_t capacity;
        const boost::shared_ptr<PipeFaults> faults;
        Direction directions[2]; // [i]: written by end i, read by end 1 - i
        bool reset = false;
        bool endGone[2] = {false, false}; // closed or aborted locally
    };

public:
    class End : public IO::Channels::IStreamChannel, public boost::enable_shared_from_this<End>
    {
    public:
        End(const boost::shared_ptr<State>& state, int index)
            : IStreamChannel(index == 0 ? "[StreamPipe 0] " : "[StreamPipe 1] "), m_state(state), m_index(index)
        {
        }
        ~End() override
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            if (!m_state->endGone[m_index])
                Reset(boost::shared_ptr<End>());
        }

        // What this end has written, swallowed bytes included.
        std::uint64_t Written()
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            return Out().written;
        }
        // From now on what this end writes vanishes (or arrives again).
        void Swallow(bool swallows)
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            Out().swallows = swallows;
        }

    private:
        Direction& Out() { return m_state->directions[m_index]; }
        Direction& In() { return m_state->directions[1 - m_index]; }

        IO::io_service& GetIOServiceImpl() override { return m_state->service; }
        IStreamChannel& GetLowestLayerImpl() override { return *this; }
        const IStreamChannel& GetLowestLayerImpl() const override { return *this; }
        int GetLockLevelImpl() override { return 0; }

        // Whether the operation is the one to fail; if so the pipe is reset.
        bool Faulted()
        {
            const boost::shared_ptr<PipeFaults>& faults = m_state->faults;
            if (!faults || faults->operations.fetch_add(1) != faults->failAt)
                return false;
            Reset(shared_from_this());
            return true;
        }

        void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            if (m_state->endGone[m_index])
                return Post(handler, boost::asio::error::operation_aborted, 0);
            if (Faulted())
                return Post(handler, boost::asio::error::connection_reset, 0);
            Direction& in = In();
            if (in.readHandler)
                return Post(handler, boost::asio::error::already_started, 0);
            in.readBuffer = buffer;
            in.readHandler = handler;
            Serve(in, shared_from_this());
        }

        void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            if (m_state->endGone[m_index])
                return Post(handler, boost::asio::error::operation_aborted, 0);
            if (Faulted())
                return Post(handler, boost::asio::error::connection_reset, 0);
            Direction& out = Out();
            if (out.writeHandler)
                return Post(handler, boost::asio::error::already_started, 0);
            if (out.shutdown)
                return Post(handler, boost::asio::error::shut_down, 0);
            out.writeBuffer = buffer;
            out.writeHandler = handler;
            Serve(out, shared_from_this());
        }

        void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            boost::system::error_code error;
            if (m_state->endGone[m_index])
                error = boost::asio::error::operation_aborted;
            else if (Faulted() || m_state->reset)
                error = boost::asio::error::connection_reset;
            else
                Out().shutdown = true;
            m_state->service.post(boost::bind(handler, error));
            Serve(Out(), shared_from_this());
        }

        void CloseImpl() override
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            if (m_state->endGone[m_index])
                return;
            m_state->endGone[m_index] = true;
            Out().shutdown = true;
            In().readerGone = true;
            In().bytes.clear();
            Cancel(shared_from_this());
            Serve(Out(), shared_from_this());
            Serve(In(), shared_from_this());
        }

        void AbortImpl() override
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            if (m_state->endGone[m_index])
                return;
            Reset(shared_from_this());
        }

        // Under the mutex: this end is gone and the pipe broken both ways.
        void Reset(const boost::shared_ptr<End>& self)
        {
            m_state->endGone[m_index] = true;
            m_state->reset = true;
            Cancel(self);
            for (Direction& direction : m_state->directions)
            {
                direction.bytes.clear();
                Serve(direction, self);
            }
        }

        // Under the mutex: this end's own waiting operations end.
        void Cancel(const boost::shared_ptr<End>& self)
        {
            if (In().readHandler)
                Complete(In().readHandler, boost::asio::error::operation_aborted, 0, self);
            if (Out().writeHandler)
                Complete(Out().writeHandler, boost::asio::error::operation_aborted, 0, self);
        }

        // Under the mutex: moves bytes and completes what can complete.
        void Serve(Direction& direction, const boost::shared_ptr<End>& self)
        {
            if (direction.writeHandler)
            {
                const std::size_t size = direction.writeBuffer.size();
                if (m_state->reset || direction.readerGone)
                {
                    Complete(direction.writeHandler, boost::asio::error::connection_reset, 0, self);
                }
                else if (direction.swallows)
                {
                    direction.written += size;
                    Complete(direction.writeHandler, boost::system::error_code(), size, self);
                }
                else if (direction.bytes.size() < m_state->capacity)
                {
                    const std::size_t n = std::min(size, m_state->capacity - direction.bytes.size());
                    const std::uint8_t* data = static_cast<const std::uint8_t*>(direction.writeBuffer.data());
                    direction.bytes.insert(direction.bytes.end(), data, data + n);
                    direction.written += n;
                    Complete(direction.writeHandler, boost::system::error_code(), n, self);
                }
            }
            if (direction.readHandler)
            {
                if (m_state->reset)
                {
                    Complete(direction.readHandler, boost::asio::error::connection_reset, 0, self);
                }
                else if (!direction.bytes.empty())
                {
                    const std::size_t n = std::min(direction.readBuffer.size(), direction.bytes.size());
                    std::copy(direction.bytes.begin(), direction.bytes.begin() + n,
                              static_cast<std::uint8_t*>(direction.readBuffer.data()));
                    direction.bytes.erase(direction.bytes.begin(), direction.bytes.begin() + n);
                    Complete(direction.readHandler, boost::system::error_code(), n, self);
                    Serve(direction, self); // room for a waiting write
                }
                else if (direction.shutdown)
                {
                    Complete(direction.readHandler, boost::asio::error::eof, 0, self);
                }
            }
        }

        // Posts and forgets the waiting handler; the completion holds this end (when
        // it is still there: a destructor's resets complete without it).
        void Complete(IO::Channels::IOHandler& pending, const boost::system::error_code& error, std::size_t n,
                      const boost::shared_ptr<End>& self)
        {
            IO::Channels::IOHandler handler;
            handler.swap(pending);
            m_state->service.post([handler, error, n, self] { handler(error, n); });
        }

        void Post(const IO::Channels::IOHandler& handler, const boost::system::error_code& error, std::size_t n)
        {
            const boost::shared_ptr<End> self = shared_from_this();
            m_state->service.post([handler, error, n, self] { handler(error, n); });
        }

        const boost::shared_ptr<State> m_state;
        const int m_index;
    };
};

} // namespace Testing
} // namespace Tavrin
