#pragma once

// A stream channel that reads out a fixed text, at most chunk bytes per read, and
// then reports the end (end of stream unless another error is given). Completions
// are posted to the service, as the interface promises; writes fail.

#include "IO/Channels/IStreamChannel.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstring>
#include <string>

namespace Tavrin {
namespace Testing {

class ScriptedStreamChannel : public IO::Channels::IStreamChannel
{
public:
    ScriptedStreamChannel(IO::io_service& service, std::string text, std::size_t chunk,
                          const boost::system::error_code& end = boost::asio::error::eof)
        : IStreamChannel("[ScriptedStreamChannel TESTTEST] "), m_service(service), m_text(std::move(text)),
          m_chunk(chunk), m_end(end)
    {
    }

    std::size_t reads = 0;
    std::size_t position = 0;

private:
    IO::io_service& GetIOServiceImpl() override { return m_service; }
    IStreamChannel& GetLowestLayerImpl() override { return *this; }
    const IStreamChannel& GetLowestLayerImpl() const override { return *this; }
    int GetLockLevelImpl() override { return 0; }

    void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override
    {
        ++reads;
        if (position == m_text.size() && buffer.size() > 0)
        {
            const boost::system::error_code end = m_end;
            boost::asio::post(m_service, [handler, end] { handler(end, 0); });
            return;
        }
        const std::size_t n = std::min({m_chunk, buffer.size(), m_text.size() - position});
        std::memcpy(buffer.data(), m_text.data() + position, n);
        position += n;
        boost::asio::post(m_service, [handler, n] { handler(boost::system::error_code(), n); });
    }

    void AsyncWriteSomeImpl(const boost::asio::const_buffer&, const IO::Channels::IOHandler& handler) override
    {
        boost::asio::post(m_service, [handler] { handler(boost::asio::error::operation_not_supported, 0); });
    }

    void CloseImpl() override {}
    void AbortImpl() override {}

    IO::io_service& m_service;
    const std::string m_text;
    const std::size_t m_chunk;
    const boost::system::error_code m_end;
};

} // namespace Testing
} // namespace Tavrin
