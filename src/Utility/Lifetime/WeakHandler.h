#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <functional>
#include <type_traits>
#include <utility>

namespace Tavrin {
namespace Utility {

// A weak object reference for boost::bind's object position:
//
//   boost::bind(&Session::OnRead, WeakHandler<Session>(self), _1, _2)
//
// The bound call behaves as a WeakMethod: it is made only while the object
// exists, which it then does until the call returns; otherwise it does nothing
// (a method with a result then yields a value-initialised one).
template <typename T>
class WeakHandler
{
public:
    explicit WeakHandler(const boost::weak_ptr<T>& target) : m_target(target) {}
    explicit WeakHandler(const boost::shared_ptr<T>& target) : m_target(target) {}

    // From the object itself, through its shared_from_this(); throws
    // boost::bad_weak_ptr when no shared pointer owns the object.
    explicit WeakHandler(T* object) : m_target(boost::shared_ptr<T>(object->shared_from_this(), object)) {}

    const boost::weak_ptr<T>& GetTarget() const { return m_target; }

private:
    boost::weak_ptr<T> m_target;
};

namespace Detail {

// What get_pointer() gives boost::mem_fn for a WeakHandler: a temporary that owns
// a strong reference (or none) for the length of the bound call's full expression.
template <typename T>
class WeakHandlerTarget
{
public:
    explicit WeakHandlerTarget(boost::shared_ptr<T> target) : m_target(std::move(target)) {}

    template <typename Method>
    class Call
    {
    public:
        Call(const boost::shared_ptr<T>& target, Method method) : m_target(target), m_method(method) {}

        template <typename... Args>
        std::invoke_result_t<Method, T*, Args&&...> operator()(Args&&... args) const
        {
            typedef std::invoke_result_t<Method, T*, Args&&...> Result;
            if (!m_target)
                return Result();
            return std::invoke(m_method, m_target.get(), std::forward<Args>(args)...);
        }

    private:
        const boost::shared_ptr<T>& m_target;
        Method m_method;
    };

    template <typename Method>
    Call<Method> operator->*(Method method) const
    {
        static_assert(std::is_member_function_pointer<Method>::value, "WeakHandler binds member functions only");
        return Call<Method>(m_target, method);
    }

private:
    boost::shared_ptr<T> m_target;
};

} // namespace Detail

// Found by boost::mem_fn through argument-dependent lookup.
template <typename T>
Detail::WeakHandlerTarget<T> get_pointer(const WeakHandler<T>& handler)
{
    return Detail::WeakHandlerTarget<T>(handler.GetTarget().lock());
}

} // namespace Utility
} // namespace Tavrin
