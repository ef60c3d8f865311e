#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <functional>
#include <type_traits>
#include <utility>

namespace Tavrin {
namespace Utility {

namespace Detail {

template <typename F, typename = void>
struct DefersCalls : std::false_type
{
};

template <typename F>
struct DefersCalls<F, std::void_t<typename F::DefersCallsOnWeakTarget>> : std::true_type
{
};

} // namespace Detail

// A completion handler that holds its target weakly. Calling it calls the method
// on the target if the target still exists, and keeps the target alive until the
// call has returned (or thrown); when the target is gone the call is dropped
// silently. Copies share the weak reference and never keep the target alive.
//
// The method is a member function pointer of T, or a bound expression whose first
// argument is the object (boost::bind(&T::OnRead, _1, _2, _3, extra)), which is
// then called with the target's raw pointer followed by the call's arguments.
//
//   socket.async_read_some(buffer, MakeWeakMethod(this, &Session::OnRead));
//
// A method that defers its call to later (it says so with a nested type
// DefersCallsOnWeakTarget, as IO::ActorQueueProxy::Wrapper does) is given the weak
// reference itself, through its CallOnWeakTarget(target, arguments...): it locks the
// target when the deferred call runs, not when it is queued, so the call never runs
// on an object that died in between.
template <typename T, typename F>
class WeakMethod
{
public:
    WeakMethod(const boost::weak_ptr<T>& target, F method) : m_target(target), m_method(std::move(method)) {}
    WeakMethod(const boost::shared_ptr<T>& target, F method) : m_target(target), m_method(std::move(method)) {}

    // From the object itself, through its shared_from_this(); throws
    // boost::bad_weak_ptr when no shared pointer owns the object.
    WeakMethod(T* object, F method)
        : m_target(boost::shared_ptr<T>(object->shared_from_this(), object)), m_method(std::move(method))
    {
    }

    template <typename... Args>
    void operator()(Args&&... args)
    {
        if constexpr (Detail::DefersCalls<F>::value)
        {
            if (!m_target.expired())
                m_method.CallOnWeakTarget(m_target, std::forward<Args>(args)...);
        }
        else if (const boost::shared_ptr<T> target = m_target.lock())
        {
            std::invoke(m_method, target.get(), std::forward<Args>(args)...);
        }
    }

    template <typename... Args>
    void operator()(Args&&... args) const
    {
        if constexpr (Detail::DefersCalls<F>::value)
        {
            if (!m_target.expired())
                m_method.CallOnWeakTarget(m_target, std::forward<Args>(args)...);
        }
        else if (const boost::shared_ptr<T> target = m_target.lock())
        {
            std::invoke(m_method, target.get(), std::forward<Args>(args)...);
        }
    }

    const boost::weak_ptr<T>& GetTarget() const { return m_target; }

private:
    boost::weak_ptr<T> m_target;
    F m_method;
};

template <typename T, typename F>
WeakMethod<T, F> MakeWeakMethod(const boost::shared_ptr<T>& target, F method)
{
    return WeakMethod<T, F>(target, std::move(method));
}

template <typename T, typename F>
WeakMethod<T, F> MakeWeakMethod(const boost::weak_ptr<T>& target, F method)
{
    return WeakMethod<T, F>(target, std::move(method));
}

template <typename T, typename F>
WeakMethod<T, F> MakeWeakMethod(T* object, F method)
{
    return WeakMethod<T, F>(object, std::move(method));
}

} // namespace Utility
} // namespace Tavrin
