// The multiple-connection channel's protocol core driven by arbitrary input: bytes
// fed to its connections in arbitrary chunks, interleaved with the user's reads,
// writes and shut-down, segment-write completions, connections added and ended, and
// time moving on. Small segments (64 bytes) reach deep states quickly. Whatever the
// input, the core stays within its buffers, completes each user operation at most
// once, and asks only for what makes sense (a segment write on a connection that
// has none outstanding, a drop of a connection it has).
//
// The input is a list of operations, each a byte followed by its arguments:
//   0 c n bytes...  feed n bytes (as many as the input has) to connection c % 8
//   1 n             the user writes n bytes
//   2 n             the user reads up to n bytes
//   3               the user shuts down sending
//   4 n             n * 10 ms pass; the timer runs when due
//   5 e             every outstanding segment write completes (failed when e is odd)
//   6 c             connection c % 8 is added (or replaced)
//   7 c             connection c % 8 ends its reads (end of stream)
//   8               the user closes the channel
// A byte above 8 picks the operation modulo 9.

#include "Net/MultipleConnectionChannel/MultipleConnectionChannelCore.h"


#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

namespace {

using Core = Tavrin::Net::MultipleConnectionChannelCore;

const std::size_t SegmentSize = 64;
const std::size_t ReadBufferSize = 4 * SegmentSize;
const std::size_t SendBufferSize = 8 * SegmentSize;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

class Run
{
public:
    Run() : m_now(Core::time_point(boost::chrono::hours(1))), m_core(Settings(), "[Fuzz] ", m_now)
    {
        m_ids[0] = m_core.AddConnection(0, m_now);
        m_live.insert(m_ids[0]);
        Take();
    }

    void Execute(const std::uint8_t* data, std::size_t size)
    {
        std::size_t i = 0;
        const auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
        while (i < size)
        {
            switch (next() % 9)
            {
            case 0:
            {
                const int number = next() % 8;
                std::size_t n = next();
                if (n > size - i)
                    n = size - i;
                if (m_ids.count(number) != 0)
                    m_core.OnReceived(m_ids[number], data + i, n, m_now);
                i += n;
                break;
            }
            case 1:
            {
                const std::size_t n = next();
                // A waiting write still holds the old bytes.
                if (m_writePending)
                    break;
                m_write.assign(n, 0x5A);
                const boost::optional<Core::Result> result = m_core.Write(m_write.data(), m_write.size(), m_now);
                m_writePending = !result;
                break;
            }
            case 2:
            {
                const std::size_t n = next();
                if (m_readPending)
                    break;
                m_read.assign(n, 0);
                const boost::optional<Core::Result> result = m_core.Read(m_read.data(), m_read.size(), m_now);
                if (result)
                    Check(result->bytes <= n);
                m_readPending = !result;
                break;
            }
            case 3:
            {
                if (m_shutdownPending || m_writePending)
                    break;
                m_shutdownPending = !m_core.ShutdownWrite(m_now);
                break;
            }
            case 4:
                m_now += boost::chrono::milliseconds(10 * next());
                if (m_core.GetNextDeadline() && *m_core.GetNextDeadline() <= m_now)
                    m_core.OnTimer(m_now);
                break;
            case 5:
            {
                const bool fail = next() % 2 == 1;
                const std::set<Core::ConnectionId> writing = m_writing;
                m_writing.clear();
                for (const Core::ConnectionId id : writing)
                    m_core.OnSegmentWritten(id, fail ? boost::asio::error::broken_pipe : boost::system::error_code(),
                                            m_now);
                break;
            }
            case 6:
            {
                const int number = next() % 8;
                m_ids[number] = m_core.AddConnection(number, m_now);
                m_live.insert(m_ids[number]);
                break;
            }
            case 7:
            {
                const int number = next() % 8;
                if (m_ids.count(number) != 0)
                    m_core.OnReceiveFailed(m_ids[number], boost::asio::error::eof, m_now);
                break;
            }
            default:
                m_core.Close(m_now);
                break;
            }
            Take();
            Check(m_core.GetHeldReceivedBytes() <= ReadBufferSize + 8 * SegmentSize);
            Check(m_core.GetUnacknowledgedBytes() <= SendBufferSize);
        }
    }

private:
    static Core::Settings Settings()
    {
        Core::Settings settings;
        settings.segmentSize = SegmentSize;
        settings.sendBufferSize = SendBufferSize;
        settings.ownInitialSequence = 1000;
        settings.readBufferSize = ReadBufferSize;
        settings.peerInitialSequence = 5000;
        settings.peerSegmentSize = SegmentSize;
        return settings;
    }

    void Take()
    {
        m_core.TakeActions(m_actions);
        for (const Core::Action& action : m_actions)
        {
            switch (action.type)
            {
            case Core::Action::SendSegment:
                Check(m_live.count(action.connection) != 0 && m_writing.count(action.connection) == 0);
                Check(action.size >= 30 && action.size <= 30 + SegmentSize && boost::asio::buffer_size(action.segment->buffers) == action.size);
                m_writing.insert(action.connection);
                break;
            case Core::Action::ShutdownConnection:
                Check(m_live.count(action.connection) != 0);
                break;
            case Core::Action::DropConnection:
                Check(m_live.erase(action.connection) == 1);
                m_writing.erase(action.connection);
                break;
            case Core::Action::ReadCompleted:
                Check(m_readPending && action.size <= m_read.size());
                m_readPending = false;
                break;
            case Core::Action::WriteCompleted:
                Check(m_writePending && action.size <= m_write.size());
                m_writePending = false;
                break;
            case Core::Action::ShutdownCompleted:
                Check(m_shutdownPending);
                m_shutdownPending = false;
                break;
            case Core::Action::ConnectionLost:
                Check(action.number >= -1 && action.number < 8);
                break;
            }
        }
    }

    Core::time_point m_now;
    Core m_core;
    std::map<int, Core::ConnectionId> m_ids;
    // The connections the core has and has not dropped, and those it writes on.
    std::set<Core::ConnectionId> m_live;
    std::set<Core::ConnectionId> m_writing;
    std::vector<Core::Action> m_actions;
    std::vector<std::uint8_t> m_read;
    std::vector<std::uint8_t> m_write;
    bool m_readPending = false;
    bool m_writePending = false;
    bool m_shutdownPending = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Run().Execute(data, size);
    return 0;
}
