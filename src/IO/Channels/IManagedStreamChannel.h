#pragma once

// An owning handle of a stream channel. Operations address a shared buffer by
// offset and count (staying inside the buffer is the caller's obligation), and every
// operation keeps the raw channel and the buffer alive until its completion has run,
// even when the handle is gone by then. Handlers receive exactly what the raw
// channel, or the composed operation over it, reports.

#include "IO/Channels/IStreamChannel.h"

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>

namespace Tavrin {
namespace Utility {
class SimpleBuffer;
}
namespace IO {
namespace Channels {

class IManagedStreamChannel : private boost::noncopyable
{
public:
    typedef boost::shared_ptr<Utility::SimpleBuffer> BufferPtr;
    // A completion condition in boost.asio's sense: given the last step's error and
    // the bytes transferred so far, the largest next step; 0 ends the transfer.
    typedef boost::function<std::size_t(const boost::system::error_code&, std::size_t)> CompletionCondition;

    virtual ~IManagedStreamChannel() = default;

    IO::io_service& GetIOService() { return GetIOServiceImpl(); }
    // The raw channel's level, unchanged: the handle locks nothing.
    int GetLockLevel() { return GetLockLevelImpl(); }

    // One async_read_some into bytes [offset, offset + count) of buffer.
    void AsyncReadSome(const BufferPtr& buffer, std::size_t offset, std::size_t count, const IOHandler& handler)
    {
        AsyncReadSomeImpl(buffer, offset, count, handler);
    }
    // One async_write_some from bytes [offset, offset + count).
    void AsyncWriteSome(const BufferPtr& buffer, std::size_t offset, std::size_t count, const IOHandler& handler)
    {
        AsyncWriteSomeImpl(buffer, offset, count, handler);
    }
    // Reads exactly count bytes, without capping the steps; completes early on an
    // error or on a step that moved 0 bytes without one, with the bytes read so far.
    void AsyncRead(const BufferPtr& buffer, std::size_t offset, std::size_t count, const IOHandler& handler)
    {
        AsyncReadImpl(buffer, offset, count, handler);
    }
    void AsyncRead(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                   const CompletionCondition& condition, const IOHandler& handler)
    {
        AsyncReadImpl(buffer, offset, count, condition, handler);
    }
    // Writes all count bytes, or ends on an error with the bytes written so far.
    void AsyncWrite(const BufferPtr& buffer, std::size_t offset, std::size_t count, const IOHandler& handler)
    {
        AsyncWriteImpl(buffer, offset, count, handler);
    }
    void AsyncWrite(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                    const CompletionCondition& condition, const IOHandler& handler)
    {
        AsyncWriteImpl(buffer, offset, count, condition, handler);
    }
    // Writes every byte of buffers, in order, through the raw channel's gathered
    // writes, or ends on an error (or a step that moved 0 bytes without one) with the
    // bytes written so far. hold, which owns the memory the buffers point into, is
    // kept until the completion has run; that memory must stay unchanged until then.
    void AsyncWriteGathered(const IStreamChannel::ConstBuffers& buffers, const boost::shared_ptr<const void>& hold,
                            const IOHandler& handler)
    {
        AsyncWriteGatheredImpl(buffers, hold, handler);
    }
    void AsyncShutdownWrite(const SimpleHandler& handler) { AsyncShutdownWriteImpl(handler); }
    void Close() { CloseImpl(); }
    void Abort() { AbortImpl(); }
    bool IsReleased() { return IsReleasedImpl(); }
    // Hands the raw channel on: the handle's destruction no longer aborts it. The
    // handle still forwards every operation afterwards.
    IStreamChannelPtr Release() { return ReleaseImpl(); }

private:
    virtual IO::io_service& GetIOServiceImpl() = 0;
    virtual int GetLockLevelImpl() = 0;
    virtual void AsyncReadSomeImpl(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                                   const IOHandler& handler) = 0;
    virtual void AsyncWriteSomeImpl(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                                    const IOHandler& handler) = 0;
    virtual void AsyncReadImpl(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                               const IOHandler& handler) = 0;
    virtual void AsyncReadImpl(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                               const CompletionCondition& condition, const IOHandler& handler) = 0;
    virtual void AsyncWriteImpl(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                                const IOHandler& handler) = 0;
    virtual void AsyncWriteImpl(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                                const CompletionCondition& condition, const IOHandler& handler) = 0;
    virtual void AsyncWriteGatheredImpl(const IStreamChannel::ConstBuffers& buffers,
                                        const boost::shared_ptr<const void>& hold, const IOHandler& handler) = 0;
    virtual void AsyncShutdownWriteImpl(const SimpleHandler& handler) = 0;
    virtual void CloseImpl() = 0;
    virtual void AbortImpl() = 0;
    virtual bool IsReleasedImpl() = 0;
    virtual IStreamChannelPtr ReleaseImpl() = 0;
};

typedef boost::shared_ptr<IManagedStreamChannel> IManagedStreamChannelPtr;

} // namespace Channels
} // namespace IO
} // namespace Tavrin
