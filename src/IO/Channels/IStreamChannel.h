#pragma once

// The asynchronous byte stream that every transport of the system implements.
//
// The public names are those of a boost.asio stream (executor_type, get_executor,
// lowest_layer, async_read_some, async_write_some, read_some, write_some), so that
// boost::asio::async_read / async_write and boost::asio::ssl::stream<IStreamChannel&>
// run over any channel. A translation unit that instantiates asio's composed
// operations includes their headers itself (and <boost/asio/any_io_executor.hpp>).
//
// What every implementation promises:
//  - each started asynchronous operation completes exactly once, on the channel's
//    I/O service, and never inside the call that started it (a result known at once
//    is posted);
//  - end of stream is boost::asio::error::eof;
//  - one read and one write (or shut-down) at a time; a second of the same kind may
//    be refused with boost::asio::error::already_started;
//  - close() ends the channel gracefully, abort() at once; outstanding operations
//    then complete with an error;
//  - GetLockLevel() is the level of the first (highest) lock the channel takes in
//    an operation: a caller that holds its own mutex while calling in creates that
//    mutex at this level + 1;
//  - a completion refers to the channel, so its owners keep it alive until every
//    outstanding completion has run.
//
// The public operations write the channel trace lines (log namespace
// "Tavrin.Library.IO.Channels", each behind the object's prefix) and forward to the
// protected ...Impl operations.

#include "IO/Channels/ChannelHandlers.h"
#include "IO/IOService.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ts/netfwd.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tavrin {
namespace IO {
namespace Channels {

class IStreamChannel : private boost::noncopyable
{
public:
    typedef IStreamChannel lowest_layer_type;
    typedef boost::asio::any_io_executor executor_type;
    // The buffers of a gathered write, taken in order as one run of bytes.
    typedef std::vector<boost::asio::const_buffer> ConstBuffers;

    // Completion condition for composed transfers of an exact byte count: asks each
    // step for all remaining bytes (asio's transfer_all caps a step at 65,536) and
    // stops on the first error.
    class transfer_all_unchunked_t
    {
    public:
        explicit transfer_all_unchunked_t(std::size_t total) : m_total(total) {}
        std::size_t operator()(const boost::system::error_code& error, std::size_t transferred) const
        {
            return error || transferred >= m_total ? 0 : m_total - transferred;
        }

    private:
        std::size_t m_total;
    };

    virtual ~IStreamChannel();

    IO::io_service& get_io_service() { return GetIOServiceImpl(); }
    // The executor of get_io_service().
    executor_type get_executor();
    lowest_layer_type& lowest_layer() { return GetLowestLayerImpl(); }
    const lowest_layer_type& lowest_layer() const { return GetLowestLayerImpl(); }
    int GetLockLevel() { return GetLockLevelImpl(); }

    // Reads at least one byte (unless the buffer is empty) into buffer; the handler
    // gets the result and the bytes read, which may be non-zero with an error.
    void async_read_some(const boost::asio::mutable_buffer& buffer, const IOHandler& handler);
    // Writes some bytes of buffer; the handler gets the result and the bytes written.
    void async_write_some(const boost::asio::const_buffer& buffer, const IOHandler& handler);
    // A gathered write: writes some bytes of buffers, taken in order as one run (a
    // prefix of it), as async_write_some does; it counts as the one write at a time.
    // The memory the buffers point into stays the caller's, unchanged and alive
    // until the handler has run; the vector itself may go at once.
    void async_write_some_gathered(const ConstBuffers& buffers, const IOHandler& handler);
    // Shuts the sending direction down once everything written before is sent.
    void async_shutdown_write(const SimpleHandler& handler);

    // Synchronous forms; the defaults wait for the asynchronous operation through
    // SyncOverAsync, so they may be called on an I/O thread. No time-out.
    std::size_t read_some(const boost::asio::mutable_buffer& buffer, boost::system::error_code& error)
    {
        return ReadSomeImpl(buffer, error);
    }
    std::size_t write_some(const boost::asio::const_buffer& buffer, boost::system::error_code& error)
    {
        return WriteSomeImpl(buffer, error);
    }
    void shutdown_write(boost::system::error_code& error) { ShutdownWriteImpl(error); }

    void close();
    void abort();

    const std::string& GetLogPrefix() const { return m_prefix; }

protected:
    // prefix: "[" + class name + " " + 8-character id + "] ", printed unchanged in
    // front of every trace line.
    explicit IStreamChannel(const std::string& prefix);

    virtual IO::io_service& GetIOServiceImpl() = 0;
    virtual IStreamChannel& GetLowestLayerImpl() = 0;
    virtual const IStreamChannel& GetLowestLayerImpl() const = 0;
    virtual int GetLockLevelImpl() = 0;
    virtual void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IOHandler& handler) = 0;
    virtual void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IOHandler& handler) = 0;
    // Default: the first buffer that is not empty through AsyncWriteSomeImpl as it
    // is when it is the last one or is GatheredCopyLimit bytes or more; else a copy
    // of as many as fit into GatheredCopyLimit bytes, which the completion keeps. The
    // copy's storage serves the next such write once nothing holds it any more.
    // A channel that can hand several buffers to its transport at once overrides it.
    virtual void AsyncWriteSomeGatheredImpl(const ConstBuffers& buffers, const IOHandler& handler);
    // Default: AsyncReadSomeImpl, waited for through SyncOverAsync.
    virtual std::size_t ReadSomeImpl(const boost::asio::mutable_buffer& buffer, boost::system::error_code& error);
    // Default: AsyncWriteSomeImpl, waited for through SyncOverAsync.
    virtual std::size_t WriteSomeImpl(const boost::asio::const_buffer& buffer, boost::system::error_code& error);
    // Default: ShutdownWriteImpl, its result posted. Override at least one of the
    // two shut-down operations: each default calls the other.
    virtual void AsyncShutdownWriteImpl(const SimpleHandler& handler);
    // Default: AsyncShutdownWriteImpl, waited for through SyncOverAsync.
    virtual void ShutdownWriteImpl(boost::system::error_code& error);
    virtual void CloseImpl() = 0;
    virtual void AbortImpl() = 0;

    // The most the default gathered write copies into one write.
    static constexpr std::size_t GatheredCopyLimit = 64 * 1024;

private:
    const std::string m_prefix;
    // The default gathered write's copy, held also by the completion of the write it
    // is under; writes of one stream come one at a time.
    boost::shared_ptr<std::vector<std::uint8_t>> m_gatheredCopy;
};

typedef boost::shared_ptr<IStreamChannel> IStreamChannelPtr;

} // namespace Channels
} // namespace IO
} // namespace Tavrin
