#pragma once

// Drives MultipleConnectionChannelCore without I/O: a CoreSide records what one core
// asks for, with the time it asked; a CorePair joins two of them by connection
// number, with links that carry, swallow or hold segments, and runs both on a
// simulated clock from deadline to deadline, so that tests assert exact times.

#include "Net/MultipleConnectionChannel/MultipleConnectionChannelCore.h"
#include "Net/MultipleConnectionChannel/MultipleConnectionSegmentHeader.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

typedef Net::MultipleConnectionChannelCore Core;
typedef Net::MultipleConnectionSegmentHeader Header;
typedef Core::time_point TimePoint;

const std::size_t kS = 32738;

inline Core::Settings DefaultSettings(std::uint64_t own = 1000, std::uint64_t peer = 5000)
{
    Core::Settings settings;
    settings.segmentSize = kS;
    settings.sendBufferSize = 8 * kS;
    settings.ownInitialSequence = own;
    settings.readBufferSize = 4 * kS;
    settings.peerInitialSequence = peer;
    settings.peerSegmentSize = kS;
    return settings;
}

// The same time in every run.
inline TimePoint Origin()
{
    return TimePoint(boost::chrono::hours(1000));
}

struct Segment
{
    TimePoint time;
    int number;
    Header header;
    std::string payload;

    // The segment's bytes on the wire.
    std::string Bytes() const
    {
        std::string bytes(Header::Size, '\0');
        header.Encode(reinterpret_cast<std::uint8_t*>(&bytes[0]));
        return bytes + payload;
    }
};

inline std::string Encode(const Header& header, const std::string& payload)
{
    return Segment{TimePoint(), 0, header, payload}.Bytes();
}

inline std::string Pattern(std::size_t n, std::uint64_t seed = 0)
{
    std::string text(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        text[i] = static_cast<char>((i + seed) * 131 % 251);
    return text;
}

class CoreSide
{
public:
    explicit CoreSide(const Core::Settings& settings = DefaultSettings(), TimePoint start = Origin())
        : now(start), core(settings, "[Test] ", start)
    {
    }

    Core::ConnectionId Add(int number)
    {
        ids[number] = core.AddConnection(number, now);
        Take();
        return ids[number];
    }

    // Bytes received on connection number, as one chunk.
    void Feed(int number, const std::string& bytes)
    {
        core.OnReceived(ids.at(number), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), now);
        Take();
    }
    void Feed(int number, const Header& header, const std::string& payload = std::string())
    {
        Feed(number, Encode(header, payload));
    }
    void EndReads(int number, const boost::system::error_code& error = boost::asio::error::eof)
    {
        core.OnReceiveFailed(ids.at(number), error, now);
        Take();
    }

    // Completes the outstanding segment write on connection number.
    void CompleteWrite(int number, const boost::system::error_code& error = boost::system::error_code())
    {
        if (writing[number] == 0)
            throw std::logic_error("no segment write outstanding");
        writing[number] = 0;
        core.OnSegmentWritten(ids.at(number), error, now);
        Take();
    }
    // Completes writes until none is outstanding.
    void CompleteWrites()
    {
        for (bool any = true; any;)
        {
            any = false;
            for (int n = 0; n < Core::MaxConnections; ++n)
                if (writing[n] != 0)
                {
                    CompleteWrite(n);
                    any = true;
                }
        }
    }

    // The user's operations; a completed one is recorded below.
    void Write(const std::string& data)
    {
        // Kept until the core is gone: a waiting write holds the caller's bytes.
        writeData.push_back(data);
        const std::string& kept = writeData.back();
        Record(writes, core.Write(reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size(), now));
    }
    void Read() { Read(readSize); }
    void Read(std::size_t size)
    {
        if (readBuffer.size() < size)
            readBuffer.resize(size);
        const boost::optional<Core::Result> result =
            core.Read(reinterpret_cast<std::uint8_t*>(&readBuffer[0]), size, now);
        readPending = !result;
        Record(reads, result);
    }
    void Shutdown()
    {
        const boost::optional<boost::system::error_code> result = core.ShutdownWrite(now);
        if (result)
            shutdowns.push_back(*result);
        Take();
    }
    void OnTimer()
    {
        core.OnTimer(now);
        Take();
    }
    void Close()
    {
        core.Close(now);
        Take();
    }
    // The shut-down of connection number has been carried out.
    void CompleteShutdown(int number)
    {
        if (core.HasConnection(ids.at(number)))
            core.OnConnectionShutdown(ids.at(number), boost::system::error_code());
        Take();
    }

    // The segments sent since the last call.
    std::vector<Segment> TakeSegments()
    {
        std::vector<Segment> taken;
        taken.swap(segments);
        return taken;
    }

    TimePoint now;
    Core core;
    std::map<int, Core::ConnectionId> ids;
    std::vector<Segment> segments;
    std::vector<Segment> allSegments;
    // How many segments each write carried, in order.
    std::vector<std::size_t> segmentsPerWrite;
    int writing[Core::MaxConnections] = {};
    std::vector<int> dropped;
    std::vector<boost::system::error_code> dropErrors;
    std::vector<int> lost;
    std::vector<int> shutdownConnections;
    std::vector<Core::Result> reads;
    std::vector<Core::Result> writes;
    std::vector<boost::system::error_code> shutdowns;
    std::string received;
    // With keepReading a read of readSize is outstanding whenever none is, until
    // one completes with an error (end of stream included).
    bool keepReading = false;
    std::size_t readSize = 64 * 1024;
    bool readPending = false;
    bool readEnded = false;
    std::string readBuffer;
    std::deque<std::string> writeData;

private:
    void Record(std::vector<Core::Result>& results, const boost::optional<Core::Result>& result)
    {
        if (result)
            Completed(results, *result);
        Take();
    }

    void Completed(std::vector<Core::Result>& results, const Core::Result& result)
    {
        results.push_back(result);
        if (&results != &reads)
            return;
        readPending = false;
        if (result.error)
            readEnded = true;
        else
            received.append(readBuffer.data(), result.bytes);
    }

    void Take()
    {
        std::vector<Core::Action> actions;
        core.TakeActions(actions);
        for (const Core::Action& action : actions)
        {
            switch (action.type)
            {
            case Core::Action::SendSegment:
            {
                if (writing[action.number] != 0)
                    throw std::logic_error("a second segment write on one connection");
                writing[action.number] = 1;
                // One write, one segment or more back to back.
                std::vector<std::uint8_t> written(action.size);
                if (boost::asio::buffer_copy(boost::asio::buffer(written), action.segment->buffers) != action.size ||
                    boost::asio::buffer_size(action.segment->buffers) != action.size)
                    throw std::logic_error("a write whose buffers do not hold its size");
                const std::uint8_t* bytes = written.data();
                std::size_t count = 0;
                for (std::size_t offset = 0; offset < action.size; ++count)
                {
                    if (action.size - offset < Header::Size)
                        throw std::logic_error("a write that ends inside a header");
                    const Header header = Header::Decode(bytes + offset);
                    offset += Header::Size;
                    if (action.size - offset < header.length)
                        throw std::logic_error("a write that ends inside a payload");
                    Segment segment{now, action.number, header,
                                    std::string(reinterpret_cast<const char*>(bytes) + offset, header.length)};
                    offset += header.length;
                    segments.push_back(segment);
                    allSegments.push_back(segment);
                }
                segmentsPerWrite.push_back(count);
                break;
            }
            case Core::Action::ShutdownConnection:
                shutdownConnections.push_back(action.number);
                break;
            case Core::Action::DropConnection:
                dropped.push_back(action.number);
                dropErrors.push_back(action.error);
                writing[action.number] = 0;
                break;
            case Core::Action::ReadCompleted:
                Completed(reads, Core::Result{action.error, action.size});
                break;
            case Core::Action::WriteCompleted:
                Completed(writes, Core::Result{action.error, action.size});
                break;
            case Core::Action::ShutdownCompleted:
                shutdowns.push_back(action.error);
                break;
            case Core::Action::ConnectionLost:
                lost.push_back(action.number);
                break;
            }
        }
        if (keepReading && !readPending && !readEnded)
            Read(readSize);
    }
};

// Two cores whose connections of the same number are joined. A link carries the
// segments written on it to the other side, unless it swallows them (a connection
// that went silent) or holds them (a connection whose segments wait, to arrive in
// order once Release carries them on). Writes complete at once. Time moves only in
// Run.
class CorePair
{
public:
    enum class Link
    {
        Carries,
        Swallows,
        Holds,
    };

    CorePair() : a(DefaultSettings(1000, 5000)), b(DefaultSettings(5000, 1000))
    {
        a.keepReading = true;
        b.keepReading = true;
    }

    void Connect(int number)
    {
        a.Add(number);
        b.Add(number);
        links[number] = Link::Carries;
    }

    // Moves every segment across its link (dropping what a swallowing link takes)
    // and completes the writes, until nothing moves any more.
    void Pump()
    {
        for (bool moved = true; moved;)
        {
            moved = Carry(a, b) | Carry(b, a);
            a.CompleteWrites();
            b.CompleteWrites();
            moved = moved | !a.segments.empty() | !b.segments.empty();
            Flush(a);
            Flush(b);
            moved = EndOfStream(a, b) | EndOfStream(b, a) | moved;
        }
    }

    // Runs both sides until the given time, stopping at each deadline on the way.
    void RunUntil(TimePoint end)
    {
        Pump();
        for (;;)
        {
            boost::optional<TimePoint> next = Earliest();
            if (!next || *next > end)
                break;
            SetNow(*next);
            if (a.core.GetNextDeadline() && *a.core.GetNextDeadline() <= *next)
                a.OnTimer();
            if (b.core.GetNextDeadline() && *b.core.GetNextDeadline() <= *next)
                b.OnTimer();
            Pump();
        }
        SetNow(end);
        Pump();
    }
    void RunFor(Core::duration d) { RunUntil(a.now + d); }

    // The held segments of connection number arrive, in the order sent, and the
    // link carries from now on.
    void Release(int number)
    {
        links[number] = Link::Carries;
        for (CoreSide* to : {&a, &b})
        {
            std::deque<Segment>& kept = held[to];
            for (auto it = kept.begin(); it != kept.end();)
            {
                if (it->number != number)
                {
                    ++it;
                    continue;
                }
                pending[to].push_back(*it);
                it = kept.erase(it);
            }
        }
        Pump();
    }

    std::map<int, Link> links;
    CoreSide a;
    CoreSide b;

private:
    boost::optional<TimePoint> Earliest() const
    {
        boost::optional<TimePoint> next = a.core.GetNextDeadline();
        const boost::optional<TimePoint> other = b.core.GetNextDeadline();
        if (other && (!next || *other < *next))
            next = other;
        return next;
    }

    void SetNow(TimePoint t)
    {
        a.now = t;
        b.now = t;
    }

    // Segments sent since the last carry, kept in order per side.
    bool Carry(CoreSide& from, CoreSide& to)
    {
        bool moved = false;
        for (const Segment& segment : from.segments)
        {
            moved = true;
            if (to.ids.count(segment.number) == 0)
                continue;
            if (links[segment.number] == Link::Carries)
                pending[&to].push_back(segment);
            else if (links[segment.number] == Link::Holds)
                held[&to].push_back(segment);
        }
        from.segments.clear();
        return moved;
    }

    void Flush(CoreSide& side)
    {
        std::deque<Segment>& queue = pending[&side];
        while (!queue.empty())
        {
            const Segment segment = queue.front();
            queue.pop_front();
            if (side.ids.count(segment.number) != 0 && side.core.HasConnection(side.ids[segment.number]))
                side.Feed(segment.number, segment.Bytes());
        }
    }

    // A connection that one side shut down ends the other's reads on it, once the
    // segments before it have arrived; the shut-down completes at once.
    bool EndOfStream(CoreSide& from, CoreSide& to)
    {
        std::size_t& done = shutdownsCarried[&from];
        bool moved = false;
        for (; done < from.shutdownConnections.size(); ++done)
        {
            const int number = from.shutdownConnections[done];
            from.CompleteShutdown(number);
            moved = true;
            if (links[number] == Link::Carries && to.ids.count(number) != 0 &&
                to.core.HasConnection(to.ids[number]))
                to.EndReads(number);
        }
        return moved;
    }

    std::map<CoreSide*, std::deque<Segment>> pending;
    std::map<CoreSide*, std::deque<Segment>> held;
    std::map<CoreSide*, std::size_t> shutdownsCarried;
};

} // namespace Testing
} // namespace Tavrin
