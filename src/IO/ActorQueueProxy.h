#pragma once

#include "IO/IActorQueue.h"
#include "IO/WorkItemAllocator.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <functional>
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
    void Post(boost::function<void()>&& item) const;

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
// a weak reference to the queue. The work item's memory is recycled
// (WorkItemAllocator): a completion per datagram takes no heap of its own.
//
// Wrapped by a Utility::WeakMethod (MakeWeakMethod(actor, proxy.Wrap(boost::bind(
// &Actor::OnRead, _1, _2, _3)))), the work item holds the actor weakly and locks it
// when it runs: an actor that died after the call and before its item ran is not
// called.
template <typename Handler>
class ActorQueueProxy::Wrapper
{
public:
    typedef void result_type;
    // Tells WeakMethod to hand over its weak target rather than a raw pointer.
    typedef void DefersCallsOnWeakTarget;

    Wrapper(const ActorQueueProxy& proxy, const Handler& handler) : m_proxy(proxy), m_handler(handler) {}

    template <typename... Args>
    void operator()(Args&&... args) const
    {
        m_proxy.Post(boost::function<void()>(
            Call<typename std::decay<Args>::type...>(m_handler, std::forward<Args>(args)...),
            WorkItemAllocator<char>()));
    }

    // The call of a WeakMethod: the handler runs with the target's raw pointer in
    // front of the arguments, if the target still exists when the item runs.
    template <typename T, typename... Args>
    void CallOnWeakTarget(const boost::weak_ptr<T>& target, Args&&... args) const
    {
        m_proxy.Post(boost::function<void()>(
            WeakTargetCall<T, typename std::decay<Args>::type...>(m_handler, target, std::forward<Args>(args)...),
            WorkItemAllocator<char>()));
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

    template <typename T, typename... Values>
    class WeakTargetCall
    {
    public:
        template <typename... Args>
        WeakTargetCall(const Handler& handler, const boost::weak_ptr<T>& target, Args&&... args)
            : m_handler(handler), m_target(target), m_arguments(std::forward<Args>(args)...)
        {
        }

        void operator()()
        {
            // Held for the length of the call, as WeakMethod itself does.
            if (const boost::shared_ptr<T> target = m_target.lock())
                std::apply([&](auto&... values) { std::invoke(m_handler, target.get(), values...); }, m_arguments);
        }

    private:
        Handler m_handler;
        boost::weak_ptr<T> m_target;
        std::tuple<Values...> m_arguments;
    };

    ActorQueueProxy m_proxy;
    Handler m_handler;
};

} // namespace IO
} // namespace Tavrin
