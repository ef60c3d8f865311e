#pragma once

// Two reliable streams joined by a seeded datagram pair, on an I/O service the test
// runs on its own thread while a manual clock gives the time; every datagram each
// end writes is recorded (header fields and the time), and readers and writers
// record what their handlers got.

#include "IO/Channels/IStreamChannel.h"
#include "IO/RuntimeClock.h"
#include "Net/ReliableDatagram/ErsatzTcpStreamChannel.h"
#include "Support/DatagramPair.h"
#include "Support/ManualClock.h"
#include "Support/ServiceSteps.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/chrono/duration.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

// The fixed header of one datagram as the wire has it.
struct WireHeader
{
    std::uint64_t sequence = 0;
    std::uint64_t acknowledgement = 0;
    std::uint32_t window = 0;
    bool syn = false, fin = false, rst = false, ping = false, pong = false;
    std::size_t payloadLength = 0;
    std::int64_t at = 0; // milliseconds after the start

    static std::uint64_t BigEndian(const std::string& bytes, std::size_t at, int n)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < n; ++i)
            value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
        return value;
    }

    static WireHeader Parse(const std::string& datagram, std::int64_t at)
    {
        WireHeader h;
        h.at = at;
        if (datagram.size() < 32)
            return h;
        h.sequence = BigEndian(datagram, 0, 8);
        h.acknowledgement = BigEndian(datagram, 8, 8);
        h.window = static_cast<std::uint32_t>(BigEndian(datagram, 16, 4));
        const std::uint32_t control = static_cast<std::uint32_t>(BigEndian(datagram, 28, 4));
        h.syn = control & 0x100;
        h.fin = control & 0x200;
        h.rst = control & 0x400;
        h.ping = control & 0x800;
        h.pong = control & 0x1000;
        const std::size_t headerLength = 4 * (control & 0xFF);
        h.payloadLength = datagram.size() > headerLength ? datagram.size() - headerLength : 0;
        return h;
    }
};

// Reads a stream until its end or an error, keeping every byte.
class StreamReader
{
public:
    explicit StreamReader(const IO::Channels::IStreamChannelPtr& stream, std::size_t bufferSize = 65536)
        : m_stream(stream), m_buffer(bufferSize)
    {
    }

    void Start()
    {
        ++started;
        m_stream->async_read_some(boost::asio::buffer(m_buffer), [this](const boost::system::error_code& e,
                                                                        std::size_t n) {
            ++calls;
            data.append(m_buffer.data(), n);
            if (e)
            {
                end = e;
                done = true;
            }
            else
                Start();
        });
    }

    // Lets go of the stream (once the reads have ended).
    void Release() { m_stream.reset(); }

    std::string data;
    boost::system::error_code end;
    bool done = false;
    int started = 0;
    int calls = 0;

private:
    IO::Channels::IStreamChannelPtr m_stream;
    std::vector<char> m_buffer;
};

// Writes the bytes in writes of the given size, all started at once, as the peer
// wire's message sender does; then, when asked, closes or shuts down.
class StreamWriter
{
public:
    StreamWriter(const IO::Channels::IStreamChannelPtr& stream, const std::string& bytes, std::size_t writeSize)
        : m_stream(stream), m_bytes(bytes)
    {
        for (std::size_t at = 0; at < m_bytes.size(); at += writeSize)
        {
            const std::size_t n = std::min(writeSize, m_bytes.size() - at);
            ++started;
            m_stream->async_write_some(boost::asio::buffer(&m_bytes[at], n),
                                       [this, n](const boost::system::error_code& e, std::size_t written) {
                                           ++calls;
                                           if (e && !firstError)
                                               firstError = e;
                                           if (!e && written == n)
                                               ++completed;
                                       });
        }
    }

    bool Done() const { return calls == started; }
    // Lets go of the stream (once the writes have completed).
    void Release() { m_stream.reset(); }

    int started = 0;
    int calls = 0;
    int completed = 0;
    boost::system::error_code firstError;

private:
    IO::Channels::IStreamChannelPtr m_stream;
    const std::string m_bytes;
};

class StreamPair
{
public:
    explicit StreamPair(std::uint32_t seed = 1) : pair(service, seed), start(IO::RuntimeClock::now())
    {
        pair.SetTap([this](int from, const std::string& datagram) {
            wire[from].push_back(WireHeader::Parse(datagram, Now()));
        });
    }

    ~StreamPair()
    {
        streams[0].reset();
        streams[1].reset();
        RunAWhile(service);
    }

    void Open(std::uint64_t interfaceMtu = 1500)
    {
        for (int i = 0; i < 2; ++i)
            streams[i] = Net::ErsatzTcp::ErsatzTcpStreamChannel::Create(pair.End(i), interfaceMtu);
    }

    void SetPathBothWays(const DatagramPair::duration& delay)
    {
        DatagramPair::Path path;
        path.delay = delay;
        pair.SetPath(0, path);
        pair.SetPath(1, path);
    }

    std::int64_t Now() const
    {
        return boost::chrono::duration_cast<boost::chrono::milliseconds>(IO::RuntimeClock::now() - start).count();
    }

    void At(std::int64_t milliseconds)
    {
        clock.Set(start + boost::chrono::milliseconds(milliseconds));
        RunAWhile(service);
    }

    // Runs what is ready, then moves the clock step by step (running what falls due)
    // until done() holds or limit milliseconds have passed; whether done() held.
    bool Pump(const std::function<bool()>& done, std::int64_t limit, std::int64_t step = 10)
    {
        const std::int64_t until = Now() + limit;
        for (;;)
        {
            service.restart();
            while (service.poll() > 0)
            {
            }
            if (done())
                return true;
            if (Now() >= until)
                return false;
            clock.Advance(boost::chrono::milliseconds(step));
            // A timer the clock has passed fires within about a millisecond.
            service.restart();
            service.run_for(std::chrono::milliseconds(2));
        }
    }

    // The datagrams an end wrote that carried RST.
    std::vector<WireHeader> Resets(int from) const
    {
        std::vector<WireHeader> resets;
        for (const WireHeader& h : wire[from])
            if (h.rst)
                resets.push_back(h);
        return resets;
    }

    ManualClock clock;
    boost::asio::io_service service;
    DatagramPair pair;
    const IO::RuntimeClock::time_point start;
    IO::Channels::IStreamChannelPtr streams[2];
    std::vector<WireHeader> wire[2];
};

} // namespace Testing
} // namespace Tavrin
