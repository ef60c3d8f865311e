#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <utility>

namespace Tavrin {
namespace Utility {

template <typename Function>
class WeakMethodPtr;

// A revocable handler slot for registries: the owner that registered the
// handler, held weakly, and the handler function (as a rule a RawFunctor over
// the owner's raw pointer). A registry stores the slot and, when it dispatches,
// calls Lock(): while the owner exists it gets a function that keeps the owner
// alive for as long as that function object exists; once the owner is gone, an
// empty function, which the caller tests before calling.
//
//   registry.Add(WeakMethodPtr<boost::function<void(int)>>::Create(self, &Component::OnEvent));
template <typename R, typename... Args>
class WeakMethodPtr<boost::function<R(Args...)>>
{
public:
    typedef boost::function<R(Args...)> Function;

    // Calls a member function on a raw pointer; never owns the object.
    template <typename T, typename F>
    class RawFunctor
    {
    public:
        RawFunctor(T* object, F method) : m_object(object), m_method(method) {}

        R operator()(Args... args) const { return (m_object->*m_method)(std::forward<Args>(args)...); }

    private:
        T* m_object;
        F m_method;
    };

    // Calls the function while its shared pointer keeps the owner alive.
    class StrongFunctor
    {
    public:
        StrongFunctor(boost::shared_ptr<void> owner, Function function)
            : m_owner(std::move(owner)), m_function(std::move(function))
        {
        }

        R operator()(Args... args) const { return m_function(std::forward<Args>(args)...); }

    private:
        boost::shared_ptr<void> m_owner;
        Function m_function;
    };

    // An empty slot: Lock() always gives an empty function.
    WeakMethodPtr() = default;

    template <typename T>
    WeakMethodPtr(const boost::weak_ptr<T>& owner, Function function)
        : m_owner(owner), m_function(std::move(function))
    {
    }

    template <typename T>
    WeakMethodPtr(const boost::shared_ptr<T>& owner, Function function)
        : m_owner(owner), m_function(std::move(function))
    {
    }

    // A slot calling method on the owner.
    template <typename T, typename F>
    static WeakMethodPtr Create(const boost::shared_ptr<T>& owner, F method)
    {
        return WeakMethodPtr(owner, Function(RawFunctor<T, F>(owner.get(), method)));
    }

    Function Lock() const
    {
        boost::shared_ptr<void> owner = m_owner.lock();
        if (!owner || m_function.empty())
            return Function();
        return Function(StrongFunctor(std::move(owner), m_function));
    }

    // The owner, for a caller that calls GetFunction() while it holds it: the same
    // guarantee as Lock() without wrapping the function in a new one. Null when the
    // owner is gone or the slot is empty.
    boost::shared_ptr<void> LockOwner() const
    {
        if (m_function.empty())
            return boost::shared_ptr<void>();
        return m_owner.lock();
    }

    // The function itself; call it only while holding what LockOwner() returned.
    const Function& GetFunction() const { return m_function; }

    // Whether the owner is gone (an empty slot counts as gone).
    bool IsExpired() const { return m_owner.expired(); }

    // Revokes the slot: Lock() gives an empty function from now on.
    void Reset()
    {
        m_owner.reset();
        m_function.clear();
    }

private:
    boost::weak_ptr<void> m_owner;
    Function m_function;
};

} // namespace Utility
} // namespace Tavrin
