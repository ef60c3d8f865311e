#pragma once

// A stream channel for the peer wire's tests: reads give out a fixed input at most
// readStep bytes at a time, then the end of the stream; each write step takes at most
// writeStep bytes and appends them to what was written, in the order the steps are
// made (as a socket does, so two composed writes under way at once interleave). The
// operation numbered failAt (reads and writes counted together from 0), and every one
// after it, fails with connection reset: a stream that broke. Completions are posted
// to the service, as the interface promises.

#include "IO/Channels/IStreamChannel.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace Tavrin {
namespace Testing {

class SteppedStreamChannel : public IO::Channels::IStreamChannel
{
public:
    static const std::size_t Never = std::numeric_limits<std::size_t>::max();

    SteppedStreamChannel(IO::io_service& service, std::string input, std::size_t readStep, std::size_t writeStep,
                         std::size_t failAt = Never)
        : IStreamChannel("[SteppedStreamChannel TESTTEST] ")
        , m_service(service)
        , m_input(std::move(input))
        , m_readStep(readStep)
        , m_writeStep(writeStep)
        , m_failAt(failAt)
    {
    }

    std::string written;
    std::size_t operations = 0;
    std::size_t position = 0;
    int closes = 0;
    int aborts = 0;

private:
    IO::io_service& GetIOServiceImpl() override { return m_service; }
    IStreamChannel& GetLowestLayerImpl() override { return *this; }
    const IStreamChannel& GetLowestLayerImpl() const override { return *this; }
    int GetLockLevelImpl() override { return 0; }

    bool Broken() { return operations++ >= m_failAt || aborts > 0; }

    void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override
    {
        if (Broken())
            return Post(handler, boost::asio::error::connection_reset, 0);
        if (position == m_input.size() && buffer.size() > 0)
            return Post(handler, boost::asio::error::eof, 0);
        const std::size_t n = std::min({m_readStep, buffer.size(), m_input.size() - position});
        std::memcpy(buffer.data(), m_input.data() + position, n);
        position += n;
        Post(handler, boost::system::error_code(), n);
    }

    void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override
    {
        if (Broken())
            return Post(handler, boost::asio::error::connection_reset, 0);
        const std::size_t n = std::min(m_writeStep, buffer.size());
        written.append(static_cast<const char*>(buffer.data()), n);
        Post(handler, boost::system::error_code(), n);
    }

    void CloseImpl() override { ++closes; }
    void AbortImpl() override { ++aborts; }

    void Post(const IO::Channels::IOHandler& handler, const boost::system::error_code& error, std::size_t n)
    {
        boost::asio::post(m_service, [handler, error, n] { handler(error, n); });
    }

    IO::io_service& m_service;
    const std::string m_input;
    const std::size_t m_readStep;
    const std::size_t m_writeStep;
    const std::size_t m_failAt;
};

} // namespace Testing
} // namespace Tavrin
