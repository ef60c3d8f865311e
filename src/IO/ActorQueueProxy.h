#pragma once

#include "IO/IActorQueue.h"

#include <boost/function.hpp>
#include <boost/weak_ptr.hpp>

#include <tuple>
#include <utility>

namespace Tavrin {
namespace IO {

// A weak handle to an actor queue. Posting through it while the queue exists
// posts to the queue; once the queue is gone the item is dropped silently.
// Asynchronous operations of an actor complete through a Wrapper of the actor's
// proxy, so that each completion runs as a work item of the actor's queue.
class ActorQueueProxy
{
public:
    template <typename Handler>
    class Wrapper;

    explicit ActorQueueProxy(const IActorQueueWeakPtr& queue) : m_queue(queue) {}

    // Posts item to the queue if it still exists (and is open), else drops it.
    void Post(const boost::function<void()>& item) const;

    // A completion handler that re-posts each of its calls to this proxy's queue.
    template <typename Handler>
    Wrapper<Handler> Wrap(const Handler& handler) const
    {
        return Wrapper<Handler>(*this, handler);
    }

private:
    IActorQueueWeakPtr m_queue;
};

// A completion handler bound to an actor queue. Calling it returns at once: the
// wrapped handler runs later as a work item of the queue, with copies of the
// arguments taken at the call (so later changes to the caller's objects do not
// reach it), or never when the queue is gone or closed. The wrapper holds only
// a weak reference to the queue.
template <typename Handler>
class ActorQueueProxy::Wrapper
{
public:
    typedef void result_type;

    Wrapper(const ActorQueueProxy& proxy, const Handler& handler) : m_proxy(proxy), m_handler(handler) {}

    template <typename... Args>
    void operator()(Args&&... args) const
    {
        m_proxy.Post(Call<typename std::decay<Args>::type...>(m_handler, std::forward<Args>(args)...));
    }

private:
    // One deferred call: the handler and the arguments, owned by the work item.
    template <typename... Values>
    class Call
    {
    public:
        template <typename... Args>
        explicit Call(const Handler& handler, Args&&... args)
            : m_handler(handler), m_arguments(std::forward<Args>(args)...)
        {
        }

        void operator()() { std::apply(m_handler, m_arguments); }

    private:
        Handler m_handler;
        std::tuple<Values...> m_arguments;
    };

    ActorQueueProxy m_proxy;
    Handler m_handler;
};

} // namespace IO
} // namespace Tavrin
