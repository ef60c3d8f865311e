#pragma once

// The owning handle of a message channel: its destruction aborts the channel unless
// the handle was released first. Each operation keeps the channel and the
// caller's buffer alive until its completion has run, and holds its target weakly:
// a completion for a target that is gone runs nothing.
//
// f is a pointer to a member function of T taking (error, bytes), or (error) for the
// shut-down, or a function object called with (T*, error[, bytes]), such as a
// boost::bind of a member function with extra values or such a bind wrapped by an
// ActorQueueProxy. Made with boost::make_shared; shared as ManagedMessageChannelPtr.
//
// A handler made here is one shared_ptr to its state (the channel, the buffer, the
// weak target and f, in recycled memory: WorkItemAllocator), small enough for
// boost::function's own buffer: the copies the
// layers below take of it allocate nothing, and a reader that reads into one buffer
// again and again can make its handler once and pass it to every read.

#include "IO/Channels/IMessageChannel.h"
#include "IO/WorkItemAllocator.h"

#include <boost/make_shared.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstddef>
#include <functional>

namespace Tavrin {
namespace Utility {
class SimpleBuffer;
}
namespace IO {
namespace Channels {

class ManagedMessageChannel : private boost::noncopyable
{
public:
    typedef boost::shared_ptr<Utility::SimpleBuffer> BufferPtr;

    explicit ManagedMessageChannel(const IMessageChannelPtr& channel);
    ~ManagedMessageChannel();

    IO::io_service& GetIOService() { return m_channel->get_io_service(); }
    void Close() { m_channel->close(); }
    void Abort() { m_channel->abort(); }
    // The handle's destruction leaves the channel as it is from now on: for a channel
    // that is one user's view of a transport others may share.
    void Release() { m_released = true; }

    // Reads one message into bytes [offset, offset + count) of buffer.
    template <typename T, typename F>
    void AsyncReadMessage(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                          const boost::shared_ptr<T>& target, const F& f)
    {
        m_channel->async_read_message(boost::asio::mutable_buffer(Data(buffer) + offset, count),
                                      MakeIOHandler(buffer, target, f));
    }

    // The same with a handler that MakeIOHandler made for this buffer.
    void AsyncReadMessage(const BufferPtr& buffer, std::size_t offset, std::size_t count, const IOHandler& handler)
    {
        m_channel->async_read_message(boost::asio::mutable_buffer(Data(buffer) + offset, count), handler);
    }

    // Sends bytes [offset, offset + count) of buffer as one message.
    template <typename T, typename F>
    void AsyncWriteMessage(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                           const boost::shared_ptr<T>& target, const F& f)
    {
        m_channel->async_write_message(boost::asio::const_buffer(Data(buffer) + offset, count),
                                       MakeIOHandler(buffer, target, f));
    }

    template <typename T, typename F>
    void AsyncShutdownWrite(const boost::shared_ptr<T>& target, const F& f)
    {
        m_channel->async_shutdown_write(MakeSimpleHandler(target, f));
    }

    template <typename T, typename F>
    IOHandler MakeIOHandler(const BufferPtr& buffer, const boost::shared_ptr<T>& target, const F& f) const
    {
        return Shared<WeakIOHandler<T, F>>{boost::allocate_shared<WeakIOHandler<T, F>>(
            WorkItemAllocator<char>(), WeakIOHandler<T, F>{m_channel, buffer, target, f})};
    }

    template <typename T, typename F>
    SimpleHandler MakeSimpleHandler(const boost::shared_ptr<T>& target, const F& f) const
    {
        return Shared<WeakSimpleHandler<T, F>>{boost::allocate_shared<WeakSimpleHandler<T, F>>(
            WorkItemAllocator<char>(), WeakSimpleHandler<T, F>{m_channel, target, f})};
    }

private:
    // A handler's state behind one pointer; its copies share it.
    template <typename Handler>
    struct Shared
    {
        boost::shared_ptr<const Handler> handler;
        template <typename... Args>
        void operator()(const Args&... args) const
        {
            (*handler)(args...);
        }
    };

    template <typename T, typename F>
    struct WeakIOHandler
    {
        IMessageChannelPtr channel;
        BufferPtr buffer;
        boost::weak_ptr<T> target;
        mutable F f;
        void operator()(const boost::system::error_code& error, std::size_t n) const
        {
            if (const boost::shared_ptr<T> locked = target.lock())
                std::invoke(f, locked.get(), error, n);
        }
    };

    template <typename T, typename F>
    struct WeakSimpleHandler
    {
        IMessageChannelPtr channel;
        boost::weak_ptr<T> target;
        mutable F f;
        void operator()(const boost::system::error_code& error) const
        {
            if (const boost::shared_ptr<T> locked = target.lock())
                std::invoke(f, locked.get(), error);
        }
    };

    static unsigned char* Data(const BufferPtr& buffer);

    const IMessageChannelPtr m_channel;
    bool m_released;
};

typedef boost::shared_ptr<ManagedMessageChannel> ManagedMessageChannelPtr;

} // namespace Channels
} // namespace IO
} // namespace Tavrin
