#pragma once

// Bulk on one stream channel for the throughput benchmarks: a writer that keeps two
// 64 KiB writes outstanding for as long as it lives, and a reader that reads to the
// end of the stream and counts the bytes (its count may be read from any thread).
// Completions that come after either is gone find it gone and do nothing.

#include "IO/Channels/IStreamChannel.h"

#include <boost/asio/buffer.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Tavrin {
namespace Bench {

class BulkWriter
{
public:
    explicit BulkWriter(const IO::Channels::IStreamChannelPtr& stream) : m_stream(stream), m_block(65536, 'w')
    {
        Next();
        Next();
    }
    ~BulkWriter() { m_alive->store(false); }

private:
    void Next()
    {
        const std::shared_ptr<std::atomic<bool>> alive = m_alive;
        m_stream->async_write_some(boost::asio::buffer(m_block),
                                   [this, alive](const boost::system::error_code& e, std::size_t) {
                                       if (!e && alive->load())
                                           Next();
                                   });
    }

    const IO::Channels::IStreamChannelPtr m_stream;
    std::vector<char> m_block;
    const std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

class BulkReader
{
public:
    explicit BulkReader(const IO::Channels::IStreamChannelPtr& stream) : m_stream(stream), m_buffer(65536) { Next(); }
    ~BulkReader() { m_alive->store(false); }

    std::uint64_t Received() const { return m_received.load(std::memory_order_relaxed); }

private:
    void Next()
    {
        const std::shared_ptr<std::atomic<bool>> alive = m_alive;
        m_stream->async_read_some(boost::asio::buffer(m_buffer),
                                  [this, alive](const boost::system::error_code& e, std::size_t n) {
                                      if (!alive->load())
                                          return;
                                      m_received.fetch_add(n, std::memory_order_relaxed);
                                      if (!e)
                                          Next();
                                  });
    }

    const IO::Channels::IStreamChannelPtr m_stream;
    std::vector<char> m_buffer;
    std::atomic<std::uint64_t> m_received{0};
    const std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

} // namespace Bench
} // namespace Tavrin
